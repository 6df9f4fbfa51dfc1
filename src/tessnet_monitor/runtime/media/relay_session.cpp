/*
 * Plays RTSP sessions against one camera, turns their H.264 frames into stream records for the
 * source, and lets an opener wait for the first key frame. start_reserved starts run_source as a
 * task and waits on a one-shot channel; run_source drives run_attempts, which awaits one
 * run_rtsp_session per attempt, and play inside it feeds frames to handle_frame. The ready sender
 * lives in run_source and goes down that chain by reference; whoever reports first empties it.
 * Session results come back as an optional text: none for a stream that ended, otherwise the
 * failure or the cancelled text, which run_attempts compares to decide whether to retry.
 */
#include "tessnet_monitor/runtime/media/relay_session.hpp"

#include <limits>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"
#include "diagnostics/tracing_log.hpp"
#include "tessnet_monitor/runtime/media/h264_format.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "tessnet_monitor/runtime/media/timeline.hpp"
#include "text/ascii.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// `step`, unless the source's stop signal comes first (none then). The first to finish
// decides; the other is cancelled and waited for.
template <class T>
asio::awaitable<std::optional<T>> unless_cancelled(RelaySource& source, asio::awaitable<T> step) {
    const auto executor = co_await asio::this_coro::executor;
    // Deferred spawns start nothing until the group launches both. Since the group completes only
    // after both legs have ended, the step may hold references to the caller's client and source
    // without outliving them.
    auto racing = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(step), asio::deferred),
                                                          asio::co_spawn(executor, source.cancelled(), asio::deferred))
                      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, step_error, value, stop_error] = co_await std::move(racing);
    // order lists the legs by completion: order[0] is 0 when the step ended first and 1 when the
    // stop signal did. The losing leg's value or exception is dropped, as it is normally just the
    // result of being cancelled.
    if (order[0] == 0) {
        if (step_error) std::rethrow_exception(step_error);
        co_return std::move(value);
    }
    if (stop_error) std::rethrow_exception(stop_error);
    co_return std::nullopt;
}

// Takes the first match, ignoring case in the names; later H.264 tracks are not considered. The
// index is used twice: for SETUP, and to filter incoming frames by their stream.
std::optional<std::size_t> pick_video_stream(const std::vector<rtsp::MediaDescription>& streams) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const auto& s = streams[i];
        if (vantor::text::ascii_iequals(s.media_type, "video") && vantor::text::ascii_iequals(s.encoding_name, "h264") && s.clock_rate == 90000) {
            return i;
        }
    }
    return std::nullopt;
}

// Ticks since the stream's first timestamp, clamped instead of wrapping. 183000 with a first of
// 180000 gives 3000; the lowest int64 with a first of 1 would fall below the range and gives the
// minimum.
std::int64_t elapsed_ticks(std::int64_t timestamp, std::int64_t first) noexcept {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(timestamp, first, &out)) {
        return timestamp < first ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return out;
}

// What one RTSP session keeps between frames.
struct SessionState {
    std::size_t stream = 0;
    // Both flags start true, are set again by a loss and are cleared by a published record. This
    // one holds frames back until a key frame; discontinuity marks the next record so that a
    // consumer sees the break.
    bool needs_key_frame = true;
    bool discontinuity = true;
    H264Timeline timeline;
};

