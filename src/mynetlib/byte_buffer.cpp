#include "mynetlib/byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "base/clock.h"
#include "base/log.h"

namespace mynet {

namespace {

// The least a growing buffer holds: the short texts of a quiet line fit in it.
constexpr size_t kMinStorage = 1024;
// Storage above this is given back by compact() once most of it is read.
constexpr size_t kShrinkAbove = 16384;

}  // namespace

_ByteBuffer::_ByteBuffer(const char* data, unsigned n)
    : limit_(n), capacity_(n), storage_(data, n), host_big_endian_(host_is_big_endian()) {}

_ByteBuffer::_ByteBuffer(std::string text)
    : limit_(static_cast<uint32_t>(text.size())),
      capacity_(static_cast<uint32_t>(text.size())),
      storage_(std::move(text)),
      host_big_endian_(host_is_big_endian()) {}

_ByteBuffer::_ByteBuffer(unsigned capacity)
    : limit_(capacity), capacity_(capacity), host_big_endian_(host_is_big_endian()) {}

void _ByteBuffer::grow(uint32_t end) {
    // Doubling, so that a large packet arriving in reads of 2048 bytes costs
    // a few reallocations, not one per read.
    const size_t doubled = std::max(storage_.size() * 2, kMinStorage);
    storage_.resize(std::max<size_t>(end, std::min<size_t>(capacity_, doubled)));
}

bool _ByteBuffer::host_is_big_endian() {
    const uint32_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

void _ByteBuffer::reverse_bytes(char* data, uint32_t n) {
    if (n < 2) return;
    for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
        const char t = data[i];
        data[i] = data[j];
        data[j] = t;
    }
}

int _ByteBuffer::remaining() const { return static_cast<int>(limit_ - position_); }

uint32_t _ByteBuffer::get_value() {
    ensure(position_ + 4);
    char bytes[4];
    std::memcpy(bytes, storage_.data() + position_, 4);
    if (big_endian_ != host_big_endian_) reverse_bytes(bytes, 4);
    uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    position_ += 4;
    return value;
}

void _ByteBuffer::put_value(uint32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    if (big_endian_ != host_big_endian_) reverse_bytes(bytes, 4);
    ensure(position_ + 4);
    std::memcpy(&storage_[position_], bytes, 4);
    position_ += 4;
}

uint32_t _ByteBuffer::get_u32() {
    if (room() < 4) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] wrong size 2.\n", now_ms());
        return 0;
    }
    return get_value();
}

uint32_t _ByteBuffer::put_u32(uint32_t value) {
    if (room() < 4) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] wrong size 1.\n", now_ms());
        return 0;
    }
    put_value(value);
    return position_;
}

std::string _ByteBuffer::get_bytes(uint32_t n) {
    if (room() < n) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] wrong size 3.\n", now_ms());
        return std::string();
    }
    ensure(position_ + n);
    std::string out(storage_.data() + position_, n);
    position_ += n;
    return out;
}

bool _ByteBuffer::skip(uint32_t n) {
    if (room() < n) return false;
    ensure(position_ + n);
    position_ += n;
    return true;
}

std::string _ByteBuffer::get_rest() {
    ensure(limit_);
    std::string out(storage_.data() + position_, room());
    position_ = limit_;
    return out;
}

uint32_t _ByteBuffer::put_bytes(const char* data, uint32_t n) {
    if (room() < n) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] wrong size 5.\n", now_ms());
        return 0;
    }
    if (n == 0) return position_;
    // A buffer appended to itself: growing may move the bytes being read.
    const std::less<const char*> before;
    const bool self = !before(data, storage_.data()) && before(data, storage_.data() + storage_.size());
    const size_t self_offset = self ? size_t(data - storage_.data()) : 0;
    ensure(position_ + n);
    if (self) data = storage_.data() + self_offset;
    // memmove: the ranges of a buffer appended to itself may overlap.
    std::memmove(&storage_[position_], data, n);
    position_ += n;
    return position_;
}

void _ByteBuffer::put_string(const std::string& text) {
    put_bytes(text.data(), static_cast<uint32_t>(text.size()));
}

uint32_t _ByteBuffer::put_buffer(const std::shared_ptr<_ByteBuffer>& other) {
    if (!other) return put_bytes(nullptr, 0);
    return put_bytes(other->data() + other->position(), other->limit() - other->position());
}

void _ByteBuffer::flip() {
    limit_ = position_;
    position_ = 0;
    mark_ = -1;
}

void _ByteBuffer::compact() {
    const uint32_t kept = room();
    // One move, and none when the unread bytes already start at the front: a
    // packet that arrives in many pieces must not be copied once per piece.
    if (position_ > 0 && kept > 0) std::memmove(&storage_[0], &storage_[position_], kept);
    position_ = kept;
    limit_ = capacity_;
    mark_ = -1;
    // Storage that grew for a large content goes back once it has been read.
    if (storage_.size() > kShrinkAbove && kept <= storage_.size() / 4)
        storage_ = std::string(storage_.data(), std::max<size_t>(kept, kMinStorage));
}

void _ByteBuffer::mark() { mark_ = static_cast<int32_t>(position_); }

void _ByteBuffer::reset() {
    if (mark_ == -1) return;
    position_ = static_cast<uint32_t>(mark_);
    mark_ = -1;
}

}  // namespace mynet
