#include "tessnet_monitor/runtime/media/rtsp/rtsp_client.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <atomic>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"

namespace tessnet_monitor::runtime::rtsp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::ServerProcess;

ClientOptions relay_options() {
    ClientOptions options;
    options.user_agent = "VantorGCS/0.4 H264 relay";
    return options;
}

// Runs one client scenario to its end on a fresh io_context.
template <class Body>
void run(Body body) {
    asio::io_context io;
    auto done = asio::co_spawn(io, body(io.get_executor()), asio::use_future);
    io.run();
    done.get();
}

struct Played {
    std::vector<VideoFrame> frames;
    std::variant<StreamEnded, ClientFailure> end;
};

std::size_t first_h264_90k(const std::vector<MediaDescription>& streams) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].media_type == "video" && streams[i].encoding_name == "H264" && streams[i].clock_rate == 90000) return i;
    }
    return streams.size();
}

// DESCRIBE, SETUP of the first H264/90000 video stream, PLAY, then up to `limit` frames.
asio::awaitable<std::string> play(RtspClient& client, const std::string& url, std::optional<Credentials> login,
                                  std::size_t limit, Played& played) {
    if (auto error = co_await client.describe(url, std::move(login)); !error.empty()) co_return "DESCRIBE: " + error;
    const std::size_t index = first_h264_90k(client.streams());
    if (index == client.streams().size()) co_return std::string("no H264/90000 video");
    if (auto error = co_await client.setup(index); !error.empty()) co_return "SETUP: " + error;
    if (auto error = co_await client.play(); !error.empty()) co_return "PLAY: " + error;
    if (auto error = client.start_frames(); !error.empty()) co_return "START: " + error;
    while (played.frames.size() < limit) {
        auto item = co_await client.next();
        if (auto* frame = std::get_if<VideoFrame>(&item)) {
            played.frames.push_back(std::move(*frame));
            continue;
        }
        if (auto* failure = std::get_if<ClientFailure>(&item)) played.end = *failure;
        break;
    }
    co_return std::string{};
}

// One client on a fresh io_context plays `server`'s "/live" to its end; `inspect` sees the
// client afterwards.
struct Session {
    Played played;
    std::string error;
};
Session play_live(const ServerProcess& server, std::optional<Credentials> login = std::nullopt,
                  ClientOptions options = relay_options(), std::function<void(RtspClient&)> inspect = {}) {
    Session out;
    run([&](auto executor) -> asio::awaitable<void> {
        RtspClient client(executor, options);
        out.error = co_await play(client, server.url("/live"), std::move(login), 1000, out.played);
        if (inspect) inspect(client);
    });
    return out;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(RtspClientScripted, PlaysTheVideoListedAfterTheAudioUntilTheServerEnds) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--frames", "25"});
    Played played;
    std::string error;
    run([&](auto executor) -> asio::awaitable<void> {
        RtspClient client(executor, relay_options());
        error = co_await play(client, server.url("/live"), std::nullopt, 1000, played);
        EXPECT_EQ(client.parameters().codec, "avc1.42C01E");
        EXPECT_EQ(client.parameters().width, 320U);
        EXPECT_EQ(client.parameters().height, 240U);
        EXPECT_EQ(client.parameters().frame_rate, std::pair(2U, 60U));
    });
    ASSERT_EQ(error, "");
    EXPECT_TRUE(std::holds_alternative<StreamEnded>(played.end));
    ASSERT_EQ(played.frames.size(), 25U);
    for (std::size_t i = 0; i < played.frames.size(); ++i) {
        const VideoFrame& frame = played.frames[i];
        EXPECT_EQ(frame.stream_index, 1U);
        EXPECT_EQ(frame.clock_rate, 90000U);
        EXPECT_EQ(frame.lost_packets, 0);
        EXPECT_EQ(frame.random_access, i % 10 == 0);
        EXPECT_EQ(frame.new_parameters, i == 0);
        EXPECT_EQ(frame.timestamp - frame.first_timestamp, static_cast<std::int64_t>(3000 * i));
    }
    // SPS and PPS from the STAP-A, then the IDR rebuilt from its FU-A fragments.
    EXPECT_EQ(played.frames[0].access_unit[4] & 0x1F, 7);
}

