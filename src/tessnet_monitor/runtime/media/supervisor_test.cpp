#include "tessnet_monitor/runtime/media/supervisor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessnet_monitor/runtime/media/testing/relay_test_support.hpp"

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

using namespace std::chrono_literals;
using testing::Pending;
using Bytes = std::vector<std::uint8_t>;

StreamRecord supervised_record(std::uint32_t duration_ms, bool key_frame, std::uint8_t tag) {
    return std::get<StreamRecord>(
        encode_record({tag}, duration_ms, 0, key_frame ? flag_key_frame | flag_parameter_sets : 0));
}

const Bytes magic(std::begin(stream_magic), std::end(stream_magic));

std::string error_of(const auto& outcome) {
    const auto* error = std::get_if<RelayError>(&outcome);
    return error ? error->text : std::string("<no error>");
}

class Relay : public ::testing::Test, public testing::SimulatedRelay {
  protected:
    std::vector<std::string> released;

    std::shared_ptr<RelaySource> add(const std::string& key, const std::string& token) {
        auto outcome = relay->register_source(key, token, [this, key](std::string reason) {
            released.push_back(key + ": " + reason);
        });
        return std::get<std::shared_ptr<RelaySource>>(outcome);
    }

    ConsumerStream subscribe(const std::string& token) {
        return std::move(std::get<ConsumerStream>(relay->subscribe(token)));
    }

    Pending<std::optional<StreamRecord>> next(ConsumerStream& stream) { return spawn(stream.next()); }

    // The chunks the stream hands out without waiting, and the wait that follows them.
    struct Drained {
        std::vector<StreamRecord> chunks;
        Pending<std::optional<StreamRecord>> waiting;
    };
    Drained drain(ConsumerStream& stream) {
        Drained out;
        for (;;) {
            out.waiting = next(stream);
            if (!out.waiting.ready() || !out.waiting.value()) return out;
            out.chunks.push_back(*out.waiting.value());
        }
    }
};

TEST_F(Relay, SubscribersAreRefusedForUnknownEndedOrTakenStreams) {
    const auto source = add("live-1", "token-1");
    EXPECT_EQ(error_of(relay->subscribe("token-x")), "unknown or expired live stream token");
    EXPECT_EQ(error_of(relay->register_source("live-1", "token-2", {})), "local media session already exists");
    EXPECT_EQ(error_of(relay->subscribe("token-2")), "unknown or expired live stream token");

    ConsumerStream first = subscribe("token-1");
    EXPECT_EQ(error_of(relay->subscribe("token-1")), "live stream already has an active consumer");
    EXPECT_TRUE(relay->session_status("live-1")->metrics.consumer_active);

    source->mark_finished();
    EXPECT_EQ(*next(first).value().value(), magic);  // chunks already due still go out
    EXPECT_FALSE(next(first).value());
}

TEST_F(Relay, AFinishedSourceRefusesNewConsumers) {
    add("live-1", "token-1")->mark_finished();
    EXPECT_EQ(error_of(relay->subscribe("token-1")), "live stream has ended");
}

TEST_F(Relay, ALateConsumerGetsTheMagicTheLatestKeyFrameAndThenLiveRecords) {
    const auto source = add("live-1", "token-1");
    {
        ConsumerStream early = subscribe("token-1");
        EXPECT_EQ(*next(early).value().value(), magic);  // no key frame yet: only the magic
        source->publish_record(supervised_record(33, false, 9));
        EXPECT_EQ(next(early).value().value()->back(), 9);  // then live records
    }
    // The latest key frame is the latest record: what is published next follows it.
    const StreamRecord key = supervised_record(33, true, 1);
    source->set_bootstrap(key);
    source->publish_record(key);  // nobody subscribed: gone
    {
        ConsumerStream stream = subscribe("token-1");
        const Drained start = drain(stream);
        ASSERT_EQ(start.chunks.size(), 2U);
        EXPECT_EQ(*start.chunks[0], magic);
        EXPECT_EQ(start.chunks[1], key);  // the very same bytes

        const auto& waiting = start.waiting;
        EXPECT_FALSE(waiting.ready());
        const StreamRecord live = supervised_record(33, false, 3);
        source->publish_record(live);
        run();
        ASSERT_TRUE(waiting.ready());
        EXPECT_EQ(*waiting.value(), live);
    }
}

