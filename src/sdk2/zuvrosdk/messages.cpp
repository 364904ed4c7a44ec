// Message processing: envelopes turned into events by their type, the cache of
// message ids already seen, and the message fetch, which brings stored
// messages and acknowledges those already taken. Network thread only.
#include "sdk2/zuvrosdk/messages.h"

#include <algorithm>

#include "base/clock.h"
#include "base/compress.h"
#include "base/log.h"
#include "base/text.h"
#include "sdk2/zuvrosdk/envelope.h"
#include "sdk2/zuvrosdk/fetch_codec.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

// The acknowledging fetch follows this long after a message was taken, so that
// one call acknowledges several messages.
constexpr uint64_t kAckDelayMs = 500;

// What one "log_put" carries of the log ring. Its hex doubles it, and the
// request must stay below what compression takes, which a full ring of long
// lines (1000 of up to 511 characters) would pass; the lines left out stay in
// the ring (a success trims only what was sent) for the next one.
constexpr size_t kLogPutDumpLimit = 400000;
static_assert(2 * kLogPutDumpLimit + 1024 < kCompressMaxInput, "a log_put request must fit one packet");

// One row of the type table: how the content of a type is read and the events
// it raises (none: the type raises nothing of its own).
using Raise = void (*)(InterfaceLinkD& s, const LineMessage& m, const MessageContent& c);
struct MessageType {
    const char* type;
    ContentShape shape;
    Raise raise;
};

// Types are compared exactly; a type not listed raises nothing. Every listed
// "voip_" type is read with the invite shape and its four-member check.
const MessageType kMessageTypes[] = {
    {"appmsg", ContentShape::text,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) { s.onMessageAppReceived(c.msg); }},
    {"instant", ContentShape::text,
     [](InterfaceLinkD& s, const LineMessage& m, const MessageContent& c) {
         s.onMessageInstantReceive(m.sender, 0, c.msg);
     }},
    {"pstn_ring", ContentShape::phone,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onInviteReceivedByPeer(c.channel, c.account, c.uid);
     }},
    {"pstn_answer", ContentShape::phone,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onInviteAcceptedByPeer(c.channel, c.account, c.uid, "");
     }},
    {"pstn_bye", ContentShape::phone,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onInviteEndByPeer(c.channel, c.account, c.uid, "");
     }},
    {"voip_invite", ContentShape::invite,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onInviteReceived(c.channel, c.account, c.uid, c.extra);
         s.send_invite_ack(c.channel, c.account, c.uid);
     }},
    {"voip_invite_ack", ContentShape::invite,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onInviteReceivedByPeer(c.channel, c.account, c.uid);
     }},
    {"voip_invite_accept", ContentShape::invite,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onInviteAcceptedByPeer(c.channel, c.account, c.uid, c.extra);
     }},
    {"voip_invite_refuse", ContentShape::invite,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onInviteRefusedByPeer(c.channel, c.account, c.uid, c.extra);
     }},
    {"voip_invite_failed", ContentShape::invite,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         // Here, not in the dispatch: an invitation refused before it went out
         // raises onInviteFailed too, and ends no record of an earlier one.
         s.invite_records.end(c.channel + c.account, "failed", false);
         s.onInviteFailed(c.channel, c.account, c.uid, 700, "", c.extra);
     }},
    {"voip_invite_bye", ContentShape::invite,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onInviteEndByPeer(c.channel, c.account, c.uid, c.extra);
     }},
    {"voip_invite_msg", ContentShape::invite,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onInviteMsg(c.channel, c.account, c.uid, c.extra);
     }},
    {"channel_user_join", ContentShape::channel_user,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onChannelUserJoined(c.account, c.uid);
     }},
    {"channel_user_leave", ContentShape::channel_user,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onChannelUserLeaved(c.account, c.uid);
     }},
    {"channel_msg", ContentShape::channel_msg,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onMessageChannelReceive(c.channel, c.account, c.uid, c.msg);
     }},
    {"channel_attr_update", ContentShape::channel_attr,
     [](InterfaceLinkD& s, const LineMessage&, const MessageContent& c) {
         s.onChannelAttrUpdated(c.channel, c.name, c.value, c.type);
     }},
    {"msg_progress", ContentShape::progress,
     [](InterfaceLinkD& s, const LineMessage& m, const MessageContent& c) {
         s.onMessageSendProgress(m.sender, c.message_id, c.type, c.info);
     }},
    // Answered by the "log_put" call before the table is read.
    {"cmd_report", ContentShape::none, nullptr},
};

