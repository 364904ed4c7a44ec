// The log-upload hand-over's URL, as a pure function.
#pragma once

#include <string>

namespace zuvro_sdk {

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as
// "%" and two upper-case hexadecimal digits, so the text stays one value of a
// URL's query whatever it holds.
std::string percent_encode(const std::string& text);

// "https://" host "/upload?appid=" and the percent-encoded app id.
std::string log_upload_url(const std::string& host, const std::string& app_id);

}  // namespace zuvro_sdk
