/*
 * Runs one clock-sync exchange as a coroutine: check the local clock, mark the connection as
 * syncing, send the request, wait, judge the answer and store the outcome. The waiting side and
 * process_response meet in the map of pending system requests, keyed by connection and message ID.
 * process_response passes on just the payload bytes or an error; decoding and validation happen in
 * the coroutine once it resumes. The in-flight flag set before the send is cleared by finish on
 * success, refusal and time-out alike.
 */
#include "tessnet_monitor/runtime/system_clock.hpp"

#include "org/tessnet/system/v1/system.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "tessnet-profiles/validation/validation_system.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"

namespace tessnet_monitor::runtime::system_clock {

namespace {

namespace system_v1 = org::tessnet::system::v1;
using tessnet::profiles::kProductTimeFirstMs;
using tessnet::profiles::kProductTimeLastMs;

constexpr const char* kSystemProfile = "org.tessnet.system";
constexpr const char* kResponseType = "ClockSyncResponse";

std::string outcome_text(const system_v1::ClockSyncResponse& response) {
    switch (response.error()) {
        // finish recognises this case by the words "飞行状态" in the text, so rewording it here
        // without changing the search there would turn "armed_blocked" into "failed".
        case system_v1::CLOCK_SYNC_ARMED_BLOCKED: return "校时被飞行状态阻止";
        case system_v1::CLOCK_SYNC_OUT_OF_RANGE: return "设备拒绝了超出安全范围的校时";
        case system_v1::CLOCK_SYNC_HELPER_UNAVAILABLE: return "设备校时助手不可用";
        // Other codes show the endpoint's own message, with a fixed text when that is empty.
        default: return response.message().empty() ? "设备系统时间未校准" : response.message();
    }
}

// The outcome of the bytes an answer carried.
Published<void> judge(const model::PayloadBytes& payload) {
    system_v1::ClockSyncResponse response;
    // Decoding, validation and the error code are tested in that order, so the code is read just
    // from a response known to be well formed. A returned string is a failure; the empty return is
    // success.
    if (tessnet::profiles::decode(payload, &response)) return std::string("设备返回了无效校时结果");
    if (auto invalid = tessnet::profiles::validate_clock_sync_response(response)) return std::string(*invalid);
    if (response.error() == system_v1::CLOCK_SYNC_OK) return {};
    return outcome_text(response);
}

void finish(model::MonitorState& state, const std::string& connection_id, const Published<void>& outcome) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        auto found = inner.connections.find(connection_id);
        // The connection may have gone during the wait; its status then has no place to be kept,
        // and the caller still gets the outcome.
        if (found == inner.connections.end()) return;
        model::ConnectionContext& c = found->second;
        c.clock_sync_in_flight = false;
        if (outcome) {
            c.clock_sync_status = "synchronized";
            c.clock_sync_message.reset();
        } else {
            c.clock_sync_status = outcome.error().find("飞行状态") != std::string::npos ? "armed_blocked" : "failed";
            c.clock_sync_message = outcome.error();
        }
    });
}

}  // namespace

Published<std::uint64_t> local_unix_time_ms(const TessnetMonitorInner& inner) {
    const std::uint64_t now_ms = inner.now_ms();
    // Both limits are inclusive: a clock exactly at the first or last permitted millisecond is
    // accepted.
    if (now_ms < kProductTimeFirstMs || now_ms > kProductTimeLastMs) {
        return std::string("地面站系统时间不可信，请先校准本机时间");
    }
    return now_ms;
}

