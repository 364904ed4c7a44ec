/*
 * Accepts TCP connections, cuts their bytes into packets and answers the texts inside from
 * scripted replies or from the state in core_. A text goes from on_read() through handle_text() to
 * the log-in, relogin or call handler, and the answer leaves through send_framed(), write() and
 * pump(). Connections belong to the loop thread, while the configuration and the records in core_
 * are shared under core_.mutex. That mutex is not recursive, so helpers that lock it, such as
 * send_framed(), note_error() and stalled(), must be called without it.
 */
#include "standin/line_server.h"

#include <deque>

namespace standin {

namespace {

// A text shorter than the prefix compares unequal, so no length check is needed first.
bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// libuv reads the bytes until the write callback runs, so they live and die with the request.
struct WriteRequest {
    uv_write_t req{};
    std::string data;
};

// A queued reply is used up by one request, the fallback is copied and stays. With one refusal
// queued and an accepting fallback, the first log-in is refused and the second accepted.
template <typename T>
T take_next(std::deque<T>& queue, const T& fallback) {
    if (queue.empty()) return fallback;
    T next = std::move(queue.front());
    queue.pop_front();
    return next;
}

}  // namespace

struct LineServer::Listener {
    uv_tcp_t handle{};
    LineServer* owner = nullptr;
    // The port really bound, which differs from the one asked for when that was 0.
    int port = 0;
};

// Lives on the heap until libuv's close callback deletes it. Code that runs later than the current
// callback keeps the id and calls find(), as a pointer could outlive the object.
struct LineServer::Connection {
    uv_tcp_t handle{};
    LineServer* owner = nullptr;
    // One more than the index of its record: connection 3 is core_.record.connections[2].
    int id = 0;
    int local_port = 0;
    bool closing = false;
    PacketReader reader;
    int line_flags = 0;  // for received packets whose flag byte is 0
    // Also chooses the encoding: automatic answers are compressed once this is set.
    bool logged_in = false;
    std::string line_id;
    std::deque<std::string> out;  // pieces still to write
    bool waiting = false;         // a split delay is running
    char buffer[65536];
};

LineServer::~LineServer() = default;

bool LineServer::start(const std::string& host, const std::vector<int>& ports,
                       std::vector<Endpoint>& bound, std::string& error) {
    for (int port : ports) {
        sockaddr_storage addr{};
        if (!make_address(host, port, addr, error)) {
            close_all();
            return false;
        }
        auto listener = std::make_unique<Listener>();
        listener->owner = this;
        listener->handle.data = listener.get();
        uv_tcp_init(core_.loop.uv(), &listener->handle);
        int rc = uv_tcp_bind(&listener->handle, reinterpret_cast<const sockaddr*>(&addr), 0);
        if (rc == 0) {
            rc = uv_listen(reinterpret_cast<uv_stream_t*>(&listener->handle), 64,
                           &LineServer::on_connection);
        }
        if (rc == 0) {
            sockaddr_storage name{};
            int length = sizeof(name);
            uv_tcp_getsockname(&listener->handle, reinterpret_cast<sockaddr*>(&name), &length);
            std::string text;
            address_text(reinterpret_cast<sockaddr*>(&name), text, listener->port);
            bound.push_back({host, listener->port});
        }
        // Kept even when bind or listen failed: the handle is initialised by now, so it has to be
        // closed through libuv, which close_all() sees to.
        listeners_.push_back(listener.release());
        if (rc != 0) {
            error = "tcp " + host + ":" + std::to_string(port) + ": " + uv_strerror(rc);
            close_all();
            return false;
        }
    }
    return true;
}

void LineServer::close_all() {
    close_and_delete(listeners_);
    // The service is going away: no member is told of the others leaving.
    shutting_down_ = true;
    drop_all();
}

void LineServer::on_connection(uv_stream_t* server, int status) {
    auto* listener = static_cast<Listener*>(server->data);
    LineServer& self = *listener->owner;
    if (status < 0) {
        self.core_.log("tcp %d: listen error %s", listener->port, uv_strerror(status));
        return;
    }
    auto c = std::make_unique<Connection>();
    c->owner = &self;
    c->local_port = listener->port;
    c->handle.data = c.get();
    uv_tcp_init(self.core_.loop.uv(), &c->handle);
    // The handle is already known to the loop, so even a failed accept must end in uv_close(). The
    // close callback then owns the object, hence the release().
    if (uv_accept(server, reinterpret_cast<uv_stream_t*>(&c->handle)) != 0) {
        uv_close(reinterpret_cast<uv_handle_t*>(&c->handle),
                 [](uv_handle_t* h) { delete static_cast<Connection*>(h->data); });
        c.release();
        return;
    }
    uv_tcp_nodelay(&c->handle, 1);
    ConnectionRecord record;
    record.local_port = listener->port;
    record.opened_ms = steady_ms();
    sockaddr_storage peer{};
    int length = sizeof(peer);
    if (uv_tcp_getpeername(&c->handle, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        address_text(reinterpret_cast<sockaddr*>(&peer), record.peer, record.peer_port);
    }
    bool refuse;
    {
        // The id is taken from the size of the list, so reading the size and adding the record
        // have to happen under one lock.
        std::lock_guard<std::mutex> lock(self.core_.mutex);
        c->id = static_cast<int>(self.core_.record.connections.size()) + 1;
        record.id = c->id;
        self.core_.record.connections.push_back(record);
        refuse = self.core_.config.refuse_connections;
    }
    self.core_.changed.notify_all();
    self.core_.log("tcp %d: connection %d from %s:%d", listener->port, c->id,
                   record.peer.c_str(), record.peer_port);
    Connection* raw = c.release();
    // Registered before the refusal is acted on, so a refused connection takes the normal closing
    // path and its record gets a closing time. The client sees its connect succeed and then the
    // line end.
    self.connections_[raw->id] = raw;
    if (refuse) {
        self.close_connection(*raw, "refused");
        return;
    }
    uv_read_start(reinterpret_cast<uv_stream_t*>(&raw->handle), &LineServer::on_alloc,
                  &LineServer::on_read);
}

void LineServer::on_alloc(uv_handle_t* handle, size_t, uv_buf_t* buf) {
    auto* c = static_cast<Connection*>(handle->data);
    *buf = uv_buf_init(c->buffer, sizeof(c->buffer));
}

void LineServer::on_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
    auto* c = static_cast<Connection*>(stream->data);
    LineServer& self = *c->owner;
    // libuv reports 0 when there was nothing to read; the end of the stream comes as UV_EOF, a
    // negative value.
    if (nread == 0) return;
    if (nread < 0) {
        self.close_connection(*c, nread == UV_EOF ? "closed by peer" : "read error");
        return;
    }
    c->reader.feed(buf->base, static_cast<size_t>(nread));
    // One read may hold several packets or a part of one, so packets are taken until the reader
    // asks for more bytes.
    for (;;) {
        // Handling a text can close the connection. The object is still there to be asked, because
        // its close callback runs later, from the loop.
        if (c->closing) return;
        Packet packet;
        const PacketReader::Result result = c->reader.next(packet, c->line_flags);
        if (result == PacketReader::Result::need_more) return;
        if (result == PacketReader::Result::malformed) {
            // The stream cannot be cut any further: the line ends here.
            self.note_error(*c, "malformed packet header");
            self.close_connection(*c, "malformed packet");
            return;
        }
        PacketRecord record;
        record.time_ms = steady_ms();
        record.flag = packet.flag;
        record.raw = packet.raw;
        record.texts = packet.texts;
        record.ok = packet.ok;
        record.error = packet.error;
        {
            // Recorded before anything is answered, so the record also shows packets with a bad
            // body and those of a stalled connection.
            std::lock_guard<std::mutex> lock(self.core_.mutex);
            ConnectionRecord& r = self.core_.record.connections[c->id - 1];
            r.packets.push_back(record);
            r.texts.insert(r.texts.end(), packet.texts.begin(), packet.texts.end());
        }
        self.core_.changed.notify_all();
        // A bad body costs only a noted error: the connection goes on, and whatever texts the
        // packet yielded are still handled.
        if (!packet.ok) {
            self.note_error(*c, "bad packet body: " + packet.error);
        }
        for (const std::string& text : packet.texts) {
            // The token of a log-in packet is not logged.
            self.core_.log("tcp %d: recv [%02x] %s", c->id, packet.flag,
                           starts_with(text, "login ") ? "login {...}"
                                                       : text.substr(0, 200).c_str());
            if (c->closing) return;
            // A stalled connection keeps reading and recording but gets no handling. Asked anew
            // for each text, since another thread may change the setting in between.
            if (self.stalled(c->id)) continue;
            self.handle_text(*c, text);
        }
    }
}

// Gives null for an id that is gone or closing, so a delayed step can simply do nothing.
LineServer::Connection* LineServer::find(int id) {
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second->closing) return nullptr;
    return it->second;
}

