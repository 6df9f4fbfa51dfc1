/*
 * Speaks RTSP to a camera over one TCP connection and turns its interleaved RTP into video frames.
 * The calls go in order: describe connects and reads the streams, setup picks one, play starts it,
 * start_frames prepares the depacketizer, next then yields frames until the end or a failure, and
 * teardown closes the session. Requests, answers and media share the socket and one reader, so
 * each wait for an answer must also cope with frames and server requests. One timer serves the
 * timed operations, which therefore run one at a time.
 */
#include "tessnet_monitor/runtime/media/rtsp/rtsp_client.hpp"

#include <random>
#include <array>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "diagnostics/redaction.hpp"
#include "platform/random_bytes.hpp"
#include "platform/sockets.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"

namespace tessnet_monitor::runtime::rtsp {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Errors come back as values, not exceptions. In a race with `||` a failed operation then counts
// as finished too, so the result's index tells which side completed first.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The most one read takes from the socket.
constexpr std::size_t receive_bytes = 64 * 1024;

// Refuses control characters, CR and LF among them, and the double quote: either could end a
// header line or a quoted value early. The cast keeps bytes from 0x80 up from comparing as
// negative, so UTF-8 text passes.
bool header_safe(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"') return false;
    }
    return true;
}

// The reason is the server's own text, so callers pass the result through client_text before it
// leaves the client.
std::string status_text(const RtspResponse& response) {
    return "server answered " + std::to_string(response.status) + " " + response.reason;
}

// A CSeq a reply may echo: digits only, so nothing of the server's text reaches our request
// lines unchecked.
std::optional<std::string> echoable_cseq(const RtspResponse& request) {
    const auto cseq = request.header("CSeq");
    // Ten digits are enough for the largest 32-bit number, 4294967295.
    if (!cseq || cseq->empty() || cseq->size() > 10) return std::nullopt;
    for (char c : *cseq) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return cseq;
}

// "Session: <id>[;timeout=<s>]"
void read_session(std::string_view value, std::string& id, std::chrono::milliseconds& timeout) {
    // Without a semicolon the whole value is the id. The timeout is an in-out value: it keeps what
    // it held when the parameter is missing, unreadable, zero or a day or longer.
    // "ab12;timeout=60" gives the id "ab12" and 60 seconds.
    const std::size_t semi = value.find(';');
    id = std::string(trim(value.substr(0, semi)));
    if (semi == std::string_view::npos) return;
    std::string_view rest = value.substr(semi + 1);
    const std::size_t at = rest.find("timeout=");
    if (at == std::string_view::npos) return;
    rest = rest.substr(at + 8);
    unsigned seconds = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
    (void)end;
    if (ec == std::errc{} && seconds > 0 && seconds < 86400) timeout = std::chrono::seconds(seconds);
}

// A URL a request may name: credentials travel apart from it, never inside it.
std::optional<RtspUrl> request_url(std::string_view text) {
    // Applied to the caller's URL as well as to the base, aggregate and control URLs that come
    // from the server's description, since each of them may end up in a request line.
    auto url = parse_rtsp_url(text);
    if (!url || !url->username.empty() || !url->password.empty()) return std::nullopt;
    return url;
}

}  // namespace

// Text for the caller may quote the server or a URL; it is sanitized first and RTSP URLs are
// redacted in the result.
std::string client_text(std::string_view text) {
    return redact_rtsp_url(vantor::diagnostics::sanitize_text(text));
}

// The reader takes its limits from the member, because the parameter has been moved from by then.
RtspClient::RtspClient(asio::any_io_executor executor, ClientOptions options)
    : options_(std::move(options)),
      socket_(executor),
      timer_(executor),
      reader_(options_.limits) {
    // Units are built in buffers of the same store that try_next later hands frames out from.
    depacketizer_.take_buffers_from(unit_store_.get());
}

RtspClient::~RtspClient() { close(); }

// Can be called repeatedly, as the destructor and teardown do: an error from closing a socket is
// ignored, and cancelling the timer ends a wait still pending on it.
void RtspClient::close() noexcept {
    boost::system::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
}

