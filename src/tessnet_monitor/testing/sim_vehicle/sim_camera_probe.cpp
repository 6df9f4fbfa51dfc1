/*
 * Asks RTSP cameras for their picture size and frame rate, all at the same time on one thread.
 * `probe_cameras` starts one coroutine per URL and blocks until the last has ended; each writes to
 * its own element of the result. A probe describes the stream, picks the first H.264 video and
 * uses the parameter sets in the description if they give a size, else plays the stream until a
 * size is known. A failure before that leaves the camera's facts at zero.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_camera_probe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "tessnet_monitor/runtime/media/rtsp/h264_depacketizer.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtsp_client.hpp"
#include "text/ascii.hpp"

namespace tessnet_monitor::testing {
namespace {

namespace asio = boost::asio;
namespace rtsp = tessnet_monitor::runtime::rtsp;

void take(const rtsp::StreamParameters& parameters, CameraStreamFacts& facts) {
    facts.width = parameters.width;
    facts.height = parameters.height;
    // The rate is the pair's second number over its first: (1001, 30000) gives about 29.97. The
    // cast keeps the fraction, and a first number of zero leaves the rate unset.
    if (parameters.frame_rate && parameters.frame_rate->first > 0) {
        facts.frame_rate_hz = static_cast<double>(parameters.frame_rate->second) / parameters.frame_rate->first;
    }
}

asio::awaitable<void> probe(std::string url, CameraStreamFacts& facts, std::chrono::milliseconds limit) {
    rtsp::ClientOptions options;
    options.user_agent = "vantor-sim-vehicle";
    options.request_timeout = limit;
    options.no_data_timeout = limit;
    rtsp::RtspClient client(co_await asio::this_coro::executor, options);
    auto describing = client.describe(std::move(url), std::nullopt);
    if (!(co_await std::move(describing)).empty()) co_return;
    std::optional<std::size_t> video;
    for (std::size_t i = 0; i < client.streams().size(); ++i) {
        const auto& stream = client.streams()[i];
        if (vantor::text::ascii_iequals(stream.media_type, "video") && vantor::text::ascii_iequals(stream.encoding_name, "h264")) {
            video = i;
            break;
        }
    }
    if (!video) co_return;
    const auto& fmtp = client.streams()[*video].format_parameters;
    if (const auto sprop = fmtp.find("sprop-parameter-sets"); sprop != fmtp.end()) {
        rtsp::H264Depacketizer described;
        if (described.set_parameter_sets(sprop->second).empty() && described.parameters().width > 0) {
            take(described.parameters(), facts);
            auto ending = client.teardown(limit);
            co_await std::move(ending);
            co_return;
        }
    }
    // No usable parameter sets in the description: the stream's own, in band.
    auto setting_up = client.setup(*video);
    // An empty result means success. A failed step skips the later ones but still reaches the
    // teardown below.
    bool streaming = (co_await std::move(setting_up)).empty();
    if (streaming) {
        auto playing = client.play();
        streaming = (co_await std::move(playing)).empty() && client.start_frames().empty();
    }
    while (streaming) {
        auto next = client.next();
        const rtsp::StreamItem item = co_await std::move(next);
        // Frames that come before a size is known are passed over; an item other than a frame ends
        // the wait.
        streaming = std::holds_alternative<rtsp::VideoFrame>(item);
        if (streaming && client.parameters().width > 0) {
            take(client.parameters(), facts);
            streaming = false;
        }
    }
    auto ending = client.teardown(limit);
    co_await std::move(ending);
}

}  // namespace

std::vector<CameraStreamFacts> probe_cameras(const std::vector<std::string>& urls, std::chrono::milliseconds limit) {
    // Sized up front, since the coroutines hold references to the elements until `run` returns.
    std::vector<CameraStreamFacts> facts(urls.size());
    asio::io_context io;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        asio::co_spawn(io, probe(urls[i], facts[i], limit), asio::detached);
    }
    io.run();
    return facts;
}

}  // namespace tessnet_monitor::testing
