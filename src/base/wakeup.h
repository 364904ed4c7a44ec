// The process-wide wake-up handle, made by the global start before the loop
// runs. Its callback sets up the wake-up handles of queues made since.
#pragma once

namespace base {

// Called once, under the loop-start mutex, before the network thread starts.
void init_global_wakeup();
// Any thread.
void send_global_wakeup();

}  // namespace base