// One frame of the session: published, dropped, or the failure that ends the session.
std::optional<std::string> handle_frame(RelaySource& source, rtsp::RtspClient& client, SessionState& session,
                                        rtsp::VideoFrame& frame, std::optional<ReadySender>& ready) {
    // Checked before the loss count, so packets lost on another stream neither reach the metrics
    // nor interrupt the video.
    if (frame.stream_index != session.stream) return std::nullopt;
    // The frame that reports a loss is dropped too. If unit 3 is lost and the next key frame is
    // unit 10, units 4 to 9 are withheld and unit 10 resumes with the discontinuity flag.
    if (frame.lost_packets > 0) {
        source.mark_loss(frame.lost_packets);
        session.needs_key_frame = true;
        session.discontinuity = true;
        client.request_key_frame();
        return std::nullopt;
    }
    if (session.needs_key_frame && !frame.random_access) {
        // Joined a running stream (another viewer keeps the camera's session), or lost
        // packets: ask for a key frame rather than wait for the camera's next one.
        client.request_key_frame();
        return std::nullopt;
    }
    const rtsp::StreamParameters& params = client.parameters();
    // Leaving here keeps needs_key_frame as it is, so a session without video parameters yet still
    // starts publishing at a key frame.
    if (!params.video) return std::nullopt;
    if (params.codec.rfind("avc1.", 0) != 0) return std::string("RTSP video track is not H.264");

    const std::optional<std::uint32_t> nominal = nominal_duration_ms(params.frame_rate);
    // Only frames that passed the checks above advance the timeline; those withheld while waiting
    // for a key frame never reach it.
    auto step = session.timeline.next(elapsed_ticks(frame.timestamp, frame.first_timestamp), frame.clock_rate, nominal);
    if (auto* error = std::get_if<RelayError>(&step)) return error->text;
    // Key frames carry the parameter sets so that a decoder can start at any of them; other frames
    // do so only when the parameters changed.
    const bool with_parameter_sets = frame.new_parameters || session.needs_key_frame || frame.random_access;
    auto payload = annex_b_payload(params.decoder_config, frame.access_unit, with_parameter_sets);
    if (auto* error = std::get_if<RelayError>(&payload)) return error->text;
    // The first record of a session, and the first after a loss, has all three flags; an ordinary
    // frame following it has 0.
    std::uint8_t flags = 0;
    if (frame.random_access) flags |= flag_key_frame;
    if (session.discontinuity) flags |= flag_discontinuity;
    if (with_parameter_sets) flags |= flag_parameter_sets;
    const TimelineStep& timing = std::get<TimelineStep>(step);
    // Encoding is the last step that can fail and comes before any change to the source, so a bad
    // frame leaves its metrics and bootstrap record untouched.
    auto record = encode_record(std::move(std::get<std::vector<std::uint8_t>>(payload)), timing.duration_ms,
                                timing.composition_offset_ms, flags);
    if (auto* error = std::get_if<RelayError>(&record)) return error->text;
    StreamRecord& published = std::get<StreamRecord>(record);

    std::optional<ReadyVideo> described;
    // Set at the start of a session and after each loss, not for each key frame, so the metrics
    // get a fresh description whenever publishing resumes.
    if (session.needs_key_frame) described = ReadyVideo{params.codec, params.width, params.height};
    // Must come before publish_record, which is given the record by move.
    if (frame.random_access) source.set_bootstrap(published);
    // Emptying the sender keeps the report to one: key frames of later sessions, and give_up, then
    // find nothing to send.
    if (described && ready) {
        ready->send(*described);
        ready.reset();
    }
    source.mark_frame(described);
    source.publish_record(std::move(published));
    // Cleared only here, after publishing. A frame that returned earlier leaves both flags set for
    // the next one.
    session.needs_key_frame = false;
    session.discontinuity = false;
    return std::nullopt;
}

// DESCRIBE to the end of the stream; the client is torn down by the caller.
asio::awaitable<std::optional<std::string>> play(RelaySource& source, rtsp::RtspClient& client, std::string url,
                                                 std::optional<rtsp::Credentials> login,
                                                 std::optional<ReadySender>& ready) {
    const std::string cancelled = relay_cancelled_text;
    auto describing = unless_cancelled(source, client.describe(std::move(url), std::move(login)));
    auto described = co_await std::move(describing);
    // Each request has three outcomes: no value means the stop signal won, an empty string means
    // success, and other text is the reason for the failure.
    if (!described) co_return cancelled;
    if (!described->empty()) co_return "RTSP DESCRIBE failed: " + *described;

    const std::optional<std::size_t> stream = pick_video_stream(client.streams());
    if (!stream) co_return std::string("RTSP endpoint has no H264/90000 video track");

    auto setting_up = unless_cancelled(source, client.setup(*stream));
    auto set_up = co_await std::move(setting_up);
    if (!set_up) co_return cancelled;
    if (!set_up->empty()) co_return "RTSP SETUP over TCP failed: " + *set_up;

    auto starting = unless_cancelled(source, client.play());
    auto played = co_await std::move(starting);
    if (!played) co_return cancelled;
    if (!played->empty()) co_return "RTSP PLAY failed: " + *played;

    if (auto error = client.start_frames(); !error.empty()) {
        co_return "H.264 depacketizer initialization failed: " + error;
    }
    // Only worth a warning: the session goes on, and handle_frame checks the codec on the
    // parameters the client holds when frames arrive.
    if (const auto& ignored = client.ignored_parameter_sets();
        ignored && vantor::diagnostics::event_enabled(vantor::diagnostics::Level::warn)) {
        vantor::diagnostics::log_event(vantor::diagnostics::Level::warn, relay_log_target,
                                       {{"message", "the description's H.264 parameter sets are not used"},
                                        {"event", "media.live.sprop.ignored"},
                                        {"error", *ignored}});
    }
    SessionState session;
    session.stream = *stream;
    for (;;) {
        // Needed on each pass because try_next does not race the stop signal; a long run of units
        // already read would otherwise delay a close.
        if (source.is_cancelled()) co_return cancelled;
        // Units of the packets already read need no wait to race against the stop: most of
        // a busy stream's, which then cost no coroutines of their own.
        std::optional<rtsp::StreamItem> item = client.try_next();
        if (!item) {
            auto waiting = unless_cancelled(source, client.next());
            item = co_await std::move(waiting);
        }
        if (!item) co_return cancelled;
        if (auto* failure = std::get_if<rtsp::ClientFailure>(&*item)) co_return "RTSP/RTP stream failed: " + failure->text;
        // No text here, yet run_attempts still counts an ended stream as a failed attempt, since a
        // live camera is not expected to finish.
        if (std::holds_alternative<rtsp::StreamEnded>(*item)) co_return std::nullopt;
        auto& frame = std::get<rtsp::VideoFrame>(*item);
        if (auto error = handle_frame(source, client, session, frame, ready)) co_return error;
    }
}

