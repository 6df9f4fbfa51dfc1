// Time the RTSP client adds per access unit, from RTP on the socket to the unit in hand,
// next to a direct blocking read of the same interleaved bytes from the same kind of
// loopback server. Each unit is a 4 KB slice in three FU-A packets. The client's counter
// vs_direct_read is its rate as a share of the direct read's in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tessnet_monitor/runtime/media/rtsp/rtsp_client.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/h264_test_stream.hpp"
#include "text/base64.hpp"

namespace rtsp = tessnet_monitor::runtime::rtsp;

namespace {

constexpr std::size_t units_per_block = 256;
constexpr std::size_t fragments_per_unit = 3;
constexpr std::size_t slice_bytes = 4000;

struct Packet {
    std::size_t offset;  // of the RTP header within the block
};

// One block of interleaved RTP: `units_per_block` units; sequence numbers and timestamps
// are rewritten per block so the stream runs on without gaps.
struct Block {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> packets;
    std::size_t unit_bytes = 0;

    Block() {
        const auto slice = rtsp::testing::make_slice(false, slice_bytes, 0x5A);
        const std::size_t step = (slice.size() - 1 + fragments_per_unit - 1) / fragments_per_unit;
        for (std::size_t unit = 0; unit < units_per_block; ++unit) {
            const std::size_t before = bytes.size();
            for (std::size_t at = 1; at < slice.size(); at += step) {
                const std::size_t n = std::min(step, slice.size() - at);
                const bool last = at + n == slice.size();
                std::vector<std::uint8_t> rtp{0x80, static_cast<std::uint8_t>((last ? 0x80 : 0) | 96), 0, 0, 0, 0, 0, 0, 1, 2, 3, 4,
                                              static_cast<std::uint8_t>((slice[0] & 0xE0) | 28),
                                              static_cast<std::uint8_t>((at == 1 ? 0x80 : 0) | (last ? 0x40 : 0) | (slice[0] & 0x1F))};
                rtp.insert(rtp.end(), slice.begin() + static_cast<std::ptrdiff_t>(at), slice.begin() + static_cast<std::ptrdiff_t>(at + n));
                bytes.insert(bytes.end(), {'$', 0, static_cast<std::uint8_t>(rtp.size() >> 8), static_cast<std::uint8_t>(rtp.size())});
                packets.push_back(bytes.size());
                bytes.insert(bytes.end(), rtp.begin(), rtp.end());
            }
            unit_bytes = bytes.size() - before;
        }
    }

    void stamp(std::uint16_t& sequence, std::uint32_t& unit_index) {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            std::uint8_t* rtp = bytes.data() + packets[i];
            const std::uint32_t ts = (unit_index + static_cast<std::uint32_t>(i / fragments_per_unit)) * 3000U;
            rtp[2] = static_cast<std::uint8_t>(sequence >> 8);
            rtp[3] = static_cast<std::uint8_t>(sequence);
            ++sequence;
            rtp[4] = static_cast<std::uint8_t>(ts >> 24);
            rtp[5] = static_cast<std::uint8_t>(ts >> 16);
            rtp[6] = static_cast<std::uint8_t>(ts >> 8);
            rtp[7] = static_cast<std::uint8_t>(ts);
        }
        unit_index += units_per_block;
    }
};

