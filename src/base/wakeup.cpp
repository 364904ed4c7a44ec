#include "base/wakeup.h"

#include <uv.h>

#include "base/network_thread.h"
#include "base/task_queue.h"

namespace base {

namespace {

uv_async_t g_wakeup;

void on_global_wakeup(uv_async_t*) { mynet::TaskQueue::init_pending_queues(); }

}  // namespace

void init_global_wakeup() { uv_async_init(mynet::default_loop(), &g_wakeup, &on_global_wakeup); }

void send_global_wakeup() { uv_async_send(&g_wakeup); }

}  // namespace base