// A late consumer gets the latest key frame and every record published after it while
// nobody read, then the live ones: its decoder has every picture they refer to, so it plays
// on at once instead of holding the key frame's picture until the next one. Nothing of this
// counts as a drop.
TEST_F(Relay, ALateConsumerGetsTheKeyFrameAndEveryRecordAfterIt) {
    const auto source = add("live-1", "token-1");
    const StreamRecord key = supervised_record(33, true, 1);
    source->set_bootstrap(key);
    source->publish_record(key);
    for (std::uint8_t i = 2; i <= 40; ++i) source->publish_record(supervised_record(33, false, i));  // nobody reads

    ConsumerStream stream = subscribe("token-1");
    const Drained start = drain(stream);
    ASSERT_EQ(start.chunks.size(), 1U + 40U);
    EXPECT_EQ(start.chunks[1], key);
    for (std::uint8_t i = 2; i <= 40; ++i) EXPECT_EQ(start.chunks[i]->back(), i);
    source->publish_record(supervised_record(33, false, 41));
    run();
    ASSERT_TRUE(start.waiting.ready());
    EXPECT_EQ(start.waiting.value().value()->back(), 41);
    EXPECT_EQ(relay->session_status("live-1")->metrics.queue_drops, 0U);

    // The next key frame starts the kept records afresh.
    const StreamRecord next_key = supervised_record(33, true, 50);
    source->set_bootstrap(next_key);
    source->publish_record(next_key);
    source->publish_record(supervised_record(33, false, 51));
    {
        std::optional<ConsumerStream> gone(std::move(stream));
    }
    ConsumerStream again = subscribe("token-1");
    const Drained restart = drain(again);
    ASSERT_EQ(restart.chunks.size(), 3U);
    EXPECT_EQ(restart.chunks[1], next_key);
    EXPECT_EQ(restart.chunks[2]->back(), 51);
}

// Past what a source keeps after its key frame, a late consumer gets the key frame alone and
// then goes straight to the next key frame: the records in between refer to pictures its
// decoder never had.
TEST_F(Relay, PastItsBoundALateConsumerSkipsFromTheKeyFrameToTheNextOne) {
    const auto source = add("live-1", "token-1");
    const StreamRecord key = supervised_record(33, true, 1);
    source->set_bootstrap(key);
    source->publish_record(key);
    for (std::size_t i = 0; i <= kBootstrapFollowersLimit; ++i) source->publish_record(supervised_record(33, false, 2));

    ConsumerStream stream = subscribe("token-1");
    const Drained start = drain(stream);
    ASSERT_EQ(start.chunks.size(), 2U);
    EXPECT_EQ(start.chunks[1], key);
    source->publish_record(supervised_record(33, false, 3));
    run();
    EXPECT_FALSE(start.waiting.ready());
    const StreamRecord next_key = supervised_record(33, true, 5);
    source->set_bootstrap(next_key);
    source->publish_record(next_key);
    run();
    ASSERT_TRUE(start.waiting.ready());
    EXPECT_EQ(*start.waiting.value(), next_key);  // as published: no discontinuity
    EXPECT_EQ(relay->session_status("live-1")->metrics.queue_drops, 0U);
}

// A consumer that comes between a key frame's storing as bootstrap and its publication gets
// it once.
TEST_F(Relay, TheBootstrapIsHandedOutOnceWhenItsPublicationFollowsTheSubscription) {
    const auto source = add("live-1", "token-1");
    source->publish_record(supervised_record(33, false, 1));
    const StreamRecord key = supervised_record(33, true, 2);
    source->set_bootstrap(key);
    ConsumerStream stream = subscribe("token-1");
    source->publish_record(key);
    source->publish_record(supervised_record(33, false, 3));
    const Drained start = drain(stream);
    ASSERT_EQ(start.chunks.size(), 3U);
    EXPECT_EQ(start.chunks[1], key);
    EXPECT_EQ(start.chunks[2]->back(), 3);
}

TEST_F(Relay, AnAbandonedConsumerReleasesTheSourceAfterFiveSecondsUnlessAnotherComes) {
    add("live-1", "token-1");
    std::optional<ConsumerStream> first(subscribe("token-1"));
    first.reset();
    EXPECT_FALSE(relay->session_status("live-1")->metrics.consumer_active);

    // Back within the grace time: accepted at once, and the old grace task does nothing.
    advance(4s);
    std::optional<ConsumerStream> second(subscribe("token-1"));
    advance(2s);
    EXPECT_TRUE(released.empty());
    second.reset();
    advance(4999ms);
    EXPECT_TRUE(released.empty());
    advance(1ms);
    EXPECT_EQ(released, (std::vector<std::string>{"live-1: HTTP consumer grace expired"}));
    advance(1h);
    EXPECT_EQ(released.size(), 1U);
    EXPECT_EQ(relay->grace_task_count(), 0U);
}

