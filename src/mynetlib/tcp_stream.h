// A connected TCP socket: continuous reads, counted sends, one close.
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mynetlib/address.h"
#include "mynetlib/byte_buffer.h"

namespace mynet {

class NetworkTcpClient;
class NetworkTcpStream;

// The libuv handle of one connection, made by the client and handed to the
// stream once connected. Freed only by its close completion, which releases the
// references that keep the client (while connecting) and the stream alive.
struct TcpHandle {
    static constexpr unsigned kReadSize = 2048;

    uv_tcp_t handle;
    std::shared_ptr<NetworkTcpClient> client;
    std::shared_ptr<NetworkTcpStream> stream;
};

// Made only by NetworkTcpClient. Network thread only; the handle and each write
// keep the stream alive until their completions have run, so the owner may let
// go at any time.
class NetworkTcpStream : public std::enable_shared_from_this<NetworkTcpStream> {
public:
    using ReadFn = std::function<void(NetworkTcpStream*, std::shared_ptr<_ByteBuffer>&)>;
    using CloseFn = std::function<void(NetworkTcpStream*)>;
    using WrittenFn = std::function<void(NetworkTcpStream*, std::shared_ptr<_ByteBuffer>&)>;
    using PendingFn = std::function<void(NetworkTcpStream*, unsigned)>;

    explicit NetworkTcpStream(TcpHandle* handle);
    NetworkTcpStream(const NetworkTcpStream&) = delete;
    NetworkTcpStream& operator=(const NetworkTcpStream&) = delete;

    void set_on_read(ReadFn fn) { on_read_ = std::move(fn); }
    void set_on_close(CloseFn fn) { on_close_ = std::move(fn); }
    void set_on_written(WrittenFn fn) { on_written_ = std::move(fn); }
    void set_on_drain(PendingFn fn) { on_drain_ = std::move(fn); }
    void set_on_high_water(PendingFn fn) { on_high_water_ = std::move(fn); }

    // Starts reading unless reading already.
    void resume_read();
    // Queues the bytes from position to limit without copying them; the buffer is
    // held until written and its position does not move. The buffers sent during
    // one turn of the loop leave together, in order, in one write at its end.
    // 0 when queued or refused because the stream is closed (a write that
    // cannot start fails later as a failed write does: logged, stream closed).
    int send(std::shared_ptr<_ByteBuffer> buffer);
    void send(const std::string& text);
    // Closes once; on_close follows from the loop.
    void close();

    // The peer's address (IPv4 or IPv6); empty once closed.
    InetSocketAddress peer_address() const;
    std::string peer_ip() const;
    // Whether small writes leave at once instead of waiting for the peer's
    // acknowledgement of earlier ones (TCP_NODELAY); false once closed.
    bool no_delay() const;

    bool closed() const { return closed_; }
    bool reading() const { return reading_; }
    bool writable() const { return writable_; }
    uint32_t pending() const { return pending_; }
    uint32_t high_water_mark() const { return high_water_; }
    uint32_t low_water_mark() const { return low_water_; }

private:
    struct TcpWriteReq;
    struct WriteBatch;

    // Starts one write of everything queued since the last one.
    void flush_queued();

    static void uv_on_tcp_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void uv_on_tcp_read(uv_stream_t* stream, ssize_t n, const uv_buf_t* buf);
    static void uv_on_tcp_write(uv_write_t* req, int status);
    static void uv_on_stream_close(uv_handle_t* handle);

    TcpHandle* handle_;
    ReadFn on_read_ = [](NetworkTcpStream*, std::shared_ptr<_ByteBuffer>&) {};
    CloseFn on_close_ = [](NetworkTcpStream*) {};
    WrittenFn on_written_ = [](NetworkTcpStream*, std::shared_ptr<_ByteBuffer>&) {};
    PendingFn on_drain_ = [](NetworkTcpStream*, unsigned) {};
    PendingFn on_high_water_ = [](NetworkTcpStream*, unsigned) {};
    bool closed_ = false;
    bool reading_ = false;
    bool over_high_water_ = false;
    bool writable_ = true;
    uint32_t pending_ = 0;
    uint32_t high_water_ = 0x100000;
    uint32_t low_water_ = 0x8000;
    // Sent and not yet handed to libuv (see WriteBatch).
    std::vector<std::shared_ptr<_ByteBuffer>> queued_;
    // The peer of a connected socket never changes: asked of the system once.
    mutable bool peer_known_ = false;
    mutable InetSocketAddress peer_;
};

}  // namespace mynet
