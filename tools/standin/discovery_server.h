// The discovery servers: one UDP socket per port, answering ulbs requests.
// Loop thread only.
#pragma once

#include <string>
#include <vector>

#include "standin/core.h"

namespace standin {

class DiscoveryServer {
public:
    explicit DiscoveryServer(Core& core) : core_(core) {}
    ~DiscoveryServer();
    DiscoveryServer(const DiscoveryServer&) = delete;
    DiscoveryServer& operator=(const DiscoveryServer&) = delete;

    // Binds every port; false (error filled, sockets closed) on a failure.
    bool start(const std::string& host, const std::vector<int>& ports, std::string& error);
    // Closes every socket; their memory goes with the close callbacks.
    void close_all();

private:
    struct Socket;
    static void on_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void on_recv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf,
                        const sockaddr* addr, unsigned flags);
    void handle_datagram(Socket& socket, const std::string& data, const sockaddr* from);
    // The datagram for one answer and its text before compression.
    std::string build_answer(const DiscoveryReply& reply, const std::vector<Endpoint>& own,
                             const std::vector<Endpoint>& http, std::string& text) const;
    void send(Socket& socket, const sockaddr_storage& to, std::string data);

    Core& core_;
    std::vector<Socket*> sockets_;
};

}  // namespace standin