TEST(RtspClientScripted, ASkippedSequenceNumberIsCountedOnTheNextUnit) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--frames", "12", "--skip-packet", "6"});
    Played played;
    std::string error;
    run([&](auto executor) -> asio::awaitable<void> {
        RtspClient client(executor, relay_options());
        error = co_await play(client, server.url("/live"), std::nullopt, 1000, played);
    });
    ASSERT_EQ(error, "");
    std::uint32_t lost = 0;
    for (const auto& frame : played.frames) lost += frame.lost_packets;
    EXPECT_EQ(lost, 1U);
    EXPECT_EQ(played.frames.size(), 11U);  // the unit the gap tore is dropped
}

TEST(RtspClientScripted, SilenceEndsWithTheNoDataTimeOut) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--silence"});
    Played played;
    std::string error;
    run([&](auto executor) -> asio::awaitable<void> {
        ClientOptions options = relay_options();
        options.no_data_timeout = std::chrono::milliseconds(300);
        RtspClient client(executor, options);
        error = co_await play(client, server.url("/live"), std::nullopt, 1000, played);
    });
    ASSERT_EQ(error, "");
    EXPECT_EQ(played.frames.size(), 1U);
    ASSERT_TRUE(std::holds_alternative<ClientFailure>(played.end));
    EXPECT_EQ(std::get<ClientFailure>(played.end).text, "no RTP data for 300 ms");
}

// A program the station starts (WebKit's helpers, the desktop opener) must not inherit the
// camera link.
TEST(RtspClientScripted, ItsSocketIsCloseOnExec) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--frames", "25"});
    run([&](auto executor) -> asio::awaitable<void> {
        RtspClient client(executor, relay_options());
        EXPECT_EQ(co_await client.describe(server.url("/live"), std::nullopt), "");
        int sockets = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path(), ec).string().rfind("socket:", 0) != 0) continue;
            ++sockets;
            const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
            EXPECT_NE(flags & FD_CLOEXEC, 0) << entry.path();
        }
        EXPECT_GE(sockets, 1);
    });
}

TEST(RtspClientScripted, AnUnansweredRequestEndsWithTheRequestTimeOut) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--mute"});
    run([&](auto executor) -> asio::awaitable<void> {
        ClientOptions options = relay_options();
        options.request_timeout = std::chrono::milliseconds(300);
        RtspClient client(executor, options);
        EXPECT_EQ(co_await client.describe(server.url("/live"), std::nullopt), "RTSP request timed out");
    });
}

TEST(RtspClientScripted, KeepAlivesFollowTheSessionTimeOut) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--keepalive", "--session-timeout", "1"});
    Played played;
    std::string error;
    run([&](auto executor) -> asio::awaitable<void> {
        RtspClient client(executor, relay_options());
        error = co_await play(client, server.url("/live"), std::nullopt, 1000, played);
    });
    ASSERT_EQ(error, "");
    EXPECT_EQ(played.frames.size(), 2U);  // the second frame comes only after the keep-alive
    EXPECT_TRUE(std::holds_alternative<StreamEnded>(played.end));
    // PLAY and keep-alives name the description's aggregate control: "*" is the base.
    EXPECT_EQ(server.read_line(), "play " + server.url("/live/"));
    EXPECT_EQ(server.read_line(), "keep-alive GET_PARAMETER " + server.url("/live/"));
}

// A Digest nonce that goes stale during the session: the keep-alive's 401 is answered with
// the new nonce, once, and the session goes on.
TEST(RtspClientScripted, AKeepAliveRefusedForAStaleNonceLogsInAgain) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--digest", "op:pa55", "--keepalive", "--session-timeout", "1", "--stale-nonce"});
    const Session session = play_live(server, Credentials{"op", "pa55"});
    ASSERT_EQ(session.error, "");
    EXPECT_EQ(server.read_line(), "play " + server.url("/live/"));
    EXPECT_EQ(server.read_line(), "keep-alive GET_PARAMETER " + server.url("/live/"));
    EXPECT_EQ(session.played.frames.size(), 2U);
    EXPECT_TRUE(std::holds_alternative<StreamEnded>(session.played.end));
}

// Each login gets a client nonce of its own (with qop "auth" it goes into the answer): it
// must not be guessable from the request count.
TEST(RtspClientScripted, DigestClientNoncesAreRandom) {
    std::vector<std::string> cnonces;
    for (int i = 0; i < 2; ++i) {
        ServerProcess server(RTSP_SCRIPT_SERVER, {"--digest", "op:pa55", "--qop", "--frames", "1"});
        ASSERT_EQ(play_live(server, Credentials{"op", "pa55"}).error, "");
        const std::string line = server.read_line();
        ASSERT_EQ(line.rfind("cnonce ", 0), 0U) << line;
        cnonces.push_back(line.substr(7));
        EXPECT_TRUE(std::regex_match(cnonces.back(), std::regex("[0-9a-f]{16}"))) << cnonces.back();
    }
    EXPECT_NE(cnonces[0], cnonces[1]);
}

