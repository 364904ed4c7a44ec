// Session operations declared now and built by later work. Each body is empty
// on purpose; the builder of its concern moves it to that concern's file.
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

// Message processing (messages.cpp).
// Still to be built: parses an envelope; until then there is no message.
LineMessage* InterfaceLinkD::parse_line_message(const std::string&, bool) { return nullptr; }
void InterfaceLinkD::msg_proc(LineMessage*) {}  // still to be built
void InterfaceLinkD::request_fetch() {}  // still to be built
void InterfaceLinkD::arm_fetch_deadline() {}  // still to be built
void InterfaceLinkD::fetch_messages() {}  // still to be built
void InterfaceLinkD::send_invite_ack(const std::string&, const std::string&, uint32_t) {}  // still to be built

// Reports (reporter.cpp).
void InterfaceLinkD::update_report_common() {}  // still to be built

// Session tick and log upload (tick.cpp).
void InterfaceLinkD::upload_log() {}  // still to be built

}  // namespace zuvro_sdk
