#pragma once

#include <optional>
#include <string>

namespace vantor::updater {

// The updater's settings come from the process environment, read afresh each time. A
// variable counts as set when it is present and its value is valid UTF-8.
std::optional<std::string> environment_text(const char* name);

}  // namespace vantor::updater
