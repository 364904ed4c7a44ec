/*
 * Checks line packets in both directions: frame_line_packet turns a text into bytes, and
 * decode_line_packets cuts received bytes back into texts. A packet is a flag byte, a three-byte
 * big-endian length that counts the four header bytes too, and a body. In the flag byte, 0x01
 * marks a zlib body and 0x02 a body that is itself a run of packets; a flag byte of 0 takes the
 * line's own flags instead. The later tests cover the bounds on depth, inflated bytes and texts,
 * then input arriving in pieces, through both the pointer and the buffer overload.
 */
#include "sdk2/zuvrosdk/packet.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/compress.h"
#include "base/log.h"
#include "common/log_ring.h"
#include "mynetlib/byte_buffer.h"

using testing_support::ring_text;
using namespace zuvro_sdk;

namespace {

// Takes ints because a value such as 0x80 in braces would be a narrowing error for a signed char.
// Appending char by char keeps zero bytes, which a C string would end at.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(char(b));
    return out;
}

// A packet with any flag byte and a length that may lie.
std::string pkt(int flag, const std::string& body) {
    // The 4 is the header, which the length field includes: a body of "hello" announces 9.
    return line_packet_header(uint8_t(flag), uint32_t(body.size() + 4)) + body;
}

// Gives a header with no body, so a test can announce a size without building that many bytes.
std::string raw_header(int flag, uint32_t length) { return line_packet_header(uint8_t(flag), length); }

// What one decode call gives back: result is 0 or, for a malformed packet at the top level, -1;
// consumed is how many input bytes the caller may drop.
struct Decoded {
    int result = 0;
    std::vector<std::string> texts;
    size_t consumed = 0;
};

// The tag "tcp.7" is fixed here because the log checks below look for it at the start of the note.
Decoded decode(const std::string& in, int32_t line_flags = 0) {
    Decoded d;
    d.result = decode_line_packets(reinterpret_cast<const uint8_t*>(in.data()), in.size(), line_flags,
                                   "tcp.7", d.texts, d.consumed);
    return d;
}

// A text wrapped in n nested runs; the text's packet lies at depth n.
std::string nested(const std::string& text, int n) {
    std::string p = pkt(0x80, text);
    // Each round adds one four-byte header with the nested bit set, so the result is the plain
    // packet plus 4 * n bytes.
    for (int i = 0; i < n; ++i) p = pkt(0x82, p);
    return p;
}

}  // namespace

TEST(LineFlagByte, ClearsNestedBitAndAddsClientBit) {
    // Bit 0x02 is cleared and 0x80 is added within eight bits, so a top bit already set turns off:
    // 0xFF becomes 0xFD, then 0x17D, which keeps 0x7D.
    const struct {
        int32_t flags;
        uint8_t byte;
    } cases[] = {{0, 0x80}, {1, 0x81}, {2, 0x80}, {3, 0x81}, {0x81, 0x01}, {0x80, 0x00}, {0xFF, 0x7D}};
    for (const auto& c : cases) EXPECT_EQ(line_flag_byte(c.flags), c.byte) << "flags " << c.flags;
}

TEST(FrameLinePacket, FirstPingWithPlainFlagsByteForByte) {
    size_t body = 0;
    const std::string packet = frame_line_packet(line_ping_text(1), 0, &body);
    // The text has 11 bytes and the header 4, hence 0x0F in the length field. The body length
    // handed back leaves the header out.
    EXPECT_EQ(packet, bytes({0x80, 0x00, 0x00, 0x0F}) + "line_ping:1");
    EXPECT_EQ(body, 11u);
}

TEST(FrameLinePacket, CompressedFlagsCarryZlibBody) {
    const std::string text = line_ping_text(1);
    size_t body_length = 0;
    const std::string packet = frame_line_packet(text, 1, &body_length);
    // Stops the test here if the packet is too short, since the lines below index into it up to
    // byte 4.
    ASSERT_GE(packet.size(), 6u);
    EXPECT_EQ(uint8_t(packet[0]), 0x81);
    // The announced length is that of the compressed packet, not of the text before compression.
    EXPECT_EQ(packet.substr(0, 4), raw_header(0x81, uint32_t(packet.size())));
    EXPECT_EQ(body_length, packet.size() - 4);
    EXPECT_EQ(uint8_t(packet[4]), 0x78);  // zlib stream header
    EXPECT_EQ(uncompress_string(packet.substr(4)), text);
    // Flags 3 compress too, but never mark the body as nested.
    EXPECT_EQ(uint8_t(frame_line_packet(text, 3)[0]), 0x81);
}

