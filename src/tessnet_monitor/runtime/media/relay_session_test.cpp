// The relay task against real RTSP servers on 127.0.0.1: GStreamer's (a real encoder, a
// camera login) and the scripted one (a skipped packet, a mute camera). The io_context runs
// on its own thread with real sockets; back-offs and the start-up wait run on a manual relay
// clock, so every wait the tests check is moved by hand.
#include "tessnet_monitor/runtime/media/relay_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "diagnostics/testing/log_capture.hpp"
#include "tessnet_monitor/runtime/media/rtsp/h264_sps.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "tessnet_monitor/runtime/media/testing/manual_relay_clock.hpp"

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using rtsp::testing::ServerProcess;
using testing::ManualRelayClock;

const std::string kToken(48, 'a');

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

// The records a consumer received, the magic first.
struct Received {
    std::mutex mutex;
    std::vector<StreamRecord> chunks;
    bool ended = false;

    std::size_t size() {
        std::lock_guard lock(mutex);
        return chunks.size();
    }
    std::vector<StreamRecord> copy() {
        std::lock_guard lock(mutex);
        return chunks;
    }
};

asio::awaitable<void> consume(ConsumerStream stream, std::shared_ptr<Received> into) {
    for (;;) {
        auto next = stream.next();
        auto chunk = co_await std::move(next);
        std::lock_guard lock(into->mutex);
        if (!chunk) {
            into->ended = true;
            co_return;
        }
        into->chunks.push_back(std::move(*chunk));
    }
}

std::uint8_t flags_of(const StreamRecord& record) { return (*record)[12]; }
// The scripted server fills each slice with its unit's index + 1.
int unit_of(const StreamRecord& record) { return static_cast<int>(record->back()) - 1; }

// The first SPS of a record's Annex B payload.
std::vector<std::uint8_t> first_sps(const StreamRecord& record) {
    const std::vector<std::uint8_t>& r = *record;
    for (std::size_t at = record_header_bytes; at + 4 < r.size(); ++at) {
        if (r[at] == 0 && r[at + 1] == 0 && r[at + 2] == 0 && r[at + 3] == 1 && (r[at + 4] & 0x1F) == 7) {
            std::size_t end = at + 4;
            while (end + 3 < r.size() && !(r[end] == 0 && r[end + 1] == 0 && r[end + 2] == 0 && r[end + 3] == 1)) ++end;
            return {r.begin() + static_cast<std::ptrdiff_t>(at + 4), r.begin() + static_cast<std::ptrdiff_t>(end)};
        }
    }
    return {};
}

struct RelaySession : ::testing::Test {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread runner{[this] { io.run(); }};
    std::shared_ptr<ManualRelayClock> clock = std::make_shared<ManualRelayClock>();
    std::shared_ptr<H264LiveRelay> relay = H264LiveRelay::create(io.get_executor(), clock);

    ~RelaySession() override {
        asio::co_spawn(io, relay->shutdown(), asio::use_future).get();
        work.reset();
        io.stop();
        runner.join();
        clock->abandon_sleepers();
    }

    // A source whose consumer is there before its task starts, so every record reaches it.
    struct Watched {
        std::shared_ptr<RelaySource> source;
        std::shared_ptr<Received> received = std::make_shared<Received>();
        vantor::async::OneshotReceiver<ReadyReport> ready;
    };
    Watched watch(const std::string& url, const std::string& user = "", const std::string& password = "") {
        auto registered = relay->register_source("live-1", kToken, {});
        auto source = std::get<std::shared_ptr<RelaySource>>(registered);
        auto subscribed = relay->subscribe(kToken);
        auto [sender, receiver] = vantor::async::oneshot<ReadyReport>();
        Watched watched{source, std::make_shared<Received>(), std::move(receiver)};
        asio::co_spawn(io, consume(std::move(std::get<ConsumerStream>(subscribed)), watched.received), asio::detached);
        relay->start_task(source, run_source(source, url, user, password, std::move(sender)));
        return watched;
    }

    ReadyReport ready_of(Watched& watched) {
        auto r = watched.ready.recv_for(20s);
        EXPECT_TRUE(r.has_value());
        return r.value ? *r.value : ReadyReport{RelayError{"no report"}};
    }

