// The binding's own record of the wrappers it made around the core's table
// instances, one per instance. The instance's cookie cannot tell them: a host
// may set it on an instance of its own, release the instance, and the table
// may hand that instance to the binding next.
#pragma once

#include "win_binding/api.h"

namespace zuvro_sdk_win {

// The wrapper of core, made by this call when there was none yet (made is then
// true). Any thread; the record's lock is never held across a wait.
ZuvroAPI* wrapper_of(zuvro_sdk::IZuvroAPI* core, bool& made);

}  // namespace zuvro_sdk_win