// Requests the server sends on the connection are answered (RFC 2326 section 10), before
// and after PLAY: OPTIONS and an empty GET_PARAMETER with 200, a parameter we do not know
// with 451, anything else with 501.
TEST(RtspClientScripted, RequestsOfTheServerAreAnswered) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--server-requests", "--frames", "3"});
    const Session session = play_live(server);
    ASSERT_EQ(session.error, "");
    EXPECT_EQ(server.read_line(), "play " + server.url("/live/"));
    for (const char* line : {"answer 901 200", "answer 902 200", "answer 903 451", "answer 904 501"}) {
        EXPECT_EQ(server.read_line_within(10s), line);
    }
    EXPECT_EQ(session.played.frames.size(), 3U);
    EXPECT_TRUE(std::holds_alternative<StreamEnded>(session.played.end));
}

// A session-level control names the aggregate URL; PLAY goes there, not to the DESCRIBE URL.
TEST(RtspClientScripted, PlayUsesTheSessionLevelControl) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--session-control", "session", "--frames", "2"});
    std::string aggregate;
    const Session session =
        play_live(server, std::nullopt, relay_options(), [&](RtspClient& client) { aggregate = client.aggregate_url(); });
    ASSERT_EQ(session.error, "");
    EXPECT_EQ(aggregate, server.url("/live/session"));
    EXPECT_EQ(server.read_line(), "play " + server.url("/live/session"));
    EXPECT_EQ(session.played.frames.size(), 2U);
}

// PLAY asks for a start position only where the description offers one: a live camera
// ("npt=now-", or no range at all) takes a Range as a seek of what it sends every viewer.
TEST(RtspClientScripted, PlayAsksForAStartOnlyOnAnOnDemandRange) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"npt=now-", ""}, {"npt=0-30.5", " range npt=0.000-"}};
    for (const auto& [range, asked] : cases) {
        std::vector<std::string> arguments{"--frames", "2"};
        if (!range.empty()) arguments.insert(arguments.end(), {"--range", range});
        ServerProcess server(RTSP_SCRIPT_SERVER, arguments);
        const Session session = play_live(server);
        ASSERT_EQ(session.error, "") << range;
        EXPECT_EQ(server.read_line(), "play " + server.url("/live/") + asked) << range;
        EXPECT_EQ(session.played.frames.size(), 2U) << range;
    }
}

// Parameter sets of the description that do not parse are left out; the camera's own, in
// band before every key frame, are used.
TEST(RtspClientScripted, ABadDescriptionParameterSetGivesWayToTheInBandOnes) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--bad-sprop", "--frames", "12"});
    std::optional<std::string> ignored;
    StreamParameters parameters;
    const Session session = play_live(server, std::nullopt, relay_options(), [&](RtspClient& client) {
        ignored = client.ignored_parameter_sets();
        parameters = client.parameters();
    });
    ASSERT_EQ(session.error, "");
    EXPECT_EQ(ignored, "truncated H.264 SPS");
    EXPECT_EQ(parameters.codec, "avc1.42C01E");
    EXPECT_EQ(parameters.width, 320U);
    ASSERT_EQ(session.played.frames.size(), 12U);
    EXPECT_TRUE(session.played.frames[0].new_parameters);
    EXPECT_TRUE(session.played.frames[0].random_access);
}

// An encoder restart: the sequence number steps back 30000, or a new SSRC starts from 7.
// The client follows it after one packet (counted lost with the next unit) and the
// timestamps go on, instead of dropping every later packet as late.
TEST(RtspClientScripted, ASequenceJumpOrANewSourceIsFollowed) {
    for (const std::string option : {"--jump-back-at", "--new-ssrc-at"}) {
        SCOPED_TRACE(option);
        ServerProcess server(RTSP_SCRIPT_SERVER, {"--frames", "25", option, "10"});
        std::uint64_t dropped = 0, restarts = 0;
        const Session session = play_live(server, std::nullopt, relay_options(), [&](RtspClient& client) {
            dropped = client.dropped_packets();
            restarts = client.source_restarts();
        });
        ASSERT_EQ(session.error, "");
        const auto& frames = session.played.frames;
        EXPECT_TRUE(std::holds_alternative<StreamEnded>(session.played.end));
        ASSERT_EQ(frames.size(), 25U);
        EXPECT_EQ(dropped, 1U);
        EXPECT_EQ(restarts, 1U);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].lost_packets, i == 10 ? 1 : 0) << i;
            if (i > 0) {
                EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp) << i;
            }
        }
    }
}

