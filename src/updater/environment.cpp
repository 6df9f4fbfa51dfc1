/*
 * Copies a variable's text out of the environment, so that a later change there cannot touch what
 * the caller holds.
 */
#include "updater/environment.hpp"

#include <cstdlib>

#include "text/utf8.hpp"

namespace vantor::updater {

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !text::is_valid_utf8(std::string_view(value))) return std::nullopt;
    return std::string(value);
}

}  // namespace vantor::updater