    void close(const std::string& key) { asio::co_spawn(io, relay->close_source(key), asio::use_future).get(); }

    // Moves the clock over each back-off as the task starts it: 1, 2 and 4 s.
    void expect_backoffs() {
        for (auto expected : {1s, 2s, 4s}) {
            ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; })) << "back-off " << expected.count();
            EXPECT_EQ(*clock->next_deadline() - clock->now(), expected);
            clock->advance(expected);
        }
    }
};

TEST_F(RelaySession, ACameraLoginPlaysTheEncodersVideoFromAKeyFrameAndClosingTearsTheSessionDown) {
    ServerProcess server(RTSP_GST_SERVER, {"--auth", "digest", "--user", "op", "--password", "p@ss"});
    Watched watched = watch(server.url("/cam"), "op", "p@ss");
    const ReadyReport ready = ready_of(watched);
    ASSERT_TRUE(std::holds_alternative<ReadyVideo>(ready)) << std::get<RelayError>(ready).text;
    ASSERT_TRUE(eventually([&] { return watched.received->size() >= 4; }));
    const auto chunks = watched.received->copy();
    EXPECT_EQ(*chunks[0], std::vector<std::uint8_t>(std::begin(stream_magic), std::end(stream_magic)));
    EXPECT_EQ(flags_of(chunks[1]), flag_key_frame | flag_discontinuity | flag_parameter_sets);
    for (std::size_t i = 2; i < chunks.size(); ++i) EXPECT_EQ(flags_of(chunks[i]) & flag_discontinuity, 0) << i;

    // The codec string is the one of the SPS the encoder sent.
    const auto sps = rtsp::parse_sps(first_sps(chunks[1]));
    ASSERT_TRUE(std::holds_alternative<rtsp::SpsInfo>(sps));
    const auto& video = std::get<ReadyVideo>(ready);
    EXPECT_EQ(video.codec, rtsp::codec_string(std::get<rtsp::SpsInfo>(sps)));
    EXPECT_EQ(video.codec.rfind("avc1.42", 0), 0u) << video.codec;
    EXPECT_EQ(video.width, 320u);
    EXPECT_EQ(video.height, 240u);
    const auto status = relay->session_status("live-1");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->metrics.state, "playing");
    EXPECT_EQ(status->metrics.codec, video.codec);

    close("live-1");
    const auto line = server.read_line_within(10s);
    ASSERT_TRUE(line) << "no TEARDOWN reached the server";
    EXPECT_EQ(*line, "teardown /cam");
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(watched.received->mutex);
        return watched.received->ended;
    }));
    EXPECT_TRUE(watched.source->is_finished());
    EXPECT_EQ(std::get<RelayError>(relay->subscribe(kToken)).text, "unknown or expired live stream token");
}

// Four sessions in all, 1, 2 and 4 s apart, whether the camera refuses the login or goes
// away after it played; then the source fails with the last session's text.
TEST_F(RelaySession, FailedSessionsAreRetriedAfterOneTwoAndFourSecondsThenTheSourceFails) {
    struct Case {
        const char* name;
        const char* password;
        bool stop_server_after_play;
    };
    for (const Case c : {Case{"login refused", "wrong", false}, Case{"camera gone", "p@ss", true}}) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<ServerProcess>(
            RTSP_GST_SERVER, std::vector<std::string>{"--auth", "digest", "--user", "op", "--password", "p@ss"});
        Watched watched = watch(server->url("/cam"), "op", c.password);
        std::optional<ReadyReport> ready;
        if (c.stop_server_after_play) {
            ready = ready_of(watched);
            ASSERT_TRUE(std::holds_alternative<ReadyVideo>(*ready));
            server.reset();
        }
        expect_backoffs();
        ASSERT_TRUE(eventually([&] { return watched.source->is_finished(); }));
        const auto status = watched.source->status();
        EXPECT_EQ(status.metrics.state, "failed");
        EXPECT_EQ(status.metrics.reconnect_count, 3u);
        ASSERT_TRUE(status.metrics.last_error);
        EXPECT_EQ(status.metrics.last_error->rfind("RTSP DESCRIBE failed: ", 0), 0u) << *status.metrics.last_error;
        EXPECT_EQ(status.metrics.last_error->find("rtsp://"), std::string::npos);
        if (!c.stop_server_after_play) {
            const ReadyReport failed = ready_of(watched);
            ASSERT_TRUE(std::holds_alternative<RelayError>(failed));
            EXPECT_EQ(std::get<RelayError>(failed).text, *status.metrics.last_error)
                << "the waiting opener gets the last error";
            EXPECT_EQ(*status.metrics.last_error, "RTSP DESCRIBE failed: server answered 401 Unauthorized");
        }
        close("live-1");
        // The ended consumer's grace time runs out before the next case counts sleepers.
        clock->advance(consumer_grace);
        ASSERT_TRUE(eventually([&] { return clock->sleepers() == 0 && relay->grace_task_count() == 0; }));
    }
}

