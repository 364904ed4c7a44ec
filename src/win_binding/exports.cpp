// The binding's two exports, beside the core's four.
#include "win_binding/api.h"

namespace {

zuvro_sdk_win::ZuvroAPI* make_singleton(const char* vid, size_t vid_len) {
    zuvro_sdk_win::ZuvroAPI* wrapper = zuvro_sdk_win::make_wrapper(getZuvroSDKInstance());
    zuvro_sdk_win::apply_settings(wrapper, vid, vid_len);
    return wrapper;
}

}  // namespace

extern "C" {

ZUVRO_SDK_EXPORT zuvro_sdk_win::IZuvroAPI* createZuvroSDKInstanceWin(const char* vid, size_t vid_len) {
    zuvro_sdk::IZuvroAPI* core = createZuvroSDKInstance();
    if (core == nullptr) return nullptr;
    // A core instance handed out again after release() was wrapped when it
    // was first made; that wrapper keeps its host callback and its settings.
    if (void* cookie = getInstanceCookie(core)) return static_cast<zuvro_sdk_win::ZuvroAPI*>(cookie);
    zuvro_sdk_win::ZuvroAPI* wrapper = zuvro_sdk_win::make_wrapper(core);
    setInstanceCookie(core, wrapper);
    zuvro_sdk_win::apply_settings(wrapper, vid, vid_len);
    return wrapper;
}

ZUVRO_SDK_EXPORT zuvro_sdk_win::IZuvroAPI* getZuvroSDKInstanceWin(const char* vid, size_t vid_len) {
    // Made and set up once; concurrent first callers wait until it is done.
    // The singleton's core instance cookie stays the host's.
    static zuvro_sdk_win::ZuvroAPI* const singleton = make_singleton(vid, vid_len);
    return singleton;
}

}