void LineServer::close_connection(Connection& c, const char* why) {
    if (c.closing) return;
    // Set first, so a second call returns at once and uv_close() is reached once per handle.
    c.closing = true;
    core_.log("tcp: connection %d closed (%s)", c.id, why);
    // Out of the map before the search below, so that search sees the other connections alone.
    // Code looping over connections_ must not call this from inside the loop.
    connections_.erase(c.id);
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        ConnectionRecord& r = core_.record.connections[c.id - 1];
        r.open = false;
        r.closed_ms = steady_ms();
    }
    core_.changed.notify_all();
    const std::string line_id = c.logged_in ? c.line_id : std::string();
    uv_read_stop(reinterpret_cast<uv_stream_t*>(&c.handle));
    uv_close(reinterpret_cast<uv_handle_t*>(&c.handle),
             [](uv_handle_t* h) { delete static_cast<Connection*>(h->data); });
    // A line that closed without a log-out leaves its channels, as it would
    // at a service, unless another open connection carries its line id (a
    // relogin that came first). A relogin later subscribes it again.
    if (line_id.empty() || shutting_down_) return;
    // If connections 1 and 4 both carry "line-7", closing 1 finds 4 and leaves the channels alone;
    // closing 4 afterwards ends the line.
    for (const auto& entry : connections_) {
        const Connection* other = entry.second;
        if (!other->closing && other->logged_in && other->line_id == line_id) return;
    }
    channels_.line_ended(line_id);
}

