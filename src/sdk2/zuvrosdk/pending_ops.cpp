// Session operations declared now and built by later work. Each body is empty
// on purpose; the builder of its concern moves it to that concern's file.
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

// Reports (reporter.cpp).
void InterfaceLinkD::update_report_common() {}  // still to be built

// Session tick and log upload (tick.cpp).
void InterfaceLinkD::upload_log() {}  // still to be built
void InterfaceLinkD::on_log_put_result(uint32_t, int, const std::string&, const Json::Value&) {}  // still to be built

}  // namespace zuvro_sdk
