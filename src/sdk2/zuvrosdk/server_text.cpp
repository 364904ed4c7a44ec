/*
 * Sorts each text from the signaling server into a ServerText: its kind, and the fields that kind
 * carries. InterfaceLinkD::on_line_text sends texts to classify_answer while the line awaits its
 * answer and to classify_server_text once it is logged in, then acts on the kind. Both match on
 * leading words, cut the text with Parts and read numbers with read_decimal. Nothing here keeps
 * state between calls, so a result depends on the arguments alone. The way back is
 * channel_resubscribe_text, which builds the packet sent after a successful relogin.
 */
#include "sdk2/zuvrosdk/server_text.h"

#include <limits>
#include <vector>

#include "base/text.h"
#include "sdk2/zuvrosdk/json.h"

namespace zuvro_sdk {

namespace {

bool begins_with(const std::string& text, const char* prefix) {
    return startswith(text, prefix, 0, 2147483647);
}

// The text split on single blanks at most max_count times, the last part
// keeping the rest; a part the text does not have reads as the empty text.
class Parts {
public:
    // max_count cuts give up to max_count + 1 parts: "notify msg 5" cut twice has "5" at index 2.
    Parts(const std::string& text, int max_count) { split(text, parts_, " ", max_count); }
    size_t size() const { return parts_.size(); }
    // The reference points into this object. Callers that index a temporary Parts must use or copy
    // the part within the same statement.
    const std::string& operator[](size_t i) const { return i < parts_.size() ? parts_[i] : empty_; }

private:
    std::vector<std::string> parts_;
    const std::string empty_;
};

int32_t clamp_to_int32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// The exact "TokenErrorExpired" has to be tested before the prefix "TokenError", which it also
// matches; swapped, an expired token would give 206 instead of 204.
int refusal_code(const std::string& reason) {
    if (reason == "kick") return 207;
    if (reason == "TokenErrorExpired") return 204;
    if (begins_with(reason, "TokenError")) return 206;
    return 201;
}

ServerText classify_awaiting(const std::string& text) {
    ServerText out;
    // Tested before the shorter "login_res", which would take these texts as refusals. The final
    // blank counts: a bare "login_res ok" goes on to the refusal branch.
    if (begins_with(text, "login_res ok ")) {
        Json::Value reply;
        // The reply is the fourth part; the third is skipped unread, as x is in "login_res ok x
        // {...}".
        const bool parsed = json_parse(Parts(text, 3)[3], reply);
        out.kind = parsed && read_login_reply(reply, out.login) ? ServerTextKind::LoginOk
                                                                  : ServerTextKind::LoginReplyMalformed;
        return out;
    }
    if (begins_with(text, "login_res")) {
        out.kind = ServerTextKind::LoginRefused;
        Json::Value obj;
        // A reason of the wrong type counts as none.
        if (json_parse(Parts(text, 2)[2], obj) && text_member(obj, "reason", out.reason)) {
            out.code = refusal_code(out.reason);
        } else {
            out.reason.clear();
            out.code = 201;
        }
        return out;
    }
    if (begins_with(text, "line_login_res ok")) {
        out.kind = ServerTextKind::ReloginOk;
        return out;
    }
    // Any other text, a notice included, refuses the relogin.
    out.kind = ServerTextKind::ReloginRefused;
    // Success is matched by prefix but the kick by the whole text, so "line_login_res kick" with
    // anything after it gives 102.
    out.code = text == "line_login_res kick" ? 103 : 102;
    return out;
}

// The trailing blank in a prefix keeps "notify channel " from matching "notify channel2 ", and
// "notify recvmsg " from matching "notify recvmsg_by_msgid ". The bare "notify " must stay below
// the specific notices, or it would swallow them.
ServerText classify_logged_in(const std::string& text) {
    ServerText out;
    if (begins_with(text, "line_pong:")) {
        out.kind = ServerTextKind::Pong;
    } else if (begins_with(text, "notify msg ")) {
        out.kind = ServerTextKind::NotifyMsg;
        // The conversion keeps the low 32 bits: "4294967297" becomes 1, and a part without digits
        // gives 0.
        out.message_id = uint32_t(read_decimal(Parts(text, 2)[2]));
    } else if (begins_with(text, "notify recvmsg ")) {
        // Starts as ignored and is raised to NotifyRecvMsg only when both elements have the right
        // type. [7, "x"] passes, ["7", "x"] does not, and elements after the second are not looked
        // at.
        out.kind = ServerTextKind::NotifyRecvMsgIgnored;
        Json::Value arr;
        if (json_parse(Parts(text, 2)[2], arr) && arr.isArray() && arr.size() >= 2) {
            const Json::Value& id = arr[Json::ArrayIndex(0)];
            const Json::Value& envelope = arr[Json::ArrayIndex(1)];
            if (id.isUInt() && envelope.isString()) {
                out.kind = ServerTextKind::NotifyRecvMsg;
                out.message_id = id.asUInt();
                out.envelope = envelope.asString();
            }
        }
    } else if (begins_with(text, "notify recvmsg_by_msgid ")) {
        out.kind = ServerTextKind::NotifyRecvMsgByMsgid;
        out.envelope = Parts(text, 2)[2];
    } else if (begins_with(text, "notify channel ")) {
        out.kind = ServerTextKind::NotifyChannel;
        out.envelope = Parts(text, 2)[2];
    } else if (begins_with(text, "notify channel2 ")) {
        out.kind = ServerTextKind::NotifyChannel2;
        // Three cuts leave the blanks inside the envelope alone. A number of "-1" ends up as
        // 18446744073709551615, and "3000000000" is first clamped to 2147483647.
        const Parts parts(text, 3);
        // A 32-bit signed number widened with its sign, then taken as unsigned.
        out.channel_number = uint64_t(int64_t(clamp_to_int32(read_decimal(parts[2]))));
        out.envelope = parts[3];
    } else if (begins_with(text, "notify outofsync")) {
        out.kind = ServerTextKind::NotifyOutOfSync;
        out.code = 102;
    } else if (begins_with(text, "notify kick")) {
        out.kind = ServerTextKind::NotifyKick;
        out.code = 103;
    } else if (begins_with(text, "notify TokenErrorExpired")) {
        out.kind = ServerTextKind::NotifyTokenErrorExpired;
        out.code = 105;
    } else if (begins_with(text, "notify wrong_line")) {
        out.kind = ServerTextKind::NotifyWrongLine;
        out.code = 103;
    } else if (begins_with(text, "notify ")) {
        out.kind = ServerTextKind::NotifyOther;
    } else if (begins_with(text, "call_ret ")) {
        const Parts parts(text, 4);
        // Checked by count because a missing part reads as empty, which would pass for call id 0
        // with an empty body.
        if (parts.size() < 5) {
            out.kind = ServerTextKind::CallRetShort;
        } else {
            out.kind = ServerTextKind::CallRet;
            out.call_name = parts[1];
            // Clamped, not cut to 32 bits, so an oversized id cannot wrap round to the small id of
            // another call.
            out.call_id = clamp_to_int32(read_decimal(parts[2]));
            out.call_number = parts[3];
            out.call_body = parts[4];
        }
    } else {
        out.kind = ServerTextKind::Unknown;
    }
    return out;
}

// Reads into a local first, so a missing or unfit member leaves out unset and apply_login_config
// then keeps the target's current setting.
void read_config_member(const Json::Value& reply, const char* name, std::optional<int32_t>& out) {
    int32_t value = 0;
    if (int_member(reply, name, value)) out = value;
}

}  // namespace

ServerText classify_server_text(int32_t line_state, const std::string& text) {
    switch (line_state) {
        case kLineAwaitingAnswer:
            return classify_awaiting(text);
        case kLineLoggedIn:
            return classify_logged_in(text);
        default:
            return ServerText{};
    }
}

ServerText classify_answer(AwaitedAnswer awaited, const std::string& text) {
    ServerText out = classify_awaiting(text);
    switch (awaited) {
        case AwaitedAnswer::login:
            if (out.kind == ServerTextKind::ReloginOk || out.kind == ServerTextKind::ReloginRefused) {
                // Starts from a fresh ServerText so that the code set for a relogin refusal does
                // not travel with the malformed reply.
                out = ServerText{};
                out.kind = ServerTextKind::LoginReplyMalformed;
            }
            break;
        case AwaitedAnswer::relogin:
            if (out.kind != ServerTextKind::ReloginOk && out.kind != ServerTextKind::ReloginRefused) {
                // A log-in reply may already have filled login, or a refusal its reason; the reset
                // drops them before the relogin is refused.
                out = ServerText{};
                out.kind = ServerTextKind::ReloginRefused;
                out.code = 102;
            }
            break;
    }
    return out;
}

LoginConfig read_login_config(const Json::Value& reply) {
    LoginConfig c;
    read_config_member(reply, "config_call_mode", c.config_call_mode);
    read_config_member(reply, "config_call_timeout", c.config_call_timeout);
    read_config_member(reply, "config_call_concurrent", c.config_call_concurrent);
    read_config_member(reply, "config_msg_set", c.config_msg_set);
    read_config_member(reply, "config_channel_msgid", c.config_channel_msgid);
    read_config_member(reply, "config_ping_time", c.config_ping_time);
    read_config_member(reply, "config_line_login3", c.config_line_login3);
    read_config_member(reply, "config_msgid_cache_time", c.config_msgid_cache_time);
    read_config_member(reply, "config_inst_msg_with_msgid", c.config_inst_msg_with_msgid);
    return c;
}

// Fills a local and moves it to out at the end, so a failed read leaves the caller's LoginReply as
// it was.
bool read_login_reply(const Json::Value& reply, LoginReply& out) {
    LoginReply r;
    if (!uint_member(reply, "uid", r.uid) || !text_member(reply, "line", r.line_id) || r.line_id.empty())
        return false;
    r.config = read_login_config(reply);
    out = std::move(r);
    return true;
}

int64_t read_decimal(const std::string& part) {
    size_t i = 0;
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) {
        negative = part[i] == '-';
        ++i;
    }
    // Accumulated as a negative number, whose range holds the 64-bit minimum.
    int64_t value = 0;
    const int64_t min = std::numeric_limits<int64_t>::min();
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
        const int digit = part[i] - '0';
        // True when value * 10 - digit would pass the minimum. At value -922337203685477580, digit
        // 8 lands exactly on the minimum, while 9 saturates. Once saturated, further digits keep
        // it there.
        if (value < (min + digit) / 10) {
            value = min;
        } else {
            value = value * 10 - digit;
        }
    }
    if (negative) return value;
    // The minimum has no positive counterpart in 64 bits, so negating it would overflow;
    // "9223372036854775808" returns the maximum instead.
    return value == min ? std::numeric_limits<int64_t>::max() : -value;
}

std::string channel_resubscribe_text(const std::string& channel_id, const std::string& channel_name,
                                     uint64_t last_channel_msg_number, const std::string& app_id) {
    Json::Value obj(Json::objectValue);
    obj["cid"] = channel_id;
    obj["cname"] = channel_name;
    // The cast selects jsoncpp's unsigned 64-bit value, so numbers above the 32-bit range are
    // written whole.
    obj["msgid"] = Json::UInt64(last_channel_msg_number);
    obj["vid"] = app_id;
    return "channel_sub " + json_write_compact(obj);
}

}  // namespace zuvro_sdk