bool LineServer::stalled(int id) const {
    std::lock_guard<std::mutex> lock(core_.mutex);
    return core_.config.stall_all || core_.config.stalled.count(id) != 0;
}

void LineServer::note_error(Connection& c, const std::string& error) {
    core_.log("tcp: connection %d: %s", c.id, error.c_str());
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        core_.record.connections[c.id - 1].errors.push_back(error);
    }
    core_.changed.notify_all();
}

// Until the log-in is done only the log-in and relogin texts are taken. Afterwards those same
// texts count as unknown.
void LineServer::handle_text(Connection& c, const std::string& text) {
    if (!c.logged_in) {
        if (starts_with(text, "login ")) {
            handle_login(c, text);
        } else if (starts_with(text, "line_login2 ") || starts_with(text, "line_login3 ")) {
            handle_relogin(c, text);
        } else {
            note_error(c, "unexpected text before log-in: " + text.substr(0, 100));
        }
        return;
    }
    if (starts_with(text, "line_ping:")) {
        bool answer;
        {
            std::lock_guard<std::mutex> lock(core_.mutex);
            answer = core_.config.answer_pings;
        }
        // "line_ping:" has 10 characters, so what follows it is echoed: "line_ping:42" is answered
        // with "line_pong:42".
        if (answer) send_framed(c, "line_pong:" + text.substr(10), Encoding::automatic);
    } else if (starts_with(text, "call ")) {
        handle_call(c, text);
    } else if (starts_with(text, "channel_sub ")) {
        Json::Value params;
        if (json_read(text.substr(12), params)) {
            channels_.resubscribe(c.line_id, params);
        } else {
            note_error(c, "bad channel_sub: " + text.substr(0, 100));
        }
    } else {
        note_error(c, "unknown text: " + text.substr(0, 100));
    }
}