TEST_F(Relay, ASlowConsumerLosesTheQueueAndResumesAtAKeyFrame) {
    const auto source = add("live-1", "token-1");
    ConsumerStream stream = subscribe("token-1");
    auto reading = drain(stream).waiting;
    // The reader is woken by the first record but gets no turn before the queue overflows:
    // the 30 queued records, the one that overflowed and the next non-key record are lost.
    for (std::uint8_t i = 0; i < 31; ++i) source->publish_record(supervised_record(33, i == 0, i));
    source->publish_record(supervised_record(33, false, 40));
    source->publish_record(supervised_record(33, true, 41));
    EXPECT_EQ(relay->session_status("live-1")->metrics.queue_drops, 32U);

    run();
    ASSERT_TRUE(reading.ready());
    const StreamRecord resumed = *reading.value();
    EXPECT_EQ(resumed->back(), 41);
    EXPECT_EQ((*resumed)[12], flag_key_frame | flag_parameter_sets | flag_discontinuity);
    EXPECT_TRUE(drain(stream).chunks.empty());
}

TEST_F(Relay, ClosingEndsTheStreamForgetsTheTokenAndLetsACooperativeTaskEnd) {
    const auto source = add("live-1", "token-1");
    bool task_saw_stop = false;
    relay->start_task(source, [](std::shared_ptr<RelaySource> s, bool* saw) -> boost::asio::awaitable<void> {
        co_await s->cancelled();
        *saw = s->is_cancelled();
        s->mark_finished();
    }(source, &task_saw_stop));
    run();
    ConsumerStream stream = subscribe("token-1");
    const auto waiting = drain(stream).waiting;

    const auto closed = spawn(relay->close_source("live-1"));
    EXPECT_TRUE(closed.ready());  // no simulated time needed
    EXPECT_TRUE(task_saw_stop);
    ASSERT_TRUE(waiting.ready());
    EXPECT_FALSE(waiting.value());
    EXPECT_TRUE(source->is_finished());
    EXPECT_EQ(error_of(relay->subscribe("token-1")), "unknown or expired live stream token");
    EXPECT_FALSE(relay->session_status("live-1"));
    EXPECT_EQ(relay->source_count(), 0U);

    EXPECT_TRUE(spawn(relay->close_source("live-1")).ready());   // twice: harmless
    EXPECT_TRUE(spawn(relay->close_source("unknown")).ready());  // unknown: at once
}

TEST_F(Relay, ATaskThatIgnoresTheStopIsAbortedAfter750Ms) {
    const auto source = add("live-1", "token-1");
    bool task_ended = false;
    relay->start_task(source, [](std::shared_ptr<RelayClock> clock, bool* ended) -> boost::asio::awaitable<void> {
        struct Mark {
            bool* ended;
            ~Mark() { *ended = true; }
        } mark{ended};
        for (;;) co_await clock->sleep_for(1h);
    }(clock, &task_ended));
    run();

    const auto closed = spawn(relay->close_source("live-1"));
    advance(749ms);
    EXPECT_FALSE(closed.ready());
    EXPECT_FALSE(source->is_finished());
    advance(1ms);
    EXPECT_TRUE(closed.ready());
    EXPECT_TRUE(task_ended);
    EXPECT_TRUE(source->is_finished());
}

TEST_F(Relay, StatusCarriesTheMetricsTheRedactedErrorAndTheFrameRate) {
    EXPECT_FALSE(relay->session_status("nobody"));
    const auto source = add("live-1", "token-1");
    const auto opened = clock->now();
    auto status = *relay->session_status("live-1");
    EXPECT_EQ(status.metrics.state, "connecting");
    EXPECT_FALSE(status.metrics.first_frame_at);

    advance(250ms);
    source->mark_frame(ReadyVideo{"avc1.64001f", 1280, 720});
    for (int i = 1; i <= 90; ++i) {
        clock->advance(std::chrono::microseconds(33367));
        source->mark_frame(std::nullopt);
    }
    source->mark_loss(7);
    source->mark_loss(65535);
    source->set_error("RTSP DESCRIBE failed: 401 for rtsp://admin:secret@10.0.0.5/stream1");

    const auto at_play = diagnostics_of(*relay->session_status("live-1"), "live-1", "cam-1");
    EXPECT_EQ(at_play.codec, "avc1.64001f");
    EXPECT_EQ(at_play.width, 1280U);
    EXPECT_EQ(at_play.first_frame_ms, 250U);
    EXPECT_EQ(at_play.frame_count, 91U);
    EXPECT_NEAR(at_play.fps, 29.97, 0.01);
    EXPECT_EQ(at_play.rtp_lost_packets, 65542U);
    EXPECT_EQ(at_play.last_frame_age_ms, 0U);
    EXPECT_EQ(at_play.state, "playing");
    EXPECT_EQ(at_play.error, "RTSP DESCRIBE failed: 401 for RTSP endpoint error");

    // The video stops: the age grows, the last rate stays.
    advance(3s);
    const auto stopped = diagnostics_of(*relay->session_status("live-1"), "live-1", "cam-1");
    EXPECT_EQ(stopped.last_frame_age_ms, 3000U);
    EXPECT_EQ(stopped.fps, at_play.fps);

    source->mark_reconnect();
    EXPECT_EQ(relay->session_status("live-1")->metrics.state, "reconnecting");
    EXPECT_EQ(relay->session_status("live-1")->metrics.reconnect_count, 1U);
    source->mark_failed();
    EXPECT_EQ(relay->session_status("live-1")->metrics.state, "failed");
    EXPECT_EQ(relay->session_status("live-1")->metrics.started_at, opened);
}

