#pragma once

// Lower-case hexadecimal text of raw bytes (digests, identifiers shown to the operator).

#include <string>
#include <string_view>

namespace vantor::text {

std::string lower_hex(std::string_view bytes);

}  // namespace vantor::text
