/*
 * Turns a vendor request's type name into the matching protobuf reply, encoded and tagged with its
 * type. The planner and mapping requests are answered from the name and `refuse` alone, without
 * reading the payload. The log requests look up the vehicle's logs, and reading or pulling one
 * first decodes the payload to learn which log is meant. Nothing is kept between calls, so a
 * chunked read works only because the caller sends its offset again with every request.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_services.hpp"

#include <algorithm>

#include "com/kestrane/vantor/v2/fc_log.pb.h"
#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "com/kestrane/vantor/v2/planner.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"

namespace tessnet_monitor::testing {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
constexpr const char* kVendor = "com.kestrane.vantor";
constexpr const char* kRefused = "refused by the simulated vehicle";

// The major version is fixed at 2; callers pass the minor, which differs by service: 1 for the
// planner, 8 for mapping, 19 for logs.
SimRpcReply reply(const char* name, std::uint16_t minor, const google::protobuf::Message& message) {
    return {{kVendor, name, 2, minor}, tessnet::profiles::encode(message)};
}

// Works for the replies that report their outcome as `accepted`; those with a `success` field go
// through `mapping`.
template <class Reply>
SimRpcReply planner(const char* name, bool refuse, const char* done) {
    Reply r;
    r.set_accepted(!refuse);
    r.set_message(refuse ? kRefused : done);
    return reply(name, 1, r);
}

template <class Reply>
SimRpcReply mapping(const char* name, bool refuse, const char* done) {
    Reply r;
    r.set_success(!refuse);
    r.set_message(refuse ? kRefused : done);
    return reply(name, 8, r);
}

// The pointer leads into `logs` and holds only while that vector is unchanged; null means no log
// has this id.
const SimFcLog* find_log(const std::vector<SimFcLog>& logs, std::int32_t id) {
    const auto found = std::find_if(logs.begin(), logs.end(), [&](const SimFcLog& l) { return l.id == id; });
    return found == logs.end() ? nullptr : &*found;
}

SimRpcReply fc_log_list(const std::vector<SimFcLog>& logs, bool refuse) {
    vantor_v2::FcLogListResponse r;
    r.set_success(!refuse);
    r.set_message(refuse ? kRefused : "");
    // A refused list stays empty, so a station cannot take it for a list that was served.
    if (!refuse) {
        for (const SimFcLog& l : logs) {
            auto* entry = r.add_logs();
            entry->set_id(l.id);
            entry->set_size_bytes(l.data.size());
            entry->set_time_utc_s(l.time_utc_s);
        }
    }
    return reply("FcLogListResponse", 19, r);
}

SimRpcReply fc_log_read(const std::vector<SimFcLog>& logs, std::span<const std::uint8_t> payload, bool refuse) {
    vantor_v2::FcLogReadRequest asked;
    vantor_v2::FcLogReadResponse r;
    // decode returns an error, hence the negation: no error means the request was read.
    const bool decoded = !tessnet::profiles::decode(payload, &asked);
    const SimFcLog* log = decoded ? find_log(logs, asked.id()) : nullptr;
    r.set_id(asked.id());
    r.set_offset(asked.offset());
    if (refuse || log == nullptr) {
        r.set_message(refuse ? kRefused : "unknown log");
        return reply("FcLogReadResponse", 19, r);
    }
    const std::uint64_t size = log->data.size();
    // An offset past the end is clamped to the size, which gives an empty last chunk instead of a
    // read out of bounds.
    const std::uint64_t from = log->repeat_first_chunk ? 0 : std::min<std::uint64_t>(asked.offset(), size);
    r.set_offset(from == 0 ? 0 : asked.offset());
    // For a log of 10 bytes, offset 8 and max_bytes 4 give min(4, 2) = 2 bytes, and 8 + 2 reaches
    // the size, so eof is set.
    const std::uint64_t length = std::min<std::uint64_t>(asked.max_bytes(), size - from);
    r.set_success(true);
    r.set_data(std::string(log->data.begin() + static_cast<std::ptrdiff_t>(from),
                           log->data.begin() + static_cast<std::ptrdiff_t>(from + length)));
    r.set_eof(from + length >= size);
    r.set_total_bytes(size);
    return reply("FcLogReadResponse", 19, r);
}

// Only names the file and its size; the log's bytes are not written anywhere here.
SimRpcReply fc_log_pull(const std::vector<SimFcLog>& logs, std::span<const std::uint8_t> payload, bool refuse) {
    vantor_v2::FcLogPullRequest asked;
    vantor_v2::FcLogPullResponse r;
    const bool decoded = !tessnet::profiles::decode(payload, &asked);
    const SimFcLog* log = decoded ? find_log(logs, asked.id()) : nullptr;
    r.set_id(asked.id());
    if (refuse || log == nullptr) {
        r.set_message(refuse ? kRefused : "unknown log");
        return reply("FcLogPullResponse", 19, r);
    }
    r.set_success(true);
    r.set_relative_path("fc_logs/log_" + std::to_string(log->id) + ".ulg");
    r.set_size_bytes(log->data.size());
    return reply("FcLogPullResponse", 19, r);
}

}  // namespace

// An empty result means the name is not served here, which lets the caller try another service; a
// refusal is still a reply.
std::optional<SimRpcReply> answer_vendor_rpc(const std::vector<SimFcLog>& logs, const std::string& type_name,
                                             std::span<const std::uint8_t> payload, bool refuse) {
    if (type_name == "PlannerSetHomeRequest") {
        return planner<vantor_v2::PlannerSetHomeResponse>("PlannerSetHomeResponse", refuse, "home set");
    }
    if (type_name == "PlannerCancelTaskRequest") {
        return planner<vantor_v2::PlannerCancelTaskResponse>("PlannerCancelTaskResponse", refuse, "task cancelled");
    }
    if (type_name == "MappingStartRequest") {
        return mapping<vantor_v2::MappingStartResponse>("MappingStartResponse", refuse, "mapping started");
    }
    if (type_name == "MappingStopRequest") {
        return mapping<vantor_v2::MappingStopResponse>("MappingStopResponse", refuse, "mapping stopped");
    }
    if (type_name == "FcLogListRequest") return fc_log_list(logs, refuse);
    if (type_name == "FcLogReadRequest") return fc_log_read(logs, payload, refuse);
    if (type_name == "FcLogPullRequest") return fc_log_pull(logs, payload, refuse);
    return std::nullopt;
}

}  // namespace tessnet_monitor::testing
