// The four functions a host calls by name. Nothing else leaves the library.
#include "sdk2/zuvrosdk/api.h"

extern "C" {

ZUVRO_SDK_EXPORT zuvro_sdk::IZuvroAPI* createZuvroSDKInstance() { return zuvro_sdk::create_instance(); }

ZUVRO_SDK_EXPORT zuvro_sdk::IZuvroAPI* getZuvroSDKInstance() { return zuvro_sdk::process_instance(); }

// A pointer that is none of this library's instances (null included) has no
// cookie: nothing is read through it.
ZUVRO_SDK_EXPORT void* getInstanceCookie(zuvro_sdk::IZuvroAPI* instance) {
    zuvro_sdk::ZuvroAPI* api = zuvro_sdk::find_instance(instance);
    return api != nullptr ? api->cookie() : nullptr;
}

ZUVRO_SDK_EXPORT void setInstanceCookie(zuvro_sdk::IZuvroAPI* instance, void* cookie) {
    zuvro_sdk::ZuvroAPI* api = zuvro_sdk::find_instance(instance);
    if (api != nullptr) api->set_cookie(cookie);
}

}
