// The failure reply of the upload and validation routes: the error envelope,
// then `flag` (their "success" or "valid") as false:
//   {"error":{"code":...,"message":...},"<flag>":false}
#pragma once

#include <string_view>

#include "platform/http/handler.hpp"

namespace ostrel::app::convert {

void writeFlaggedError(platform::http::ResponseWriter& w, int status, std::string_view flag, std::string_view code,
                       std::string_view message);

}  // namespace ostrel::app::convert