// A loopback server for one connection: answers DESCRIBE, SETUP and PLAY when asked to
// (otherwise streams at once), then streams blocks until the client goes.
class BenchServer {
  public:
    explicit BenchServer(bool handshake) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("loopback listener");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, handshake] { serve(handshake); });
    }
    ~BenchServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        if (client_ >= 0) ::close(client_);
    }
    std::uint16_t port() const { return port_; }
    std::size_t unit_bytes() const { return block_.unit_bytes; }

  private:
    bool send_all(const void* data, std::size_t size) {
        auto* bytes = static_cast<const std::uint8_t*>(data);
        while (size > 0) {
            const ssize_t n = ::send(client_, bytes, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void serve(bool handshake) {
        client_ = ::accept(listener_, nullptr, nullptr);
        if (client_ < 0) return;
        const int one = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (handshake) {
            std::string pending;
            for (int answered = 0; answered < 3;) {
                const std::size_t end = pending.find("\r\n\r\n");
                if (end == std::string::npos) {
                    char buffer[2048];
                    const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
                    if (n <= 0) return;
                    pending.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                const std::string head = pending.substr(0, end);
                pending.erase(0, end + 4);
                const std::size_t at = head.find("CSeq: ") + 6;
                const std::string cseq = head.substr(at, head.find("\r\n", at) - at);
                std::string answer = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
                if (head.rfind("DESCRIBE", 0) == 0) {
                    const auto sps = rtsp::testing::make_sps(320, 240, 30);
                    const auto pps = rtsp::testing::make_pps();
                    const std::string sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                            "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" +
                                            vantor::text::base64_encode(sps) + "," + vantor::text::base64_encode(pps) +
                                            "\r\na=control:v\r\n";
                    answer += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
                } else if (head.rfind("SETUP", 0) == 0) {
                    answer += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 1\r\n\r\n";
                } else {
                    answer += "Session: 1\r\n\r\n";
                }
                if (!send_all(answer.data(), answer.size())) return;
                ++answered;
            }
        }
        std::uint16_t sequence = 1;
        std::uint32_t unit = 0;
        for (;;) {
            block_.stamp(sequence, unit);
            if (!send_all(block_.bytes.data(), block_.bytes.size())) return;
        }
    }

    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    Block block_;
    std::thread thread_;
};

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Cost {
    double wall_s = 0;
    double cpu_s = 0;  // of the reading thread
};

// A direct blocking read of `units` access units' bytes from a server of the same kind, in
// reads as large as the client's.
Cost direct_read(std::size_t units) {
    BenchServer server(false);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port());
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::size_t credit = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (std::size_t unit = 0; unit < units; ++unit) {
        while (credit < server.unit_bytes()) {
            const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
            if (n <= 0) throw std::runtime_error("recv");
            credit += static_cast<std::size_t>(n);
        }
        credit -= server.unit_bytes();
        benchmark::DoNotOptimize(buffer.data());
    }
    const Cost cost{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    thread_cpu_seconds() - cpu_start};
    ::close(socket);
    return cost;
}

void BM_DirectSocketRead(benchmark::State& state) {
    BenchServer server(false);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port());
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    // Reads as large as the client's, a unit's worth of bytes per iteration.
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::size_t credit = 0;
    for (auto _ : state) {
        while (credit < server.unit_bytes()) {
            const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
            if (n <= 0) throw std::runtime_error("recv");
            credit += static_cast<std::size_t>(n);
        }
        credit -= server.unit_bytes();
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(socket);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.unit_bytes()));
}

// The direct read's share of the client's ratio: this many units before and after.
constexpr std::size_t kDirectUnits = 200000;

void BM_RtspClientAccessUnit(benchmark::State& state) {
    const Cost direct_before = direct_read(kDirectUnits);
    BenchServer server(true);
    boost::asio::io_context io;
    std::string failure;
    double seconds = 0;
    double cpu_seconds = 0;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            rtsp::RtspClient client(io.get_executor(), rtsp::ClientOptions{});
            const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/bench";
            if (failure = co_await client.describe(url, std::nullopt); !failure.empty()) co_return;
            if (failure = co_await client.setup(0); !failure.empty()) co_return;
            if (failure = co_await client.play(); !failure.empty()) co_return;
            if (failure = client.start_frames(); !failure.empty()) co_return;
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = thread_cpu_seconds();
            for (auto _ : state) {
                auto item = co_await client.next();
                auto* frame = std::get_if<rtsp::VideoFrame>(&item);
                if (frame == nullptr || frame->lost_packets != 0) {
                    failure = "stream broke";
                    co_return;
                }
                benchmark::DoNotOptimize(frame->access_unit.data());
            }
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu_seconds = thread_cpu_seconds() - cpu_start;
            client.close();
        },
        boost::asio::detached);
    io.run();
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.unit_bytes()));
    // Loopback's rate moves by 2-4x over minutes on a shared machine: the direct read of the
    // same number of units right before and right after the client, their mean the baseline.
    const Cost direct_after = direct_read(kDirectUnits);
    const double units = static_cast<double>(state.iterations());
    if (seconds > 0) {
        state.counters["vs_direct_read"] =
            (direct_before.wall_s + direct_after.wall_s) / 2 / kDirectUnits / (seconds / units);
    }
    // The reading thread's own processor time per unit, which where the scheduler puts the
    // two threads moves less than the wall time.
    if (cpu_seconds > 0) {
        state.counters["vs_direct_read_cpu"] =
            (direct_before.cpu_s + direct_after.cpu_s) / 2 / kDirectUnits / (cpu_seconds / units);
    }
    state.counters["vs_direct_read_goal"] = 0.8;  // at least
}

}  // namespace

BENCHMARK(BM_DirectSocketRead);
// Each run beside its own baseline; the goal holds on the median of three.
BENCHMARK(BM_RtspClientAccessUnit)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK_MAIN();
