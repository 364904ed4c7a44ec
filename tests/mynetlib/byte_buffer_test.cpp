#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "mynetlib/byte_buffer.h"

using mynet::_ByteBuffer;

namespace {

class ByteBufferTest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::capture_logs(); }
};

std::string bytes_of(const _ByteBuffer& b, uint32_t from, uint32_t n) { return std::string(b.data() + from, n); }

}  // namespace

TEST_F(ByteBufferTest, ConstructorsSetLimitPositionAndMark) {
    const std::string text("ab\0cd", 5);
    _ByteBuffer from_string(text);
    EXPECT_EQ(from_string.remaining(), 5);
    EXPECT_EQ(from_string.capacity(), 5u);
    EXPECT_EQ(from_string.mark_position(), 0);
    EXPECT_EQ(from_string.get_rest(), text);
    EXPECT_EQ(from_string.remaining(), 0);
    EXPECT_EQ(from_string.get_rest(), "");

    _ByteBuffer from_bytes("xyz", 3);
    EXPECT_EQ(from_bytes.limit(), 3u);
    EXPECT_EQ(from_bytes.get_bytes(2), "xy");
    EXPECT_EQ(from_bytes.position(), 2u);

    _ByteBuffer empty(16);
    EXPECT_EQ(empty.limit(), 16u);
    EXPECT_EQ(empty.position(), 0u);
    EXPECT_EQ(empty.remaining(), 16);
    EXPECT_FALSE(_ByteBuffer::host_is_big_endian());  // the build hosts are little-endian
}

TEST_F(ByteBufferTest, U32IsBigEndianInStorage) {
    _ByteBuffer b(8);
    EXPECT_EQ(b.put_u32(1), 4u);
    EXPECT_EQ(b.put_u32(0x01020304u), 8u);
    EXPECT_EQ(bytes_of(b, 0, 8), std::string("\0\0\0\1\1\2\3\4", 8));
    b.flip();
    EXPECT_EQ(b.get_u32(), 1u);
    EXPECT_EQ(b.get_u32(), 0x01020304u);

    _ByteBuffer raw(std::string("\xFF\0\0\x10", 4));
    EXPECT_EQ(raw.get_u32(), 0xFF000010u);
    EXPECT_EQ(testing_support::count_logged("wrong size"), 0);
}