// Works in two steps: the request is checked at once, then the scripted reply is carried out by
// later(), perhaps after a delay. What the second step needs is copied into the lambda, because
// request is gone by then.
void LineServer::handle_login(Connection& c, const std::string& text) {
    LoginRequest request;
    std::string error;
    std::string refusal;
    LoginReply reply;
    if (!parse_login(text, request, error)) {
        note_error(c, "bad log-in packet: " + error);
        refusal = "bad request";
    }
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        Config& config = core_.config;
        // Each check runs only while no refusal is set, so the first cause found is the one the
        // client gets.
        if (refusal.empty() && request.ver != kLibraryVersion) refusal = "bad version";
        if (refusal.empty() && config.app_ids.count(request.vid) == 0) refusal = "unknown app";
        // A queued reply is taken only by a request that passed the checks; a refused one leaves
        // the queue as it was.
        if (refusal.empty()) reply = take_next(config.login_queue, config.login_default);
    }
    if (!refusal.empty()) {
        // A parse failure has filled error and was noted above, so it is not noted twice.
        if (error.empty()) note_error(c, "log-in refused: " + refusal);
        send_framed(c, make_login_refusal(refusal), Encoding::automatic);
        return;
    }
    const std::string account = request.account;
    const std::string vid = request.vid;
    const uint64_t asked_uid = request.uid;
    later(c.id, reply.delay_ms, [this, reply, account, vid, asked_uid](Connection& conn) {
        switch (reply.kind) {
            case LoginReply::Kind::silent:
                return;
            case LoginReply::Kind::refuse:
                send_framed(conn, make_login_refusal(reply.reason), Encoding::automatic);
                return;
            case LoginReply::Kind::raw:
                send_framed(conn, reply.text, Encoding::automatic);
                return;
            case LoginReply::Kind::accept:
                break;
        }
        Json::Value object;
        {
            std::lock_guard<std::mutex> lock(core_.mutex);
            Config& config = core_.config;
            // The scripted uid goes first, then the one the client asked for, then the one kept
            // for the account. With both at 0, a new account and next_uid at 1000, the account
            // gets 1000 and next_uid becomes 1001; its next such log-in gets 1000 again.
            uint64_t uid = reply.uid;
            if (uid == 0) uid = asked_uid;
            if (uid == 0) {
                auto it = config.account_uids.find(account);
                if (it == config.account_uids.end()) {
                    it = config.account_uids.emplace(account, config.next_uid++).first;
                }
                uid = it->second;
            }
            const std::string line_id = "line-" + std::to_string(config.next_line++);
            // A copy of the configured object; uid and line are set afterwards and so replace
            // entries of the same name.
            object = config.login_config;
            object["uid"] = Json::UInt64(uid);
            object["line"] = line_id;
            core_.record.line_ids.push_back({line_id, account, vid, uid, true});
            ConnectionRecord& r = core_.record.connections[conn.id - 1];
            r.logged_in = true;
            r.line_id = line_id;
            r.account = account;
            r.vid = vid;
            // From now on a packet from this client whose flag byte is 0 is read with these flags.
            conn.line_flags = config.client_line_flags;
            conn.line_id = line_id;
        }
        core_.changed.notify_all();
        // The reply goes out plain: the client's line is not logged in yet.
        send_framed(conn, make_login_ok(object), Encoding::automatic);
        // From here on deliver() and send_on_line() count this connection as well.
        conn.logged_in = true;
    });
}

// Ties a new connection to an existing line id. A packet that cannot be parsed is answered as an
// unknown line and takes no reply from the queue.
void LineServer::handle_relogin(Connection& c, const std::string& text) {
    ReloginRequest request;
    std::string error;
    if (!parse_relogin(text, request, error)) {
        note_error(c, "bad relogin packet: " + error);
        send_framed(c, kUnknownLineReply, Encoding::automatic);
        return;
    }
    ReloginReply reply;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        reply = take_next(core_.config.relogin_queue, core_.config.relogin_default);
    }
    const std::string line_id = request.line_id;
    later(c.id, reply.delay_ms, [this, reply, line_id](Connection& conn) {
        std::string answer;
        bool accept = false;
        {
            std::lock_guard<std::mutex> lock(core_.mutex);
            const LineIdRecord* known = nullptr;
            for (const LineIdRecord& r : core_.record.line_ids) {
                // A line id that was logged out has live cleared and is no longer known. known
                // points into the shared list, so it is used under this lock alone.
                if (r.line_id == line_id && r.live) known = &r;
            }
            switch (reply.kind) {
                case ReloginReply::Kind::silent:
                    return;
                case ReloginReply::Kind::automatic:
                    accept = known != nullptr;
                    answer = accept ? "line_login_res ok" : kUnknownLineReply;
                    break;
                case ReloginReply::Kind::text:
                    answer = reply.text;
                    // A scripted text logs the connection in only if it is exactly the success
                    // reply, and then even for an unknown line id. In that case the record gets no
                    // account from here.
                    accept = answer == "line_login_res ok";
                    break;
            }
            if (accept) {
                ConnectionRecord& r = core_.record.connections[conn.id - 1];
                r.logged_in = true;
                r.line_id = line_id;
                if (known) {
                    r.account = known->account;
                    r.vid = known->vid;
                }
                conn.line_flags = core_.config.client_line_flags;
                conn.line_id = line_id;
            }
        }
        core_.changed.notify_all();
        send_framed(conn, answer, Encoding::automatic);
        // Set after the answer is framed, so the answer itself goes out uncompressed.
        if (accept) conn.logged_in = true;
    });
}