TEST_F(RelaySession, AfterASkippedSequenceNumberNothingIsPublishedUntilTheNextKeyFrame) {
    // Packet 6 is unit 3's only packet; units 4 to 9 follow without a key frame.
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--frames", "30", "--skip-packet", "6"});
    Watched watched = watch(server.url("/cam"));
    ASSERT_TRUE(std::holds_alternative<ReadyVideo>(ready_of(watched)));
    // The server closes after its last unit; the task then waits out its first back-off.
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
    ASSERT_TRUE(eventually([&] { return watched.received->size() == 1 + 23; }));
    const auto chunks = watched.received->copy();
    std::vector<int> units;
    for (std::size_t i = 1; i < chunks.size(); ++i) units.push_back(unit_of(chunks[i]));
    std::vector<int> expected{0, 1, 2};
    for (int unit = 10; unit < 30; ++unit) expected.push_back(unit);
    EXPECT_EQ(units, expected);
    const std::uint8_t resumed = flag_key_frame | flag_discontinuity | flag_parameter_sets;
    EXPECT_EQ(flags_of(chunks[1]), resumed);
    EXPECT_EQ(flags_of(chunks[2]), 0);
    EXPECT_EQ(flags_of(chunks[4]), resumed) << "unit 10 resumes the stream";
    EXPECT_EQ(flags_of(chunks[5]), 0);
    const auto status = watched.source->status();
    EXPECT_EQ(status.metrics.rtp_lost_packets, 1u);
    EXPECT_EQ(status.metrics.frame_count, 23u);
    EXPECT_EQ(status.metrics.last_error, "RTSP stream ended unexpectedly");
}

TEST_F(RelaySession, OpeningWaitsEightSecondsForTheFirstKeyFrameAndClosesWhatIsLate) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--mute"});
    auto opened = asio::co_spawn(io, relay->open_source("live-1", server.url("/cam"), "", "", {}), asio::use_future);
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
    EXPECT_EQ(*clock->next_deadline() - clock->now(), 8s);
    clock->advance(7999ms);
    EXPECT_EQ(opened.wait_for(20ms), std::future_status::timeout);
    clock->advance(1ms);
    auto result = opened.get();
    ASSERT_TRUE(std::holds_alternative<RelayError>(result));
    EXPECT_EQ(std::get<RelayError>(result).text, "RTSP/H.264 startup timed out after 8 seconds");
    EXPECT_EQ(relay->source_count(), 0u);
}

TEST_F(RelaySession, ASourceClosedWhileStartingEndsTheOpenWithoutAKeyFrame) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--mute"});
    auto opened = asio::co_spawn(io, relay->open_source("live-1", server.url("/cam"), "", "", {}), asio::use_future);
    ASSERT_TRUE(eventually([&] { return relay->source_count() == 1 && clock->sleepers() == 1; }));
    auto second = asio::co_spawn(io, relay->open_source("live-1", server.url("/cam"), "", "", {}), asio::use_future);
    auto refused = second.get();
    ASSERT_TRUE(std::holds_alternative<RelayError>(refused));
    EXPECT_EQ(std::get<RelayError>(refused).text, "local media session already exists");
    close("live-1");
    auto result = opened.get();
    ASSERT_TRUE(std::holds_alternative<RelayError>(result));
    EXPECT_EQ(std::get<RelayError>(result).text, "RTSP relay stopped before the first H.264 IDR frame");
    EXPECT_EQ(relay->source_count(), 0u);
}

