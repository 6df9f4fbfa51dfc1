// A simulated camera feeding the relay: RTP times through the timeline, Annex B and the
// record encoder into a relay source, read back by its consumer.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "tessnet_monitor/runtime/media/supervisor.hpp"
#include "tessnet_monitor/runtime/media/testing/relay_test_support.hpp"
#include "tessnet_monitor/runtime/media/timeline.hpp"

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes kSoakAvcConfig{0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x02, 0x67, 0xAA, 0x01, 0x00, 0x02, 0x68, 0xBB};

// Big-endian read without a bounds check: the caller makes sure that four bytes exist from `at`
// on. Each shifted byte is widened to 32 bits first, so a shift by 24 cannot reach an int's sign
// bit.
std::uint32_t be32(const Bytes& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// What the consumer saw, read the way the console reads the stream.
struct Reader {
    std::uint64_t records = 0;
    bool magic_first = false;
    // The sum of the durations read so far, which makes it the decode time of the next record.
    std::int64_t decode_ms = 0;
    std::vector<std::int64_t> presentation_ms;  // decode order
    std::uint64_t malformed = 0;
};

// The coroutine owns the stream, but `reader` is borrowed and must outlive it. The magic carries
// no record header, so it is taken before the loop, which runs until the stream yields nothing.
boost::asio::awaitable<void> read_all(ConsumerStream stream, Reader* reader) {
    auto magic = co_await stream.next();
    reader->magic_first = magic && (*magic)->size() == 4 && (**magic)[0] == 'V';
    while (auto chunk = co_await stream.next()) {
        const Bytes& record = **chunk;
        // The size test comes first so that the length field is not read from a record too short
        // to hold it. That length counts the payload without the header.
        if (record.size() < record_header_bytes || be32(record, 0) != record.size() - record_header_bytes) {
            ++reader->malformed;
            continue;
        }
        // The cast keeps the sign of an offset that places a picture before its decode time.
        const auto offset = static_cast<std::int32_t>(be32(record, 8));
        reader->presentation_ms.push_back(reader->decode_ms + offset);
        reader->decode_ms += be32(record, 4);
        ++reader->records;
    }
}

TEST(H264RelaySoak, SixtyMinutesAt2997FpsWithBFramesReachTheConsumerWithExactPresentationTimes) {
    testing::SimulatedRelay sim;
    const auto source =
        std::get<std::shared_ptr<RelaySource>>(sim.relay->register_source("live-1", "token-1", {}));
    Reader reader;
    const auto reading = sim.spawn(read_all(std::move(std::get<ConsumerStream>(sim.relay->subscribe("token-1"))),
                                            &reader));

    // I0 P3 B1 B2 P6 B4 B5 ... at 30000/1001 fps; every 30th picture is an IDR.
    constexpr std::int64_t pictures = 60 * 60 * 30000 / 1001;
    // Filled in decode order, like `presentation_ms`, so the two can be compared element by
    // element.
    std::vector<std::int64_t> expected_ms;
    H264Timeline timeline;
    const auto started = sim.clock->now();
    std::int64_t anchor = 0;
    for (std::int64_t unit = 0; unit < pictures; ++unit) {
        const std::int64_t slot = unit == 0 ? 0 : (unit - 1) % 3;
        if (unit > 0 && slot == 0) anchor += 3;
        // A B picture lies between the previous anchor and the one just sent: unit 1 raises the
        // anchor to 3 and is picture 3, then units 2 and 3 give 3 - 3 + 1 = 1 and 3 - 3 + 2 = 2.
        const std::int64_t picture = unit == 0 || slot == 0 ? anchor : anchor - 3 + slot;
        const bool key = slot == 0 && picture % 30 == 0;
        const std::int64_t ticks = picture * 3003;
        // Each time is truncated from its own tick count, so rounding does not add up: pictures 1,
        // 2 and 3 are due at 33, 66 and 100 ms.
        expected_ms.push_back(ticks / 90);

        const auto step = std::get<TimelineStep>(timeline.next(ticks, 90000, 33U));
        const Bytes access_unit{0, 0, 0, 2, static_cast<std::uint8_t>(key ? 0x65 : 0x41),
                                static_cast<std::uint8_t>(unit)};
        auto payload = std::get<Bytes>(annex_b_payload(kSoakAvcConfig, access_unit, key));
        // Unit 0 is a key picture, so the discontinuity flag is set on the first record and on no
        // later one.
        const std::uint8_t flags = key ? flag_key_frame | flag_parameter_sets | (unit == 0 ? flag_discontinuity : 0) : 0;
        const StreamRecord record = std::get<StreamRecord>(
            encode_record(std::move(payload), step.duration_ms, step.composition_offset_ms, flags));
        // Set before the same record is published: `publish_record` recognises the shared pointer
        // and does not keep the key frame as its own follower.
        if (key) source->set_bootstrap(record);
        // `mark_frame` reads the clock itself, so it has to run before the clock is advanced for
        // the next picture.
        source->mark_frame(unit == 0 ? std::optional<ReadyVideo>(ReadyVideo{"avc1.64001f", 1920, 1080})
                                     : std::nullopt);
        source->publish_record(record);
        // The reader gets its turn after each record, so no backlog builds up that could cause
        // drops.
        sim.run();
        // Camera time: the next picture 1001/30 ms later, in nanoseconds.
        const auto due = started + std::chrono::nanoseconds((unit + 1) * 1001 * 1000000 / 30);
        // The step is measured from `started`, so the nanoseconds cut off by the division do not
        // accumulate.
        sim.clock->advance(due - sim.clock->now());
    }

    const auto status = diagnostics_of(*sim.relay->session_status("live-1"), "live-1", "cam-1");
    EXPECT_EQ(status.frame_count, static_cast<std::uint64_t>(pictures));
    EXPECT_EQ(status.queue_drops, 0U);
    EXPECT_NEAR(status.fps, 29.97, 0.01);
    EXPECT_EQ(status.state, "playing");

    sim.spawn(sim.relay->close_source("live-1"));
    // The close ends the stream and lets `read_all` return; the reader's totals are complete only
    // after that.
    ASSERT_TRUE(reading.ready());
    EXPECT_TRUE(reader.magic_first);
    EXPECT_EQ(reader.malformed, 0U);
    EXPECT_EQ(reader.records, static_cast<std::uint64_t>(pictures));
    EXPECT_EQ(reader.presentation_ms, expected_ms);  // every picture shown at its RTP time
    // 107892 pictures of 1001/30 ms last about 3599996 ms. A constant 33 ms each would end more
    // than 39 seconds short.
    EXPECT_NEAR(static_cast<double>(reader.decode_ms), 60.0 * 60.0 * 1000.0, 100.0);
}

TEST(H264RelayThreads, RecordsFromAnotherThreadAreDeliveredInOrderOrCountedAsDrops) {
    testing::SimulatedRelay sim;
    const auto source =
        std::get<std::shared_ptr<RelaySource>>(sim.relay->register_source("live-1", "token-1", {}));
    std::vector<std::uint16_t> tags;
    std::atomic<std::size_t> delivered{0};
    // State comes in as parameters, which are kept in the coroutine frame; captures would stay in
    // the lambda object.
    auto consume = [](ConsumerStream stream, std::vector<std::uint16_t>* seen,
                      std::atomic<std::size_t>* count) -> boost::asio::awaitable<void> {
        co_await stream.next();  // the magic
        while (auto chunk = co_await stream.next()) {
            const Bytes& record = **chunk;
            // The payload starts at byte 13 with the high byte of the tag: 300 is sent as 1 and 44
            // and read back as 1 * 256 + 44.
            seen->push_back(static_cast<std::uint16_t>((record[13] << 8) | record[14]));
            count->fetch_add(1);
        }
    };
    // Keeps `run()` from returning until the shutdown that follows the consumer's end has
    // completed.
    auto work = boost::asio::make_work_guard(sim.io);
    boost::asio::co_spawn(sim.io, consume(std::move(std::get<ConsumerStream>(sim.relay->subscribe("token-1"))), &tags,
                                  &delivered),
                          [&](std::exception_ptr) {
                              // The ended consumer's grace time would keep the executor busy.
                              boost::asio::co_spawn(sim.io, sim.relay->shutdown(),
                                                    [&work](std::exception_ptr) { work.reset(); });
                          });

    // Fits in 16 bits, so the tags do not wrap and their order can be checked by value.
    constexpr std::uint16_t published = 3000;
    std::thread camera([&] {
        for (std::uint16_t i = 0; i < published; ++i) {
            const auto record = std::get<StreamRecord>(encode_record(
                {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}, 33, 0, i % 30 == 0 ? flag_key_frame : 0));
            source->mark_frame(std::nullopt);
            source->publish_record(record);
            if (i % 64 == 0) std::this_thread::yield();
        }
        // Records still queued at the finish are not sent: let the consumer catch up first.
        while (delivered.load() + source->status().metrics.queue_drops < published) std::this_thread::yield();
        // Ends the consumer's loop, whose completion starts the shutdown that releases `work`.
        source->mark_finished();
    });
    // This thread does the delivering, so it must run before the join: the camera waits for
    // deliveries that are made only here.
    sim.io.run();
    camera.join();

    const auto status = source->status();
    EXPECT_EQ(tags.size() + status.metrics.queue_drops, published);
    // Sorted order alone would accept a repeated tag; the sum above also has to match.
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    EXPECT_EQ(status.metrics.frame_count, published);
}

}  // namespace
}  // namespace tessnet_monitor::runtime::media_supervisor
