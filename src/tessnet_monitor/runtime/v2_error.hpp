#pragma once

// Library result codes as the operator reads them.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessnet_monitor::runtime {

// The code's description; "TessNet 通信异常" for 0 and for codes above 13.
std::string_view v2_error_description(std::uint16_t code) noexcept;

// The description, then "（Wire v2 错误码 ", the code and "）".
std::string v2_error(std::uint16_t code);

}  // namespace tessnet_monitor::runtime
