#pragma once

// What a tessnet_v2_runtime_t handle is, and the helpers every runtime function shares.

#include <cstdint>
#include <exception>
#include <string>

#include "libtessnet_ffi/runtime/runtime.hpp"
#include "tessnet_v2.h"

struct tessnet_v2_runtime {
    tessnet::v2::Runtime runtime;
};

namespace tessnet::v2::capi {

inline std::string text(tessnet_v2_string_view_t view) {
    if (view.data == nullptr || view.size == 0) return {};
    return std::string(view.data, view.size);
}

inline std::uint16_t code(ErrorCode value) { return to_u16(value); }

// Nothing may unwind into a C caller: a failure the runtime did not foresee (no memory,
// no thread) ends the call with `fallback`.
template <typename Result, typename Body>
Result guarded(Result fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

template <typename Body>
void guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace tessnet::v2::capi
