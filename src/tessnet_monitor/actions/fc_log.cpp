/*
 * Sends flight controller log requests to an attached vehicle and waits for the replies. `list`,
 * `read` and `pull` each encode a protobuf message and pass it to `request`, which resolves the
 * vehicle, publishes, and suspends until a reply, a failure, a cancellation or the time limit. The
 * raw bytes then go through `decoded`, so request errors and decode errors reach the caller as the
 * same ReplyError type. A successful read also leaves its position in a process-wide table behind
 * its own mutex, which `read_progress` can query without the monitor state.
 */
#include "tessnet_monitor/actions/fc_log.hpp"

#include <limits>
#include <map>
#include <mutex>

#include "async/poisonable_mutex.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/vehicle_context.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"

namespace tessnet_monitor::actions::fc_log {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::ReplyError;
using model::SessionRequestKey;
using model::TessnetMonitorInner;

using ProgressKey = std::pair<std::string, std::uint32_t>;
using Progress = std::pair<std::uint64_t, std::uint64_t>;

// Its own lock, never the monitor's: the console polls it while reads run.
vantor::async::PoisonableMutex<std::map<ProgressKey, Progress>>& progress_table() {
    // Built on the first call, which C++ makes thread-safe, so callers need no set-up step. The
    // key is vehicle key and log id, so equal log ids on two vehicles stay apart.
    static vantor::async::PoisonableMutex<std::map<ProgressKey, Progress>> table("fc log progress");
    return table;
}

template <class Reply>
model::ReplyOr<Reply> decoded(const model::ReplyOr<model::PayloadBytes>& bytes, const char* name) {
    // A request error passes through unchanged; `name` appears only in the text of a decode
    // failure.
    if (const auto* error = std::get_if<ReplyError>(&bytes)) return *error;
    Reply reply;
    // A value from decode means failure, so the branch taken is the error path.
    if (auto error = tessnet::profiles::decode(std::get<model::PayloadBytes>(bytes), &reply)) {
        return ReplyError{std::string(name) + " decode failed: " + error->text()};
    }
    return reply;
}

}  // namespace

// The request type is the bare message name, so a list that runs out of time reads
// "FcLogListRequest 超时".
std::string timed_out_text(const std::string& request_type) { return request_type + " 超时"; }
std::string cancelled_text(const std::string& request_type) { return request_type + " 已取消"; }
std::string too_late_text(const std::string& request_type) { return request_type + " 响应到达过晚"; }

boost::asio::awaitable<model::ReplyOr<model::PayloadBytes>> request(model::SharedMonitorState state,
                                                                    std::string vehicle_key,
                                                                    std::string request_type,
                                                                    model::PayloadBytes payload,
                                                                    std::string reply_type,
                                                                    std::chrono::milliseconds limit) {
    // A vehicle that cannot be resolved ends the call here, before anything is published or left
    // pending.
    auto context = vehicle_context(*state, vehicle_key);
    if (auto* error = std::get_if<ReplyError>(&context)) co_return std::move(*error);
    const VehicleActionContext v = std::get<VehicleActionContext>(std::move(context));
    const tessnet::v2::TypeRef type{"com.kestrane.vantor", request_type, 2, 19};
    // The publish callback captures the payload, the type and the context by reference. They live
    // in this coroutine's frame, which outlasts the await below.
    auto trip = runtime::round_trip<model::PayloadBytes>(
        *state,
        [&](TessnetMonitorInner& inner,
            model::Completion<model::PayloadBytes> completion) -> runtime::Published<SessionRequestKey> {
            auto handle = runtime::publish_fc_log_request_locked(
                inner, v.connection_id, tessnet::v2::Target::entity({v.entity_uid}), type, payload,
                model::PendingFcLogRequest{reply_type, std::move(completion)});
            if (!handle) return handle.error();
            // This key must be the one the pending record is filed under, because the second
            // callback erases by it when the wait is given up.
            return SessionRequestKey{v.connection_id, handle->session_id, handle->message_id};
        },
        [](TessnetMonitorInner& inner, const SessionRequestKey& key) { return inner.pending_fc_log.erase(key) > 0; },
        limit);
    auto outcome = co_await std::move(trip);
    switch (outcome.end) {
        case runtime::RoundTripEnd::replied: co_return std::move(*outcome.value);
        case runtime::RoundTripEnd::failed: co_return ReplyError{std::move(outcome.error)};
        // `record_found` true means the record was still pending when the limit passed, so no
        // reply had claimed it and the plain timeout text applies.
        case runtime::RoundTripEnd::timed_out:
            // A reply that took the record first still came after the caller gave up: it is
            // reported as late, never as the answer.
            co_return ReplyError{outcome.record_found ? timed_out_text(request_type) : too_late_text(request_type)};
        // Both ends leave the switch and share the cancelled text below.
        case runtime::RoundTripEnd::cancelled:
        case runtime::RoundTripEnd::abandoned: break;
    }
    co_return ReplyError{cancelled_text(request_type)};
}

