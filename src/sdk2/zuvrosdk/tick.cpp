// The session tick, every 100 ms on the network thread.
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

void InterfaceLinkD::on_session_tick() {
    // Calls time out here, counted from their queuing.
    call_manager.expire_calls();
    // Still to be built: the rest of the session tick (message-id cache expiry,
    // idle log-out, the fetches, the channel-message report).
}

}  // namespace zuvro_sdk
