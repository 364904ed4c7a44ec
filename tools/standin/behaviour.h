// How the stand-in answers, as tests set it, and what it records. Plain values:
// the service copies them under its lock.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/codec.h"

namespace standin {

// ---- behaviour -----------------------------------------------------------

// The answer to one discovery request.
struct DiscoveryReply {
    enum class Kind {
        answer,    // "ok " + the reply listing the line servers (and "http")
        no_http,   // "ok " + a reply without the "http" member
        refuse,    // text, compressed (any text but "ok ..." is a refusal)
        raw_text,  // text, compressed, as it stands (e.g. "ok {\"tcp\":3}")
        not_zlib,  // bytes that are no zlib stream
        cut,       // the zlib stream of a valid reply, cut short
        oversize,  // a valid reply whose datagram is longer than 2048 bytes
        silent,    // no answer at all
    };
    Kind kind = Kind::answer;
    std::string text;
    uint64_t delay_ms = 0;
    // Servers to list in "tcp" instead of the stand-in's own line servers.
    std::optional<std::vector<Endpoint>> tcp;

    static DiscoveryReply refusal(std::string t) { return {Kind::refuse, std::move(t), 0, {}}; }
    static DiscoveryReply raw(std::string t) { return {Kind::raw_text, std::move(t), 0, {}}; }
    static DiscoveryReply of(Kind k) { return {k, {}, 0, {}}; }
};

// The answer to a log-in packet that passed the checks.
struct LoginReply {
    enum class Kind {
        accept,   // "login_res ok" with uid, a fresh line id and the config integers
        refuse,   // "login_res failed {"reason":reason}"
        raw,      // text as it stands
        silent,   // no answer
    };
    Kind kind = Kind::accept;
    std::string reason;  // refuse
    std::string text;    // raw
    uint64_t uid = 0;    // accept: 0 gives the account's own uid
    uint64_t delay_ms = 0;

    static LoginReply refusal(std::string r) { return {Kind::refuse, std::move(r), {}, 0, 0}; }
    static LoginReply raw_text(std::string t) { return {Kind::raw, {}, std::move(t), 0, 0}; }
    static LoginReply of(Kind k) { return {k, {}, {}, 0, 0}; }
};

// The answer to a relogin packet.
struct ReloginReply {
    enum class Kind {
        automatic,  // "line_login_res ok" for a live line id it issued, else kUnknownLine
        text,       // text as it stands (e.g. "line_login_res kick")
        silent,     // no answer
    };
    Kind kind = Kind::automatic;
    std::string text;
    uint64_t delay_ms = 0;

    static ReloginReply of_text(std::string t) { return {Kind::text, std::move(t), 0}; }
    static ReloginReply of(Kind k) { return {k, {}, 0}; }
};
// The relogin answer for a line id the stand-in does not know (or has ended).
constexpr const char* kUnknownLineReply = "line_login_res wrong_line";

// The answer to one call request.
struct CallReply {
    enum class Kind {
        ok,         // {"result":"ok"} plus the members of result
        failed,     // {"reason":reason,"result":"failed"}
        unknown,    // {"reason":reason,"result":"unknown"}
        malformed,  // body as it stands in the call_ret (default "not json")
        silent,     // never answered
    };
    Kind kind = Kind::ok;
    Json::Value result = Json::Value(Json::objectValue);
    std::string reason;
    std::string body = "not json";
    uint64_t delay_ms = 0;

    static CallReply ok(Json::Value r = Json::Value(Json::objectValue)) {
        CallReply c;
        c.result = std::move(r);
        return c;
    }
    static CallReply failed(std::string why) {
        CallReply c;
        c.kind = Kind::failed;
        c.reason = std::move(why);
        return c;
    }
    static CallReply unknown(std::string why) {
        CallReply c;
        c.kind = Kind::unknown;
        c.reason = std::move(why);
        return c;
    }
    static CallReply malformed(std::string b) {
        CallReply c;
        c.kind = Kind::malformed;
        c.body = std::move(b);
        return c;
    }
    static CallReply silent() {
        CallReply c;
        c.kind = Kind::silent;
        return c;
    }
};

// How a text the stand-in sends on a line is framed.
enum class Encoding {
    automatic,   // plain (0x80) until the line is logged in, zlib (0x81) after
    plain,       // flag byte 0x80, plain body
    zlib,        // flag byte 0x81, zlib body
    zero_plain,  // flag byte 0x00 (the client's line flags decide), plain body
    zero_zlib,   // flag byte 0x00, zlib body
};

// Outgoing bytes on a line cut into pieces of size bytes, each its own write,
// delay_ms apart (0: back to back).
struct SplitWrites {
    size_t size = 0;  // 0: whole writes
    uint64_t delay_ms = 0;
};

// The answer to one report datagram that inflated to a JSON object.
struct ReportAck {
    enum class Kind {
        ack,        // {"seq": n} with the record's own seq, compressed
        silent,     // no answer
        wrong_seq,  // {"seq": the record's seq + 1}
        text,       // text, compressed, as it stands (e.g. "{}" or "not json")
        raw,        // text as it stands, not compressed
    };
    Kind kind = Kind::ack;
    std::string text;

