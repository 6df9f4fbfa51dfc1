#pragma once

// ASCII case folding for protocol words, error texts and keys that are ASCII by contract;
// bytes outside A-Z (UTF-8 included) pass unchanged, whatever the process locale says.

#include <string>
#include <string_view>

namespace vantor::text {

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace vantor::text