TEST(FrameLinePacket, EmptyTextIsAHeaderOnly) {
    EXPECT_EQ(frame_line_packet("", 0), bytes({0x80, 0, 0, 4}));
}

TEST(FrameLinePacket, TextBeyondTheLengthFieldIsRefused) {
    // The header takes 4 of the bytes the length field can count, so this is the longest plain
    // body; its packet announces 0xFFFFFF.
    const std::string largest(kLinePacketMaxSize - 4, 'x');
    const std::string packet = frame_line_packet(largest, 0);
    ASSERT_EQ(packet.size(), kLinePacketMaxSize);
    EXPECT_EQ(packet.substr(0, 4), bytes({0x80, 0xFF, 0xFF, 0xFF}));

    size_t body_length = 0;
    EXPECT_EQ(frame_line_packet(largest + "x", 0, &body_length), "");
    // The refused packet is empty, but the body length is still reported: one byte more than the
    // largest, so max - 4 + 1.
    EXPECT_EQ(body_length, kLinePacketMaxSize - 3);
}

TEST(FrameLinePacket, TextTooLargeToCompressIsRefusedNotSentEmpty) {
    // An empty zlib body would reach the server as a text it cannot read.
    size_t body_length = 7;
    EXPECT_EQ(frame_line_packet(std::string(953135, 'a'), 1, &body_length), "");
    EXPECT_EQ(body_length, 0u);
    EXPECT_EQ(frame_line_packet(std::string(953135, 'a'), 3), "");
    // The largest text compression takes is framed; plain, the same text is too.
    const std::string largest(953134, 'a');
    const std::string packet = frame_line_packet(largest, 1);
    ASSERT_GT(packet.size(), 4u);
    EXPECT_EQ(uint8_t(packet[0]), 0x81);
    const Decoded d = decode(packet, 1);
    // An ASSERT, because the next line would read past an empty vector.
    ASSERT_EQ(d.texts.size(), 1u);
    EXPECT_EQ(d.texts[0], largest);
    // The limit of 953134 bytes belongs to compression alone; without flag 1 only the length field
    // bounds the text.
    EXPECT_EQ(frame_line_packet(std::string(953135, 'a'), 0).size(), 953135u + 4);
    // The empty text still frames under compression: its zlib stream is not empty.
    EXPECT_GT(frame_line_packet("", 1).size(), 4u);
}

TEST(FrameLinePacket, FramedTextsDecodeBack) {
    // Flags 2 and 3 must behave as 0 and 1: were the nested bit sent, the receiver would cut the
    // text itself into packets.
    for (int32_t flags : {0, 1, 2, 3}) {
        for (const std::string& text : {std::string(), std::string("call x 1 0 {}"), std::string(5000, 'z')}) {
            // The receiver reads with the same line flags.
            const Decoded d = decode(frame_line_packet(text, flags), flags);
            EXPECT_EQ(d.result, 0);
            ASSERT_EQ(d.texts.size(), 1u) << "flags " << flags;
            EXPECT_EQ(d.texts[0], text);
        }
    }
}

