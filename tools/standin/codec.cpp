#include "standin/codec.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace standin {

// ---- zlib ----------------------------------------------------------------

// One deflate state per thread, reset for each text: the stream is the one
// compress() gives, without setting up and clearing some 300 KiB per frame.
struct Deflater {
    z_stream zs{};
    bool ok = deflateInit(&zs, Z_DEFAULT_COMPRESSION) == Z_OK;
    ~Deflater() {
        if (ok) deflateEnd(&zs);
    }
};

std::string zlib_deflate(const std::string& data) {
    thread_local Deflater d;
    if (!d.ok || deflateReset(&d.zs) != Z_OK) return std::string();
    const uLong bound = deflateBound(&d.zs, static_cast<uLong>(data.size()));
    std::string out(bound, '\0');
    d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    d.zs.avail_in = static_cast<uInt>(data.size());
    d.zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    d.zs.avail_out = static_cast<uInt>(bound);
    if (deflate(&d.zs, Z_FINISH) != Z_STREAM_END) return std::string();
    out.resize(bound - d.zs.avail_out);
    return out;
}

bool zlib_inflate(const std::string& data, std::string& out, size_t limit) {
    out.clear();
    if (data.empty()) return false;
    // The one-shot API wants the output size up front: grow until it fits.
    size_t size = data.size() * 4 + 64;
    for (;;) {
        if (size > limit) size = limit;
        std::string buffer(size == 0 ? 1 : size, '\0');
        uLongf out_size = static_cast<uLongf>(buffer.size());
        uLong in_size = static_cast<uLong>(data.size());
        const int rc = uncompress2(reinterpret_cast<Bytef*>(&buffer[0]), &out_size,
                                   reinterpret_cast<const Bytef*>(data.data()), &in_size);
        if (rc == Z_OK) {
            if (in_size != data.size()) return false;  // bytes after the stream
            buffer.resize(out_size);
            out.swap(buffer);
            return true;
        }
        if (rc != Z_BUF_ERROR) return false;
        // Z_BUF_ERROR: output full, or the input is cut. A cut stream stops
        // short of filling the output.
        if (out_size < buffer.size()) return false;
        if (size >= limit) return false;
        size *= 4;
    }
}

// ---- JSON ----------------------------------------------------------------

// One writer and one reader per thread: building them cost more than the
// texts they handle; both start afresh on each call.
std::string json_compact(const Json::Value& value) {
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["commentStyle"] = "None";
        builder["emitUTF8"] = true;
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    std::ostringstream out;
    writer->write(value, &out);
    return out.str();
}

