// A session is made and destroyed on the network thread, as the API object
// does; these run that from a test's thread.
#pragma once

#include "base/task_queue.h"
#include "common/wait.h"
#include "sdk2/zuvrosdk/session.h"

namespace testing_support {

// By default the session posts to the tests' own queue.
inline zuvro_sdk::InterfaceLinkD* new_session_on_loop(zuvro_sdk::ICallBack* callback,
                                                      mynet::TaskQueue* queue = &test_queue()) {
    return on_loop([callback, queue] { return new zuvro_sdk::InterfaceLinkD(callback, queue); });
}

inline void delete_session_on_loop(zuvro_sdk::InterfaceLinkD* session) {
    on_loop([session] { delete session; });
}

}  // namespace testing_support