boost::asio::awaitable<model::ReplyOr<model::types::media::TessnetFcLogListResult>> list(
    model::SharedMonitorState state, std::string vehicle_key) {
    auto asking = request(std::move(state), std::move(vehicle_key), "FcLogListRequest",
                          tessnet::profiles::encode(vantor_v2::FcLogListRequest{}), "FcLogListResponse", kListWait);
    auto bytes = co_await std::move(asking);
    auto reply = decoded<vantor_v2::FcLogListResponse>(bytes, "FcLogListResponse");
    if (auto* error = std::get_if<ReplyError>(&reply)) co_return std::move(*error);
    co_return model::types::media::fc_log_list_result(std::get<vantor_v2::FcLogListResponse>(reply));
}

boost::asio::awaitable<model::ReplyOr<vantor_v2::FcLogReadResponse>> read(model::SharedMonitorState state,
                                                                          std::string vehicle_key, std::int32_t id,
                                                                          std::uint64_t offset,
                                                                          std::uint32_t max_bytes) {
    vantor_v2::FcLogReadRequest asked;
    asked.set_id(id);
    asked.set_offset(offset);
    asked.set_max_bytes(max_bytes);
    // State and key are copied here, not moved as in `list` and `pull`, because the progress note
    // after the await still needs the vehicle key.
    auto asking = request(state, vehicle_key, "FcLogReadRequest", tessnet::profiles::encode(asked),
                          "FcLogReadResponse", kReadWait);
    auto bytes = co_await std::move(asking);
    auto reply = decoded<vantor_v2::FcLogReadResponse>(bytes, "FcLogReadResponse");
    // Only a decoded chunk that reports success moves the progress; a refusal or an error leaves
    // the earlier entry as it was. The reply is returned in either case.
    if (const auto* chunk = std::get_if<vantor_v2::FcLogReadResponse>(&reply); chunk && chunk->success()) {
        const auto [read_bytes, total] = progress_of(*chunk);
        note_read_progress(vehicle_key, static_cast<std::uint32_t>(id), read_bytes, total);
    }
    co_return reply;
}

boost::asio::awaitable<model::ReplyOr<vantor_v2::FcLogPullResponse>> pull(model::SharedMonitorState state,
                                                                          std::string vehicle_key, std::int32_t id) {
    vantor_v2::FcLogPullRequest asked;
    asked.set_id(id);
    // A pull never touches the progress table, so polling `read_progress` shows nothing of it.
    auto asking = request(std::move(state), std::move(vehicle_key), "FcLogPullRequest",
                          tessnet::profiles::encode(asked), "FcLogPullResponse", kPullWait);
    auto bytes = co_await std::move(asking);
    co_return decoded<vantor_v2::FcLogPullResponse>(bytes, "FcLogPullResponse");
}

std::pair<std::uint64_t, std::uint64_t> progress_of(const vantor_v2::FcLogReadResponse& chunk) {
    const std::uint64_t length = chunk.data().size();
    // The space left above the offset is compared with the length, so the sum is never formed when
    // it would wrap. Offset 4096 with 1024 bytes gives 5120; an offset 10 below the maximum with
    // 20 bytes gives the maximum, not 9.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - chunk.offset();
    return {length > room ? std::numeric_limits<std::uint64_t>::max() : chunk.offset() + length, chunk.total_bytes()};
}

std::pair<std::uint64_t, std::uint64_t> read_progress(const std::string& vehicle_key, std::uint32_t log_id) {
    auto table = progress_table().lock();
    const auto found = table->find({vehicle_key, log_id});
    // The pair is copied out while the lock is held, so the caller keeps no reference into the
    // table.
    return found == table->end() ? Progress{0, 0} : found->second;
}

void note_read_progress(const std::string& vehicle_key, std::uint32_t log_id, std::uint64_t bytes_read,
                        std::uint64_t total_bytes) {
    auto table = progress_table().lock();
    // The latest chunk replaces the entry even when it lies further back: reading again from
    // offset 0 lowers the reported position.
    table->insert_or_assign(ProgressKey{vehicle_key, log_id}, Progress{bytes_read, total_bytes});
}

}  // namespace tessnet_monitor::actions::fc_log
