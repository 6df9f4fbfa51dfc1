// The live view against ffmpeg reading the same GStreamer camera (320x240, 30 frames a
// second, a key frame every 10 s): the time from the open to the first picture, and the
// longest still picture after it (the longest wait between two pictures). The relay's
// consumer comes at once, and 500 ms after the open (records followed the key frame while
// nobody read; its first picture counts from its subscription). ffmpeg decodes to raw
// pictures on its output; each full picture read is one frame. Each viewer has the camera to
// itself, as a live view has.
//
// Goal: no still picture longer than one frame interval (33 ms) beyond what ffmpeg sees,
// whatever the group of pictures. A loaded machine stalls the camera's encoder and every
// reader for tens of milliseconds now and then, so a round's two relay views are set against
// two ffmpeg views around them (before and after: as many samples, from the same minutes),
// and the goal holds on the median of three rounds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "tessnet_monitor/runtime/media/relay_clock.hpp"
#include "tessnet_monitor/runtime/media/relay_session.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace media = tessnet_monitor::runtime::media_supervisor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWindow = 3000ms;
constexpr int kRounds = 3;
constexpr std::size_t kPictureBytes = 320 * 240;  // one gray picture

struct Watch {
    double first_frame_ms = -1;
    double longest_still_ms = 0;
    std::size_t frames = 0;
};

// The picture after the last one stays up to the end of the window (`until`): a view that
// froze shows as one long still picture.
Watch from_arrivals(Clock::time_point opened_at, const std::vector<Clock::time_point>& arrivals, Clock::time_point until) {
    Watch w;
    w.frames = arrivals.size();
    if (arrivals.empty()) return w;
    w.first_frame_ms = std::chrono::duration<double, std::milli>(arrivals.front() - opened_at).count();
    const auto gap_ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (std::size_t i = 1; i < arrivals.size(); ++i) w.longest_still_ms = std::max(w.longest_still_ms, gap_ms(arrivals[i - 1], arrivals[i]));
    w.longest_still_ms = std::max(w.longest_still_ms, gap_ms(arrivals.back(), until));
    return w;
}

// ffmpeg from its start to the end of the window; the pictures it writes, as they come.
Watch ffmpeg_watch(const std::string& url) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-loglevel", "quiet", "-rtsp_transport", "tcp", "-i", url,
                                  "-an", "-f", "rawvideo", "-pix_fmt", "gray", "-"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const auto started = Clock::now();
    const int failed = ::posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::vector<Clock::time_point> arrivals;
    Clock::time_point until = started + kWindow;
    if (failed == 0) {
        std::vector<char> buffer(1 << 16);
        std::size_t in_picture = 0;
        while (Clock::now() - started < kWindow) {
            pollfd p{fds[0], POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kWindow - (Clock::now() - started));
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
            const ssize_t got = ::read(fds[0], buffer.data(), buffer.size());
            if (got <= 0) break;
            in_picture += static_cast<std::size_t>(got);
            while (in_picture >= kPictureBytes) {
                in_picture -= kPictureBytes;
                arrivals.push_back(Clock::now());
            }
        }
        until = std::min(until, Clock::now());
        // Closed first: an ffmpeg blocked writing into a full pipe ends on the broken pipe.
        ::close(fds[0]);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    } else {
        ::close(fds[0]);
    }
    return from_arrivals(started, arrivals, until);
}