// The connection ID is taken by value, because the coroutine uses it after suspension, when the
// caller's string may be gone. The state is a reference and has to outlive the exchange.
boost::asio::awaitable<Published<void>> synchronize(model::MonitorState& state, std::string connection_id) {
    auto local = model::with_monitor_state(state, [](TessnetMonitorInner& inner) { return local_unix_time_ms(inner); });
    // This refusal and the request validation below return before the connection is touched, so
    // its earlier status and message stay as they were.
    if (!local) co_return local.error();
    system_v1::ClockSyncRequest request;
    request.set_unix_time_ms(*local);
    request.set_source("vantor-gcs");
    if (auto invalid = tessnet::profiles::validate_clock_sync_request(request)) co_return std::string(*invalid);

    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        auto found = inner.connections.find(connection_id);
        // An unknown connection is passed over here and reported by the send step as "connection
        // disappeared".
        if (found == inner.connections.end()) return;
        found->second.clock_sync_status = "syncing";
        found->second.clock_sync_in_flight = true;
        found->second.clock_sync_message.reset();
    });
    const model::PayloadBytes payload = tessnet::profiles::encode(request);
    auto type = tessnet::profiles::type_ref_of<system_v1::ClockSyncRequest>();
    // Overrides the registry's minor so that the request goes out as 1.1; process_response in turn
    // ignores minor 0.
    type.minor = 1;

    // The callbacks capture locals by reference. Those live in the coroutine frame, which remains
    // until the awaited round trip is done.
    auto outcome = co_await round_trip<model::PayloadBytes>(
        state,
        [&](TessnetMonitorInner& inner, model::Completion<model::PayloadBytes> completion)
            -> Published<model::ConnectionRequestKey> {
            auto found = inner.connections.find(connection_id);
            if (found == inner.connections.end()) return std::string("connection disappeared");
            constexpr std::uint8_t kRpc = 6;
            constexpr std::uint8_t kRequest = 1;
            auto handle = publish_envelope(inner, connection_id,
                                           {tessnet::v2::Target::endpoint({found->second.endpoint_uid}), type, payload,
                                            "", 0, kClockSyncTtlMs, 1, kRpc, kRequest});
            if (!handle) return handle.error();
            // The reply names the request's message ID as its correlation ID, so that ID is the
            // key. A failed publish returns earlier and leaves no pending entry.
            model::ConnectionRequestKey key{connection_id, handle->message_id};
            inner.pending_system.insert_or_assign(key, model::PendingSystemRequest{kResponseType, std::move(completion)});
            return key;
        },
        [](TessnetMonitorInner& inner, const model::ConnectionRequestKey& key) {
            // Tells whether the entry was still there; false means a reply had already removed it.
            return inner.pending_system.erase(key) > 0;
        },
        kClockSyncWait);
    auto reply = reply_or_text(std::move(outcome), "设备时钟请求超时", "设备时钟请求已取消");
    Published<void> result = std::holds_alternative<model::ReplyError>(reply)
                                 ? Published<void>(std::get<model::ReplyError>(reply).text)
                                 : judge(std::get<model::PayloadBytes>(reply));
    // The status is settled before the result is returned, so a caller that resumes finds the
    // connection already up to date.
    finish(state, connection_id, result);
    co_return result;
}

void process_response(model::MonitorState& state, const tessnet::v2::Event& event) {
    const auto* rpc = std::get_if<tessnet::v2::event::Rpc>(&event);
    if (rpc == nullptr) return;
    const tessnet::v2::Message& m = rpc->message;
    if (m.type_ref.ns != kSystemProfile || m.type_ref.major != 1 || m.type_ref.minor == 0) return;
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto connection_id = connection_id_for_message(inner, m);
        if (!connection_id) return;
        // A late or repeated reply has no entry under its correlation ID and is ignored.
        auto found = inner.pending_system.find({*connection_id, m.correlation_id});
        if (found == inner.pending_system.end()) return;
        // The entry is moved out and erased before completion, so the request is completed from
        // here just once.
        model::PendingSystemRequest pending = std::move(found->second);
        inner.pending_system.erase(found);
        constexpr std::uint8_t kReply = 2;
        if (m.operation == kReply && m.type_ref.name == pending.expected_type_name) {
            inner.complete(std::move(pending.completion), model::ReplyOr<model::PayloadBytes>(m.payload));
        } else {
            // A reply with the right correlation ID but the wrong operation or type ends the wait
            // at once with an error, instead of leaving the caller to the time-out.
            inner.complete(std::move(pending.completion),
                           model::ReplyOr<model::PayloadBytes>(model::ReplyError{"clock response does not match the current request"}));
        }
    });
}

}  // namespace tessnet_monitor::runtime::system_clock
