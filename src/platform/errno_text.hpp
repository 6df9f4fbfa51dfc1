#pragma once

// The platform's text for an errno value, for messages that name a failed system call.

#include <string>
#include <system_error>

namespace vantor::platform {

inline std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace vantor::platform