TEST(DecodeLinePackets, CutsCompletePacketsOverTableOfInputs) {
    const std::string zipped = compress_string("zipped");
    const std::string two = pkt(0x80, "one") + pkt(0x80, "two");
    // Consumed counts whole packets from the start of the input. Bytes of a cut-off packet stay
    // unconsumed, so the caller can keep them and try again. A malformed packet adds its announced
    // length: after the 5 bytes of "a", length 2 gives 7. Errors inside a nested run end only that
    // run, and the result stays 0. In the malformed run, 6 + 4 + 8 bytes and a header make 22, and
    // "after" adds 9, so 31 are consumed and "lost" is skipped.
    const struct Case {
        const char* name;
        std::string input;
        int32_t line_flags;
        int result;
        std::vector<std::string> texts;
        size_t consumed;
    } cases[] = {
        {"empty input", "", 0, 0, {}, 0},
        {"three bytes", bytes({0x80, 0, 0}), 0, 0, {}, 0},
        {"one plain packet", pkt(0x80, "hello"), 0, 0, {"hello"}, 9},
        {"two packets in order", two, 0, 0, {"one", "two"}, 14},
        {"packet and a cut-off one", pkt(0x80, "one") + pkt(0x80, "two").substr(0, 5), 0, 0, {"one"}, 7},
        {"cut-off header", pkt(0x80, "one") + bytes({0x80, 0}), 0, 0, {"one"}, 7},
        {"header announcing 4 bytes", bytes({0x80, 0, 0, 4}), 0, 0, {""}, 4},
        {"length 0", bytes({0x80, 0, 0, 0}), 0, -1, {}, 0},
        {"length 3", bytes({0x80, 0, 0, 3, 'x'}), 0, -1, {}, 3},
        {"texts before a malformed packet", pkt(0x80, "a") + bytes({0x80, 0, 0, 2}), 0, -1, {"a"}, 7},
        {"flag 0 before log-in is plain", pkt(0x00, "plain"), 0, 0, {"plain"}, 9},
        {"flag 0 after log-in is zlib", pkt(0x00, zipped), 1, 0, {"zipped"}, zipped.size() + 4},
        {"client bit alone is plain", pkt(0x80, "plain"), 1, 0, {"plain"}, 9},
        {"bit 0 inflates", pkt(0x01, zipped), 0, 0, {"zipped"}, zipped.size() + 4},
        {"body that does not inflate", pkt(0x81, "not zlib"), 0, 0, {""}, 12},
        {"nested run of two", pkt(0x02, two) + pkt(0x80, "after"), 0, 0, {"one", "two", "after"}, 27},
        {"compressed nested run", pkt(0x03, compress_string(two)), 0, 0, {"one", "two"},
         compress_string(two).size() + 4},
        {"malformed inside nested run", pkt(0x02, pkt(0x80, "in") + bytes({0x80, 0, 0, 1}) + pkt(0x80, "lost")) +
             pkt(0x80, "after"),
         0, 0, {"in", "after"}, 31},
        {"cut-off packet ends nested run", pkt(0x02, pkt(0x80, "in") + pkt(0x80, "cut").substr(0, 5)) +
             pkt(0x80, "after"),
         0, 0, {"in", "after"}, 24},
        {"nested flag 0 uses line flags", pkt(0x02, pkt(0x00, zipped)), 1, 0, {"zipped"}, zipped.size() + 8},
        {"announced beyond the receive buffer waits", raw_header(0x80, uint32_t(kLineRecvBufferSize + 1)) + "xx", 0,
         0, {}, 0},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.input, c.line_flags);
        EXPECT_EQ(d.result, c.result) << c.name;
        EXPECT_EQ(d.texts, c.texts) << c.name;
        EXPECT_EQ(d.consumed, c.consumed) << c.name;
    }
}

TEST(DecodeLinePackets, MalformedPacketIsLoggedWithTheWriterTag) {
    // Six bytes are there, but the length says 2, less than the header itself. The note therefore
    // shows size=2 and a packet of 2 bytes.
    const Decoded d = decode(bytes({0x80, 0, 0, 2, 0, 0}));
    EXPECT_EQ(d.result, -1);
    // The tag is followed by spaces up to a column of 15 characters, so the five of "tcp.7" need
    // ten more.
    const std::string line = "tcp.7" + std::string(10, ' ') + " decode packet error size=2, packet.size()=2";
    EXPECT_NE(ring_text().find(line), std::string::npos)
        << ring_text();
}

TEST(DecodeLinePackets, NestingIsBoundedAndEndsOnlyTheDeepRun) {
    EXPECT_EQ(decode(nested("deep", kLineMaxNestDepth)).texts, std::vector<std::string>{"deep"});

    // The deep run sits between two plain packets to show that the text before it is kept and
    // cutting goes on after it.
    const Decoded d = decode(pkt(0x80, "first") + nested("deep", kLineMaxNestDepth + 1) + pkt(0x80, "last"));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.texts, (std::vector<std::string>{"first", "last"}));
    EXPECT_NE(ring_text().find("decode packet error nested depth=5"), std::string::npos) << ring_text();
}