void LineServer::handle_call(Connection& c, const std::string& text) {
    CallRequest request;
    std::string error;
    if (!parse_call(text, request, error)) {
        // Without a readable id there is nothing to answer.
        note_error(c, "bad call: " + error);
        return;
    }
    CallReply reply;
    bool scripted = false;
    std::string ended_line;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        Config& config = core_.config;
        auto queue = config.call_queues.find(request.name);
        auto named = config.call_replies.find(request.name);
        // Worked out before take_next() can empty the queue. With a single queued reply and none
        // by name, the first call is scripted and the second is served from state.
        scripted = named != config.call_replies.end() ||
                   (queue != config.call_queues.end() && !queue->second.empty());
        const CallReply& fallback =
            named != config.call_replies.end() ? named->second : config.call_default;
        reply = queue != config.call_queues.end() ? take_next(queue->second, fallback) : fallback;
        // A call that tests have not scripted is served by the stand-in's state.
        if (!scripted) {
            Json::Value served;
            if (serve_message_call(core_.stores, core_.record, core_.record.connections[c.id - 1].account, request,
                                   steady_ms(), served)) {
                reply = CallReply::ok(served);
                auto delay = config.served_delays.find(request.name);
                if (delay != config.served_delays.end()) reply.delay_ms = delay->second;
            }
        }
        if (request.name == "user_logout") {
            // The log-out ends the line id, whatever the reply.
            std::string line_id = c.line_id;
            // This find() takes the begin and end of the key, and "line" is 4 characters long. A
            // line named in the call wins over the connection's own.
            const Json::Value* line = request.params.find("line", "line" + 4);
            if (line && line->isString()) line_id = line->asString();
            for (LineIdRecord& r : core_.record.line_ids) {
                if (r.line_id == line_id) r.live = false;
            }
            // Carried out of the locked block so that channels_ is told after the mutex is
            // released.
            ended_line = line_id;
        }
    }
    core_.changed.notify_all();
    if (!ended_line.empty()) channels_.line_ended(ended_line);
    // The channels answer their calls unless a test scripted that call's reply.
    if (!scripted && Channels::serves(request.name)) {
        reply = channels_.call(c.line_id, request.name, request.params);
    }
    // So do the users' calls; the messages they cause follow the reply.
    std::vector<UserMessage> messages;
    if (!scripted && Users::serves(request.name)) {
        UserCall served = users_.call(c.line_id, request.name, request.params);
        reply = std::move(served.reply);
        messages = std::move(served.messages);
    }
    if (reply.kind == CallReply::Kind::silent) return;

    std::string body;
    Json::Value object(Json::objectValue);
    switch (reply.kind) {
        case CallReply::Kind::ok:
            // A result that is not an object is left out, giving just {"result":"ok"}. "result" is
            // written last and overrides a member of that name.
            if (reply.result.isObject()) object = reply.result;
            object["result"] = "ok";
            body = json_compact(object);
            break;
        case CallReply::Kind::failed:
        case CallReply::Kind::unknown:
            object["result"] = reply.kind == CallReply::Kind::failed ? "failed" : "unknown";
            object["reason"] = reply.reason;
            body = json_compact(object);
            break;
        case CallReply::Kind::malformed:
            // Goes out exactly as scripted, without passing through the JSON writer.
            body = reply.body;
            break;
        case CallReply::Kind::silent:
            return;
    }
    const std::string answer = make_call_ret(request.name, request.id, body);
    // With a delay of 0 this runs at once, so the answer is queued ahead of the notifications that
    // pass_on() sends on the same connection.
    later(c.id, reply.delay_ms,
          [this, answer](Connection& conn) { send_framed(conn, answer, Encoding::automatic); });
    if (!messages.empty()) pass_on(messages);
}

// Runs fn on the connection now or after a delay. The timer holds the id, not the reference, since
// the connection may be closed and deleted meanwhile; fn is then dropped.
void LineServer::later(int id, uint64_t delay_ms, std::function<void(Connection&)> fn) {
    if (delay_ms == 0) {
        if (Connection* c = find(id)) fn(*c);
        return;
    }
    core_.loop.run_after(delay_ms, [this, id, fn] {
        Connection* c = find(id);
        // A connection stalled during the delay loses this answer; it is not sent when the stall
        // ends.
        if (c && !stalled(id)) fn(*c);
    });
}

