// What the arrival of each server text changes. The grammar itself (which kind a
// text is, and its parts) is classify_server_text's; this is the session's side.
// Network thread only.
#include <cstdio>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "mynetlib/tcp_stream.h"
#include "sdk2/zuvrosdk/calls.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/zuvrosdk/server_text.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

struct LineTag {
    char text[24];
    explicit LineTag(uint32_t sequence) { std::snprintf(text, sizeof text, "tcp.%u", sequence); }
};

}  // namespace

bool InterfaceLinkD::line_expects_texts(uint32_t sequence, const std::shared_ptr<ConnInfo>& line) const {
    if (!attempt_current(static_cast<int32_t>(sequence), "conn") || current_line != line) return false;
    const int state = login_state();
    switch (line->line_state) {
        case LineState::answer_awaited:
            // The answer to the packet this line sent, while the log-in or
            // the reconnection that sent it still waits for it.
            return line->relogin ? state == 3 : state == 1;
        case LineState::logged_in:
            return state == 2;
        case LineState::closed:
            return false;
    }
    return false;
}

void InterfaceLinkD::on_line_text(uint32_t sequence, mynet::NetworkTcpStream* stream,
                                  const std::shared_ptr<ConnInfo>& line, const std::string& text) {
    if (line == nullptr) return;
    const LineTag tag(sequence);
    // A closed line takes nothing.
    if (line->line_state == LineState::closed) return;
    if (!line_expects_texts(sequence, line)) {
        // Late or stray: the line no attempt waits on is closed, nothing else changes.
        log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s close on text %d %s %d", now_ms(), tag.text, attempt_seq,
                  stage.c_str(), login_state());
        line->close();
        return;
    }
    // The line becomes logged in before the reply is read, so even a malformed
    // reply leaves it logged in until it is closed.
    const auto line_logged_in = [this, &line] {
        line->line_state = LineState::logged_in;
        line->line_flags = default_line_flags;
        line->send_ping();
        line_ready = true;
    };
    const ServerText t =
        line->line_state == LineState::answer_awaited
            ? classify_answer(line->relogin ? AwaitedAnswer::relogin : AwaitedAnswer::login, text)
            : classify_server_text(static_cast<int32_t>(line->line_state), text);
    switch (t.kind) {
        case ServerTextKind::LoginOk:
            line_logged_in();
            apply_login_config(t.login.config, *this);
            server_uid = t.login.uid;
            set_line_id(t.login.line_id);
            last_msgid = 0;
            newest_msgid = 0;
            fetch_deadline = 0;
            last_fetch_time = 0;
            update_report_common();
            onLoginSuccess(server_uid, 0);
            break;
        case ServerTextKind::LoginReplyMalformed:
            line_logged_in();
            onLoginFailed(1002);
            onError("login", 1002, "wrong login resp");
            close_login_line();
            break;
        case ServerTextKind::LoginRefused:
            // The line stays open: the state machine decides.
            on_login_event(2, t.code, t.reason);
            break;
        case ServerTextKind::ReloginOk:
            set_login_state(2);
            line_logged_in();
            // A resubscribe too large to frame (a huge channel id from the
            // server) is left out, logged by the line; the relogin goes on.
            if (!channel_name.empty())
                line->send_packet(channel_resubscribe_text(channel_id, channel_name, last_channel_msg_num, app_id));
            request_fetch();
            if (config_call_mode == 1) call_manager.resend_all();
            call_manager.pump();
            onReconnected(0);
            break;
        case ServerTextKind::ReloginRefused:
            log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s error : %s", now_ms(), tag.text, text.c_str());
            on_login_event(3, t.code, "");
            break;
        case ServerTextKind::Pong:
            line->last_pong_time = now_ms();
            last_activity_time = now_ms();
            break;
        case ServerTextKind::NotifyMsg:
            newest_msgid = t.message_id;
            request_fetch();
            break;
        case ServerTextKind::NotifyRecvMsg:
            // Taken only in message-id order; a gap is filled by a fetch.
            if (t.message_id == last_msgid + 1) {
                parse_line_message(t.envelope, true);
                last_msgid = t.message_id;
                arm_fetch_deadline();
            } else {
                newest_msgid = t.message_id;
                request_fetch();
            }
            break;
        case ServerTextKind::NotifyRecvMsgByMsgid: {
            const std::unique_ptr<LineMessage> message(parse_line_message(t.envelope, false));
            if (message == nullptr) break;
            // Only the fetch by id acknowledges ids: without it nothing would
            // ever clear them.
            if (config_msg_set != 0) received_ids.add(message->msgid);
            arm_fetch_deadline();
            if (!msgid_cache.check_and_add(message->msgid)) msg_proc(message.get());
            break;
        }
        case ServerTextKind::NotifyChannel:
            parse_line_message(t.envelope, true);
            break;
        case ServerTextKind::NotifyChannel2:
            if (config_channel_msgid == 0) {
                // Order test: an older notice is dropped, the same number again is not.
                if (last_channel_msg_num != 0 && last_channel_msg_num > t.channel_number) {
                    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s ignore channel msg %llu:%llu", now_ms(), tag.text,
                              static_cast<unsigned long long>(t.channel_number),
                              static_cast<unsigned long long>(last_channel_msg_num));
                    break;
                }
                last_channel_msg_num = t.channel_number;
                parse_line_message(t.envelope, true);
            } else {
                last_channel_msg_num = t.channel_number;
                const std::unique_ptr<LineMessage> message(parse_line_message(t.envelope, false));
                if (message != nullptr && !msgid_cache.check_and_add(message->msgid)) msg_proc(message.get());
            }
            break;
        case ServerTextKind::NotifyOutOfSync:
        case ServerTextKind::NotifyKick:
        case ServerTextKind::NotifyTokenErrorExpired:
        case ServerTextKind::NotifyWrongLine:
            onLogout(t.code);
            break;
        case ServerTextKind::CallRet:
            call_manager.on_call_ret(t.call_id, t.call_body, stream != nullptr ? stream->peer_ip() : std::string());
            break;
        case ServerTextKind::Unknown:
            log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s error : unknown msg : %s", now_ms(), tag.text, text.c_str());
            break;
        case ServerTextKind::NotifyRecvMsgIgnored:
        case ServerTextKind::NotifyOther:
        case ServerTextKind::CallRetShort:
        case ServerTextKind::Ignored:
            break;
    }
}

}  // namespace zuvro_sdk