TEST(DecodeLinePackets, HostileDeepNestingDoesNotRecurseFurther) {
    // 5000 wrappers make only 20008 bytes, so the input is small while a decoder recursing once
    // per level would go 5000 calls deep.
    const std::string hostile = nested("deep", 5000);
    const Decoded d = decode(hostile + pkt(0x80, "last"));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.texts, std::vector<std::string>{"last"});
    // The refused run is still consumed as a whole, plus the 8 bytes of "last"; otherwise the
    // caller would receive it again on the next call.
    EXPECT_EQ(d.consumed, hostile.size() + 8);
}

// A few kilobytes of compressed runs inside compressed runs once inflated,
// level by level, to more memory than the process had.
TEST(DecodeLinePackets, CompressedNestingCannotInflatePastItsAllowance) {
    // Stays under the compression limit of 953134 bytes. With its header it inflates to the 900004
    // bytes the log note names.
    const std::string big(900000, 'x');
    const std::string leaf = pkt(0x83, compress_string(pkt(0x80, big)));
    std::string run;
    // 800 leaves would inflate to about 720 million bytes, although the packet that carries them
    // stays below 16 KB.
    for (int i = 0; i < 800; ++i) run += leaf;
    const std::string bomb = pkt(0x83, compress_string(run));
    ASSERT_LT(bomb.size(), 16384u);

    const Decoded d = decode(bomb + pkt(0x80, "last"));
    EXPECT_EQ(d.result, 0);
    ASSERT_GE(d.texts.size(), 2u);  // the allowance lets the first ones through
    EXPECT_EQ(d.texts.back(), "last");
    // Both levels count against one allowance: the outer body inflates to run.size() bytes, and
    // each text let through costs its own size again. The -1 leaves out "last", which was never
    // compressed.
    EXPECT_LE((d.texts.size() - 1) * big.size() + run.size(), kLineMaxInflatedSize);
    EXPECT_NE(ring_text().find("decode packet error inflated size=900004"), std::string::npos) << ring_text();
}

// A packet of nested runs of empty packets: small, inside the byte and depth
// allowances, yet millions of texts. It ends at the bound; the packets after
// it start with a bound of their own.
TEST(DecodeLinePackets, TextsPerReceivedPacketAreBounded) {
    // Numbers the texts, so a test can tell which ones came through and in what order.
    const auto run_of = [](size_t n, const std::string& text) {
        std::string run;
        for (size_t i = 0; i < n; ++i) run += pkt(0x80, text + std::to_string(i));
        return run;
    };
    std::string empties;
    // As much as compress_string takes (its input stays below 953135 bytes).
    for (int i = 0; i < 230000; ++i) empties += pkt(0x80, "");
    // 230000 packets of 4 bytes are 920000 bytes, just under what compress_string takes. Sixteen
    // such leaves hold 3680000 texts.
    const std::string leaf = pkt(0x83, compress_string(empties));
    std::string leaves;
    for (int i = 0; i < 16; ++i) leaves += leaf;
    const std::string bomb = pkt(0x83, compress_string(leaves));
    ASSERT_LT(bomb.size(), 200u);

    const struct {
        const char* what;
        std::string packet;
        size_t texts;  // of the packet itself
        bool noted;
    } cases[] = {
        {"exactly the bound", pkt(0x82, run_of(kLineMaxTextsPerPacket, "t")), kLineMaxTextsPerPacket, false},
        {"one more", pkt(0x82, run_of(kLineMaxTextsPerPacket + 1, "t")), kLineMaxTextsPerPacket, true},
        {"one more, deeper", pkt(0x82, pkt(0x82, run_of(kLineMaxTextsPerPacket, "t")) + pkt(0x82, run_of(5, "u"))),
         kLineMaxTextsPerPacket, true},
        {"empty packets nested and compressed", bomb, kLineMaxTextsPerPacket, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The ring keeps notes across cases, so one from an earlier case would pass for this
        // one's.
        testing_support::clear_ring();
        const Decoded d = decode(c.packet + pkt(0x80, "after") + pkt(0x82, run_of(3, "next")));
        EXPECT_EQ(d.result, 0);
        // The 4 are "after" and the three texts of the last run, which arrive even when the packet
        // before them hit the bound.
        ASSERT_EQ(d.texts.size(), c.texts + 4);
        // The texts before the bound, in order, then the packets after it.
        if (c.packet != bomb) {
            EXPECT_EQ(d.texts[0], "t0");
            EXPECT_EQ(d.texts[c.texts - 1], "t" + std::to_string(c.texts - 1));
        } else {
            EXPECT_EQ(d.texts[0], "");
        }
        EXPECT_EQ(d.texts[c.texts], "after");
        EXPECT_EQ(d.texts[c.texts + 3], "next2");
        const std::string note = "tcp.7" + std::string(10, ' ') + " decode packet error texts=10000";
        const std::string ring = ring_text();
        const size_t at = ring.find(note);
        EXPECT_EQ(at != std::string::npos, c.noted) << ring.substr(0, 2000);
        if (at != std::string::npos) {
            // The bound is met inside nested runs, yet each enclosing level must not note it again
            // on the way out.
            EXPECT_EQ(ring.find(note, at + 1), std::string::npos) << "noted twice";
        }
    }
}

TEST(DecodeLinePackets, PacketSplitOverChunksYieldsItsTextOnceComplete) {
    const std::string stream = pkt(0x80, "first text") + pkt(0x80, "second");
    std::string pending;
    std::vector<std::string> texts;
    std::vector<size_t> text_count_after_byte;
    // Feeds the stream one byte at a time, the smallest chunks possible, so every cut inside a
    // header or body occurs.
    for (char b : stream) {
        pending.push_back(b);
        size_t consumed = 0;
        ASSERT_EQ(decode_line_packets(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), 0,
                                      "tcp.1", texts, consumed),
                  0);
        // Dropping just the consumed bytes keeps the start of an unfinished packet for the next
        // round. The texts vector is not cleared, as decoding appends to it.
        pending.erase(0, consumed);
        text_count_after_byte.push_back(texts.size());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"first text", "second"}));
    // The first packet is 4 + 10 = 14 bytes, so index 13 completes it; the second adds 10 and is
    // complete at index 23.
    EXPECT_EQ(text_count_after_byte[12], 0u);  // one byte short of the first packet
    EXPECT_EQ(text_count_after_byte[13], 1u);
    EXPECT_EQ(text_count_after_byte[22], 1u);
    EXPECT_EQ(text_count_after_byte[23], 2u);
    EXPECT_TRUE(pending.empty());
}

