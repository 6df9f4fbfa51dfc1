/*
 * Opens and closes live camera views: the vehicle is asked to start an RTSP source, the local
 * relay pulls it, and the console gets a stream path with a token. Session records and relay
 * sources share one id, so either side can be closed by it. The open suspends several times, and
 * the connection may change meanwhile, so it captures the route once and checks it again before
 * recording the view and before handing it out. Once the vehicle has reported a start, a failure
 * also sends it a stop. The release callback lets the relay trigger the same close later.
 */
#include "tessnet_monitor/actions/media/live.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "diagnostics/redaction.hpp"
#include "diagnostics/tracing_log.hpp"
#include "org/tessnet/media/v1/camera.pb.h"
#include "tessnet-profiles/validation/validation_media.hpp"
#include "tessnet_monitor/actions/media/live_source.hpp"
#include "tessnet_monitor/actions/media/request.hpp"

namespace tessnet_monitor::actions::media {

namespace asio = boost::asio;
namespace wire = org::tessnet::media::v1;
using model::ReplyError;
using model::TessnetMonitorInner;
using runtime::media_supervisor::H264LiveRelay;
using runtime::media_supervisor::OpenedSource;
using runtime::media_supervisor::RelayError;

namespace {

constexpr const char* kLogTarget = "vantor_gcs::tessnet_monitor::actions::media_live";
// Applies separately to the start and to the stop request, so an open that fails after the start
// can wait for both in turn.
constexpr auto kLiveRequestTimeout = std::chrono::milliseconds(8000);

// The route comes from the session, not from the vehicle's present connection, so a stop is
// addressed to the same connection as the start it undoes.
MediaRoute route_of(const LiveViewSession& session) {
    return MediaRoute{session.connection_id, session.entity_uid, session.session_id};
}

// Stops the vehicle's source after a failed open; what the stop says is not reported.
asio::awaitable<void> stop_remote(model::SharedMonitorState state, const LiveViewSession& session) {
    // The session is copied into the inner coroutine here. Until this line runs it is only a
    // reference, so the caller has to keep its session alive while it awaits.
    auto stopping = close_remote_view_session(std::move(state), session);
    (void)co_await std::move(stopping);
}

// The id is taken by value because the release callback starts this coroutine detached, with no
// caller whose variables would outlive it.
asio::awaitable<void> close_quietly(model::SharedMonitorState state, std::string live_session_id) {
    auto closing = close_live_session(std::move(state), std::move(live_session_id), false);
    (void)co_await std::move(closing);
}

void log_relay_start_failure(const LiveViewSession& session, const std::string& error) {
    using vantor::diagnostics::Level;
    // Checked first, so the texts are not sanitised for an event that would be dropped.
    if (!vantor::diagnostics::event_enabled(Level::warn)) return;
    vantor::diagnostics::log_event(Level::warn, kLogTarget,
                                   {{"message", "live view relay start failed"},
                                    {"event", "media.live.open.failed"},
                                    {"stage", "relay_start"},
                                    {"error_category", relay_start_error_category(error)},
                                    {"vehicle_key", vantor::diagnostics::sanitize_text(session.vehicle_key)},
                                    {"camera_uid", vantor::diagnostics::sanitize_text(session.camera_uid)},
                                    {"error", vantor::diagnostics::sanitize_text(error)}});
}

}  // namespace

// An empty optional means the vehicle confirmed the stop; otherwise the text says what failed: the
// request, the decoding of the reply, or a refusal in it.
asio::awaitable<std::optional<std::string>> close_remote_view_session(model::SharedMonitorState state,
                                                                     LiveViewSession session) {
    wire::CameraStopRtspRequest message;
    message.set_camera_uid(session.camera_uid);
    auto requesting = request_on_route(state, route_of(session), session.vehicle_key,
                                       media_request(message, "CameraStopRtspResponse", kLiveRequestTimeout));
    MediaReply reply = co_await std::move(requesting);
    if (auto* error = std::get_if<ReplyError>(&reply)) co_return error->text;
    auto decoded = decode_reply<wire::CameraStopRtspResponse>(std::get<model::PayloadBytes>(reply));
    if (!std::holds_alternative<wire::CameraStopRtspResponse>(decoded)) {
        co_return std::string("invalid live-view close response");
    }
    const auto& response = std::get<wire::CameraStopRtspResponse>(decoded);
    auto verdict = media_ok(static_cast<std::uint32_t>(response.error()), response.message());
    if (auto* error = std::get_if<ReplyError>(&verdict)) co_return error->text;
    co_return std::nullopt;
}

// The order matters: earlier views of the camera are closed, the route is captured, the vehicle
// starts its source, the record and the relay source are made together, and only then does the
// relay connect.
asio::awaitable<model::ReplyOr<TessnetLocalLiveViewHandle>> open_live_view(model::SharedMonitorState state,
                                                                           std::string vehicle_key,
                                                                           std::string camera_uid) {
    if (auto refused = require_live_view_session_capability(*state, vehicle_key)) co_return ReplyError{*refused};
    {
        auto replacing = close_camera_sessions(state, vehicle_key, camera_uid);
        co_await std::move(replacing);
    }
    // Captured after the closing above, which suspends: a route taken earlier could belong to a
    // connection that has ended by now. Start, stop and the later checks use this one copy.
    auto captured = capture_live_route(*state, vehicle_key);
    if (auto* error = std::get_if<ReplyError>(&captured)) co_return *error;
    const LiveRoute route = std::get<LiveRoute>(captured);
    auto id = random_id("live");
    if (auto* error = std::get_if<ReplyError>(&id)) co_return *error;
    const std::string live_session_id = std::get<std::string>(id);
    const LiveViewSession session{vehicle_key, camera_uid, route.connection_id, route.entity_uid, route.session_id};

    wire::CameraStartRtspRequest message;
    message.set_camera_uid(camera_uid);
    auto requesting = request_on_route(state, route_of(session), vehicle_key,
                                       media_request(message, "CameraStartRtspResponse", kLiveRequestTimeout));
    MediaReply reply = co_await std::move(requesting);
    if (auto* error = std::get_if<ReplyError>(&reply)) co_return *error;
    auto decoded = decode_reply<wire::CameraStartRtspResponse>(std::get<model::PayloadBytes>(reply));
    if (!std::holds_alternative<wire::CameraStartRtspResponse>(decoded)) {
        // The reply cannot be read, but the vehicle may have started its source all the same, so
        // it is told to stop.
        auto stopping = stop_remote(state, session);
        co_await std::move(stopping);
        co_return ReplyError{"invalid live-view response"};
    }
    const auto& response = std::get<wire::CameraStartRtspResponse>(decoded);
    auto verdict = media_ok(static_cast<std::uint32_t>(response.error()), response.message());
    // A refusal by the vehicle returns without a stop, unlike the failures below, which come after
    // a reply that reported success.
    if (auto* error = std::get_if<ReplyError>(&verdict)) co_return *error;
    // A success reply must name a source; one that breaks the message's rules is not used.
    std::optional<std::string> failure;
    if (tessnet::profiles::validate_camera_start_rtsp_response(response)) failure = "invalid live-view response";
    auto parsed = parse_rtsp_source(response.rtsp_url());
    if (!failure) {
        if (auto* error = std::get_if<ReplyError>(&parsed)) failure = error->text;
    }
    // The URL comes from the vehicle's reply, so its host is compared with the address on the
    // route before the relay connects to it. The parsed source is read only while no failure is
    // set, so std::get cannot meet the error alternative.
    if (!failure && !rtsp_host_is_vehicle(std::get<RtspSource>(parsed), route.vehicle_address)) {
        failure = kRtspForeignHostText;
    }
    if (failure) {
        auto stopping = stop_remote(state, session);
        co_await std::move(stopping);
        co_return ReplyError{*failure};
    }
    RtspSource source = std::move(std::get<RtspSource>(parsed));

    // The record and the relay source appear together, under the monitor lock (the relay
    // lock inside it): a closer that removes the record always finds the source to close,
    // so none is left pulling the camera.
    struct Recorded {
        // The fields tell the refusals apart: the session is no longer current, there is no relay,
        // or the relay declined with a text. A reservation is present only when the record was
        // stored too.
        bool current = false;
        std::shared_ptr<H264LiveRelay> relay;
        std::optional<runtime::media_supervisor::ReservedSource> reserved;
        std::string refusal;
    };
    Recorded recorded = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        Recorded out{live_session_is_current(inner, session), inner.resources.live_relay, std::nullopt, {}};
        if (!out.current || !out.relay) return out;
        // Reserving only claims the id, so it can be done under the lock; connecting to the camera
        // suspends and waits until the lock has been released.
        auto reserved = out.relay->reserve_source(
            live_session_id, live_release_callback(state, live_session_id, out.relay->executor()));
        if (auto* error = std::get_if<RelayError>(&reserved)) {
            out.refusal = error->text;
            return out;
        }
        out.reserved = std::move(std::get<runtime::media_supervisor::ReservedSource>(reserved));
        // Reached only after a successful reservation, so a refused open leaves no record to clean
        // up.
        inner.live_view_sessions.insert_or_assign(live_session_id, session);
        return out;
    });
    if (!recorded.reserved) {
        auto stopping = stop_remote(state, session);
        co_await std::move(stopping);
        // A changed session is reported ahead of a missing or refusing relay, because in that case
        // the relay was not even asked.
        if (!recorded.current) co_return ReplyError{kLiveViewChangedText};
        co_return ReplyError{recorded.relay ? recorded.refusal : std::string("live video relay is not available")};
    }
    const std::shared_ptr<H264LiveRelay>& relay = recorded.relay;

    auto opening =
        relay->start_reserved(std::move(*recorded.reserved), source.url, source.username, source.password);
    auto opened = co_await std::move(opening);
    // The record is already stored at this point, so the clean-up closes the live session by its
    // id instead of just stopping the vehicle's source.
    if (auto* error = std::get_if<RelayError>(&opened)) {
        log_relay_start_failure(session, error->text);
        auto closing = close_quietly(state, live_session_id);
        co_await std::move(closing);
        co_return ReplyError{error->text};
    }
    const OpenedSource& started = std::get<OpenedSource>(opened);
    // Starting the relay suspended this coroutine, and in that time the view may have been closed
    // or the vehicle reconnected. A handle given out then would name a stream that is no longer
    // valid.
    const bool still_current = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        const auto at = inner.live_view_sessions.find(live_session_id);
        return at != inner.live_view_sessions.end() && live_session_is_current(inner, at->second);
    });
    if (!still_current) {
        // The record may be gone already; the source is closed by its key either way.
        auto closing_source = relay->close_source(live_session_id);
        co_await std::move(closing_source);
        auto closing = close_quietly(state, live_session_id);
        co_await std::move(closing);
        co_return ReplyError{kLiveViewChangedText};
    }
    // The path ends in the relay's token, which subscribe_live_stream later uses to find the
    // stream; the session id is for closing the view.
    co_return TessnetLocalLiveViewHandle{live_session_id,      vehicle_key,          camera_uid,
                                         started.ready.codec,  kLiveStreamPathPrefix + started.token,
                                         started.ready.width, started.ready.height};
}