TEST_F(Relay, ShutdownClosesEverySourceAndCancelsGraceTimes) {
    add("live-2", "token-2");
    const auto first = add("live-1", "token-1");
    std::optional<ConsumerStream> stream(subscribe("token-1"));
    stream.reset();
    EXPECT_EQ(relay->grace_task_count(), 1U);

    const auto done = spawn(relay->shutdown());
    EXPECT_TRUE(done.ready());
    EXPECT_EQ(relay->source_count(), 0U);
    EXPECT_EQ(relay->grace_task_count(), 0U);
    EXPECT_TRUE(first->is_finished());
    EXPECT_EQ(clock->sleepers(), 0U);
    advance(10s);
    EXPECT_TRUE(released.empty());
    EXPECT_TRUE(io.stopped());  // nothing left waiting on the executor
}

// A camera far faster than any real one: the frame-rate window stays bounded (so each frame
// costs constant work and a status read copies a bounded list), and the rate it gives is
// still the camera's.
TEST(RelayMetricsWindow, StaysBoundedAtAnyFrameRateAndMeasuresIt) {
    const Instant t0{};
    RelayMetrics metrics = new_relay_metrics(t0);
    for (int i = 0; i < 100'000; ++i) record_frame(metrics, std::nullopt, t0 + std::chrono::microseconds(10 * i));
    EXPECT_LE(metrics.recent_frame_times.size(), RelayMetrics::max_recent_frame_times);
    const auto diagnostics = model::types::media::live_session_diagnostics("l", "c", metrics, t0 + 1s);
    EXPECT_NEAR(diagnostics.fps, 100'000.0F, 1.0F);
    EXPECT_EQ(metrics.frame_count, 100'000U);

    // At 30 frames a second the window is the last 2 s.
    RelayMetrics slow = new_relay_metrics(t0);
    for (int i = 0; i < 300; ++i) record_frame(slow, std::nullopt, t0 + std::chrono::microseconds(33'333 * i));
    EXPECT_EQ(slow.recent_frame_times.size(), 61U);
    EXPECT_NEAR(model::types::media::live_session_diagnostics("l", "c", slow, t0 + 10s).fps, 30.0F, 0.01F);
}

// Every monitor start and stop closes all sources; the relay must go on serving the views
// opened afterwards, their grace times and releases included. Only the end of the program
// ends it for good.
TEST_F(Relay, ClosingAllKeepsTheRelayServingAndOnlyShutdownEndsIt) {
    add("live-1", "token-1");
    std::optional<ConsumerStream> before(subscribe("token-1"));
    before.reset();
    ASSERT_TRUE(spawn(relay->close_all()).ready());
    EXPECT_EQ(relay->source_count(), 0U);
    EXPECT_EQ(relay->grace_task_count(), 0U);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string key = "live-" + std::to_string(round + 2);
        const std::string token = "token-" + std::to_string(round + 2);
        add(key, token);
        std::optional<ConsumerStream> stream(subscribe(token));
        stream.reset();
        EXPECT_EQ(relay->grace_task_count(), 1U);
        advance(5s);
        ASSERT_EQ(released.size(), static_cast<std::size_t>(round + 1));
        EXPECT_EQ(released.back(), key + ": HTTP consumer grace expired");
        ASSERT_TRUE(spawn(relay->close_all()).ready());
    }

    ASSERT_TRUE(spawn(relay->shutdown()).ready());
    EXPECT_EQ(error_of(relay->register_source("live-9", "token-9", {})), "live video relay has shut down");
    EXPECT_EQ(relay->source_count(), 0U);
    EXPECT_TRUE(io.stopped());
}

}  // namespace
}  // namespace tessnet_monitor::runtime::media_supervisor
