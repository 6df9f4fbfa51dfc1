// A scripted RTSP server on 127.0.0.1 for the client's fault tests: one connection, RTP
// interleaved, a description with an audio stream before the video, and one fault chosen
// on the command line. Prints "listening on port N" once it accepts.
//
//   --frames N           access units to send after PLAY (IDR every 10th), then close
//   --skip-packet K      leave out the RTP packet with index K (its sequence number is skipped)
//   --mute               read requests, answer none (connection after connection)
//   --silence            one key frame after PLAY, then nothing while the connection stays open
//   --wrong-track        the video is announced as H264/8000
//   --oversized-header   the DESCRIBE answer carries a 64 KiB header
//   --keepalive          one key frame, then wait for a keep-alive, answer it, one more frame, close
//   --session-timeout S  announced in the SETUP answer (default 60)
//   --digest USER:PASS   require Digest login (realm "vantor-test")
//   --qop                with --digest: the challenge asks for qop "auth"; each accepted
//                        login prints "cnonce <value>"
//   --stale-nonce        with --keepalive and --digest: the keep-alive is refused with a new,
//                        stale-marked nonce; the answer to it must use that nonce
//   --session-control C  the description's session-level control (default "*")
//   --bad-sprop          the description's sprop-parameter-sets hold a truncated SPS (the
//                        stream still carries SPS and PPS in band)
//   --jump-back-at K     the sequence number steps back 30000 before unit K
//   --new-ssrc-at K      a new SSRC, its sequence from 7, from unit K on
//   --stale-flood N      one key frame, then its last packet N more times, 10 ms apart
//   --server-requests    before answering PLAY an OPTIONS, after it GET_PARAMETER, a
//                        SET_PARAMETER with a body and an ANNOUNCE; prints "answer <cseq>
//                        <status>" for each reply, then sends the frames
//   --wait-file PATH     after answering PLAY, sends nothing until PATH exists
//   --range R            the description's session-level "a=range:R" (none by default)
// PLAY prints "play <uri>", followed by " range <value>" when it carries a Range header; a
// keep-alive "keep-alive <method> <uri>".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tessnet_monitor/runtime/media/rtsp/rtsp_session_text.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/h264_test_stream.hpp"
#include "text/base64.hpp"

namespace rtsp = tessnet_monitor::runtime::rtsp;

namespace {

struct Script {
    int frames = 30;
    long skip_packet = -1;
    bool silence = false;
    bool mute = false;
    bool wrong_track = false;
    bool oversized_header = false;
    bool keepalive = false;
    int session_timeout_s = 60;
    std::string user, password;
    bool stale_nonce = false;
    bool qop = false;
    std::string session_control = "*";
    bool bad_sprop = false;
    int jump_back_at = -1;
    int new_ssrc_at = -1;
    int stale_flood = 0;
    bool server_requests = false;
    std::string wait_file;
    std::string range;
};

struct Request {
    std::string method, uri, cseq, authorization;
    std::string range;
};

int client = -1;
std::string pending;
long packet_index = 0;
std::uint16_t sequence = 1000;
std::uint32_t ssrc = 0x12345678;
std::string last_packet;  // the last interleaved frame sent
std::string nonce = "f00dcafe";

bool send_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one request; false when the client went away.
bool read_request(Request& request) {
    for (;;) {
        const std::size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::string head = pending.substr(0, end);
            pending.erase(0, end + 4);
            request = {};
            const std::size_t first_space = head.find(' ');
            request.method = head.substr(0, first_space);
            request.uri = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
            std::size_t at = head.find("\r\n");
            while (at != std::string::npos) {
                const std::size_t next = head.find("\r\n", at + 2);
                const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
                const std::size_t colon = line.find(':');
                const std::string name = line.substr(0, colon);
                const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
                if (name == "CSeq") request.cseq = value;
                if (name == "Authorization") request.authorization = value;
                if (name == "Range") request.range = value;
                at = next;
            }
            return true;
        }
        char buffer[4096];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string field(const std::string& header, const std::string& name) {
    const std::size_t at = header.find(name + "=\"");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 2;
    return header.substr(start, header.find('"', start) - start);
}

bool authorized(const Script& script, const Request& request) {
    if (script.user.empty()) return true;
    const std::string& header = request.authorization;
    if (header.rfind("Digest ", 0) != 0 || field(header, "username") != script.user) return false;
    const std::string ha1 = rtsp::md5_hex(script.user + ":vantor-test:" + script.password);
    const std::string ha2 = rtsp::md5_hex(request.method + ":" + field(header, "uri"));
    if (field(header, "nonce") != nonce) return false;
    if (!script.qop) return field(header, "response") == rtsp::md5_hex(ha1 + ":" + nonce + ":" + ha2);
    // qop=auth: nc and cnonce go into the answer.
    const std::size_t nc_at = header.find("nc=");
    const std::string nc = nc_at == std::string::npos ? "" : header.substr(nc_at + 3, 8);
    const std::string cnonce = field(header, "cnonce");
    if (field(header, "response") != rtsp::md5_hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)) return false;
    std::printf("cnonce %s\n", cnonce.c_str());
    std::fflush(stdout);
    return true;
}

void send_packet(const std::vector<std::uint8_t>& payload, std::uint32_t timestamp, bool marker) {
    ++packet_index;
    const std::uint16_t number = sequence++;
    std::vector<std::uint8_t> rtp{0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96),
                                  static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number),
                                  static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                                  static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp),
                                  static_cast<std::uint8_t>(ssrc >> 24), static_cast<std::uint8_t>(ssrc >> 16),
                                  static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)};
    rtp.insert(rtp.end(), payload.begin(), payload.end());
    std::string frame{'$', 0, static_cast<char>(rtp.size() >> 8), static_cast<char>(rtp.size() & 0xFF)};
    frame.append(rtp.begin(), rtp.end());
    send_all(frame);
    last_packet = frame;
}

