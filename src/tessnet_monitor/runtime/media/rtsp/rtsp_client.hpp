#pragma once

// A camera's RTSP session on one TCP connection with RTP interleaved on it: DESCRIBE (with
// Basic or Digest login), SETUP of one stream, PLAY, keep-alives, and the stream's H.264
// access units with the packets lost before each. Every request has a time limit and so
// does the wait for RTP data. One coroutine at a time uses a client, for one session.
//
// Error texts never carry the URL or the credentials: they pass `client_text`, which
// redacts free text and cuts anything from "rtsp://" on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tessnet_monitor/runtime/media/rtsp/access_unit_store.hpp"
#include "tessnet_monitor/runtime/media/rtsp/h264_depacketizer.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtsp_message.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtsp_session_text.hpp"

namespace tessnet_monitor::runtime::rtsp {

struct ClientOptions {
    std::string user_agent;
    std::chrono::milliseconds request_timeout{10'000};
    // Longest wait for the next RTP packet of the played stream while streaming.
    std::chrono::milliseconds no_data_timeout{10'000};
    // 0: half the session time-out the server announces (60 s when it announces none).
    std::chrono::milliseconds keepalive_interval{0};
    MessageLimits limits;
};

struct VideoFrame {
    std::size_t stream_index = 0;
    std::int64_t timestamp = 0;        // RTP, extended to 64 bits
    std::int64_t first_timestamp = 0;  // of the session's first unit
    std::uint32_t clock_rate = 0;
    std::uint16_t lost_packets = 0;  // lost just before this unit
    bool new_parameters = false;
    bool random_access = false;
    AccessUnitBytes access_unit;  // 4-byte length-prefixed NAL units
};

struct StreamEnded {};
struct ClientFailure {
    std::string text;
};
using StreamItem = std::variant<VideoFrame, StreamEnded, ClientFailure>;

// Redacted, then `redact_rtsp_url`.
std::string client_text(std::string_view text);

class RtspClient {
  public:
    RtspClient(boost::asio::any_io_executor executor, ClientOptions options);
    ~RtspClient();
    RtspClient(const RtspClient&) = delete;
    RtspClient& operator=(const RtspClient&) = delete;

    // Connects and asks for the description. Credentials are used when the server asks for
    // them. Empty text: success, and `streams` lists what the description offers.
    boost::asio::awaitable<std::string> describe(std::string url, std::optional<Credentials> credentials);
    const std::vector<MediaDescription>& streams() const noexcept { return streams_; }

    // Sets up the stream with RTP interleaved on the connection; only H.264 streams can be
    // played.
    boost::asio::awaitable<std::string> setup(std::size_t stream_index);
    boost::asio::awaitable<std::string> play();

    // Prepares the depacketiser (parameter sets from the description). No wait. Parameter
    // sets of the description that cannot be used are left out (`ignored_parameter_sets`
    // says why): the stream's own, in band, are taken instead.
    std::string start_frames();
    const std::optional<std::string>& ignored_parameter_sets() const noexcept { return ignored_parameter_sets_; }

    // The next access unit, the end of the stream (the server closed it) or a failure.
    boost::asio::awaitable<StreamItem> next();
    // The next item when it needs no wait: a unit of the packets read already, or the
    // failure of one. None when `next` must read, wait or answer the server first. A
    // consumer that takes these first leaves the coroutine for the units of a new read: most
    // units of a busy stream come several to a read.
    std::optional<StreamItem> try_next();

    // Asks the camera for a key frame (RTCP picture loss indication and full intra request,
    // RFC 4585 and 5104, on the stream's RTCP channel), sent by the next `next()` once a
    // packet named the stream's source; at most one request per `key_frame_request_interval`.
    // A viewer that joins a running stream, or lost packets, need not wait for the camera's
    // next key frame, which may be seconds away. A key frame handed out (no packets lost
    // before it) drops a request not yet sent.
    void request_key_frame() noexcept { key_frame_wanted_ = true; }
    std::uint64_t key_frame_requests() const noexcept { return key_frame_requests_; }
    static constexpr std::chrono::milliseconds key_frame_request_interval{1000};

    // The played stream's current parameters.
    const StreamParameters& parameters() const noexcept { return depacketizer_.parameters(); }
    // RTP packets of the played channel the sequence tracking dropped (late, repeated, a
    // jump or a new source not yet confirmed), and the restarts it followed.
    std::uint64_t dropped_packets() const noexcept { return sequence_.dropped(); }
    std::uint64_t source_restarts() const noexcept { return sequence_.restarts(); }
    // The URL of PLAY, keep-alives and TEARDOWN: the description's aggregate control.
    const std::string& aggregate_url() const noexcept { return aggregate_url_; }

    // Ends the session on the server (TEARDOWN) and closes the connection. Best effort and
    // bounded by `limit`: without a session, on a broken connection or when no answer comes
    // in time it just closes. Lets a camera with few sessions free ours at once instead of
    // after its session time-out.
    boost::asio::awaitable<void> teardown(std::chrono::milliseconds limit);

    void close() noexcept;

  private:
    using Clock = std::chrono::steady_clock;

    std::string build_request(std::string_view method, std::string_view uri, std::string_view extra);
    // Takes the login challenge of a 401 answer: false when there is none to answer or no
    // login nonce could be made.
    bool take_challenge(const RtspResponse& response);
    // Answers a request the server sent on the connection (RFC 2326 section 10).
    boost::asio::awaitable<std::string> answer_server(const RtspResponse& request, Clock::time_point deadline);
    boost::asio::awaitable<std::string> send_keepalive(Clock::time_point now);
    boost::asio::awaitable<std::string> write_all(std::string bytes, Clock::time_point deadline);
    // Reads more bytes; empty text on success, "closed" at the end of the stream.
    boost::asio::awaitable<std::string> fill(Clock::time_point deadline, bool& timed_out);
    boost::asio::awaitable<std::variant<RtspResponse, std::string>> request(std::string method, std::string uri,
                                                                            std::string extra);
    // False when the stream's bytes cannot be used; `failure` then says why.
    bool take_frame(std::uint8_t channel, std::span<const std::uint8_t> payload, std::string& failure);

    ClientOptions options_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    MessageReader reader_;
    std::optional<RtspUrl> url_;
    std::optional<Credentials> credentials_;
    std::optional<Challenge> challenge_;
    std::uint32_t nonce_count_ = 0;
    std::string cnonce_;  // random, made for each new nonce
    std::uint32_t cseq_ = 0;
    std::string session_;
    std::chrono::milliseconds session_timeout_{60'000};
    std::vector<MediaDescription> streams_;
    std::string aggregate_url_;
    std::string session_range_;  // the description's own "a=range"
    std::optional<std::string> ignored_parameter_sets_;
    std::optional<std::size_t> selected_;
    std::uint8_t rtp_channel_ = 0;
    std::uint8_t rtcp_channel_ = 1;
    std::optional<std::uint32_t> media_ssrc_;  // of the last accepted RTP packet
    std::uint32_t own_ssrc_ = 0;
    bool key_frame_wanted_ = false;
    std::uint64_t key_frame_requests_ = 0;
    std::optional<Clock::time_point> last_key_frame_request_;
    // Writes the key-frame request when one is wanted and may go now; empty text or the error.
    boost::asio::awaitable<std::string> send_key_frame_request(Clock::time_point now);
    bool keepalive_options_ = false;  // the server refused GET_PARAMETER
    std::optional<std::uint32_t> pending_keepalive_;  // CSeq of the keep-alive in flight
    bool keepalive_reauthenticated_ = false;          // its 401 was answered once already
    Clock::time_point next_keepalive_{};
    Clock::time_point data_deadline_{};
    bool took_data_ = false;  // packets were accepted since the deadline last moved
    // Moves the no-data deadline on from `now` when packets were accepted since, then says
    // whether it has passed.
    bool data_deadline_passed(Clock::time_point now) noexcept;

    RtpSequence sequence_;
    H264Depacketizer depacketizer_;
    std::optional<std::int64_t> first_timestamp_;
    // Arrived while a response was awaited: kept as copies, the reader's buffer moves on.
    struct HeldFrame {
        std::uint8_t channel = 0;
        std::vector<std::uint8_t> payload;
    };
    std::deque<HeldFrame> early_frames_;
    std::size_t early_frame_bytes_ = 0;
    static constexpr std::size_t kEarlyFrameBytes = 4u << 20;
    // The units of the packets taken, handed out from `next_unit_` on; packets are taken
    // only once all are out, so the list is emptied rather than popped.
    std::vector<AccessUnit> units_;
    std::size_t next_unit_ = 0;
    // Where handed-out units leave their buffers for later ones.
    AccessUnitStore::Owner unit_store_ = AccessUnitStore::make();
};

}  // namespace tessnet_monitor::runtime::rtsp
