// The stand-in's own codec for every format it speaks: zlib streams, the
// discovery request and reply, line packets (plain, compressed, nested) and the
// texts of the log-in, relogin, ping and calls. It is written apart from the
// library on purpose: when the two disagree on a format, a test fails.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// ---- zlib ----------------------------------------------------------------

// The zlib stream of data (empty only when zlib fails).
std::string zlib_deflate(const std::string& data);
// Inflates a whole zlib stream; false when it is no stream, is cut, or its
// output would pass limit bytes.
bool zlib_inflate(const std::string& data, std::string& out, size_t limit = 1048576);

// ---- JSON ----------------------------------------------------------------

// Compact JSON text, no white space, no trailing line feed.
std::string json_compact(const Json::Value& value);
// Parses a whole JSON text; false on any error or trailing garbage.
bool json_read(const std::string& text, Json::Value& out);

// Splits at single blanks into at most max_splits + 1 parts, the last part
// keeping the rest of the text.
std::vector<std::string> split_blanks(const std::string& text, size_t max_splits);

// ---- discovery -----------------------------------------------------------

struct Endpoint {
    std::string host;
    int port = 0;
    bool operator==(const Endpoint& o) const { return host == o.host && port == o.port; }
};

struct UlbsRequest {
    std::string text;    // the inflated text, as received
    std::string app_id;  // "appid"
    bool has_ip = false;
    std::string ip;  // "ip", when present
};

// Inflates and checks one discovery datagram: "getaddr " and a JSON object with
// the string "appid" and the optional string "ip". On failure error names why
// ("not zlib", "empty", "not getaddr", "bad json", "bad appid", "bad ip") and
// out.text holds whatever inflated.
bool parse_ulbs_request(const std::string& datagram, UlbsRequest& out, std::string& error);
// The datagram the library should send (for the stand-in's own tests).
std::string make_ulbs_request(const std::string& app_id, const std::string* ip = nullptr);

// The discovery reply JSON: {"http":[[host,port],...],"tcp":[[host,port],...]};
// without "http" when http is null.
std::string make_discovery_reply(const std::vector<Endpoint>& tcp,
                                 const std::vector<Endpoint>* http);
// The datagram for an inflated reply text ("ok " + reply, or a refusal).
inline std::string make_ulbs_reply(const std::string& text) { return zlib_deflate(text); }

// ---- line packets --------------------------------------------------------

constexpr uint8_t kFlagZlib = 0x01;
constexpr uint8_t kFlagNested = 0x02;
constexpr uint8_t kFlagClient = 0x80;
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxPacketSize = 0xFFFFFF;
// Runs nested deeper than this are malformed (and end that run only).
constexpr int kMaxNestDepth = 8;

// One packet: header (flag byte, 24-bit total length) and body as given.
// Empty when the packet would not fit the 24-bit length.
std::string frame_packet(uint8_t flag_byte, const std::string& body);
// One packet carrying text: the body is its zlib stream when compress is set.
std::string frame_text(const std::string& text, uint8_t flag_byte, bool compress);
// One packet whose body is the run of the given (already framed) packets, with
// the nested bit set and, when compress is set, the run deflated.
std::string frame_nested(const std::vector<std::string>& packets, bool compress);

// One complete packet cut from a stream.
struct Packet {
    uint8_t flag = 0;
    std::string raw;                 // header and body, as received
    std::vector<std::string> texts;  // what its body decodes to
    bool ok = true;                  // false: a body that did not decode
    std::string error;
};

// Decodes one packet body by its flag byte (0 means line_flags), appending the
// texts. False (with error) when a body does not inflate or a nested run is
// malformed; texts decoded before the fault stay.
bool decode_body(uint8_t flag, const std::string& body, int line_flags,
                 std::vector<std::string>& texts, std::string& error, int depth = 0);

// Cuts packets out of a growing byte stream.
class PacketReader {
public:
    enum class Result { need_more, packet, malformed };
    void feed(const char* data, size_t size) { buffer_.append(data, size); }
    // The next complete packet. malformed: a header announcing fewer than 4
    // bytes; the stream cannot be resynchronised after it.
    Result next(Packet& out, int line_flags);
    size_t buffered() const { return buffer_.size() - pos_; }

private:
    std::string buffer_;
    size_t pos_ = 0;
};

// ---- line texts (client to server) ---------------------------------------

// The version number a library sends in its log-in packet.
constexpr long long kLibraryVersion = 1010200908;

struct LoginRequest {
    std::string json;  // the JSON text after "login "
    std::string account, device, ip, token, vid;
    unsigned long long uid = 0;
    long long ver = 0;
};
// "login " + an object with the string members account, device, ip, token,
// vid, the unsigned uid and the integer ver. error names the fault.
bool parse_login(const std::string& text, LoginRequest& out, std::string& error);
std::string make_login(const LoginRequest& request);

struct ReloginRequest {
    int form = 2;  // 2: line_login2, 3: line_login3
    std::string line_id;
    std::string third;  // always "2"
    unsigned long long channel_msgid = 0;
    long long attempt = 0;  // line_login3 only
    std::string app_id;     // line_login3 only
    std::string account;    // line_login3 only
};
// "line_login2 L 2 N" or "line_login3 L 2 N seq appid account".
bool parse_relogin(const std::string& text, ReloginRequest& out, std::string& error);

struct CallRequest {
    std::string name;
    long long id = 0;
    std::string fourth;  // always "0"
    std::string params_text;
    Json::Value params;
};
// "call name id 0 {json}".
bool parse_call(const std::string& text, CallRequest& out, std::string& error);
std::string make_call(const std::string& name, long long id, const Json::Value& params);

// ---- line texts (server to client) ---------------------------------------

// "login_res ok 0 " + the reply object.
std::string make_login_ok(const Json::Value& reply);
// "login_res failed " + {"reason":reason}.
std::string make_login_refusal(const std::string& reason);
// "call_ret name id 0 body".
std::string make_call_ret(const std::string& name, long long id, const std::string& body);

// ---- messages ------------------------------------------------------------

// A message envelope: "msg <sender> 0 0 <type> <content>", or with a msgid
// "msg-v3 <msgid> <sender> 0 0 <type> 0 <content>".
std::string make_envelope(const std::string& sender, const std::string& type, const std::string& content,
                          const std::string& msgid = "");
// "notify recvmsg [id,envelope]", "notify msg <id>", "notify recvmsg_by_msgid <envelope>".
std::string make_notify_recvmsg(uint32_t id, const std::string& envelope);
std::string make_notify_msg(uint32_t id);
std::string make_notify_by_msgid(const std::string& envelope);
// Hexadecimal text (either case, two digits a byte) to bytes; false on any other text.
bool hex_decode(const std::string& hex, std::string& out);

}  // namespace standin
