// Time the RTSP client adds per access unit, from RTP on the socket to the unit in hand,
// next to a direct blocking read of the same interleaved bytes from the same loopback
// server. Each unit is a 4 KB slice in three FU-A packets. The client's counter
// vs_direct_read is its rate as a share of the direct read's in the same run.
//
// Both readers take their bytes from one sending thread, which feeds whichever of its two
// connections is being read, and they take turns in short spells on the same thread: the
// loopback rate follows where the scheduler puts the sender and the reader (the same core,
// two cores, a core another process keeps busy) and moves by 2-4x between placements and
// over minutes, so a sender of its own for each reader, or a baseline seconds away, made the
// ratio swing as much. The ratio is the median of the spells' ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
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

// A loopback server whose one thread feeds up to two connections, the one `feed` names at
// the time (the others wait with what they have queued): the first connection is plain
// interleaved RTP from the start, the second answers DESCRIBE, SETUP and PLAY first. Blocks
// stream until the readers go.
class BenchServer {
  public:
    explicit BenchServer(std::size_t connections) : streams_(connections) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 2) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("loopback listener");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~BenchServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        for (auto& s : streams_) {
            if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
        }
        thread_.join();
        ::close(listener_);
        for (auto& s : streams_) {
            if (s.fd >= 0) ::close(s.fd);
        }
    }
    std::uint16_t port() const { return port_; }
    std::size_t unit_bytes() const { return streams_[0].block.unit_bytes; }
    // The connection the thread feeds from now on (0 or 1).
    // Returns once the thread sends on it alone.
    void feed(std::size_t connection) {
        active_ = connection;
        while (serving_.load() != connection) std::this_thread::yield();
    }
    // The bytes sent on a connection so far; steady while it is not fed.
    std::uint64_t sent(std::size_t connection) const { return streams_[connection].sent_total.load(); }

    // A plain blocking connection to the server: its first connection.
    int connect_plain() const {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
        return socket;
    }

  private:
    struct Stream {
        int fd = -1;
        Block block;
        std::size_t sent = 0;  // of the current block
        std::uint16_t sequence = 1;
        std::uint32_t unit = 0;
        std::atomic<std::uint64_t> sent_total{0};
    };

    bool send_all(int fd, const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool handshake(int fd) {
        std::string pending;
        for (int answered = 0; answered < 3;) {
            const std::size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                char buffer[2048];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) return false;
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
            if (!send_all(fd, answer)) return false;
            ++answered;
        }
        return true;
    }
    void serve() {
        for (std::size_t c = 0; c < streams_.size(); ++c) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            streams_[c].fd = fd;
            if (c == 1 && !handshake(fd)) return;
            streams_[c].sent = streams_[c].block.bytes.size();  // stamped before its first send
        }
        serving_ = active_.load();
        while (!stop_) {
            const std::size_t active = active_.load();
            serving_ = active;
            Stream& s = streams_[active];
            if (s.sent == s.block.bytes.size()) {
                s.block.stamp(s.sequence, s.unit);
                s.sent = 0;
            }
            // Waits no longer than a millisecond for room, so a change of `feed` is seen.
            pollfd ready{s.fd, POLLOUT, 0};
            if (::poll(&ready, 1, 1) <= 0) continue;
            const ssize_t n = ::send(s.fd, s.block.bytes.data() + s.sent, s.block.bytes.size() - s.sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                s.sent += static_cast<std::size_t>(n);
                s.sent_total += static_cast<std::uint64_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return;
            }
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Stream> streams_;
    std::atomic<std::size_t> active_{0};
    std::atomic<std::size_t> serving_{0};
    std::atomic<bool> stop_{false};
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

// The plain reader: blocking reads as large as the client's, a unit's worth of bytes a unit.
class DirectReader {
  public:
    DirectReader(int socket, std::size_t unit_bytes) : socket_(socket), unit_bytes_(unit_bytes) {}
    void read_unit() {
        while (credit_ < unit_bytes_) {
            const ssize_t n = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
            if (n <= 0) throw std::runtime_error("recv");
            credit_ += static_cast<std::size_t>(n);
        }
        credit_ -= unit_bytes_;
        benchmark::DoNotOptimize(buffer_.data());
    }

  private:
    int socket_;
    std::size_t unit_bytes_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
    std::size_t credit_ = 0;
};

void BM_DirectSocketRead(benchmark::State& state) {
    BenchServer server(1);
    const int socket = server.connect_plain();
    DirectReader reader(socket, server.unit_bytes());
    for (auto _ : state) reader.read_unit();
    ::close(socket);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.unit_bytes()));
}