// One access unit: SPS and PPS in a STAP-A before an IDR, the slice as FU-A when large.
void send_unit(const Script& script, int index, bool& skipped) {
    if (index == script.jump_back_at) sequence = static_cast<std::uint16_t>(sequence - 30000);
    if (index == script.new_ssrc_at) {
        ssrc = 0x0BADF00D;
        sequence = 7;
    }
    const std::uint32_t timestamp = 90000U * 7 + static_cast<std::uint32_t>(index) * 3000U;
    const bool idr = index % 10 == 0;
    auto maybe_send = [&](const std::vector<std::uint8_t>& payload, bool marker) {
        if (packet_index == script.skip_packet && !skipped) {
            skipped = true;
            ++packet_index;
            ++sequence;
            return;
        }
        send_packet(payload, timestamp, marker);
    };
    if (idr) {
        const auto sps = rtsp::testing::make_sps(320, 240, 30);
        const auto pps = rtsp::testing::make_pps();
        std::vector<std::uint8_t> stap{0x78};
        for (const auto* nal : {&sps, &pps}) {
            stap.push_back(static_cast<std::uint8_t>(nal->size() >> 8));
            stap.push_back(static_cast<std::uint8_t>(nal->size()));
            stap.insert(stap.end(), nal->begin(), nal->end());
        }
        maybe_send(stap, false);
    }
    const auto slice = rtsp::testing::make_slice(idr, idr ? 3000 : 600, static_cast<std::uint8_t>(index + 1));
    if (slice.size() <= 1400) {
        maybe_send(slice, true);
        return;
    }
    for (std::size_t at = 1; at < slice.size(); at += 1400) {
        const std::size_t size = std::min<std::size_t>(1400, slice.size() - at);
        std::vector<std::uint8_t> fu{static_cast<std::uint8_t>((slice[0] & 0xE0) | 28),
                                     static_cast<std::uint8_t>((at == 1 ? 0x80 : 0) | (at + size == slice.size() ? 0x40 : 0) |
                                                               (slice[0] & 0x1F))};
        fu.insert(fu.end(), slice.begin() + static_cast<std::ptrdiff_t>(at),
                  slice.begin() + static_cast<std::ptrdiff_t>(at + size));
        maybe_send(fu, at + size == slice.size());
    }
}

std::string sdp(const Script& script) {
    const auto sps = rtsp::testing::make_sps(320, 240, 30);
    const auto pps = rtsp::testing::make_pps();
    std::string out = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=scripted\r\nt=0 0\r\na=control:" + script.session_control + "\r\n";
    if (!script.range.empty()) out += "a=range:" + script.range + "\r\n";
    out += "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\na=control:stream=0\r\n";
    out += "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/" + std::string(script.wrong_track ? "8000" : "90000") + "\r\n";
    const auto sprop_sps = script.bad_sprop ? std::vector<std::uint8_t>(sps.begin(), sps.begin() + 4) : sps;
    out += "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" + vantor::text::base64_encode(sprop_sps) + "," +
           vantor::text::base64_encode(pps) + "\r\na=control:stream=1\r\n";
    return out;
}

