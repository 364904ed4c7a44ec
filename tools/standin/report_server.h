// The report server: one UDP socket that inflates each report, records it and
// answers with its acknowledgement as the tests ask. Loop thread only.
#pragma once

#include <string>

#include "standin/core.h"

namespace standin {

class ReportServer {
public:
    explicit ReportServer(Core& core) : core_(core) {}
    ReportServer(const ReportServer&) = delete;
    ReportServer& operator=(const ReportServer&) = delete;

    // Binds host:port; false (error filled, socket closed) on a failure.
    bool start(const std::string& host, int port, std::string& error);
    // Closes the socket; its memory goes with the close callback.
    void close_all();

private:
    struct Socket;
    static void on_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void on_recv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr,
                        unsigned flags);
    void handle_datagram(const std::string& data, const sockaddr* from);
    void send(const sockaddr_storage& to, std::string data);

    Core& core_;
    std::vector<Socket*> sockets_;  // one at most; a list for close_and_delete
};

}  // namespace standin
