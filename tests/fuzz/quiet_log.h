// Included by a harness (once, in its one source file) that wants nothing but
// its findings on the console: the library's log lines are still kept in the
// ring, but not printed on every execution.
#pragma once

#include "base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_console_off(true);
    return 0;
}