// A clock that fails once armed: the task's first back-off reads it outside any RTSP
// session.
class BrokenClock : public RelayClock {
  public:
    std::atomic<bool> armed{false};
    Instant now() const override {
        if (armed.load()) throw std::runtime_error("relay clock failed");
        return Instant{};
    }
    asio::awaitable<bool> sleep_until(Instant) override { co_return false; }
};

// An exception in a relay task is logged and ends the source as a failure the opener hears
// of, instead of vanishing and leaving it as it was.
TEST_F(RelaySession, AnExceptionInTheRelayTaskIsLoggedAndFailsTheSource) {
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    auto broken_clock = std::make_shared<BrokenClock>();
    auto broken = H264LiveRelay::create(io.get_executor(), broken_clock);
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--wrong-track"});
    auto source = std::get<std::shared_ptr<RelaySource>>(broken->register_source("live-9", kToken, {}));
    broken_clock->armed = true;
    auto [sender, receiver] = vantor::async::oneshot<ReadyReport>();
    broken->start_task(source, run_source(source, server.url("/cam"), "", "", std::move(sender)));
    auto report = receiver.recv_for(20s);
    ASSERT_TRUE(report.has_value() && report.value) << "the opener was not told";
    ASSERT_TRUE(std::holds_alternative<RelayError>(*report.value));
    EXPECT_EQ(std::get<RelayError>(*report.value).text, "H.264 relay failed: relay clock failed");
    ASSERT_TRUE(eventually([&] { return source->is_finished(); }));
    broken_clock->armed = false;  // a status read takes the time
    EXPECT_EQ(source->status().metrics.state, "failed");
    EXPECT_EQ(source->last_error(), "H.264 relay failed: relay clock failed");
    const auto line = logs.wait_tracing_event("media.live.relay.failed", {{"stage", "relay_task"}});
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["fields"]["error"], "relay clock failed");
    asio::co_spawn(io, broken->shutdown(), asio::use_future).get();
}


// A consumer that comes a while after the open of a camera with a key frame every 10 s gets
// that key frame and every record after it at once, then the live ones: no still picture
// after the first (before, it held the key frame's picture until the next one, up to 10 s).
TEST_F(RelaySession, ALateConsumerOfALongGroupOfPicturesPlaysOnFromTheKeyFrame) {
    ServerProcess server(RTSP_GST_SERVER, {});
    auto opened = asio::co_spawn(io, relay->open_source("live-1", server.url("/gop300"), "", "", {}), asio::use_future);
    ASSERT_EQ(opened.wait_for(20s), std::future_status::ready);
    auto open = opened.get();
    ASSERT_TRUE(std::holds_alternative<OpenedSource>(open)) << std::get<RelayError>(open).text;
    std::this_thread::sleep_for(600ms);  // records follow the key frame while nobody reads

    auto subscribed = relay->subscribe(std::get<OpenedSource>(open).token);
    ASSERT_TRUE(std::holds_alternative<ConsumerStream>(subscribed));
    auto received = std::make_shared<Received>();
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::mutex arrivals_mutex;
    asio::co_spawn(
        io,
        [](ConsumerStream stream, std::shared_ptr<Received> into, std::vector<std::chrono::steady_clock::time_point>& at,
           std::mutex& guard) -> asio::awaitable<void> {
            for (;;) {
                auto next = stream.next();
                auto chunk = co_await std::move(next);
                {
                    std::lock_guard lock(guard);
                    at.push_back(std::chrono::steady_clock::now());
                }
                std::lock_guard lock(into->mutex);
                if (!chunk) {
                    into->ended = true;
                    co_return;
                }
                into->chunks.push_back(std::move(*chunk));
            }
        }(std::move(std::get<ConsumerStream>(subscribed)), received, arrivals, arrivals_mutex),
        asio::detached);
    std::this_thread::sleep_for(1500ms);
    close("live-1");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(received->mutex);
        return received->ended;
    }));

    const auto chunks = received->copy();
    ASSERT_GE(chunks.size(), 1U + 30U);  // the magic, then 2 s of video at 30 frames a second
    EXPECT_NE(flags_of(chunks[1]) & flag_key_frame, 0);
    std::size_t kept_before_subscribe = 0;
    for (std::size_t i = 2; i < chunks.size(); ++i) {
        EXPECT_EQ(flags_of(chunks[i]) & (flag_key_frame | flag_discontinuity), 0) << i;
    }
    std::lock_guard lock(arrivals_mutex);
    // The longest wait between two records after the first, the close that ends the stream
    // included: about one frame interval (33 ms); the bound leaves room for a loaded machine
    // and still catches a view that holds its first picture (here 1.5 s, up to 10 s).
    std::chrono::steady_clock::duration longest{};
    for (std::size_t i = 2; i < arrivals.size(); ++i) longest = std::max(longest, arrivals[i] - arrivals[i - 1]);
    for (std::size_t i = 2; i < arrivals.size() && arrivals[i] - arrivals[1] < 20ms; ++i) ++kept_before_subscribe;
    EXPECT_LT(longest, 1s);
    EXPECT_GE(kept_before_subscribe, 10U) << "the records after the key frame come at once";
}