// The task gives up: the last error goes to an opener still waiting, and the state is
// "failed".
void give_up(RelaySource& source, std::optional<ReadySender>& ready) {
    // Reads the last error from the source, so callers must set it first; the fixed text covers a
    // source without one. After a key frame was reported the sender is empty and only the state
    // changes.
    std::string failure = source.last_error().value_or("RTSP/H.264 relay failed");
    if (ready) {
        ready->send(RelayError{std::move(failure)});
        ready.reset();
    }
    source.mark_failed();
}

// Sets the source finished however the task ends, an abort included.
struct FinishOnExit {
    std::shared_ptr<RelaySource> source;
    ~FinishOnExit() { source->mark_finished(); }
};

}  // namespace

rtsp::ClientOptions relay_client_options() {
    rtsp::ClientOptions options;
    options.user_agent = relay_user_agent;
    return options;
}

asio::awaitable<std::optional<std::string>> run_rtsp_session(std::shared_ptr<RelaySource> source, std::string url,
                                                            std::string username, std::string password,
                                                            std::optional<ReadySender>& ready,
                                                            rtsp::ClientOptions options) {
    if (!rtsp::parse_rtsp_url(url)) co_return std::string("invalid RTSP source");
    std::optional<rtsp::Credentials> login;
    // An empty user name means no login at all, and a password given alone is ignored.
    if (!username.empty()) login = rtsp::Credentials{std::move(username), std::move(password)};
    rtsp::RtspClient client(co_await asio::this_coro::executor, std::move(options));
    auto playing = play(*source, client, std::move(url), std::move(login), ready);
    std::optional<std::string> outcome;
    // The exception is kept and handled after the handler because co_await is not allowed inside a
    // catch block, and the teardown below has to be awaited.
    std::exception_ptr thrown;
    try {
        outcome = co_await std::move(playing);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown) {
        // A cancellation (an abort after a close) goes on up; any other exception ends this
        // session like a failure of its own, logged, the camera's session torn down.
        if (source->is_cancelled() || !log_task_failure("rtsp_session", thrown)) std::rethrow_exception(thrown);
        outcome = relay_exception_prefix + task_failure_text(thrown).value_or("unknown exception");
    }
    // Reached after a normal end, a failure and a stop alike, but not when an exception was
    // rethrown above. It is not raced against the stop signal, as a close is just when the camera
    // must be told; teardown_limit bounds it instead.
    auto tearing_down = client.teardown(teardown_limit);
    co_await std::move(tearing_down);
    co_return outcome;
}

namespace {

// The attempts of `run_source`; the ready sender is its caller's, so a failure outside any
// session can still be reported.
asio::awaitable<void> run_attempts(std::shared_ptr<RelaySource> source, std::string url, std::string username,
                                   std::string password, std::optional<ReadySender>& ready,
                                   rtsp::ClientOptions options) {
    // Attempts are counted over the life of the task: a session that played for a long time uses
    // one up like a refused login, and success does not reset the count.
    for (std::size_t attempt = 0; attempt < relay_session_attempts; ++attempt) {
        if (source->is_cancelled()) co_return;
        if (attempt > 0) source->mark_reconnect();
        // The address, login and options are passed as copies, since the next attempt needs them
        // again.
        auto session = run_rtsp_session(source, url, username, password, ready, options);
        std::optional<std::string> ended = co_await std::move(session);
        // A stop is a quiet end: no error is recorded, the state is not set to failed, and a
        // waiting opener learns of it from the dropped sender.
        if ((ended && *ended == relay_cancelled_text) || (!ended && source->is_cancelled())) co_return;
        source->set_error(ended.value_or("RTSP stream ended unexpectedly"));
        // The last attempt has no back-off. reconnect_backoff holds one entry fewer than there are
        // attempts, so going on with attempt 3 would read past its end.
        if (attempt + 1 == relay_session_attempts) break;
        auto sleeping = source->clock()->sleep_for(reconnect_backoff[attempt]);
        auto stopping = source->cancelled();
        auto slept = co_await (std::move(sleeping) || std::move(stopping));
        // Index 1 is the stop signal; the second test catches a close that arrives just as the
        // back-off runs out.
        if (slept.index() == 1 || source->is_cancelled()) co_return;
    }
    give_up(*source, ready);
}

}  // namespace

