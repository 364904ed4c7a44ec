// Texts a signaling server sends on the line, classified in every line state
// (the three known ones and one beyond them), and the log-in reply reader on
// whatever JSON the text holds.
//
// Input: the first byte picks the line state, the rest is the text.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_log.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/server_text.h"

using namespace zuvro_sdk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t states[] = {kLineAwaitingAnswer, kLineLoggedIn, kLineClosed, int32_t(data[0]) - 128};
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The chosen state first, then every known one over the same text.
    for (const int32_t state : states) {
        const ServerText out = classify_server_text(state, text);
        if (state != kLineAwaitingAnswer && state != kLineLoggedIn) {
            FUZZ_CHECK(out.kind == ServerTextKind::Ignored);
        }
        if (out.kind == ServerTextKind::CallRet) FUZZ_CHECK(!out.call_name.empty() || text.find("  ") != std::string::npos);
    }

    // What a line awaiting its answer can take is read by what it sent.
    using K = ServerTextKind;
    const ServerText login = classify_answer(AwaitedAnswer::login, text);
    FUZZ_CHECK(login.kind == K::LoginOk || login.kind == K::LoginReplyMalformed || login.kind == K::LoginRefused);
    if (login.kind == K::LoginOk) FUZZ_CHECK(!login.login.line_id.empty());
    const ServerText relogin = classify_answer(AwaitedAnswer::relogin, text);
    FUZZ_CHECK(relogin.kind == K::ReloginOk || relogin.kind == K::ReloginRefused);
    if (relogin.kind == K::ReloginRefused) FUZZ_CHECK(relogin.code == 102 || relogin.code == 103);

    // The whole text, and the text after each of its first blanks, as a reply object.
    size_t from = 0;
    for (int i = 0; i < 4 && from <= text.size(); ++i) {
        Json::Value reply;
        if (json_parse(text.substr(from), reply)) {
            LoginReply login;
            const bool ok = read_login_reply(reply, login);
            if (ok) FUZZ_CHECK(reply.isObject());
            (void)read_login_config(reply);
        }
        const size_t blank = text.find(' ', from);
        if (blank == std::string::npos) break;
        from = blank + 1;
    }
    (void)read_decimal(text);
    return 0;
}