// Each operation that does not fit returns its failure value, logs its line and
// changes nothing.
TEST_F(ByteBufferTest, OperationsThatDoNotFitChangeNothing) {
    struct Case {
        const char* name;
        std::function<bool(_ByteBuffer&)> op;  // true when the result is the failure value
        const char* line;
    };
    const char big[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const Case cases[] = {
        {"put_u32 with 3 bytes of room", [](_ByteBuffer& b) { return b.put_u32(7) == 0; }, "wrong size 1."},
        {"get_u32 with 3 bytes left", [](_ByteBuffer& b) { return b.get_u32() == 0; }, "wrong size 2."},
        {"get_bytes of 4", [](_ByteBuffer& b) { return b.get_bytes(4).empty(); }, "wrong size 3."},
        {"get_bytes of the largest size", [](_ByteBuffer& b) { return b.get_bytes(0xFFFFFFFFu).empty(); },
         "wrong size 3."},
        {"put_bytes of 4", [&](_ByteBuffer& b) { return b.put_bytes(big, 4) == 0; }, "wrong size 5."},
        {"put_bytes of the largest size", [&](_ByteBuffer& b) { return b.put_bytes(big, 0xFFFFFFFFu) == 0; },
         "wrong size 5."},
        {"put_string of 8", [](_ByteBuffer& b) { b.put_string("12345678"); return true; }, "wrong size 5."},
        {"put_buffer of 4",
         [](_ByteBuffer& b) { return b.put_buffer(std::make_shared<_ByteBuffer>(std::string("wxyz"))) == 0; },
         "wrong size 5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::clear_logged();
        _ByteBuffer b(std::string("0123456789"));
        b.get_bytes(5);
        b.mark();
        b.get_bytes(2);  // 3 bytes left
        ASSERT_EQ(b.remaining(), 3);
        EXPECT_TRUE(c.op(b));
        EXPECT_EQ(b.position(), 7u);
        EXPECT_EQ(b.limit(), 10u);
        EXPECT_EQ(b.mark_position(), 5);
        EXPECT_EQ(bytes_of(b, 0, 10), "0123456789");
        EXPECT_EQ(testing_support::count_logged(c.line), 1);
        EXPECT_EQ(testing_support::logged_lines().size(), 1u);
    }
}

TEST_F(ByteBufferTest, ZeroSizedReadsAndWritesNeedNoRoom) {
    _ByteBuffer b(std::string("abc"));
    b.get_rest();
    EXPECT_EQ(b.get_bytes(0), "");
    EXPECT_EQ(b.put_bytes("x", 0), 3u);
    EXPECT_EQ(testing_support::count_logged("wrong size"), 0);
}

TEST_F(ByteBufferTest, SkipMovesPastBytesOnlyWhenTheyAreThere) {
    _ByteBuffer b("abcdef", 6);
    EXPECT_TRUE(b.skip(2));
    EXPECT_EQ(b.position(), 2u);
    EXPECT_FALSE(b.skip(5));
    EXPECT_EQ(b.position(), 2u);
    EXPECT_TRUE(b.skip(4));
    EXPECT_EQ(b.remaining(), 0);
    EXPECT_TRUE(b.skip(0));
}

TEST_F(ByteBufferTest, ResetReturnsToTheMarkOnce) {
    _ByteBuffer b(std::string("abcdef"));
    b.get_bytes(2);
    b.reset();  // the mark starts at 0
    EXPECT_EQ(b.position(), 0u);
    b.get_bytes(3);
    b.reset();  // the mark was used up
    EXPECT_EQ(b.position(), 3u);

    b.mark();
    EXPECT_EQ(b.get_u32(), 0u);  // only 3 left: fails, mark kept
    b.get_bytes(2);
    b.reset();
    EXPECT_EQ(b.position(), 3u);

    b.mark();
    b.flip();  // drops the mark
    b.get_bytes(1);
    b.reset();
    EXPECT_EQ(b.position(), 1u);
}

TEST_F(ByteBufferTest, FlipSwitchesFromWritingToReading) {
    _ByteBuffer b(32);
    b.put_string("head");
    b.put_u32(42);
    b.flip();
    EXPECT_EQ(b.limit(), 8u);
    EXPECT_EQ(b.position(), 0u);
    EXPECT_EQ(b.mark_position(), -1);
    EXPECT_EQ(b.get_bytes(4), "head");
    EXPECT_EQ(b.get_u32(), 42u);
}

TEST_F(ByteBufferTest, CompactKeepsUnreadBytesAtTheFront) {
    _ByteBuffer read_out(std::string("done"));
    read_out.get_rest();
    read_out.compact();
    EXPECT_EQ(read_out.position(), 0u);
    EXPECT_EQ(read_out.limit(), read_out.capacity());

    // The line reader's receive buffer: 1 MiB in reading mode, 10 bytes unread.
    constexpr unsigned kCapacity = 1048576;
    _ByteBuffer b(kCapacity);
    std::string filler(kCapacity - 10, 'f');
    b.put_string(filler);
    b.put_string("0123456789");
    b.flip();
    EXPECT_EQ(b.get_bytes(kCapacity - 10).size(), kCapacity - 10);
    b.compact();
    EXPECT_EQ(b.position(), 10u);
    EXPECT_EQ(b.limit(), kCapacity);
    EXPECT_EQ(b.mark_position(), -1);
    EXPECT_EQ(static_cast<unsigned>(b.remaining()), kCapacity - 10);
    EXPECT_EQ(bytes_of(b, 0, 10), "0123456789");
    // All of the remaining room takes new data, then reads back after the kept bytes.
    b.put_string(std::string(kCapacity - 10, 'n'));
    EXPECT_EQ(b.remaining(), 0);
    b.flip();
    EXPECT_EQ(b.get_bytes(10), "0123456789");
    EXPECT_EQ(b.get_rest(), std::string(kCapacity - 10, 'n'));
}

TEST_F(ByteBufferTest, CompactOfOverlappingRangeCopiesForwards) {
    _ByteBuffer b(std::string("abcdefgh"));
    b.get_bytes(2);
    b.compact();  // "cdefgh" moves two places down over itself
    b.flip();
    EXPECT_EQ(b.get_rest(), "cdefgh");
}

// Wherever the unread bytes start (at the front, after a gap, filling the whole
// buffer, or none at all), compaction leaves exactly them at the front and the
// room after them open for writing.
TEST_F(ByteBufferTest, CompactLeavesTheUnreadBytesWhereverTheyStart) {
    struct Case {
        const char* name;
        std::string written;  // before the flip
        uint32_t read;        // bytes read after the flip
        std::string kept;     // the unread bytes
    };
    const std::vector<Case> cases = {
        {"unread bytes already at the front", "abcdef", 0, "abcdef"},
        {"a whole buffer unread", "abcdefgh", 0, "abcdefgh"},
        {"a gap of one byte", "abcdef", 1, "bcdef"},
        {"a gap wider than the bytes kept", "abcdefgh", 6, "gh"},
        {"everything read", "abcdef", 6, ""},
        {"nothing written", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _ByteBuffer b(8);
        b.put_string(c.written);
        b.flip();
        b.get_bytes(c.read);
        b.mark();
        b.compact();
        const uint32_t kept = static_cast<uint32_t>(c.kept.size());
        EXPECT_EQ(b.position(), kept);
        EXPECT_EQ(b.limit(), 8u);
        EXPECT_EQ(b.mark_position(), -1);
        EXPECT_EQ(bytes_of(b, 0, kept), c.kept);
        b.put_string(std::string(8 - kept, 'n'));
        b.flip();
        EXPECT_EQ(b.get_rest(), c.kept + std::string(8 - kept, 'n'));
    }
}

TEST_F(ByteBufferTest, PutBufferLeavesTheSourceWhereItWas) {
    auto source = std::make_shared<_ByteBuffer>(std::string("--abc"));
    source->get_bytes(2);
    _ByteBuffer b(8);
    EXPECT_EQ(b.put_buffer(source), 3u);
    EXPECT_EQ(b.put_buffer(source), 6u);
    EXPECT_EQ(source->position(), 2u);
    b.flip();
    EXPECT_EQ(b.get_rest(), "abcabc");
}

TEST_F(ByteBufferTest, ReverseBytesInPlace) {
    char odd[] = {1, 2, 3, 4, 5};
    _ByteBuffer::reverse_bytes(odd, 5);
    EXPECT_EQ(std::string(odd, 5), std::string("\5\4\3\2\1", 5));
    char one[] = {9};
    _ByteBuffer::reverse_bytes(one, 1);
    _ByteBuffer::reverse_bytes(one, 0);
    EXPECT_EQ(one[0], 9);
}

// The line's receive buffer: a 1 MiB capacity holds memory only while a
// content needs it, and the unread bytes survive every growth and shrink.
TEST_F(ByteBufferTest, LargeCapacityHoldsStorageOnlyWhileUsed) {
    constexpr unsigned kCapacity = 1048576;
    _ByteBuffer b(kCapacity);
    b.flip();
    EXPECT_LE(b.storage_size(), 4096u);
    // Small chunks, each read but for an incomplete tail: the storage stays small.
    for (int i = 0; i < 100; ++i) {
        b.compact();
        b.put_string(std::string(2000, char('a' + i % 26)));
        b.flip();
        b.get_bytes(i == 0 ? 1990 : 2000);
    }
    EXPECT_LE(b.storage_size(), 4096u);
    EXPECT_EQ(b.remaining(), 10);
    // A large content grows it toward the capacity, the room staying the capacity's.
    b.compact();
    EXPECT_EQ(static_cast<unsigned>(b.remaining()), kCapacity - 10);
    const std::string big(600000, 'B');
    b.put_string(big);
    EXPECT_GE(b.storage_size(), 600010u);
    EXPECT_LE(b.storage_size(), size_t(kCapacity));
    b.flip();
    EXPECT_EQ(b.get_bytes(10), std::string(10, char('a' + 99 % 26)));
    EXPECT_TRUE(b.get_bytes(599990) == std::string(599990, 'B'));
    // Read but for 10 bytes: compact gives the memory back and keeps them.
    b.compact();
    EXPECT_LE(b.storage_size(), 4096u);
    EXPECT_EQ(bytes_of(b, 0, 10), std::string(10, 'B'));
    EXPECT_EQ(static_cast<unsigned>(b.remaining()), kCapacity - 10);
    // The whole capacity can still be filled.
    b.put_string(std::string(kCapacity - 10, 'z'));
    EXPECT_EQ(b.remaining(), 0);
    b.flip();
    EXPECT_EQ(b.get_bytes(10), std::string(10, 'B'));
    EXPECT_TRUE(b.get_rest() == std::string(kCapacity - 10, 'z'));
}

TEST_F(ByteBufferTest, ReadsOfUnwrittenRoomSeeZerosAndAppendToSelfSurvivesGrowth) {
    _ByteBuffer fresh(64);
    EXPECT_EQ(fresh.get_u32(), 0u);  // never written: zeros, as a zero-filled buffer gives
    EXPECT_EQ(fresh.get_bytes(8), std::string(8, '\0'));

    auto b = std::make_shared<_ByteBuffer>(100000u);
    b->put_string(std::string(3000, 'x'));
    b->flip();
    b->get_bytes(1000);
    b->compact();  // 2000 unread bytes at the front, writing mode
    auto view = std::make_shared<_ByteBuffer>(std::string(5000, 'y'));
    b->put_buffer(view);
    // Appending the buffer's own bytes while it has to grow.
    EXPECT_GT(b->put_bytes(b->data(), 7000), 0u);
    b->flip();
    const std::string all = b->get_rest();
    ASSERT_EQ(all.size(), 14000u);
    EXPECT_EQ(all.substr(0, 2000), std::string(2000, 'x'));
    EXPECT_EQ(all.substr(2000, 5000), std::string(5000, 'y'));
    EXPECT_EQ(all.substr(7000), std::string(2000, 'x') + std::string(5000, 'y'));
}