// A viewer whose stream starts without its key frame (lost, or a running stream joined) asks
// the camera for one: the open completes at once, not at the camera's next key frame 10 s
// on, past the opener's 8 s wait.
TEST_F(RelaySession, AStartWithoutTheKeyFrameAsksTheCameraForOne) {
    ServerProcess server(RTSP_GST_SERVER, {"--drop-first", "20"});
    const auto started = std::chrono::steady_clock::now();
    auto opened = asio::co_spawn(io, relay->open_source("live-1", server.url("/gop300"), "", "", {}), asio::use_future);
    const bool ready = opened.wait_for(5s) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - started;
    const auto status = relay->session_status("live-1");
    ASSERT_TRUE(ready) << "no key frame within 5 s";
    const auto open = opened.get();
    ASSERT_TRUE(std::holds_alternative<OpenedSource>(open)) << std::get<RelayError>(open).text;
    EXPECT_LT(took, 3s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->metrics.state, "playing");
}

// A key frame asked for is asked for once: the frames still coming before it must not leave
// a second request due a second later, which makes the camera encode a key frame nobody
// needs (every viewer of it stalls on that larger picture).
TEST_F(RelaySession, TheKeyFrameAskedForAtTheStartIsAskedForOnce) {
    ServerProcess server(RTSP_GST_SERVER, {"--drop-first", "20"});
    auto opened = asio::co_spawn(io, relay->open_source("live-1", server.url("/gop300"), "", "", {}), asio::use_future);
    ASSERT_EQ(opened.wait_for(5s), std::future_status::ready) << "no key frame within 5 s";
    const auto open = opened.get();
    ASSERT_TRUE(std::holds_alternative<OpenedSource>(open)) << std::get<RelayError>(open).text;
    auto subscribed = relay->subscribe(std::get<OpenedSource>(open).token);
    ASSERT_TRUE(std::holds_alternative<ConsumerStream>(subscribed));
    auto received = std::make_shared<Received>();
    asio::co_spawn(io, consume(std::move(std::get<ConsumerStream>(subscribed)), received), asio::detached);
    // Past the one-second spacing of requests; the camera's own next key frame is 10 s on.
    std::this_thread::sleep_for(2500ms);
    close("live-1");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(received->mutex);
        return received->ended;
    }));
    const auto chunks = received->copy();
    ASSERT_GE(chunks.size(), 1U + 45U);  // the magic, then 1.5 s of video and more
    EXPECT_NE(flags_of(chunks[1]) & flag_key_frame, 0);
    for (std::size_t i = 2; i < chunks.size(); ++i) EXPECT_EQ(flags_of(chunks[i]) & flag_key_frame, 0) << "record " << i;
}

}  // namespace
}  // namespace tessnet_monitor::runtime::media_supervisor