// Each call uses up a CSeq and, when logged in, a nonce count, so a request is built anew for
// every sending. A caller that must match the answer notes cseq_ + 1 before the call. The extra
// text has to be whole header lines ending in CRLF, because the blank line that ends the request
// follows it directly.
std::string RtspClient::build_request(std::string_view method, std::string_view uri, std::string_view extra) {
    std::string out = std::string(method) + " " + std::string(uri) + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n";
    if (!options_.user_agent.empty()) out += "User-Agent: " + options_.user_agent + "\r\n";
    if (challenge_ && credentials_) {
        out += "Authorization: " + authorization(*challenge_, *credentials_, method, uri, ++nonce_count_, cnonce_) + "\r\n";
    }
    if (!session_.empty()) out += "Session: " + session_ + "\r\n";
    out += extra;
    out += "\r\n";
    return out;
}

// Prepares the login for the next build_request. False means there is no challenge to answer or no
// random bytes, and an earlier challenge then stays as it was. When the server repeats its nonce,
// the count and the client nonce go on, since a Digest count must grow with each use of one nonce.
bool RtspClient::take_challenge(const RtspResponse& response) {
    auto challenge = pick_challenge(response.headers_named("WWW-Authenticate"));
    if (!challenge) return false;
    if (!challenge_ || challenge_->nonce != challenge->nonce) {
        // A new nonce counts its answers from 1, with a client nonce nobody can guess.
        std::array<std::byte, 8> random{};
        if (vantor::platform::fill_random(random)) return false;
        cnonce_ = vantor::text::lower_hex(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
        nonce_count_ = 0;
    }
    challenge_ = std::move(challenge);
    return true;
}

asio::awaitable<std::string> RtspClient::answer_server(const RtspResponse& request, Clock::time_point deadline) {
    // We keep no parameters: an empty GET or SET is a keep-alive, any named one is unknown.
    std::string status = "501 Not Implemented";
    if (request.method == "OPTIONS") {
        status = "200 OK";
    } else if (request.method == "GET_PARAMETER" || request.method == "SET_PARAMETER") {
        status = request.body.empty() ? "200 OK" : "451 Parameter Not Understood";
    }
    const auto cseq = echoable_cseq(request);
    // Without a usable CSeq the answer is 400 whatever the method was, and the header is left out.
    if (!cseq) status = "400 Bad Request";
    std::string out = "RTSP/1.0 " + status + "\r\n";
    if (cseq) out += "CSeq: " + *cseq + "\r\n";
    if (!options_.user_agent.empty()) out += "User-Agent: " + options_.user_agent + "\r\n";
    if (!session_.empty()) out += "Session: " + session_ + "\r\n";
    if (request.method == "OPTIONS") out += "Public: OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n";
    out += "\r\n";
    co_return co_await write_all(std::move(out), deadline);
}

// The bytes are taken by value so that they live in the coroutine until the write is done. An
// empty result means success. Setting the shared timer cancels any wait still pending on it, so
// two of these operations must not overlap.
asio::awaitable<std::string> RtspClient::write_all(std::string bytes, Clock::time_point deadline) {
    timer_.expires_at(deadline);
    auto result = co_await (asio::async_write(socket_, asio::buffer(bytes), use_tuple) || timer_.async_wait(use_tuple));
    if (result.index() == 1) co_return "RTSP request timed out";
    auto [ec, written] = std::get<0>(result);
    (void)written;
    if (ec) co_return "cannot send to the RTSP server: " + ec.message();
    co_return std::string{};
}

// Reads once from the socket into the reader. An empty result with timed_out set means the
// deadline came; an empty one without it means the caller should try the reader again. "closed" is
// the peer's orderly end, which callers compare literally, and other text is a failure.
asio::awaitable<std::string> RtspClient::fill(Clock::time_point deadline, bool& timed_out) {
    timed_out = false;
    // Straight into the reader's buffer. Bytes already waiting are taken at once; the wait,
    // its timer and the race between them are only for an empty socket.
    const auto read_now = [this](boost::system::error_code& ec) {
        // Room is reserved for a full read and then cut to what came; a failed read commits 0
        // bytes, so the reader sees nothing new.
        const auto room = reader_.prepare(receive_bytes);
        const std::size_t count = socket_.read_some(asio::buffer(room.data(), room.size()), ec);
        reader_.commit(count);
        return count;
    };
    boost::system::error_code first;
    const std::size_t got = read_now(first);
    if (first == asio::error::eof || (!first && got == 0)) co_return "closed";
    if (!first) co_return std::string{};
    // An empty socket reports would_block only because describe made it non-blocking; anything
    // else here is a real failure.
    if (first != asio::error::would_block && first != asio::error::try_again) {
        co_return "RTSP connection failed: " + first.message();
    }
    timer_.expires_at(deadline);
    // Waiting for readability consumes nothing, so the losing side of the race loses no data.
    auto result = co_await (socket_.async_wait(asio::ip::tcp::socket::wait_read, use_tuple) || timer_.async_wait(use_tuple));
    if (result.index() == 1) {
        timed_out = true;
        co_return std::string{};
    }
    if (auto [ec] = std::get<0>(result); ec) co_return "RTSP connection failed: " + ec.message();
    boost::system::error_code ec;
    const std::size_t count = read_now(ec);
    if (ec == asio::error::eof || (!ec && count == 0)) co_return "closed";
    // Readiness can prove false. That is no error: the caller finds nothing to parse and comes
    // back to wait against its own deadline.
    if (ec == asio::error::would_block || ec == asio::error::try_again) co_return std::string{};
    if (ec) co_return "RTSP connection failed: " + ec.message();
    co_return std::string{};
}

// Sends one request and reads until its answer, setting media aside and serving the server's own
// requests meanwhile. The status is not judged here, so a 404 comes back as a response and text
// only when there is no answer. One deadline covers the request and its repeat after a login
// challenge.
asio::awaitable<std::variant<RtspResponse, std::string>> RtspClient::request(std::string method, std::string uri,
                                                                            std::string extra) {
    const Clock::time_point deadline = Clock::now() + options_.request_timeout;
    bool answered_challenge = false;
    for (;;) {
        // The number build_request is about to use, as it increments before writing. The repeat
        // after a 401 gets a new one.
        const std::uint32_t cseq = cseq_ + 1;
        if (auto error = co_await write_all(build_request(method, uri, extra), deadline); !error.empty()) co_return error;
        std::optional<RtspResponse> response;
        while (!response) {
            ParsedItem item = reader_.next();
            if (auto* frame = std::get_if<InterleavedFrame>(&item)) {
                // A camera may send a whole key frame (hundreds of packets at 1080p) before its
                // PLAY answer: kept by bytes, not by count, so the key frame is not torn.
                if (early_frame_bytes_ + frame->payload.size() <= kEarlyFrameBytes) {
                    // The payload is copied out and waits for try_next, which takes these frames
                    // before newer ones. A frame that would pass the byte limit is dropped, and
                    // the sequence check later sees it as a gap.
                    early_frame_bytes_ += frame->payload.size();
                    early_frames_.push_back({frame->channel, {frame->payload.begin(), frame->payload.end()}});
                }
                continue;
            }
            if (auto* failure = std::get_if<ParseError>(&item)) co_return failure->text;
            if (auto* answer = std::get_if<RtspResponse>(&item)) {
                if (answer->is_request) {
                    if (auto error = co_await answer_server(*answer, deadline); !error.empty()) co_return error;
                    continue;
                }
                const auto number = answer->header("CSeq");
                // An answer without a CSeq is taken as ours; one with another number is skipped.
                if (!number || *number == std::to_string(cseq)) response = std::move(*answer);
                continue;  // late answers are not ours
            }
            bool timed_out = false;
            auto error = co_await fill(deadline, timed_out);
            if (timed_out) co_return std::string("RTSP request timed out");
            if (error == "closed") co_return std::string("RTSP server closed the connection");
            if (!error.empty()) co_return error;
        }
        // A challenge is answered once per request. If the login is refused too, or there are no
        // credentials, the 401 itself goes back to the caller.
        if (response->status == 401 && credentials_ && !answered_challenge && take_challenge(*response)) {
            answered_challenge = true;
            continue;
        }
        co_return std::move(*response);
    }
}

// Must come first: it sets the URL and credentials, opens the connection, and fills the stream
// list that setup and play depend on.
asio::awaitable<std::string> RtspClient::describe(std::string url, std::optional<Credentials> credentials) {
    url_ = request_url(url);
    if (!url_) co_return std::string("invalid RTSP URL");
    // Checked before connecting, since both values may go into header text.
    if (credentials && (!header_safe(credentials->user) || !header_safe(credentials->password))) {
        co_return std::string("RTSP credentials hold characters a request cannot carry");
    }
    credentials_ = std::move(credentials);
    // Resolving and connecting to all addresses share this deadline; the DESCRIBE request below
    // starts its own.
    const Clock::time_point deadline = Clock::now() + options_.request_timeout;

    asio::ip::tcp::resolver resolver(socket_.get_executor());
    timer_.expires_at(deadline);
    auto resolved = co_await (resolver.async_resolve(url_->host, std::to_string(url_->port), use_tuple) ||
                              timer_.async_wait(use_tuple));
    if (resolved.index() == 1) co_return std::string("RTSP connect timed out");
    auto [resolve_error, endpoints] = std::get<0>(resolved);
    if (resolve_error) co_return client_text("cannot resolve the RTSP host: " + resolve_error.message());
    // Each address in turn on a socket opened close-on-exec (a range connect opens its own).
    boost::system::error_code connect_error = asio::error::host_not_found;
    // If there are no endpoints, the initial host_not_found is what gets reported. Otherwise the
    // error of the last address tried is.
    for (const auto& entry : endpoints) {
        boost::system::error_code ignored;
        // Drops the socket of the previous failed attempt, so that it can be opened again for this
        // address, perhaps of another protocol family.
        socket_.close(ignored);
        connect_error = vantor::platform::open_close_on_exec(socket_, entry.endpoint().protocol());
        if (connect_error) continue;
        timer_.expires_at(deadline);
        auto connected = co_await (socket_.async_connect(entry.endpoint(), use_tuple) || timer_.async_wait(use_tuple));
        // The time is shared, so a timeout ends the whole attempt: nothing is left for the next
        // address.
        if (connected.index() == 1) co_return std::string("RTSP connect timed out");
        connect_error = std::get<0>(std::get<0>(connected));
        if (!connect_error) break;
    }
    if (connect_error) co_return client_text("cannot connect to the RTSP server: " + connect_error.message());
    // Needed by fill, whose direct read would otherwise block the thread on an empty socket.
    socket_.non_blocking(true);
    boost::system::error_code ignored;
    // Sends small requests without delay. Failing to set it costs only latency, so the error is
    // ignored.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);

    auto answer = co_await request("DESCRIBE", url_->text, "Accept: application/sdp\r\n");
    if (auto* error = std::get_if<std::string>(&answer)) co_return client_text(*error);
    const RtspResponse& response = std::get<RtspResponse>(answer);
    if (response.status != 200) co_return client_text(status_text(response));
    // Relative control URLs are resolved against Content-Base, else Content-Location, else the URL
    // asked for.
    const auto base = request_url(
        response.header("Content-Base").value_or(response.header("Content-Location").value_or(url_->text)));
    if (!base) co_return std::string("RTSP description has an invalid base");
    SessionDescription description = parse_session_description(response.body, base->text);
    streams_ = std::move(description.streams);
    session_range_ = std::move(description.range);
    if (streams_.empty()) co_return std::string("RTSP description lists no stream");
    const auto aggregate = request_url(description.aggregate_control);
    if (!aggregate) co_return std::string("RTSP description has an invalid control URL");
    aggregate_url_ = aggregate->text;
    co_return std::string{};
}

// Needs a successful describe, and accepts H.264 streams alone. The stream counts as selected only
// at the very end, so after a first setup that fails, play and try_next still refuse.
asio::awaitable<std::string> RtspClient::setup(std::size_t stream_index) {
    if (!url_ || stream_index >= streams_.size()) co_return std::string("no such RTSP stream");
    const MediaDescription& media = streams_[stream_index];
    if (!vantor::text::ascii_iequals(media.encoding_name, "H264")) co_return std::string("RTSP stream is not H.264");
    const auto control = request_url(media.control);
    if (!control) co_return std::string("RTSP stream has an invalid control URL");
    // Channels 0 and 1 are a proposal; the server may name others, which are read from its answer.
    auto answer = co_await request("SETUP", control->text, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    if (auto* error = std::get_if<std::string>(&answer)) co_return client_text(*error);
    const RtspResponse& response = std::get<RtspResponse>(answer);
    if (response.status != 200) co_return client_text(status_text(response));
    const auto session = response.header("Session");
    if (!session) co_return std::string("RTSP SETUP answer has no session");
    read_session(*session, session_, session_timeout_);
    // The id is repeated in the header of later requests, so it must not be able to break a line.
    if (session_.empty() || !header_safe(session_)) co_return std::string("RTSP SETUP answer has an invalid session");
    // Stands when the answer has no Transport header, as the request proposed channel 0 for RTP.
    rtp_channel_ = 0;
    if (const auto transport = response.header("Transport")) {
        const std::size_t at = transport->find("interleaved=");
        if (at == std::string::npos) co_return std::string("RTSP server refused interleaved transport");
        unsigned channel = 0;
        // Skips the 12 characters of "interleaved=". "interleaved=2-3" gives RTP on 2 and RTCP on
        // 3; "interleaved=2" gives the same, because the RTCP channel is first assumed to be the
        // next one.
        const char* begin = transport->data() + at + 12;
        auto [end, ec] = std::from_chars(begin, transport->data() + transport->size(), channel);
        if (ec != std::errc{} || channel > 255) co_return std::string("RTSP SETUP answer has an invalid transport");
        rtp_channel_ = static_cast<std::uint8_t>(channel);
        rtcp_channel_ = static_cast<std::uint8_t>(channel + 1);
        if (end < transport->data() + transport->size() && *end == '-') {
            unsigned second = 0;
            auto [after, second_ec] = std::from_chars(end + 1, transport->data() + transport->size(), second);
            (void)after;
            if (second_ec == std::errc{} && second <= 255) rtcp_channel_ = static_cast<std::uint8_t>(second);
        }
    }
    selected_ = stream_index;
    co_return std::string{};
}

asio::awaitable<std::string> RtspClient::play() {
    if (!selected_) co_return std::string("RTSP stream not set up");
    // A start position only for a recording. A live camera (its description says
    // "npt=now-", or gives no range) takes a Range as a seek: one that other viewers share
    // restarts all their streams, and GStreamer's server can hang in that seek for good.
    // Without one, a server plays from the live point (RFC 2326, 12.29).
    const std::string& range = streams_[*selected_].range.empty() ? session_range_ : streams_[*selected_].range;
    auto answer = co_await request("PLAY", aggregate_url_, range_is_seekable(range) ? "Range: npt=0.000-\r\n" : "");
    if (auto* error = std::get_if<std::string>(&answer)) co_return client_text(*error);
    const RtspResponse& response = std::get<RtspResponse>(answer);
    if (response.status != 200) co_return client_text(status_text(response));
    const auto now = Clock::now();
    // A configured interval wins; otherwise half the session timeout is used, so 60 seconds gives
    // a keep-alive each 30 and leaves time before the session lapses.
    next_keepalive_ = now + (options_.keepalive_interval.count() > 0 ? options_.keepalive_interval : session_timeout_ / 2);
    // The wait for media starts with the PLAY answer, so slow connecting does not count against
    // it.
    data_deadline_ = now + options_.no_data_timeout;
    co_return std::string{};
}

// Run after setup and before the first frame is taken, because it may replace the depacketizer and
// anything collected in it.
std::string RtspClient::start_frames() {
    if (!selected_) return "RTSP stream not set up";
    const auto& params = streams_[*selected_].format_parameters;
    if (auto mode = params.find("packetization-mode"); mode != params.end() && mode->second == "2") {
        return "interleaved H.264 packetization is not supported";
    }
    if (auto sprop = params.find("sprop-parameter-sets"); sprop != params.end()) {
        if (auto error = depacketizer_.set_parameter_sets(sprop->second); !error.empty()) {
            // Many cameras repeat SPS and PPS before every key frame: nothing half-taken of
            // the description stays, and the stream's own sets decide.
            depacketizer_ = H264Depacketizer{};
            // The fresh depacketizer knows nothing of the store, so it has to be attached again as
            // in the constructor.
            depacketizer_.take_buffers_from(unit_store_.get());
            ignored_parameter_sets_ = client_text(error);
        }
    }
    return {};
}

// Feeds one interleaved frame to the depacketizer. False is kept for a stream that cannot be
// decoded, with the reason in failure; a frame that is merely skipped returns true. Expects a
// selected stream.
bool RtspClient::take_frame(std::uint8_t channel, std::span<const std::uint8_t> payload, std::string& failure) {
    if (channel != rtp_channel_) return true;  // RTCP and other streams
    const auto packet = parse_rtp(payload);
    // Packets of another payload type are skipped before the sequence check, so they cannot move
    // the tracker.
    if (!packet || packet->payload_type != streams_[*selected_].payload_type) return true;
    // Only a packet the sequence accepts counts as data: a sender stuck behind a jump, or
    // a source on probation, must still run into the no-data time-out.
    const auto lost = sequence_.accept(packet->ssrc, packet->sequence);
    if (!lost) return true;
    // The no-data deadline moves on when the read's packets have been taken, not per packet.
    took_data_ = true;
    media_ssrc_ = packet->ssrc;
    // The loss count goes along with the packet so the depacketizer can tell a torn unit from a
    // whole one. Finished units land in units_, where try_next picks them up.
    if (auto error = depacketizer_.push(*packet, *lost, units_); !error.empty()) {
        failure = client_text(error);
        return false;
    }
    return true;
}

// Ends the session politely within the limit, then closes in any case. With no session, no
// aggregate URL or a closed socket there is nobody to tell, so it closes at once.
asio::awaitable<void> RtspClient::teardown(std::chrono::milliseconds limit) {
    if (!url_ || session_.empty() || aggregate_url_.empty() || !socket_.is_open()) {
        close();
        co_return;
    }
    const Clock::time_point deadline = Clock::now() + limit;
    const std::string cseq = std::to_string(cseq_ + 1);
    auto writing = write_all(build_request("TEARDOWN", aggregate_url_, ""), deadline);
    if (auto error = co_await std::move(writing); error.empty()) {
        // RTP still arriving ahead of the answer is read and dropped.
        for (bool answered = false; !answered;) {
            ParsedItem item = reader_.next();
            if (std::holds_alternative<InterleavedFrame>(item)) continue;
            if (std::holds_alternative<ParseError>(item)) break;
            if (auto* response = std::get_if<RtspResponse>(&item)) {
                // The CSeq must match here, as answers to earlier requests may still arrive.
                // Requests from the server are read past and get no reply.
                answered = !response->is_request && response->header("CSeq") == cseq;
                continue;
            }
            bool timed_out = false;
            auto filling = fill(deadline, timed_out);
            // A timeout or a lost connection just ends the wait: the socket is closed below either
            // way.
            if (auto failed = co_await std::move(filling); timed_out || !failed.empty()) break;
        }
    }
    // Forgotten so that a second teardown sends nothing.
    session_.clear();
    close();
}

namespace {

// Most significant byte first, the order RTCP uses: 0x01020304 is written as 01 02 03 04.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

asio::awaitable<std::string> RtspClient::send_key_frame_request(Clock::time_point now) {
    // Needs the SSRC of an accepted packet, because the request must name its source. When it is
    // too early for another request the flag stays set, so a later round of next sends it.
    if (!key_frame_wanted_ || !media_ssrc_) co_return std::string{};
    if (last_key_frame_request_ && now - *last_key_frame_request_ < key_frame_request_interval) co_return std::string{};
    key_frame_wanted_ = false;
    last_key_frame_request_ = now;
    // Zero means not chosen yet. The lowest bit is forced on below, so the value can never be zero
    // and is drawn once per client.
    if (own_ssrc_ == 0) {
        std::uint8_t bytes[4] = {};
        (void)vantor::platform::fill_random(std::as_writable_bytes(std::span(bytes)));  // any value serves
        own_ssrc_ = (static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                     static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3]) | 1U;
    }
    // A compound RTCP packet starts with a report: an empty receiver report, then the
    // picture loss indication and the full intra request for the camera's source.
    std::vector<std::uint8_t> rtcp;
    // The fourth byte of an RTCP header is the length in 32-bit words minus one. This report has 8
    // bytes, or 2 words, hence 1.
    rtcp.insert(rtcp.end(), {0x80, 201, 0, 1});
    put_u32(rtcp, own_ssrc_);
    // Feedback format 1 is the picture loss indication: 12 bytes, 3 words, hence 2.
    rtcp.insert(rtcp.end(), {0x81, 206, 0, 2});
    put_u32(rtcp, own_ssrc_);
    put_u32(rtcp, *media_ssrc_);
    // Format 4 is the full intra request: 20 bytes, 5 words, hence 4. Its media source field is 0,
    // as the target is named in the entry after it.
    rtcp.insert(rtcp.end(), {0x84, 206, 0, 4});
    put_u32(rtcp, own_ssrc_);
    put_u32(rtcp, 0);
    put_u32(rtcp, *media_ssrc_);
    rtcp.push_back(static_cast<std::uint8_t>(key_frame_requests_));  // the request's sequence number
    rtcp.insert(rtcp.end(), {0, 0, 0});
    // Interleaved framing: a dollar sign, the channel and a two-byte length, high byte first. The
    // three parts make 8 + 12 + 20 = 40 bytes, so the length reads 0, 40.
    std::string framed{'$', static_cast<char>(rtcp_channel_), static_cast<char>(rtcp.size() >> 8),
                       static_cast<char>(rtcp.size() & 0xFF)};
    framed.append(rtcp.begin(), rtcp.end());
    ++key_frame_requests_;
    co_return co_await write_all(std::move(framed), now + options_.request_timeout);
}

// Sends without waiting for the answer, so video goes on; next recognises the answer by the CSeq
// kept here. A newer keep-alive replaces the pending number, and a late answer to the older one is
// then ignored.
asio::awaitable<std::string> RtspClient::send_keepalive(Clock::time_point now) {
    const std::uint32_t cseq = cseq_ + 1;
    const std::string keepalive = build_request(keepalive_options_ ? "OPTIONS" : "GET_PARAMETER", aggregate_url_, "");
    if (auto error = co_await write_all(keepalive, now + options_.request_timeout); !error.empty()) co_return error;
    pending_keepalive_ = cseq;
    next_keepalive_ = now + (options_.keepalive_interval.count() > 0 ? options_.keepalive_interval : session_timeout_ / 2);
    co_return std::string{};
}

// More than a question: data taken since the last call moves the deadline first, counted from this
// moment. A packet taken just now therefore keeps the stream alive even if the old deadline has
// passed.
bool RtspClient::data_deadline_passed(Clock::time_point now) noexcept {
    if (took_data_) {
        took_data_ = false;
        data_deadline_ = now + options_.no_data_timeout;
    }
    return now >= data_deadline_;
}

// Returns a frame or failure from what is already in memory, without touching the socket; none
// means next has to look further. Finished units go first, then frames held back by request, then
// the reader's, which keeps the order of arrival.
std::optional<StreamItem> RtspClient::try_next() {
    if (!selected_) return ClientFailure{"RTSP stream not set up"};
    std::string unusable;  // why a packet could not be taken
    for (;;) {
        if (next_unit_ < units_.size()) {
            AccessUnit& unit = units_[next_unit_++];
            // Called once per unit and in order, since each call moves the extended timestamp on
            // from the last.
            const std::int64_t timestamp = sequence_.extend(unit.timestamp);
            if (!first_timestamp_) first_timestamp_ = timestamp;
            // A key frame answers any request still due: the units that came on before it
            // asked again, and a second request would make the camera send one more.
            if (unit.random_access && unit.lost_packets == 0) key_frame_wanted_ = false;
            return VideoFrame{*selected_, timestamp, *first_timestamp_, streams_[*selected_].clock_rate,
                              unit.lost_packets, unit.new_parameters, unit.random_access,
                              unit_store_->hand_out(std::move(unit.data))};
        }
        // Reached when each unit has been handed out; the list can then be reused from index 0.
        units_.clear();
        next_unit_ = 0;
        if (!early_frames_.empty()) {
            HeldFrame frame = std::move(early_frames_.front());
            early_frames_.pop_front();
            // Gives the bytes back to the budget that request checks before it holds a frame.
            early_frame_bytes_ -= frame.payload.size();
            if (!take_frame(frame.channel, frame.payload, unusable)) return ClientFailure{std::move(unusable)};
            continue;
        }
        // The packets already read, one after another until one ends a unit, without the
        // response variant: `next` tells apart whatever else comes.
        const auto frame = reader_.next_frame();
        if (!frame) return std::nullopt;
        if (!take_frame(frame->channel, frame->payload, unusable)) return ClientFailure{std::move(unusable)};
    }
}

// Waits for the next frame, failure or end of stream. Each round takes what is buffered, then any
// RTSP message, and does its timed work only when the reader has nothing complete left, just
// before it sleeps on the socket.
asio::awaitable<StreamItem> RtspClient::next() {
    for (;;) {
        if (auto ready = try_next()) co_return std::move(*ready);
        ParsedItem item = reader_.next();
        if (auto* frame = std::get_if<InterleavedFrame>(&item)) {
            std::string unusable;
            if (!take_frame(frame->channel, frame->payload, unusable)) co_return ClientFailure{std::move(unusable)};
            continue;
        }
        if (auto* failure = std::get_if<ParseError>(&item)) co_return ClientFailure{failure->text};
        if (auto* response = std::get_if<RtspResponse>(&item)) {
            if (response->is_request) {
                auto answering = answer_server(*response, Clock::now() + options_.request_timeout);
                if (auto error = co_await std::move(answering); !error.empty()) co_return ClientFailure{client_text(error)};
                // Requests are no RTP data: a server that only sends them still times out.
                if (data_deadline_passed(Clock::now())) {
                    co_return ClientFailure{"no RTP data for " + std::to_string(options_.no_data_timeout.count()) + " ms"};
                }
                continue;
            }
            // Answers that belong to no pending keep-alive are dropped.
            if (!pending_keepalive_ || response->header("CSeq") != std::to_string(*pending_keepalive_)) continue;
            pending_keepalive_.reset();
            // The server does not know GET_PARAMETER, so keep-alives from the next one on use
            // OPTIONS.
            if (response->status == 405 || response->status == 501) keepalive_options_ = true;
            // 454 is Session Not Found: further keep-alives could not revive it.
            if (response->status == 454) co_return ClientFailure{"RTSP session expired"};
            if (response->status == 401) {
                // A stale nonce: log in again with the new one, once per keep-alive.
                if (keepalive_reauthenticated_ || !credentials_ || !take_challenge(*response)) {
                    co_return ClientFailure{client_text("RTSP keep-alive refused: " + status_text(*response))};
                }
                // A second 401 straight after the new login is final, which prevents an endless
                // exchange of refusals.
                keepalive_reauthenticated_ = true;
                auto resending = send_keepalive(Clock::now());
                if (auto error = co_await std::move(resending); !error.empty()) co_return ClientFailure{client_text(error)};
                continue;
            }
            // Any other answer shows the login was not refused, so a nonce that goes stale later
            // may be renewed again.
            keepalive_reauthenticated_ = false;
            continue;
        }
        const auto now = Clock::now();
        if (data_deadline_passed(now)) {
            co_return ClientFailure{"no RTP data for " + std::to_string(options_.no_data_timeout.count()) + " ms"};
        }
        if (now >= next_keepalive_) {
            auto sending = send_keepalive(now);
            if (auto error = co_await std::move(sending); !error.empty()) co_return ClientFailure{client_text(error)};
        }
        // Asked before sleeping, so the request goes out while the loop waits for more data.
        if (key_frame_wanted_) {
            auto asking = send_key_frame_request(now);
            if (auto error = co_await std::move(asking); !error.empty()) co_return ClientFailure{client_text(error)};
        }
        bool timed_out = false;
        // Sleeps until the nearer of the two deadlines. A timeout needs no handling of its own:
        // the result is empty, and the next round compares both with a fresh time.
        auto error = co_await fill(std::min(data_deadline_, next_keepalive_), timed_out);
        // An orderly close is the end of the stream, not a failure.
        if (error == "closed") co_return StreamEnded{};
        if (!error.empty()) co_return ClientFailure{client_text(error)};
    }
}

}  // namespace tessnet_monitor::runtime::rtsp
