// The line servers: TCP listeners and the server side of each line (log-in,
// relogin, pings, calls). Loop thread only; the service posts commands here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin/channels.h"
#include "standin/core.h"
#include "standin/users.h"

namespace standin {

class LineServer {
public:
    explicit LineServer(Core& core)
        : core_(core), channels_(core, [this](const std::string& line_id, const std::string& text) {
              send_on_line(line_id, text);
          }),
          users_(core, [this](const std::string& account) { return has_line_locked(account); }) {}
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // Listens on every port (0: a free port); bound lists the endpoints as
    // listening. False (error filled, listeners closed) on a failure.
    bool start(const std::string& host, const std::vector<int>& ports,
               std::vector<Endpoint>& bound, std::string& error);
    // Closes every listener and connection.
    void close_all();

    // Commands (loop thread). False when the connection is not open.
    bool send_text(int id, const std::string& text, Encoding encoding);
    bool send_nested(int id, const std::vector<std::string>& texts, bool compress_outer,
                     bool compress_inner);
    bool send_raw(int id, const std::string& bytes);
    bool drop(int id);
    int drop_all();
    // Sends text on the newest open, logged-in connection that carries the
    // line id; nothing when there is none.
    void send_on_line(const std::string& line_id, const std::string& text);

    Channels& channels() { return channels_; }
    Users& users() { return users_; }

    // Announces a stored message to every logged-in line of the account, as
    // delivery says; the number of lines told.
    int deliver(const std::string& account, const StoredMessage& message, Delivery delivery);
    // Puts each message into its account's store and announces it as the
    // user-message delivery setting says.
    void pass_on(const std::vector<UserMessage>& messages);

private:
    struct Listener;
    struct Connection;

    static void on_connection(uv_stream_t* server, int status);
    static void on_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void on_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);

    Connection* find(int id);
    void close_connection(Connection& c, const char* why);
    void handle_text(Connection& c, const std::string& text);
    void handle_login(Connection& c, const std::string& text);
    void handle_relogin(Connection& c, const std::string& text);
    void handle_call(Connection& c, const std::string& text);
    void note_error(Connection& c, const std::string& error);
    bool stalled(int id) const;  // takes the lock
    // Runs fn for connection id now or after delay_ms, unless the connection
    // has gone (or is stalled, for answers).
    void later(int id, uint64_t delay_ms, std::function<void(Connection&)> fn);
    void send_framed(Connection& c, const std::string& text, Encoding encoding);
    void write(Connection& c, std::string bytes);
    void pump(Connection& c);

    Core& core_;
    // Whether the account has an open, logged-in line; the core's mutex is held.
    bool has_line_locked(const std::string& account) const;

    Channels channels_;
    Users users_;
    std::vector<Listener*> listeners_;
    std::map<int, Connection*> connections_;
    bool shutting_down_ = false;  // close_all: the channels tell nobody
};

}  // namespace standin