// Only the relay pointer is copied under the monitor lock; the subscription runs after the lock is
// released, and the copy keeps the relay alive meanwhile.
runtime::media_supervisor::Outcome<runtime::media_supervisor::ConsumerStream> subscribe_live_stream(
    model::MonitorState& state, const std::string& token) {
    auto relay = model::with_monitor_state(state, [](TessnetMonitorInner& inner) { return inner.resources.live_relay; });
    if (!relay) return RelayError{"unknown or expired live stream token"};
    return relay->subscribe(token);
}

// The state holds the relay and the relay is given this callback, so a strong pointer here would
// form a cycle. Hence the weak one.
runtime::media_supervisor::ReleaseCallback live_release_callback(std::weak_ptr<model::MonitorState> state,
                                                                 std::string live_session_id,
                                                                 asio::any_io_executor executor) {
    return [state = std::move(state), live_session_id = std::move(live_session_id),
            executor = std::move(executor)](std::string /*reason*/) {
        // If the monitor state is already gone, there is no record left to close.
        auto strong = state.lock();
        if (!strong) return;
        // The callback is a plain function and cannot await, so the close is started on the given
        // executor and its result dropped. The strong pointer moves into the coroutine and keeps
        // the state alive until the close has ended.
        asio::co_spawn(executor, close_quietly(std::move(strong), live_session_id), asio::detached);
    };
}

}  // namespace tessnet_monitor::actions::media