// Automatic encoding follows the log-in state, the others force one form. The two zero forms leave
// the flag byte at 0 whether or not the body is compressed.
void LineServer::send_framed(Connection& c, const std::string& text, Encoding encoding) {
    uint8_t flag = kFlagClient;
    bool compress = false;
    switch (encoding) {
        case Encoding::automatic:
            compress = c.logged_in;
            flag = compress ? (kFlagClient | kFlagZlib) : kFlagClient;
            break;
        case Encoding::plain:
            break;
        case Encoding::zlib:
            flag = kFlagClient | kFlagZlib;
            compress = true;
            break;
        case Encoding::zero_plain:
            flag = 0;
            break;
        case Encoding::zero_zlib:
            flag = 0;
            compress = true;
            break;
    }
    std::string packet = frame_text(text, flag, compress);
    // An empty packet means the text could not be framed. Nothing is recorded as sent then.
    if (packet.empty()) {
        core_.log("tcp: connection %d: text of %zu bytes too long to frame", c.id, text.size());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        // Keeps the text as it was before framing and compression, and before the bytes are handed
        // to libuv.
        core_.record.connections[c.id - 1].sent.push_back(text);
    }
    core_.changed.notify_all();
    core_.log("tcp %d: send [%02x] %s", c.id, flag, text.substr(0, 200).c_str());
    write(c, std::move(packet));
}

void LineServer::write(Connection& c, std::string bytes) {
    SplitWrites split;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        split = core_.config.split;
    }
    // A size of 0 turns splitting off. With a size of 4, a packet of 10 bytes becomes pieces of 4,
    // 4 and 2.
    if (split.size == 0 || bytes.size() <= split.size) {
        c.out.push_back(std::move(bytes));
    } else {
        for (size_t pos = 0; pos < bytes.size(); pos += split.size) {
            c.out.push_back(bytes.substr(pos, split.size));
        }
    }
    pump(c);
}

// Hands queued pieces to libuv until the queue is empty, a delay is running or the connection
// closes. Every sender goes through this one queue, so pieces of different packets do not mix.
void LineServer::pump(Connection& c) {
    while (!c.out.empty() && !c.waiting && !c.closing) {
        auto request = std::make_unique<WriteRequest>();
        request->data = std::move(c.out.front());
        c.out.pop_front();
        request->req.data = request.get();
        uv_buf_t buf = uv_buf_init(&request->data[0], static_cast<unsigned>(request->data.size()));
        const int rc = uv_write(&request->req, reinterpret_cast<uv_stream_t*>(&c.handle), &buf, 1,
                                [](uv_write_t* req, int status) {
                                    // Closing a handle cancels its pending writes, so that status
                                    // is expected and not logged.
                                    if (status < 0 && status != UV_ECANCELED) {
                                        // Still valid here: libuv finishes the write callbacks of
                                        // a handle before its close callback, which deletes the
                                        // connection.
                                        auto* conn = static_cast<Connection*>(req->handle->data);
                                        conn->owner->core_.log("tcp: connection %d: write failed %s",
                                                               conn->id, uv_strerror(status));
                                    }
                                    delete static_cast<WriteRequest*>(req->data);
                                });
        // On an immediate error the callback does not run, so the unique_ptr keeps the request and
        // frees it.
        if (rc != 0) {
            core_.log("tcp: connection %d: write failed %s", c.id, uv_strerror(rc));
            close_connection(c, "write failed");
            return;
        }
        // libuv accepted the write; the callback deletes the request from now on.
        request.release();
        uint64_t delay;
        {
            std::lock_guard<std::mutex> lock(core_.mutex);
            delay = core_.config.split.delay_ms;
        }
        // The delay falls between pieces, not after the last. Three pieces and 50 ms go out at
        // about 0, 50 and 100 ms.
        if (delay > 0 && !c.out.empty()) {
            // Makes a pump() from another send return at once, so later data cannot overtake the
            // pieces still waiting.
            c.waiting = true;
            const int id = c.id;
            core_.loop.run_after(delay, [this, id] {
                if (Connection* conn = find(id)) {
                    conn->waiting = false;
                    pump(*conn);
                }
            });
        }
    }
}

