// Session operations declared now and built by later work. Each body is empty
// on purpose; the builder of its concern moves it to that concern's file.
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

// Invitations (op_invite.cpp).
void InterfaceLinkD::user_invite_user(std::string, std::string, uint32_t, std::string) {}  // still to be built
void InterfaceLinkD::user_invite_phone(std::string, std::string, uint32_t) {}  // still to be built
void InterfaceLinkD::user_invite_phone2(std::string, std::string, std::string, std::string) {}  // still to be built
void InterfaceLinkD::user_invite_dtmf(std::string, std::string, std::string) {}  // still to be built
void InterfaceLinkD::user_invite_accept(std::string, std::string, uint32_t) {}  // still to be built
void InterfaceLinkD::user_invite_refuse(std::string, std::string, uint32_t, std::string) {}  // still to be built
void InterfaceLinkD::user_invite_end(std::string, std::string, uint32_t) {}  // still to be built

// Message sends (op_send.cpp).
void InterfaceLinkD::user_send_app_msg(std::string, std::string) {}  // still to be built
void InterfaceLinkD::user_send_instant_msg(std::string, uint32_t, std::string, std::string, std::string) {}  // still to be built
void InterfaceLinkD::user_send_channel_msg(std::string, std::string, std::string, int, bool) {}  // still to be built
void InterfaceLinkD::user_send_push_msg(std::string, uint32_t, std::string, std::string) {}  // still to be built
void InterfaceLinkD::user_send_chat_msg(std::string, uint32_t, std::string, std::string) {}  // still to be built
void InterfaceLinkD::user_send_dtmf_msg(uint32_t, std::string, std::string) {}  // still to be built

// Attributes, queries and invoke (op_query.cpp).
void InterfaceLinkD::user_set_background(bool) {}  // still to be built
void InterfaceLinkD::user_setNetworkStatus(bool) {}  // still to be built
void InterfaceLinkD::user_ping() {}  // still to be built
void InterfaceLinkD::user_set_attr(std::string, std::string) {}  // still to be built
void InterfaceLinkD::user_get_attr(std::string, std::string) {}  // still to be built
void InterfaceLinkD::user_get_attr_all(std::string) {}  // still to be built
void InterfaceLinkD::user_query_user_status(std::string) {}  // still to be built
void InterfaceLinkD::user_query_user_status_temp(std::string) {}  // still to be built
void InterfaceLinkD::user_invoke(std::string, std::string, std::string) {}  // still to be built
void InterfaceLinkD::user_bc_call(std::string, std::string, std::string) {}  // still to be built

}  // namespace zuvro_sdk
