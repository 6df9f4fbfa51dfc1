#pragma once

// The relay task of one source: RTSP sessions against the camera, each turned into "VTH1"
// records for the source, reconnecting up to three times (1, 2 and 4 s apart) before the
// source fails. `H264LiveRelay::open_source` (supervisor.hpp) starts it and waits for its
// first key frame.
//
// Every wait of a session (each RTSP request, each frame, each back-off) is raced against
// the source's stop signal, so a close ends the task from any point. A session that got as
// far as SETUP ends with a TEARDOWN (bounded, below the close's 750 ms), so the camera frees
// our session at once rather than after its own time-out.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/oneshot.hpp"
#include "tessnet_monitor/runtime/media/relay_source.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtsp_client.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

inline constexpr const char* relay_user_agent = "VantorGCS/0.4 H264 relay";
inline constexpr const char* relay_cancelled_text = "RTSP relay cancelled";
// Before the text of an exception that ended a session or the task.
inline constexpr const char* relay_exception_prefix = "H.264 relay failed: ";
inline constexpr std::size_t relay_session_attempts = 4;
inline constexpr std::chrono::seconds reconnect_backoff[relay_session_attempts - 1] = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
inline constexpr auto teardown_limit = std::chrono::milliseconds(500);

// What the opener waits for: the first key frame's video, or the failure that ended the
// task before one came. Sent at most once; dropped unsent on a quiet finish.
using ReadyReport = Outcome<ReadyVideo>;
using ReadySender = vantor::async::OneshotSender<ReadyReport>;

// The RTSP client the relay uses: its user agent, the client's own time limits.
rtsp::ClientOptions relay_client_options();

// The task body: sessions until the fourth has ended, the source is closed, or a session is
// cancelled; sets the source finished on every way out. `url` carries no user information.
boost::asio::awaitable<void> run_source(std::shared_ptr<RelaySource> source, std::string url, std::string username,
                                        std::string password, ReadySender ready,
                                        rtsp::ClientOptions options = relay_client_options());

// One session. None: the stream ended by itself; otherwise the failure text ("RTSP relay
// cancelled" when the stop signal ended it). Takes the ready sender from `ready` when it
// reports the first key frame.
boost::asio::awaitable<std::optional<std::string>> run_rtsp_session(std::shared_ptr<RelaySource> source,
                                                                   std::string url, std::string username,
                                                                   std::string password,
                                                                   std::optional<ReadySender>& ready,
                                                                   rtsp::ClientOptions options);

}  // namespace tessnet_monitor::runtime::media_supervisor