// The relay from its open to the end of the window; its consumer subscribes `late` after the
// open completed, and its first picture counts from then. Each record is one picture.
Watch relay_watch(asio::io_context& io, media::H264LiveRelay& relay, const std::string& url, const std::string& key,
                  std::chrono::milliseconds late) {
    const auto started = Clock::now();
    auto opened = asio::co_spawn(io, relay.open_source(key, url, "", "", {}), asio::use_future).get();
    Watch none;
    if (!std::holds_alternative<media::OpenedSource>(opened)) return none;
    std::this_thread::sleep_for(late);
    const auto consumer_at = late.count() > 0 ? Clock::now() : started;
    auto subscribed = relay.subscribe(std::get<media::OpenedSource>(opened).token);
    if (!std::holds_alternative<media::ConsumerStream>(subscribed)) return none;
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    std::promise<void> ended;
    asio::co_spawn(
        io,
        [](media::ConsumerStream stream, std::vector<Clock::time_point>& at, std::mutex& guard) -> asio::awaitable<void> {
            bool magic = true;
            for (;;) {
                auto next = stream.next();
                auto chunk = co_await std::move(next);
                if (!chunk) co_return;
                if (std::exchange(magic, false)) continue;
                std::lock_guard lock(guard);
                at.push_back(Clock::now());
            }
        }(std::move(std::get<media::ConsumerStream>(subscribed)), arrivals, mutex),
        [&ended](std::exception_ptr) { ended.set_value(); });
    std::this_thread::sleep_until(started + kWindow);
    const auto until = Clock::now();
    asio::co_spawn(io, relay.close_source(key), asio::use_future).get();
    ended.get_future().wait();
    std::lock_guard lock(mutex);
    std::erase_if(arrivals, [until](Clock::time_point t) { return t > until; });
    return from_arrivals(consumer_at, arrivals, until);
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_LiveViewAgainstFfmpeg(benchmark::State& state) {
    tessnet_monitor::runtime::rtsp::testing::ServerProcess camera(RTSP_GST_SERVER, {});
    const std::string url = camera.url("/gop300");
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto relay = media::H264LiveRelay::create(io.get_executor(), media::system_relay_clock());
    struct Sums {
        std::vector<double> first;
        double still = 0;
        std::size_t failed = 0;
        void add(const Watch& w) {
            if (w.first_frame_ms < 0) {
                ++failed;
                return;
            }
            first.push_back(w.first_frame_ms);
            still = std::max(still, w.longest_still_ms);
        }
    };
    Sums ffmpeg, relay_at_once, relay_late;
    std::vector<double> over;  // per round: the relay's longest still less ffmpeg's
    int opens = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const Watch before = ffmpeg_watch(url);
            const Watch now = relay_watch(io, *relay, url, "now-" + std::to_string(opens), 0ms);
            const Watch late = relay_watch(io, *relay, url, "late-" + std::to_string(opens), 500ms);
            const Watch after = ffmpeg_watch(url);
            ++opens;
            ffmpeg.add(before);
            ffmpeg.add(after);
            relay_at_once.add(now);
            relay_late.add(late);
            over.push_back(std::max(now.longest_still_ms, late.longest_still_ms) -
                           std::max(before.longest_still_ms, after.longest_still_ms));
        }
    }
    asio::co_spawn(io, relay->shutdown(), asio::use_future).get();
    work.reset();
    runner.join();
    state.counters["ffmpeg_first_frame_ms"] = median_of(ffmpeg.first);
    state.counters["ffmpeg_longest_still_ms"] = ffmpeg.still;
    state.counters["relay_first_frame_ms"] = median_of(relay_at_once.first);
    state.counters["relay_longest_still_ms"] = relay_at_once.still;
    state.counters["late_first_frame_ms"] = median_of(relay_late.first);
    state.counters["late_longest_still_ms"] = relay_late.still;
    for (std::size_t round = 0; round < over.size(); ++round) {
        state.counters["still_over_ffmpeg_run" + std::to_string(round + 1)] = over[round];
    }
    // Goal: at most one frame interval (33 ms) past ffmpeg's longest still picture.
    state.counters["still_over_ffmpeg_ms"] = median_of(over);
    state.counters["goal_still_over_ms"] = 33.3;
    state.counters["failed_opens"] = static_cast<double>(ffmpeg.failed + relay_at_once.failed + relay_late.failed);
}

}  // namespace

BENCHMARK(BM_LiveViewAgainstFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