asio::awaitable<void> run_source(std::shared_ptr<RelaySource> source, std::string url, std::string username,
                                 std::string password, ReadySender ready_sender, rtsp::ClientOptions options) {
    // Declared first and so destroyed last among the locals: an unsent ready sender is gone before
    // the source is marked finished.
    FinishOnExit finish{source};
    std::optional<ReadySender> ready(std::move(ready_sender));
    std::exception_ptr thrown;
    auto attempts = run_attempts(source, std::move(url), std::move(username), std::move(password), ready,
                                 std::move(options));
    try {
        co_await std::move(attempts);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (!thrown) co_return;
    // Not a session's: the source fails at once, logged, and a waiting opener is told.
    if (source->is_cancelled() || !log_task_failure("relay_task", thrown)) std::rethrow_exception(thrown);
    // Set before give_up, which reads it back for the opener. A clock throwing "relay clock
    // failed" is reported as "H.264 relay failed: relay clock failed".
    source->set_error(relay_exception_prefix + task_failure_text(thrown).value_or("unknown exception"));
    give_up(*source, ready);
}

// Only registers the source under its key and a fresh token; no task runs until start_reserved. A
// key already in use comes back as an error.
Outcome<ReservedSource> H264LiveRelay::reserve_source(const std::string& source_key, ReleaseCallback release) {
    auto token = random_token();
    if (auto* error = std::get_if<RelayError>(&token)) return *error;
    auto registered = register_source(source_key, std::get<std::string>(token), std::move(release));
    if (auto* error = std::get_if<RelayError>(&registered)) return *error;
    return ReservedSource{source_key, std::move(std::get<std::string>(token)),
                          std::move(std::get<std::shared_ptr<RelaySource>>(registered))};
}

asio::awaitable<Outcome<OpenedSource>> H264LiveRelay::open_source(std::string source_key, std::string url,
                                                                  std::string username, std::string password,
                                                                  ReleaseCallback release) {
    auto reserved = reserve_source(source_key, std::move(release));
    if (auto* error = std::get_if<RelayError>(&reserved)) co_return *error;
    auto starting = start_reserved(std::move(std::get<ReservedSource>(reserved)), std::move(url), std::move(username),
                                   std::move(password));
    co_return co_await std::move(starting);
}

asio::awaitable<Outcome<OpenedSource>> H264LiveRelay::start_reserved(ReservedSource reserved, std::string url,
                                                                     std::string username, std::string password) {
    // Keeps the relay alive across the waits below, after which close_source is still called on
    // it.
    auto self = shared_from_this();
    const std::shared_ptr<RelaySource> source = reserved.source;

    auto [sender, receiver] = vantor::async::oneshot<ReadyReport>();
    start_task(source, run_source(source, std::move(url), std::move(username), std::move(password), std::move(sender)));
    auto receiving = vantor::async::async_recv(receiver, asio::use_awaitable);
    auto expiring = clock_->sleep_for(first_key_frame_wait);
    // Ends in one of three ways: a report from the task, a sender dropped without one, or the time
    // limit. The losing wait is cancelled.
    auto waited = co_await (std::move(receiving) || std::move(expiring));

    std::string failure = "RTSP/H.264 startup timed out after 8 seconds";
    if (waited.index() == 0) {
        auto& received = std::get<0>(waited);
        // No value means the sender was dropped unsent, for example because the source was closed
        // while starting.
        if (received.value) {
            if (auto* video = std::get_if<ReadyVideo>(&*received.value)) {
                co_return OpenedSource{std::move(reserved.token), std::move(*video)};
            }
            failure = std::get<RelayError>(*received.value).text;
        } else {
            failure = "RTSP relay stopped before the first H.264 IDR frame";
        }
    }
    // Reached by each failed start, so a late or failed source does not stay registered. On
    // success the function has already returned and the task goes on running.
    auto closing = close_source(reserved.source_key);
    co_await std::move(closing);
    co_return RelayError{std::move(failure)};
}

}  // namespace tessnet_monitor::runtime::media_supervisor
