#pragma once

// The vendor RPCs a simulated vehicle answers besides clock synchronisation: the planner
// (set home, cancel task), mapping (start, stop) and the flight controller's logs (list,
// read by chunk, pull into a data file). Pure: the reply follows from the request and the
// vehicle's options alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessnet/v2/type_ref.hpp"
#include "tessnet_monitor/protocol/codec.hpp"

namespace tessnet_monitor::testing {

// One log the flight controller holds.
struct SimFcLog {
    std::int32_t id = 0;
    std::uint64_t time_utc_s = 0;
    std::vector<std::uint8_t> data;
    // A fault: every read past the start is answered with the first chunk again (offset 0).
    bool repeat_first_chunk = false;
};

struct SimRpcReply {
    tessnet::v2::TypeRef type;
    protocol::Bytes payload;
};

// The reply to a "com.kestrane.vantor" request named `type_name`, refused (the planner not
// accepting, mapping or the log request failing) when `refuse`; none for a name it does
// not serve.
std::optional<SimRpcReply> answer_vendor_rpc(const std::vector<SimFcLog>& logs, const std::string& type_name,
                                             std::span<const std::uint8_t> payload, bool refuse);

}  // namespace tessnet_monitor::testing