// Packets the sequence drops are no data: a sender stuck repeating one packet runs into
// the no-data time-out.
TEST(RtspClientScripted, RepeatedPacketsDoNotKeepTheSessionAlive) {
    ServerProcess server(RTSP_SCRIPT_SERVER, {"--stale-flood", "300"});
    ClientOptions options = relay_options();
    options.no_data_timeout = std::chrono::milliseconds(300);
    const Session session = play_live(server, std::nullopt, options);
    ASSERT_EQ(session.error, "");
    EXPECT_EQ(session.played.frames.size(), 1U);
    ASSERT_TRUE(std::holds_alternative<ClientFailure>(session.played.end));
    EXPECT_EQ(std::get<ClientFailure>(session.played.end).text, "no RTP data for 300 ms");
}

TEST(RtspClientScripted, WrongTrackOversizedHeaderAndBadLoginAreRefused) {
    {
        ServerProcess server(RTSP_SCRIPT_SERVER, {"--wrong-track"});
        run([&](auto executor) -> asio::awaitable<void> {
            RtspClient client(executor, relay_options());
            EXPECT_EQ(co_await client.describe(server.url("/live"), std::nullopt), "");
            EXPECT_EQ(first_h264_90k(client.streams()), client.streams().size());
            EXPECT_EQ(client.streams().at(1).clock_rate, 8000U);
            EXPECT_EQ(co_await client.setup(0), "RTSP stream is not H.264");
        });
    }
    {
        ServerProcess server(RTSP_SCRIPT_SERVER, {"--oversized-header"});
        run([&](auto executor) -> asio::awaitable<void> {
            RtspClient client(executor, relay_options());
            EXPECT_EQ(co_await client.describe(server.url("/live"), std::nullopt), "RTSP response header too large");
        });
    }
    for (const auto& [password, expected] : {std::pair{"pa55", ""}, std::pair{"wrong", "server answered 401 Unauthorized"}}) {
        ServerProcess server(RTSP_SCRIPT_SERVER, {"--digest", "op:pa55", "--frames", "3"});
        Played played;
        std::string error;
        run([&](auto executor) -> asio::awaitable<void> {
            RtspClient client(executor, relay_options());
            // Named first: gcc 12 destroys a temporary inside a co_await argument twice.
            std::optional<Credentials> login = Credentials{"op", password};
            error = co_await play(client, server.url("/live"), std::move(login), 1000, played);
        });
        if (std::string_view(expected).empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(played.frames.size(), 3U);
        } else {
            EXPECT_EQ(error, std::string("DESCRIBE: ") + expected);
        }
    }
    run([&](auto executor) -> asio::awaitable<void> {
        RtspClient client(executor, relay_options());
        std::optional<Credentials> injected = Credentials{"a\r\nX: y", "p"};
        const std::string refused = co_await client.describe("rtsp://127.0.0.1:1/x", std::move(injected));
        EXPECT_EQ(refused, "RTSP credentials hold characters a request cannot carry");
        EXPECT_EQ(co_await client.describe("rtsp://op:pw@127.0.0.1/x", std::nullopt), "invalid RTSP URL");
    });
    EXPECT_EQ(client_text("cannot open rtsp://op:pw@cam/x now"), "cannot open RTSP endpoint error");
}