TEST(DecodeLinePacketsOnBuffer, LeavesPositionAtTheIncompletePacket) {
    const std::string first = pkt(0x80, "one");
    // Six of the seven bytes: the header is whole, but the body lacks its last letter.
    const std::string partial = pkt(0x80, "two").substr(0, 6);
    mynet::_ByteBuffer buffer(1024);
    buffer.put_string(first + partial);
    buffer.flip();

    std::vector<std::string> texts;
    EXPECT_EQ(decode_line_packets(buffer, 0, "tcp.1", texts), 0);
    EXPECT_EQ(texts, std::vector<std::string>{"one"});
    // The position moves past complete packets only. This is what lets compact carry the partial
    // one to the front for the next read.
    EXPECT_EQ(buffer.position(), first.size());
    EXPECT_EQ(buffer.remaining(), int(partial.size()));

    // The rest arrives: compact, append, flip, cut again.
    buffer.compact();
    buffer.put_string("o");
    buffer.flip();
    EXPECT_EQ(decode_line_packets(buffer, 0, "tcp.1", texts), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(buffer.remaining(), 0);
}

TEST(DecodeLinePacketsOnBuffer, EmptyBufferAndMalformedPacket) {
    mynet::_ByteBuffer empty(16);
    // Flipped with nothing written, the buffer has no bytes to read, which counts as success and
    // not as an error.
    empty.flip();
    std::vector<std::string> texts;
    EXPECT_EQ(decode_line_packets(empty, 0, "tcp.1", texts), 0);

    // The length 3 is below the header size, so the call fails although enough bytes are there.
    mynet::_ByteBuffer bad(bytes({0x80, 0, 0, 3, 1, 2}));
    EXPECT_EQ(decode_line_packets(bad, 0, "tcp.1", texts), -1);
    EXPECT_TRUE(texts.empty());
}

TEST(LinePingText, CounterInDecimal) {
    EXPECT_EQ(line_ping_text(1), "line_ping:1");
    // The largest 32-bit value must print as unsigned; read as signed it would come out as -1.
    EXPECT_EQ(line_ping_text(4294967295u), "line_ping:4294967295");
}