// A spell: this many units read by one reader before the other takes its turn (some 5 to
// 15 ms: a loaded machine moves a reader's pace by several times within 50 ms), and this
// many spells of each.
constexpr std::size_t kSpellUnits = 10000;
constexpr std::size_t kSpells = 40;

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template <class Read>
Cost spell(std::uint64_t units, Read read) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (std::uint64_t unit = 0; unit < units; ++unit) read();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), thread_cpu_seconds() - cpu_start};
}

void BM_RtspClientAccessUnit(benchmark::State& state) {
    BenchServer server(2);
    const int plain = server.connect_plain();
    DirectReader direct(plain, server.unit_bytes());
    boost::asio::io_context io;
    std::string failure;
    std::vector<double> vs_wall, vs_cpu, client_ns;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            rtsp::RtspClient client(io.get_executor(), rtsp::ClientOptions{});
            const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/bench";
            if (failure = co_await client.describe(url, std::nullopt); !failure.empty()) co_return;
            if (failure = co_await client.setup(0); !failure.empty()) co_return;
            if (failure = co_await client.play(); !failure.empty()) co_return;
            if (failure = client.start_frames(); !failure.empty()) co_return;
            // The client's units on this thread, taken as the relay takes them: those of the
            // packets already read at once, the others awaited.
            const auto client_units = [&](std::size_t units) -> boost::asio::awaitable<Cost> {
                const auto start = std::chrono::steady_clock::now();
                const double cpu_start = thread_cpu_seconds();
                for (std::size_t unit = 0; unit < units; ++unit) {
                    std::optional<rtsp::StreamItem> ready = client.try_next();
                    if (!ready) ready = co_await client.next();
                    auto& item = *ready;
                    auto* frame = std::get_if<rtsp::VideoFrame>(&item);
                    if (frame == nullptr || frame->lost_packets != 0) throw std::runtime_error("stream broke");
                    benchmark::DoNotOptimize(frame->access_unit.data());
                }
                co_return Cost{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                               thread_cpu_seconds() - cpu_start};
            };
            // Each turn first takes, uncounted, what its connection was sent before it: a
            // socket's buffer, which the kernel sizes to its reader's pace (up to 32 MiB),
            // would otherwise hand one reader more of its spell already queued.
            std::uint64_t taken[2] = {0, 0};
            const auto backlog = [&](std::size_t connection) { return server.sent(connection) / server.unit_bytes() - taken[connection]; };
            for (auto _ : state) {
                // A first spell of each warms caches and sizes the buffers; not counted.
                for (std::size_t round = 0; round <= kSpells; ++round) {
                    const std::uint64_t plain_queued = backlog(0);
                    server.feed(0);
                    spell(plain_queued, [&] { direct.read_unit(); });
                    const Cost plain_cost = spell(kSpellUnits, [&] { direct.read_unit(); });
                    taken[0] += plain_queued + kSpellUnits;
                    const std::uint64_t client_queued = backlog(1);
                    server.feed(1);
                    co_await client_units(client_queued);
                    const Cost client_cost = co_await client_units(kSpellUnits);
                    taken[1] += client_queued + kSpellUnits;
                    if (round == 0) continue;
                    vs_wall.push_back(plain_cost.wall_s / client_cost.wall_s);
                    if (client_cost.cpu_s > 0) vs_cpu.push_back(plain_cost.cpu_s / client_cost.cpu_s);
                    client_ns.push_back(client_cost.wall_s * 1e9 / kSpellUnits);
                }
            }
            client.close();
        },
        [&](std::exception_ptr error) {
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
    io.run();
    ::close(plain);
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSpells * kSpellUnits * server.unit_bytes()));
    state.counters["client_ns_per_unit"] = median_of(client_ns);
    state.counters["vs_direct_read"] = median_of(vs_wall);
    // The reading thread's own processor time per unit, beside it.
    state.counters["vs_direct_read_cpu"] = median_of(vs_cpu);
    state.counters["vs_direct_read_goal"] = 0.8;  // at least
}

}  // namespace

BENCHMARK(BM_DirectSocketRead);
// Each run beside its own baseline; the goal holds on the median of three.
BENCHMARK(BM_RtspClientAccessUnit)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK_MAIN();