bool json_read(const std::string& text, Json::Value& out) {
    thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["failIfExtra"] = true;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    std::string errors;
    out = Json::Value();
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> split_blanks(const std::string& text, size_t max_splits) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < max_splits) {
        const size_t blank = text.find(' ', start);
        if (blank == std::string::npos) break;
        parts.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

namespace {

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A decimal number of the whole text, optional minus sign.
bool read_decimal(const std::string& text, long long& out) {
    if (text.empty() || text.size() > 20) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') return false;
    }
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

bool read_unsigned(const std::string& text, unsigned long long& out) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

bool string_member(const Json::Value& object, const char* name, std::string& out) {
    const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
    if (!member || !member->isString()) return false;
    out = member->asString();
    return true;
}

Json::Value endpoint_list(const std::vector<Endpoint>& list) {
    Json::Value array(Json::arrayValue);
    for (const Endpoint& e : list) {
        Json::Value entry(Json::arrayValue);
        entry.append(e.host);
        entry.append(e.port);
        array.append(entry);
    }
    return array;
}

}  // namespace

// ---- discovery -----------------------------------------------------------

bool parse_ulbs_request(const std::string& datagram, UlbsRequest& out, std::string& error) {
    out = UlbsRequest();
    if (!zlib_inflate(datagram, out.text, 65536)) {
        error = "not zlib";
        return false;
    }
    if (out.text.empty()) {
        error = "empty";
        return false;
    }
    static const char kPrefix[] = "getaddr ";
    if (!starts_with(out.text, kPrefix)) {
        error = "not getaddr";
        return false;
    }
    Json::Value object;
    if (!json_read(out.text.substr(sizeof(kPrefix) - 1), object) || !object.isObject()) {
        error = "bad json";
        return false;
    }
    if (!string_member(object, "appid", out.app_id)) {
        error = "bad appid";
        return false;
    }
    if (object.isMember("ip")) {
        if (!string_member(object, "ip", out.ip)) {
            error = "bad ip";
            return false;
        }
        out.has_ip = true;
    }
    return true;
}

std::string make_ulbs_request(const std::string& app_id, const std::string* ip) {
    // Written by hand so that the member order is the wire order.
    Json::Value id(app_id);
    std::string text = "getaddr {\"appid\":" + json_compact(id);
    if (ip) text += ",\"ip\":" + json_compact(Json::Value(*ip));
    text += "}";
    return zlib_deflate(text);
}

std::string make_discovery_reply(const std::vector<Endpoint>& tcp,
                                 const std::vector<Endpoint>* http) {
    Json::Value reply(Json::objectValue);
    if (http) reply["http"] = endpoint_list(*http);
    reply["tcp"] = endpoint_list(tcp);
    return json_compact(reply);
}

// ---- line packets --------------------------------------------------------

std::string frame_packet(uint8_t flag_byte, const std::string& body) {
    const size_t total = body.size() + kHeaderSize;
    if (total > kMaxPacketSize) return std::string();
    std::string packet;
    packet.reserve(total);
    packet.push_back(static_cast<char>(flag_byte));
    packet.push_back(static_cast<char>((total >> 16) & 0xFF));
    packet.push_back(static_cast<char>((total >> 8) & 0xFF));
    packet.push_back(static_cast<char>(total & 0xFF));
    packet += body;
    return packet;
}

std::string frame_text(const std::string& text, uint8_t flag_byte, bool compress) {
    return frame_packet(flag_byte, compress ? zlib_deflate(text) : text);
}

std::string frame_nested(const std::vector<std::string>& packets, bool compress) {
    std::string run;
    for (const std::string& p : packets) run += p;
    const uint8_t flag = static_cast<uint8_t>(kFlagNested | (compress ? kFlagZlib : 0));
    return frame_packet(flag, compress ? zlib_deflate(run) : run);
}

bool decode_body(uint8_t flag, const std::string& body, int line_flags,
                 std::vector<std::string>& texts, std::string& error, int depth) {
    const int flags = flag == 0 ? line_flags : flag;
    std::string payload;
    if (flags & kFlagZlib) {
        // An empty zlib body is no stream either.
        if (!zlib_inflate(body, payload)) {
            error = "body does not inflate";
            return false;
        }
    } else {
        payload = body;
    }
    if (!(flags & kFlagNested)) {
        texts.push_back(std::move(payload));
        return true;
    }
    if (depth >= kMaxNestDepth) {
        error = "nested too deep";
        return false;
    }
    size_t pos = 0;
    bool ok = true;
    while (pos < payload.size()) {
        if (payload.size() - pos < kHeaderSize) {
            error = "cut packet in nested run";
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(payload.data() + pos);
        const size_t length = (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | size_t(p[3]);
        if (length < kHeaderSize) {
            error = "bad length in nested run";
            return false;
        }
        if (length > payload.size() - pos) {
            error = "cut packet in nested run";
            return false;
        }
        std::string inner_error;
        if (!decode_body(p[0], payload.substr(pos + kHeaderSize, length - kHeaderSize),
                         line_flags, texts, inner_error, depth + 1)) {
            ok = false;
            error = inner_error;
        }
        pos += length;
    }
    return ok;
}

PacketReader::Result PacketReader::next(Packet& out, int line_flags) {
    if (buffered() < kHeaderSize) return Result::need_more;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + pos_);
    const size_t length = (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | size_t(p[3]);
    if (length < kHeaderSize) return Result::malformed;
    if (buffered() < length) return Result::need_more;
    out = Packet();
    out.flag = p[0];
    out.raw = buffer_.substr(pos_, length);
    pos_ += length;
    // Keep the buffer from growing without bound on a long-lived line.
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    } else if (pos_ > 65536) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    out.ok = decode_body(out.flag, out.raw.substr(kHeaderSize), line_flags, out.texts, out.error);
    return Result::packet;
}

// ---- line texts ----------------------------------------------------------

bool parse_login(const std::string& text, LoginRequest& out, std::string& error) {
    out = LoginRequest();
    static const char kPrefix[] = "login ";
    if (!starts_with(text, kPrefix)) {
        error = "not login";
        return false;
    }
    out.json = text.substr(sizeof(kPrefix) - 1);
    Json::Value object;
    if (!json_read(out.json, object) || !object.isObject()) {
        error = "bad json";
        return false;
    }
    struct Member {
        const char* name;
        std::string* target;
    };
    const Member strings[] = {{"account", &out.account}, {"device", &out.device},
                              {"ip", &out.ip},           {"token", &out.token},
                              {"vid", &out.vid}};
    for (const Member& m : strings) {
        if (!string_member(object, m.name, *m.target)) {
            error = std::string("bad member ") + m.name;
            return false;
        }
    }
    const Json::Value& uid = object["uid"];
    if (!uid.isIntegral() || !uid.isUInt64()) {
        error = "bad member uid";
        return false;
    }
    out.uid = uid.asUInt64();
    const Json::Value& ver = object["ver"];
    if (!ver.isIntegral() || !ver.isInt64()) {
        error = "bad member ver";
        return false;
    }
    out.ver = ver.asInt64();
    return true;
}

std::string make_login(const LoginRequest& r) {
    Json::Value object(Json::objectValue);
    object["account"] = r.account;
    object["device"] = r.device;
    object["ip"] = r.ip;
    object["token"] = r.token;
    object["uid"] = Json::UInt64(r.uid);
    object["ver"] = Json::Int64(r.ver);
    object["vid"] = r.vid;
    return "login " + json_compact(object);
}

bool parse_relogin(const std::string& text, ReloginRequest& out, std::string& error) {
    out = ReloginRequest();
    std::vector<std::string> parts;
    if (starts_with(text, "line_login2 ")) {
        out.form = 2;
        parts = split_blanks(text, 3);
        if (parts.size() != 4 || parts[3].find(' ') != std::string::npos) {
            error = "line_login2 needs 4 fields";
            return false;
        }
    } else if (starts_with(text, "line_login3 ")) {
        out.form = 3;
        parts = split_blanks(text, 6);
        if (parts.size() != 7) {
            error = "line_login3 needs 7 fields";
            return false;
        }
    } else {
        error = "not relogin";
        return false;
    }
    out.line_id = parts[1];
    out.third = parts[2];
    if (out.line_id.empty() || out.third != "2") {
        error = "bad line id or third field";
        return false;
    }
    if (!read_unsigned(parts[3], out.channel_msgid)) {
        error = "bad channel message number";
        return false;
    }
    if (out.form == 3) {
        if (!read_decimal(parts[4], out.attempt)) {
            error = "bad attempt number";
            return false;
        }
        out.app_id = parts[5];
        out.account = parts[6];
    }
    return true;
}

bool parse_call(const std::string& text, CallRequest& out, std::string& error) {
    out = CallRequest();
    if (!starts_with(text, "call ")) {
        error = "not call";
        return false;
    }
    const std::vector<std::string> parts = split_blanks(text, 4);
    if (parts.size() != 5) {
        error = "call needs 5 fields";
        return false;
    }
    out.name = parts[1];
    out.fourth = parts[3];
    out.params_text = parts[4];
    if (out.name.empty() || !read_decimal(parts[2], out.id)) {
        error = "bad call name or id";
        return false;
    }
    if (out.fourth != "0") {
        error = "fourth field is not 0";
        return false;
    }
    if (!json_read(out.params_text, out.params) || !out.params.isObject()) {
        error = "params are no JSON object";
        return false;
    }
    return true;
}

std::string make_call(const std::string& name, long long id, const Json::Value& params) {
    return "call " + name + " " + std::to_string(id) + " 0 " + json_compact(params);
}

std::string make_login_ok(const Json::Value& reply) {
    return "login_res ok 0 " + json_compact(reply);
}

std::string make_login_refusal(const std::string& reason) {
    Json::Value object(Json::objectValue);
    object["reason"] = reason;
    return "login_res failed " + json_compact(object);
}

std::string make_call_ret(const std::string& name, long long id, const std::string& body) {
    return "call_ret " + name + " " + std::to_string(id) + " 0 " + body;
}

// ---- messages ------------------------------------------------------------

std::string make_envelope(const std::string& sender, const std::string& type, const std::string& content,
                          const std::string& msgid) {
    if (msgid.empty()) return "msg " + sender + " 0 0 " + type + " " + content;
    return "msg-v3 " + msgid + " " + sender + " 0 0 " + type + " 0 " + content;
}

std::string make_notify_recvmsg(uint32_t id, const std::string& envelope) {
    Json::Value pair(Json::arrayValue);
    pair.append(Json::UInt(id));
    pair.append(envelope);
    return "notify recvmsg " + json_compact(pair);
}

std::string make_notify_msg(uint32_t id) { return "notify msg " + std::to_string(id); }

std::string make_notify_by_msgid(const std::string& envelope) { return "notify recvmsg_by_msgid " + envelope; }

bool hex_decode(const std::string& hex, std::string& out) {
    out.clear();
    if (hex.size() % 2 != 0) return false;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            out.clear();
            return false;
        }
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

}  // namespace standin
