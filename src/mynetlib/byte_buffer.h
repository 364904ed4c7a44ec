// The network layer's container of raw bytes: fixed capacity, with a limit, a
// position and a mark; 32-bit values are stored big-endian on every host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace mynet {

// Used by one thread at a time; shared through std::shared_ptr. A read or write
// that does not fit changes nothing and writes one log line.
class _ByteBuffer {
public:
    // A copy of n bytes; limit = capacity = n.
    _ByteBuffer(const char* data, unsigned n);
    // The string's bytes, embedded NUL bytes included; a moved-in string is
    // taken over without a copy.
    explicit _ByteBuffer(std::string text);
    // Room for capacity bytes, ready for writing. The storage grows toward the
    // capacity only as bytes are written, and compact() gives it back once a
    // large content has been read, so that a large capacity costs memory only
    // while it is used.
    explicit _ByteBuffer(unsigned capacity);

    // limit - position.
    int remaining() const;

    // Reads a big-endian 32-bit value; 0 when fewer than 4 bytes remain.
    uint32_t get_u32();
    // Writes a big-endian 32-bit value; the new position, 0 when it does not fit.
    uint32_t put_u32(uint32_t value);
    // n bytes from the position; empty when fewer than n remain.
    std::string get_bytes(uint32_t n);
    // Moves the position past n bytes without copying them; false (and no
    // move) when fewer than n remain.
    bool skip(uint32_t n);
    // Everything from the position to the limit; never fails.
    std::string get_rest();
    // The new position, 0 when the n bytes do not fit.
    uint32_t put_bytes(const char* data, uint32_t n);
    void put_string(const std::string& text);
    // Appends other's bytes from its position to its limit; other does not move.
    uint32_t put_buffer(const std::shared_ptr<_ByteBuffer>& other);

    // Writing -> reading: limit = position, position = 0, no mark.
    void flip();
    // Reading -> writing, the unread bytes moved to the front.
    void compact();
    void mark();
    // Back to the mark, if any, and the mark is dropped.
    void reset();

    static void reverse_bytes(char* data, uint32_t n);
    static bool host_is_big_endian();

    uint32_t limit() const { return limit_; }
    uint32_t position() const { return position_; }
    uint32_t capacity() const { return capacity_; }
    int32_t mark_position() const { return mark_; }
    // The bytes of storage held now (at most the capacity).
    size_t storage_size() const { return storage_.size(); }
    // The storage; the readable bytes are data() + position() up to data() + limit().
    const char* data() const { return storage_.data(); }
    char* data() { return &storage_[0]; }

private:
    uint32_t room() const { return limit_ - position_; }
    // Makes the storage cover [0, end); end is at most the capacity.
    void ensure(uint32_t end) {
        if (end > storage_.size()) grow(end);
    }
    void grow(uint32_t end);
    uint32_t get_value();
    void put_value(uint32_t value);

    uint32_t limit_;
    uint32_t position_ = 0;
    int32_t mark_ = 0;
    uint32_t capacity_;
    std::string storage_;
    bool big_endian_ = true;
    bool host_big_endian_;
};

}  // namespace mynet
