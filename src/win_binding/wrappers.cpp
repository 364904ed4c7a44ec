#include "win_binding/wrappers.h"

#include <mutex>
#include <unordered_map>

namespace zuvro_sdk_win {

namespace {

// At most one entry per instance of the core's table (500); wrappers live for
// the rest of the process, as the instances do. Never destroyed: a host's
// static objects may still create instances while the process exits.
struct Record {
    std::mutex lock;
    std::unordered_map<zuvro_sdk::IZuvroAPI*, ZuvroAPI*> wrappers;  // guarded by lock
};

Record& record() {
    static auto* r = new Record();
    return *r;
}

}  // namespace

ZuvroAPI* wrapper_of(zuvro_sdk::IZuvroAPI* core, bool& made) {
    Record& r = record();
    std::lock_guard<std::mutex> guard(r.lock);
    ZuvroAPI*& wrapper = r.wrappers[core];
    made = wrapper == nullptr;
    if (made) wrapper = make_wrapper(core);
    return wrapper;
}

}  // namespace zuvro_sdk_win
