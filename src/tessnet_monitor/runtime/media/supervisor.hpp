#pragma once

// The process's one H.264 live relay: relay sources by source key (the live-view session
// id) and by stream token, at most one HTTP consumer per source.
//
// Locks: the relay lock guards only the two maps and is released before any source lock
// is taken or a release callback runs; the relay never takes the monitor lock, so a caller
// may hold the monitor lock around `session_status`. A second, separate lock keeps the
// consumer grace tasks, which `close_all` and `shutdown` cancel.
//
// Tasks run on the executor the relay is given; times come from its clock. What the
// program's runtime calls: make one relay beside the monitor state, hand it to the state,
// `co_await close_all()` on every monitor start and stop (the relay goes on serving new
// views afterwards) and `co_await shutdown()` once, at the end of the program.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/poisonable_mutex.hpp"
#include "tessnet_monitor/runtime/media/relay_source.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

inline constexpr const char* relay_state_poisoned_text = "H264 relay state poisoned";
inline constexpr auto consumer_grace = std::chrono::seconds(5);
inline constexpr auto task_stop_wait = std::chrono::milliseconds(750);
inline constexpr const char* grace_expired_reason = "HTTP consumer grace expired";
inline constexpr auto first_key_frame_wait = std::chrono::seconds(8);
inline constexpr const char* relay_shut_down_text = "live video relay has shut down";

// A started source: the token of its stream URL and the video its first key frame showed.
struct OpenedSource {
    std::string token;
    ReadyVideo ready;
};

// A registered source whose task has not started yet.
struct ReservedSource {
    std::string source_key;
    std::string token;
    std::shared_ptr<RelaySource> source;
};

class H264LiveRelay;

// The one consumer's stream of chunks: the magic, the bootstrap record if there is one,
// then the records queued for it. Dropping it ends the consumer and starts its grace time.
class ConsumerStream {
  public:
    ConsumerStream(ConsumerStream&&) noexcept = default;
    ConsumerStream& operator=(ConsumerStream&&) = delete;
    ConsumerStream(const ConsumerStream&) = delete;
    ~ConsumerStream();

    // The next chunk, or none once the source has finished (records still queued are not
    // sent then). Waits while there is nothing to send. One call at a time, and the stream
    // outlives it.
    boost::asio::awaitable<std::optional<StreamRecord>> next();

    std::uint64_t generation() const noexcept { return generation_; }

  private:
    friend class H264LiveRelay;
    ConsumerStream(std::shared_ptr<H264LiveRelay> relay, std::shared_ptr<RelaySource> source,
                   std::deque<StreamRecord> chunks, std::uint64_t generation);

    std::shared_ptr<H264LiveRelay> relay_;
    std::shared_ptr<RelaySource> source_;
    std::deque<StreamRecord> chunks_;
    std::uint64_t generation_ = 0;
};

class H264LiveRelay : public std::enable_shared_from_this<H264LiveRelay> {
  public:
    static std::shared_ptr<H264LiveRelay> create(boost::asio::any_io_executor executor,
                                                 std::shared_ptr<RelayClock> clock = system_relay_clock());

    H264LiveRelay(const H264LiveRelay&) = delete;
    H264LiveRelay& operator=(const H264LiveRelay&) = delete;

    const boost::asio::any_io_executor& executor() const noexcept { return executor_; }
    const std::shared_ptr<RelayClock>& clock() const noexcept { return clock_; }

    // Registers a new source under `source_key` and `token`: "local media session already
    // exists" when the key is taken (the existing source is left alone), "live video relay
    // has shut down" after `shutdown`. The opener then starts its task with `start_task`.
    Outcome<std::shared_ptr<RelaySource>> register_source(const std::string& source_key, std::string token,
                                                          ReleaseCallback release);
    // Runs `body` as the source's relay task and keeps its handle in the task slot.
    void start_task(const std::shared_ptr<RelaySource>& source, boost::asio::awaitable<void> body);

    // Makes a token, registers the source under `source_key`, starts its relay task on `url`
    // (no user information in it; the credentials travel apart) and waits up to 8 s on the
    // relay clock for the first key frame. On every failure the source is closed again:
    // "local media session already exists", "RTSP/H.264 startup timed out after 8 seconds",
    // "RTSP relay stopped before the first H.264 IDR frame", or the task's own failure text.
    // Defined with the relay task (relay_session.cpp).
    boost::asio::awaitable<Outcome<OpenedSource>> open_source(std::string source_key, std::string url,
                                                              std::string username, std::string password,
                                                              ReleaseCallback release);
    // The two halves of `open_source`. The first makes the token and registers the source at
    // once, without waiting: a caller can do it under its own lock together with the record
    // that names the source, so no closer can find one without the other.
    Outcome<ReservedSource> reserve_source(const std::string& source_key, ReleaseCallback release);
    boost::asio::awaitable<Outcome<OpenedSource>> start_reserved(ReservedSource reserved, std::string url,
                                                                 std::string username, std::string password);

    // The consumer stream of the source named by `token`, or "unknown or expired live
    // stream token", "live stream has ended", "live stream already has an active consumer".
    Outcome<ConsumerStream> subscribe(const std::string& token);

    // Removes the source and ends it: stop, wake, let its task end (at most 750 ms, then
    // abort), mark it finished. An unknown key returns at once.
    boost::asio::awaitable<void> close_source(std::string source_key);
    // The same as a detached task.
    void close_source_background(std::string source_key);
    // Cancels the pending grace times and closes every source in key order, one after the
    // other. The relay stays usable: later sources and consumers get their grace times.
    boost::asio::awaitable<void> close_all();
    // The end of the program: for good, no source is registered and no grace time started
    // any more ("live video relay has shut down"), then `close_all`.
    boost::asio::awaitable<void> shutdown();

    std::optional<H264LiveSessionStatus> session_status(const std::string& source_key) const;

    // Starts the grace time of the consumer `generation` of the source named by `token`.
    void expire_consumer(std::string token, std::uint64_t generation);

    // Registered sources and pending grace tasks, for tests and diagnostics.
    std::size_t source_count() const;
    std::size_t grace_task_count() const;

  private:
    struct Inner {
        std::map<std::string, std::shared_ptr<RelaySource>> sources;  // by source key
        std::map<std::string, std::string> tokens;                    // token to source key
        bool shut_down = false;                                       // set once, by `shutdown`
    };
    struct GraceTask;

    H264LiveRelay(boost::asio::any_io_executor executor, std::shared_ptr<RelayClock> clock);

    std::shared_ptr<RelaySource> find_by_token(const std::string& token) const;

    boost::asio::any_io_executor executor_;
    std::shared_ptr<RelayClock> clock_;
    mutable vantor::async::PoisonableMutex<Inner> inner_{relay_state_poisoned_text};

    mutable std::mutex grace_mutex_;
    bool stopping_ = false;
    std::uint64_t next_grace_id_ = 1;
    std::map<std::uint64_t, std::shared_ptr<GraceTask>> grace_tasks_;
};

}  // namespace tessnet_monitor::runtime::media_supervisor
