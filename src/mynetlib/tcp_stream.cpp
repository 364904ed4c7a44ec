#include "mynetlib/tcp_stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "mynetlib/read_buffer.h"
#include "base/network_thread.h"

namespace mynet {

// One write in flight: the buffers it points into, each with the length it
// writes, held until the write completes, and the stream.
struct NetworkTcpStream::TcpWriteReq {
    uv_write_t req;
    std::vector<std::shared_ptr<_ByteBuffer>> buffers;
    std::vector<uint32_t> lengths;
    std::shared_ptr<NetworkTcpStream> stream;
};

// The buffers sent while the loop is busy wait for the end of the current
// turn and leave in one write per stream: a window of requests, or the
// replies of one read, then costs one system call instead of one each. A
// prepare handle flushes before the loop would block, a check handle right
// after the I/O callbacks, so nothing waits for the next event. Both run
// only while some stream has something queued.
struct NetworkTcpStream::WriteBatch {
    uv_prepare_t prepare;
    uv_check_t check;
    bool initialised = false;
    bool active = false;
    std::vector<std::shared_ptr<NetworkTcpStream>> streams;

    static WriteBatch& get() {
        // Never destroyed: the network thread outlives static destruction.
        static WriteBatch* b = new WriteBatch();
        return *b;
    }

    void add(const std::shared_ptr<NetworkTcpStream>& stream) {
        streams.push_back(stream);
        if (!initialised) {
            uv_prepare_init(default_loop(), &prepare);
            uv_check_init(default_loop(), &check);
            initialised = true;
        }
        if (!active) {
            active = true;
            uv_prepare_start(&prepare, [](uv_prepare_t*) { get().flush(); });
            uv_check_start(&check, [](uv_check_t*) { get().flush(); });
        }
    }

    void flush() {
        // A completion cannot run during the flush; a stream that closes
        // flushes itself and leaves its queue empty.
        std::vector<std::shared_ptr<NetworkTcpStream>> now;
        now.swap(streams);
        for (const std::shared_ptr<NetworkTcpStream>& s : now) s->flush_queued();
        if (streams.empty() && active) {
            active = false;
            uv_prepare_stop(&prepare);
            uv_check_stop(&check);
        }
    }
};

NetworkTcpStream::NetworkTcpStream(TcpHandle* handle) : handle_(handle) {}

void NetworkTcpStream::resume_read() {
    // Once closed the handle may be gone.
    if (closed_) return;
    if (reading_) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] resume when reading", now_ms());
        return;
    }
    reading_ = true;
    const int rc = uv_read_start(reinterpret_cast<uv_stream_t*>(&handle_->handle), &NetworkTcpStream::uv_on_tcp_alloc,
                                 &NetworkTcpStream::uv_on_tcp_read);
    if (rc != 0) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : fatal error: %s %d ret=%d %s\n", now_ms(), __FILE__, __LINE__, rc,
                  error_text(rc).c_str());
    }
}

int NetworkTcpStream::send(std::shared_ptr<_ByteBuffer> buffer) {
    if (closed_) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] %p is closed", now_ms(), static_cast<void*>(this));
        return 0;
    }
    if (!buffer) return UV_EINVAL;
    const uint32_t size = buffer->limit() - buffer->position();
    pending_ += size;
    if (pending_ > high_water_ && !over_high_water_) {
        over_high_water_ = true;
        writable_ = false;
        on_high_water_(this, pending_);
        // The callback may have closed the stream; the close wrote what was queued.
        if (closed_) return 0;
    }
    if (queued_.empty()) WriteBatch::get().add(shared_from_this());
    queued_.push_back(std::move(buffer));
    return 0;
}

void NetworkTcpStream::flush_queued() {
    if (queued_.empty() || handle_ == nullptr) return;
    auto req = std::make_unique<TcpWriteReq>();
    req->buffers.swap(queued_);
    std::vector<uv_buf_t> bufs;
    bufs.reserve(req->buffers.size());
    req->lengths.reserve(req->buffers.size());
    for (const std::shared_ptr<_ByteBuffer>& b : req->buffers) {
        const uint32_t size = b->limit() - b->position();
        bufs.push_back(uv_buf_init(b->data() + b->position(), size));
        req->lengths.push_back(size);
    }
    req->stream = shared_from_this();
    req->req.data = req.get();
    // libuv copies the descriptors; the request holds the bytes.
    const int rc = uv_write(&req->req, reinterpret_cast<uv_stream_t*>(&handle_->handle), bufs.data(),
                            static_cast<unsigned>(bufs.size()), &NetworkTcpStream::uv_on_tcp_write);
    if (rc == 0) {
        req.release();  // started: the request belongs to its completion
        return;
    }
    // A write that cannot start fails as a write does.
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] send error. %d %s", now_ms(), rc, error_text(rc).c_str());
    if (!closed_) close();
}