// Reads the client's reply to a request of ours and prints "answer <cseq> <status>".
bool answer_line() {
    Request reply;
    if (!read_request(reply)) return false;
    std::printf("answer %s %s\n", reply.cseq.c_str(), reply.uri.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Script script;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--frames") script.frames = std::atoi(value().c_str());
        else if (arg == "--skip-packet") script.skip_packet = std::atol(value().c_str());
        else if (arg == "--silence") script.silence = true;
        else if (arg == "--mute") script.mute = true;
        else if (arg == "--wrong-track") script.wrong_track = true;
        else if (arg == "--oversized-header") script.oversized_header = true;
        else if (arg == "--keepalive") script.keepalive = true;
        else if (arg == "--session-timeout") script.session_timeout_s = std::atoi(value().c_str());
        else if (arg == "--stale-nonce") script.stale_nonce = true;
        else if (arg == "--qop") script.qop = true;
        else if (arg == "--session-control") script.session_control = value();
        else if (arg == "--bad-sprop") script.bad_sprop = true;
        else if (arg == "--jump-back-at") script.jump_back_at = std::atoi(value().c_str());
        else if (arg == "--new-ssrc-at") script.new_ssrc_at = std::atoi(value().c_str());
        else if (arg == "--stale-flood") script.stale_flood = std::atoi(value().c_str());
        else if (arg == "--server-requests") script.server_requests = true;
        else if (arg == "--wait-file") script.wait_file = value();
        else if (arg == "--range") script.range = value();
        else if (arg == "--digest") {
            const std::string pair = value();
            script.user = pair.substr(0, pair.find(':'));
            script.password = pair.substr(pair.find(':') + 1);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("listening on port %u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return 1;
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    Request request;
    // A mute camera takes every connection in turn and answers none: a client that gave up
    // on it (a vehicle asking its camera what it sends, say) leaves it mute for the next.
    while (script.mute) {
        while (read_request(request)) {
        }
        ::close(client);
        pending.clear();
        client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return 1;
    }
    bool skipped = false;
    while (read_request(request)) {
        std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + request.cseq + "\r\n";
        if (request.method == "DESCRIBE") {
            if (!authorized(script, request)) {
                send_all("RTSP/1.0 401 Unauthorized\r\nCSeq: " + request.cseq +
                         "\r\nWWW-Authenticate: Digest realm=\"vantor-test\", nonce=\"f00dcafe\"" +
                         std::string(script.qop ? ", qop=\"auth\"" : "") + "\r\n\r\n");
                continue;
            }
            if (script.oversized_header) head += "X-Padding: " + std::string(64 * 1024, 'x') + "\r\n";
            const std::string body = sdp(script);
            send_all(head + "Content-Type: application/sdp\r\nContent-Base: " + request.uri +
                     "/\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        } else if (request.method == "SETUP") {
            send_all(head + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 5150;timeout=" +
                     std::to_string(script.session_timeout_s) + "\r\n\r\n");
        } else if (request.method == "PLAY") {
            std::printf("play %s%s\n", request.uri.c_str(), request.range.empty() ? "" : (" range " + request.range).c_str());
            std::fflush(stdout);
            if (script.server_requests) {
                // Asked while the client waits for its PLAY answer, then after it.
                send_all("OPTIONS * RTSP/1.0\r\nCSeq: 901\r\n\r\n");
                if (!answer_line()) return 0;
                send_all(head + "Session: 5150\r\n\r\n");
                send_all("GET_PARAMETER " + request.uri + " RTSP/1.0\r\nCSeq: 902\r\nSession: 5150\r\n\r\n");
                send_all("SET_PARAMETER " + request.uri +
                         " RTSP/1.0\r\nCSeq: 903\r\nContent-Type: text/parameters\r\nContent-Length: 10\r\n\r\nfoo: bar\r\n");
                send_all("ANNOUNCE " + request.uri + " RTSP/1.0\r\nCSeq: 904\r\n\r\n");
                for (int i = 0; i < 3; ++i) {
                    if (!answer_line()) return 0;
                }
                for (int i = 0; i < script.frames; ++i) send_unit(script, i, skipped);
                break;
            }
            send_all(head + "Session: 5150\r\n\r\n");
            while (!script.wait_file.empty() && ::access(script.wait_file.c_str(), F_OK) != 0) ::usleep(10'000);
            if (script.stale_flood > 0) {
                send_unit(script, 0, skipped);
                for (int i = 0; i < script.stale_flood && send_all(last_packet); ++i) ::usleep(10'000);
                break;
            }
            if (script.silence) {
                send_unit(script, 0, skipped);
                continue;  // answers requests until the client goes
            }
            if (script.keepalive) {
                send_unit(script, 0, skipped);
                Request keepalive;
                if (!read_request(keepalive)) return 0;
                if (script.stale_nonce) {
                    nonce = "beefcafe";
                    send_all("RTSP/1.0 401 Unauthorized\r\nCSeq: " + keepalive.cseq +
                             "\r\nWWW-Authenticate: Digest realm=\"vantor-test\", nonce=\"beefcafe\", stale=TRUE\r\n\r\n");
                    if (!read_request(keepalive)) return 0;
                    if (!authorized(script, keepalive)) {
                        send_all("RTSP/1.0 401 Unauthorized\r\nCSeq: " + keepalive.cseq + "\r\n\r\n");
                        std::printf("keep-alive refused\n");
                        std::fflush(stdout);
                        break;
                    }
                }
                send_all("RTSP/1.0 200 OK\r\nCSeq: " + keepalive.cseq + "\r\nSession: 5150\r\n\r\n");
                std::printf("keep-alive %s %s\n", keepalive.method.c_str(), keepalive.uri.c_str());
                std::fflush(stdout);
                send_unit(script, 1, skipped);
                break;
            }
            for (int i = 0; i < script.frames; ++i) send_unit(script, i, skipped);
            break;
        } else {
            send_all(head + "Session: 5150\r\n\r\n");
        }
    }
    ::shutdown(client, SHUT_WR);
    // Let the client read everything before the connection goes.
    char buffer[4096];
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
    return 0;
}
