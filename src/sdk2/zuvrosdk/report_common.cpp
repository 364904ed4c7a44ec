// What the session gives its reports: the common block and the name used in
// record keys when no uid is known.
#include "sdk2/zuvrosdk/report_codec.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

void InterfaceLinkD::update_report_common() {
    reporter.set_common(report_common_block(get_sdk_version(), report_device_id, report_device_info, app_id, account,
                                            server_uid));
}

std::string InterfaceLinkD::get_report_name() { return report_device_id; }

}  // namespace zuvro_sdk