void NetworkTcpStream::send(const std::string& text) { send(std::make_shared<_ByteBuffer>(text)); }

void NetworkTcpStream::close() {
    if (closed_) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] close when closed", now_ms());
        return;
    }
    // What was sent before the close goes out first (or is cut short by it),
    // as when each send started its own write.
    flush_queued();
    if (closed_) return;  // the flush failed and closed the stream
    closed_ = true;
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_->handle), &NetworkTcpStream::uv_on_stream_close);
}

InetSocketAddress NetworkTcpStream::peer_address() const {
    if (closed_) return InetSocketAddress();
    if (peer_known_) return peer_;
    sockaddr_storage addr{};
    int len = sizeof(addr);
    if (uv_tcp_getpeername(&handle_->handle, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return InetSocketAddress();
    }
    peer_ = InetSocketAddress(reinterpret_cast<const sockaddr*>(&addr));
    peer_known_ = true;
    return peer_;
}

std::string NetworkTcpStream::peer_ip() const { return peer_address().ip; }

bool NetworkTcpStream::no_delay() const {
    uv_os_fd_t fd;
    if (closed_ || uv_fileno(reinterpret_cast<const uv_handle_t*>(&handle_->handle), &fd) != 0) return false;
    int on = 0;
    socklen_t len = sizeof(on);
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

void NetworkTcpStream::uv_on_tcp_alloc(uv_handle_t*, size_t, uv_buf_t* buf) {
    // Shared: the read callback copies the bytes out before anything else runs.
    *buf = uv_buf_init(shared_read_buffer(TcpHandle::kReadSize), TcpHandle::kReadSize);
}

void NetworkTcpStream::uv_on_tcp_read(uv_stream_t* stream, ssize_t n, const uv_buf_t* buf) {
    auto* h = static_cast<TcpHandle*>(stream->data);
    // Held for the call: on_read may close the stream and its owner may let go.
    const std::shared_ptr<NetworkTcpStream> self = h->stream;
    if (!self) return;
    if (n > 0) {
        auto chunk = std::make_shared<_ByteBuffer>(buf->base, static_cast<unsigned>(n));
        const ReadFn fn = self->on_read_;
        fn(self.get(), chunk);
    } else if (n < 0) {
        if (!self->closed_) self->close();
    } else {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : todo %s : %d \n", now_ms(), __FILE__, __LINE__);
    }
}

void NetworkTcpStream::uv_on_tcp_write(uv_write_t* req, int status) {
    std::unique_ptr<TcpWriteReq> w(static_cast<TcpWriteReq*>(req->data));
    NetworkTcpStream* self = w->stream.get();
    if (status != 0) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] send error. %d %s", now_ms(), status,
                  error_text(status).c_str());
        self->close();
        return;
    }
    for (size_t i = 0; i < w->buffers.size(); ++i) {
        const WrittenFn written = self->on_written_;
        written(self, w->buffers[i]);
        // The length written, not the buffer's size now: on_written may have moved it.
        self->pending_ -= w->lengths[i];
        if (self->pending_ < self->low_water_ && !self->writable_) {
            self->writable_ = true;
            self->over_high_water_ = false;
            const PendingFn drain = self->on_drain_;
            drain(self, self->pending_);
        }
    }
}

void NetworkTcpStream::uv_on_stream_close(uv_handle_t* handle) {
    std::unique_ptr<TcpHandle> h(static_cast<TcpHandle*>(handle->data));
    const std::shared_ptr<NetworkTcpStream> self = h->stream;
    if (self) {
        self->closed_ = true;
        const CloseFn fn = self->on_close_;
        fn(self.get());
    }
    // Freeing the handle releases its references to the stream and the client.
}

}  // namespace mynet