// True means that the connection was found, not that the peer has received the text.
bool LineServer::send_text(int id, const std::string& text, Encoding encoding) {
    Connection* c = find(id);
    if (!c) return false;
    send_framed(*c, text, encoding);
    return true;
}

// Frames each text by itself and wraps the results in one outer packet. The record lists the texts
// one by one, as if sent separately.
bool LineServer::send_nested(int id, const std::vector<std::string>& texts, bool compress_outer,
                             bool compress_inner) {
    Connection* c = find(id);
    if (!c) return false;
    std::vector<std::string> inner;
    for (const std::string& text : texts) {
        inner.push_back(frame_text(text, compress_inner ? (kFlagClient | kFlagZlib) : kFlagClient,
                                   compress_inner));
    }
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        auto& sent = core_.record.connections[id - 1].sent;
        sent.insert(sent.end(), texts.begin(), texts.end());
    }
    core_.changed.notify_all();
    write(*c, frame_nested(inner, compress_outer));
    return true;
}

// Sends the bytes without framing; they do not appear among the record's sent texts.
bool LineServer::send_raw(int id, const std::string& bytes) {
    Connection* c = find(id);
    if (!c) return false;
    write(*c, bytes);
    return true;
}

// At most one connection gets the text: if several carry the line id, the last one met in
// connections_. With none logged in on it, the text is dropped.
void LineServer::send_on_line(const std::string& line_id, const std::string& text) {
    Connection* newest = nullptr;
    for (auto& entry : connections_) {
        Connection* c = entry.second;
        if (!c->closing && c->logged_in && c->line_id == line_id) newest = c;
    }
    if (newest != nullptr) send_framed(*newest, text, Encoding::automatic);
}

bool LineServer::drop(int id) {
    Connection* c = find(id);
    if (!c) return false;
    close_connection(*c, "dropped");
    return true;
}

// Returns the number of connections the notification was sent on. Stored delivery sends nothing
// and gives 0, leaving the message to be fetched.
int LineServer::deliver(const std::string& account, const StoredMessage& message, Delivery delivery) {
    std::string text;
    switch (delivery) {
        case Delivery::in_order:
            text = make_notify_recvmsg(message.id, message.envelope);
            break;
        case Delivery::announce:
            text = make_notify_msg(message.id);
            break;
        case Delivery::by_msgid:
            text = make_notify_by_msgid(message.envelope);
            break;
        case Delivery::stored:
            return 0;
    }
    // Collected first and sent afterwards for two reasons: send_framed() takes the mutex itself,
    // and a failing write erases its connection from the map being walked.
    std::vector<Connection*> lines;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        for (auto& entry : connections_) {
            Connection* c = entry.second;
            if (!c->closing && c->logged_in && core_.record.connections[c->id - 1].account == account) lines.push_back(c);
        }
    }
    for (Connection* c : lines) send_framed(*c, text, Encoding::automatic);
    return static_cast<int>(lines.size());
}

// The caller must already hold core_.mutex, which guards the records read here; locking it again
// on the same thread would not work.
bool LineServer::has_line_locked(const std::string& account) const {
    for (const auto& entry : connections_) {
        const Connection* c = entry.second;
        if (!c->closing && c->logged_in && core_.record.connections[c->id - 1].account == account) return true;
    }
    return false;
}

void LineServer::pass_on(const std::vector<UserMessage>& messages) {
    std::vector<StoredMessage> stored;
    Delivery delivery;
    {
        // All messages are stored before the first is announced, so a client that reacts to one
        // finds the whole batch. stored[i] belongs to messages[i].
        std::lock_guard<std::mutex> lock(core_.mutex);
        delivery = core_.config.user_delivery;
        for (const UserMessage& m : messages) {
            stored.push_back(
                core_.stores.add(m.account, make_envelope(m.sender, m.type, m.content, m.msgid), m.msgid));
        }
    }
    core_.changed.notify_all();
    for (size_t i = 0; i < messages.size(); ++i) deliver(messages[i].account, stored[i], delivery);
}

int LineServer::drop_all() {
    // A copy, because close_connection() erases from connections_ and would upset a loop over it.
    std::vector<Connection*> all;
    for (auto& entry : connections_) all.push_back(entry.second);
    for (Connection* c : all) close_connection(*c, "dropped");
    return static_cast<int>(all.size());
}

}  // namespace standin
