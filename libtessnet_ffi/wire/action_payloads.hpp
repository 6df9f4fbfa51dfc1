#pragma once

// The progress report of an action an endpoint carries out, and the descriptor of a bulk
// object. The runtime carries both as opaque payloads.

#include <cstdint>
#include <string>

#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

// Only 1..7 are valid on the wire.
enum class ActionState : std::uint8_t {
    received = 1,
    accepted = 2,
    running = 3,
    succeeded = 4,
    failed = 5,
    cancelled = 6,
    expired = 7,
};

struct ActionUpdate {
    ActionState state = ActionState::received;
    std::uint16_t code = 0;     // defined by the sender
    std::uint8_t progress = 0;  // percent, 0..100 on the wire
    std::string detail;

    friend bool operator==(const ActionUpdate&, const ActionUpdate&) = default;
};

struct BulkDescriptor {
    std::string bulk_id;
    std::string encoding;
    TextMap metadata;
    std::uint64_t size = 0;

    friend bool operator==(const BulkDescriptor&, const BulkDescriptor&) = default;
};

// A state or progress out of range is written as held; the decoder refuses it.
Bytes encode(const ActionUpdate& update);
Bytes encode(const BulkDescriptor& descriptor);
bool decode(ByteSpan payload, ActionUpdate* out);
bool decode(ByteSpan payload, BulkDescriptor* out);

}  // namespace tessnet::v2