const MessageType* find_message_type(const std::string& type) {
    for (const MessageType& row : kMessageTypes) {
        if (type == row.type) return &row;
    }
    return nullptr;
}

}  // namespace

// ---- the message-id cache ---------------------------------------------------

bool MsgIdCache::check_and_add(const std::string& msgid) {
    if (msgid.empty()) return false;
    // Room first, so that the new arrival is never the one dropped.
    const size_t more_bytes = counts_.count(msgid) != 0 ? 0 : msgid.size();
    while (!expiry_.empty() && (expiry_.size() >= kMaxEntries || bytes_ + more_bytes > kMaxBytes)) drop_oldest();
    const auto slot = counts_.try_emplace(msgid, 0);
    if (slot.second) bytes_ += msgid.size();
    const int32_t count = ++slot.first->second;
    expiry_.push_back({now_ms(), &slot.first->first});
    return count > 1;
}

void MsgIdCache::expire(const InterfaceLinkD& session) {
    expire_at(now_ms(), static_cast<uint64_t>(std::max(session.config_msgid_cache_time, 0)));
}

void MsgIdCache::expire_at(uint64_t now, uint64_t cache_time) {
    while (!expiry_.empty()) {
        if (now - expiry_.front().arrival < cache_time) break;
        drop_oldest();
    }
}

void MsgIdCache::drop_oldest() {
    const std::string* msgid = expiry_.front().msgid;
    expiry_.pop_front();
    auto it = counts_.find(*msgid);
    if (it != counts_.end() && --it->second <= 0) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : del msgid %s", now_ms(), it->first.c_str());
        bytes_ -= it->first.size();
        counts_.erase(it);
    }
}

void MsgIdCache::clear() {
    expiry_ = base::Fifo<Entry>();
    counts_ = std::unordered_map<std::string, int32_t>();  // its buckets go too
    bytes_ = 0;
}

// ---- envelopes and the type table ---------------------------------------------

std::unique_ptr<LineMessage> InterfaceLinkD::parse_line_message(const std::string& text, bool process) {
    auto message = std::make_unique<LineMessage>();
    // Another prefix or part count leaves the message empty; it is still processed.
    parse_envelope(text, *message);
    if (!process) return message;
    msg_proc(message.get());
    return nullptr;
}

void InterfaceLinkD::msg_proc(LineMessage* message) {
    if (message == nullptr) return;
    const LineMessage& m = *message;
    log_write(LOG_DETAIL, LOG_MODULE, "%llu : msg.proc %s %s %s", now_ms(), m.sender.c_str(), m.type.c_str(),
              m.content.substr(0, 100).c_str());

    if (m.type == "cmd_report") {
        // The server asks for the kept log lines; the ring is trimmed only
        // once it has confirmed them.
        uint32_t last_seq = 0;
        const std::string dump = log_ring_dump(last_seq, kLogPutDumpLimit);
        Json::Value params(Json::objectValue);
        params["line"] = line_id();
        params["log"] = hex_encode(dump);
        call_api("log_put", params, [this, last_seq](int code, const std::string& reason, const Json::Value& result) {
            on_log_put_result(last_seq, code, reason, result);
        });
    }

    if (server_mode) {
        // In server mode the host reads every message itself.
        if (callback != nullptr) callback->onMsg(m.sender, m.type, m.content);
        return;
    }

    const MessageType* row = find_message_type(m.type);
    if (row == nullptr || row->raise == nullptr) return;
    MessageContent content;
    if (!read_message_content(row->shape, m.content, content)) return;
    row->raise(*this, m, content);
}

void InterfaceLinkD::send_invite_ack(const std::string& channel, const std::string& peer, uint32_t uid) {
    (void)uid;  // not part of the acknowledgement
    Json::Value params(Json::objectValue);
    params["line"] = line_id();
    params["channelName"] = channel;
    params["peer"] = peer;
    params["extra"] = "";
    call_api("voip_invite_ack", params, [](int, const std::string&, const Json::Value&) {});
}

