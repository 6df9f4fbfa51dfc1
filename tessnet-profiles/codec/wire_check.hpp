#pragma once

// The check every profile payload passes before the generated parser sees it. The stock
// parser is lenient where profile payloads must not be (a known field with a foreign wire
// type becomes an unknown field; its errors carry no field path), so the whole payload is
// walked once against the message's descriptor: keys (tag 0, wire types 6 and 7), varints,
// lengths, the wire type of every known field (packed and unpacked for repeated numbers),
// strict UTF-8 in text fields, and nesting of at most 100 sub-messages or groups. Unknown
// fields are skipped and only noted.

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <optional>
#include <span>

#include "tessnet-profiles/codec/decode_error.hpp"

namespace tessnet::profiles::detail {

inline constexpr int kMaxNestingDepth = 100;

struct WireCheckOutcome {
    std::optional<DecodeError> error;
    bool saw_unknown_fields = false;
};

WireCheckOutcome check_wire(const google::protobuf::Descriptor& message,
                            std::span<const std::uint8_t> bytes);

}  // namespace tessnet::profiles::detail