TEST(RtspClientGStreamer, PlaysBaselineAndBFrameStreamsWithTheEncodersCodec) {
    ServerProcess server(RTSP_GST_SERVER, {});
    for (const std::string path : {"/baseline", "/bframes"}) {
        Played played;
        std::string error, profile_level;
        run([&](auto executor) -> asio::awaitable<void> {
            RtspClient client(executor, relay_options());
            error = co_await play(client, server.url(path), std::nullopt, 45, played);
            if (!error.empty()) co_return;
            const auto& stream = client.streams().at(played.frames.at(0).stream_index);
            profile_level = stream.format_parameters.count("profile-level-id") ? stream.format_parameters.at("profile-level-id") : "";
            EXPECT_EQ(client.parameters().codec, "avc1." + upper(profile_level)) << path;
            EXPECT_EQ(client.parameters().width, 320U);
            EXPECT_EQ(client.parameters().height, 240U);
        });
        ASSERT_EQ(error, "") << path;
        ASSERT_EQ(played.frames.size(), 45U) << path;
        EXPECT_EQ(played.frames[0].stream_index, 1U);  // the audio is listed first
        bool key_frame = false, steps_back = false;
        for (std::size_t i = 0; i < played.frames.size(); ++i) {
            key_frame |= played.frames[i].random_access;
            if (i > 0) steps_back |= played.frames[i].timestamp < played.frames[i - 1].timestamp;
            EXPECT_EQ(played.frames[i].lost_packets, 0);
        }
        EXPECT_TRUE(key_frame) << path;
        EXPECT_EQ(steps_back, path == "/bframes") << "B-frames present their pictures out of decode order";
        EXPECT_EQ(profile_level.substr(0, 2), path == "/bframes" ? "4d" : "42");
    }
}

TEST(RtspClientGStreamer, DigestAndBasicLoginsPlayAndWrongPasswordsAreRefusedWithoutCredentials) {
    for (const std::string mode : {"digest", "basic"}) {
        ServerProcess server(RTSP_GST_SERVER, {"--auth", mode, "--user", "pilot", "--password", "Kestrel-77"});
        for (const std::string password : {"Kestrel-77", "Falcon-12"}) {
            Played played;
            std::string error;
            run([&](auto executor) -> asio::awaitable<void> {
                RtspClient client(executor, relay_options());
                std::optional<Credentials> login = Credentials{"pilot", password};
                error = co_await play(client, server.url("/baseline"), std::move(login), 3, played);
            });
            if (password == "Kestrel-77") {
                EXPECT_EQ(error, "") << mode;
                EXPECT_EQ(played.frames.size(), 3U) << mode;
            } else {
                EXPECT_EQ(error, "DESCRIBE: server answered 401 Unauthorized") << mode;
                EXPECT_EQ(error.find("pilot"), std::string::npos);
                EXPECT_EQ(error.find("Falcon"), std::string::npos);
            }
        }
    }
}

// Two viewers of one live camera (GStreamer's server shares its pipeline between them): the
// second one's PLAY must not restart the first one's stream, whose pictures then jump back
// to the camera's start after a torn unit. Each viewer reads on its own thread, as two live
// views do.
TEST(RtspClientGStreamer, ASecondViewerOfASharedLiveCameraLeavesTheFirstOnesStreamAlone) {
    ServerProcess server(RTSP_GST_SERVER, {});
    const std::string url = server.url("/shared");
    std::atomic<std::size_t> first_count{0};
    std::atomic<bool> first_done{false}, second_done{false};
    Played first, second;
    std::string first_error, second_error;
    std::thread first_viewer([&] {
        run([&](auto executor) -> asio::awaitable<void> {
            RtspClient client(executor, relay_options());
            first_error = co_await play(client, url, std::nullopt, 15, first);
            first_count = first.frames.size();
            // A second of frames after the second viewer played (at most 10 s of video).
            for (int after = 0; first_error.empty() && first.frames.size() < 300 && after < 30;) {
                auto item = co_await client.next();
                auto* frame = std::get_if<VideoFrame>(&item);
                if (frame == nullptr) break;
                first.frames.push_back(std::move(*frame));
                if (second_done) ++after;
            }
            co_await client.teardown(500ms);
            first_done = true;
        });
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (first_count < 15 && !first_done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    run([&](auto executor) -> asio::awaitable<void> {
        RtspClient client(executor, relay_options());
        second_error = co_await play(client, url, std::nullopt, 1, second);
        co_await client.teardown(500ms);
    });
    second_done = true;
    first_viewer.join();
    ASSERT_EQ(first_error, "");
    ASSERT_EQ(second_error, "");
    ASSERT_EQ(second.frames.size(), 1U);
    ASSERT_GT(first.frames.size(), 45U);
    for (std::size_t i = 1; i < first.frames.size(); ++i) {
        EXPECT_EQ(first.frames[i].lost_packets, 0) << "frame " << i;
        EXPECT_GT(first.frames[i].timestamp, first.frames[i - 1].timestamp) << "frame " << i;
        // One key frame every 10 s: the first one only, unless a restart sent another.
        EXPECT_FALSE(first.frames[i].random_access) << "frame " << i;
    }
}

}  // namespace
}  // namespace tessnet_monitor::runtime::rtsp