// ---- the fetch ------------------------------------------------------------------

void InterfaceLinkD::request_fetch() {
    if (fetch_running) {
        fetch_pending = true;
        return;
    }
    fetch_messages();
}

void InterfaceLinkD::arm_fetch_deadline() {
    if (fetch_deadline == 0) fetch_deadline = now_ms() + kAckDelayMs;
}

void InterfaceLinkD::fetch_messages() {
    fetch_running = true;
    fetch_pending = false;
    fetch_deadline = 0;
    // A result counts only for the fetch that is in flight: one that arrives
    // after a new log-in has let another fetch start changes nothing.
    const uint32_t seq = ++fetch_seq;
    if (config_msg_set == 0) {
        const Json::Value params = getmsg_params(line_id(), last_msgid);
        call_api("user_getmsg", params, [this, params, seq](int code, const std::string&, const Json::Value& result) {
            if (seq == fetch_seq && fetch_running) on_getmsg_result(params, code, result);
        });
    } else {
        // One batch of the received ids, so that the request always fits a
        // packet; they stay until a result has arrived.
        const Json::Value params = getmsg2_params(line_id(), ack_batch(received_ids.ids()));
        call_api("user_getmsg2", params, [this, params, seq](int code, const std::string&, const Json::Value& result) {
            if (seq == fetch_seq && fetch_running) on_getmsg2_result(params, code, result);
        });
    }
}

void InterfaceLinkD::forget_received_ids() {
    received_ids.clear();
    msgid_cache.clear();
}

void InterfaceLinkD::on_getmsg_result(const Json::Value& params, int code, const Json::Value& result) {
    bool more = false;
    size_t taken = 0;
    if (code == 0) {
        const GetmsgResult r = read_getmsg_result(result);
        // Without a readable "ver_clear" the ids taken so far stay as they are.
        if (r.has_ver_clear) {
            cleared_msgid = r.ver_clear;
            // It echoes what the fetch acknowledged; notices taken in order
            // while it was in flight may be past it, and the last id never
            // moves back (the next notices would be taken again).
            last_msgid = std::max(last_msgid, r.ver_clear);
        }
        for (const auto& message : r.messages) {
            ++taken;
            // Taken already, by such a notice or an earlier result.
            if (message.first <= last_msgid) continue;
            parse_line_message(message.second, true);
            last_msgid = message.first;
        }
        more = getmsg_wants_more(r.elements, fetch_max_of(params), last_msgid, newest_msgid);
        last_activity_time = now_ms();
    }
    end_fetch(more, taken);
}

void InterfaceLinkD::on_getmsg2_result(const Json::Value& params, int code, const Json::Value& result) {
    bool more = false;
    size_t taken = 0;
    if (code == 0) {
        // Only what this fetch carried is acknowledged: ids taken while it was
        // in flight, and those beyond its batch, wait for the next one.
        received_ids.erase(acknowledged_ids(params));
        const Getmsg2Result r = read_getmsg2_result(result);
        for (const std::string& envelope : r.envelopes) {
            const std::unique_ptr<LineMessage> message = parse_line_message(envelope, false);
            received_ids.add(message->msgid);
            if (!msgid_cache.check_and_add(message->msgid)) msg_proc(message.get());
            ++taken;
        }
        // A full list of ids is acknowledged at once, batch after batch.
        more = getmsg2_wants_more(r.elements, fetch_max_of(params)) ||
               fills_ack_batch(received_ids.size(), received_ids.bytes());
        last_activity_time = now_ms();
    }
    end_fetch(more, taken);
}

void InterfaceLinkD::end_fetch(bool more, size_t taken) {
    fetch_running = false;
    last_fetch_time = now_ms();
    if (more) {
        request_fetch();
    } else if (taken > 0 || acknowledgement_waits()) {
        // Also after a failed fetch: what it should have acknowledged is
        // tried again, rather than only when the next message comes.
        arm_fetch_deadline();
    }
}

bool InterfaceLinkD::acknowledgement_waits() const {
    return config_msg_set == 1 ? !received_ids.empty() : cleared_msgid < last_msgid;
}

}  // namespace zuvro_sdk
