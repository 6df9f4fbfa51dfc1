#pragma once

// The ten configuration operations: request code, the type names of request and reply, and
// the word texts and log lines use. A reply carries its request's code plus one.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessnet_monitor::services::configuration {

struct Operation {
    std::uint8_t request_code = 0;
    std::string_view request_type;
    std::string_view reply_type;
    std::string_view name;
};

// By request code (odd, 1 to 19) or reply code (even, 2 to 20); none for any other code.
std::optional<Operation> operation_of_request(std::uint8_t code);
std::optional<Operation> operation_of_reply(std::uint8_t code);

// "ok", "notFound", ... "internalError"; "unknown" above 8.
std::string_view status_name(std::uint8_t status);

}  // namespace tessnet_monitor::services::configuration