    static ReportAck of(Kind k) { return {k, {}}; }
    static ReportAck of_text(std::string t) { return {Kind::text, std::move(t)}; }
    static ReportAck raw_bytes(std::string t) { return {Kind::raw, std::move(t)}; }
};

// How a message put into an account's store is announced to the account's
// logged-in lines.
enum class Delivery {
    in_order,  // "notify recvmsg [id,envelope]"
    announce,  // "notify msg <id>": the client fetches it
    by_msgid,  // "notify recvmsg_by_msgid <envelope>"
    stored,    // no notice: a fetch brings it
};

// ---- records -------------------------------------------------------------

// One message in an account's store, kept until a fetch acknowledges it.
struct StoredMessage {
    uint32_t id = 0;       // the account's sequence number: 1, 2, ...
    std::string msgid;     // what "clear_msgs" acknowledges (empty: only "ver_clear" does)
    std::string envelope;  // as the client receives it
};

// One fetch call served from a store, with the acknowledgement it carried.
struct MessageAck {
    uint64_t time_ms = 0;  // steady_ms at arrival
    std::string call;      // "user_getmsg", "user_getmsg2" or "user_logout" (its ver_clear)
    std::string account;
    uint32_t ver_clear = 0;               // user_getmsg
    std::vector<std::string> clear_msgs;  // user_getmsg2
    bool clear_null = false;              // user_getmsg2 sent "clear_msgs" as null
    uint32_t max = 0;
    size_t returned = 0;  // messages the answer carried
};

// One "log_put" call.
struct LogPutRecord {
    uint64_t time_ms = 0;
    std::string account;
    std::string line;
    std::string hex;  // "log" as sent
    std::string log;  // decoded (empty when "hex" is no hexadecimal text)
    bool hex_ok = false;
};

struct DiscoveryRecord {
    uint64_t time_ms = 0;  // steady_ms at arrival
    int port = 0;          // the stand-in's port it came to
    std::string sender;    // address text of the sender
    int sender_port = 0;
    std::string raw;  // the datagram as received
    bool ok = false;  // false: dropped as bad input (error says why)
    std::string error;
    UlbsRequest request;   // text, app id, ip (text also when not ok)
    std::string answered;  // what was sent back ("" when nothing), before compression
};

struct PacketRecord {
    uint64_t time_ms = 0;
    uint8_t flag = 0;
    std::string raw;  // header and body as received
    std::vector<std::string> texts;
    bool ok = true;
    std::string error;
};

struct ConnectionRecord {
    int id = 0;          // 1, 2, ... in order of acceptance
    int local_port = 0;  // the listener it came to
    std::string peer;
    int peer_port = 0;
    uint64_t opened_ms = 0;
    uint64_t closed_ms = 0;  // 0 while open
    bool open = true;
    std::vector<PacketRecord> packets;  // every packet received, in order
    std::vector<std::string> texts;     // every text received, in order
    std::vector<std::string> sent;      // every text the stand-in sent, in order
    std::vector<std::string> errors;    // bad input and refused checks, in order
    bool logged_in = false;             // a log-in or relogin was accepted
    std::string line_id;                // of the accepted log-in or relogin
    std::string account;
    std::string vid;
};

struct LineIdRecord {
    std::string line_id;
    std::string account;
    std::string vid;
    uint64_t uid = 0;
    bool live = true;  // false once "user_logout" ended it
};

// One datagram that reached the report server.
struct ReportRecord {
    uint64_t time_ms = 0;  // steady_ms at arrival
    std::string sender;
    int sender_port = 0;
    std::string raw;      // the datagram as received
    bool ok = false;      // it inflated to a JSON object (error says why not)
    std::string error;
    std::string text;     // the inflated text
    Json::Value report;   // the parsed object (null when not ok)
    std::string answered;  // what was sent back before compression ("" when nothing)
};

// Everything the stand-in has seen, as one consistent copy.
struct Record {
    std::vector<DiscoveryRecord> discovery;
    std::vector<ReportRecord> reports;
    std::vector<ConnectionRecord> connections;
    std::vector<LineIdRecord> line_ids;
    std::vector<MessageAck> message_acks;  // in arrival order
    std::vector<LogPutRecord> log_puts;
};

}  // namespace standin
