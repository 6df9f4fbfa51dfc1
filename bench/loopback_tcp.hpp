#pragma once

// A connected pair of plain loopback TCP sockets with Nagle off on both ends: the raw
// baseline the library's benchmarks measure themselves against.

#include <arpa/inet.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

struct TcpPair {
    int sender = -1;
    int receiver = -1;

    TcpPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("loopback listener");
        }
        sender = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("loopback connect");
        }
        receiver = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int one = 1;
        ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(receiver, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    TcpPair(const TcpPair&) = delete;
    TcpPair& operator=(const TcpPair&) = delete;
    ~TcpPair() {
        ::close(sender);
        ::close(receiver);
    }

    void send_all(const std::uint8_t* data, std::size_t size, int flags = 0) const {
        while (size > 0) {
            const ssize_t n = ::send(sender, data, size, MSG_NOSIGNAL | flags);
            if (n <= 0) throw std::runtime_error("loopback send");
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // A block in sends of `send_bytes`, every one but the block's last marked MSG_MORE: the
    // library's send loop writes a frame this way.
    void send_chunked(const std::uint8_t* data, std::size_t size, std::size_t send_bytes) const {
        const std::uint8_t* const end = data + size;
        while (data < end) {
            const std::size_t chunk = std::min<std::size_t>(send_bytes, static_cast<std::size_t>(end - data));
            send_all(data, chunk, data + chunk < end ? MSG_MORE : 0);
            data += chunk;
        }
    }
};

// CPU time of the whole process (every thread, user and system) in microseconds: on a
// loaded machine the work a transfer costs is steadier than the wall time it takes.
inline double process_cpu_us() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

struct Throughput {
    double bytes_per_s = 0;
    double cpu_us_per_mib = 0;
};

// Blocks written by one thread and read by another, 256 KiB a read: bytes per second, and
// CPU time per MiB of the whole process. A block goes in one send, or with `send_bytes` in
// sends of that size marked MSG_MORE, as the library's send loop writes a frame.
inline Throughput tcp_throughput(int blocks, std::size_t block_bytes, std::size_t send_bytes = 0) {
    TcpPair pair;
    const double cpu_start = process_cpu_us();
    std::thread reader([fd = pair.receiver] {
        std::vector<std::uint8_t> buffer(256 * 1024);
        while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
    });
    const std::vector<std::uint8_t> block(block_bytes, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i) {
        if (send_bytes == 0) {
            pair.send_all(block.data(), block.size());
        } else {
            pair.send_chunked(block.data(), block.size(), send_bytes);
        }
    }
    ::shutdown(pair.sender, SHUT_WR);
    reader.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double bytes = static_cast<double>(blocks) * static_cast<double>(block_bytes);
    return {bytes / seconds, (process_cpu_us() - cpu_start) / (bytes / (1 << 20))};
}

// Loopback TCP on this kind of machine now and then runs twice as fast for a while (where
// the scheduler puts the two threads): the middle of three runs, two before the measured
// path and one after it, is the baseline, so that one such run decides nothing.
inline Throughput middle_of(Throughput a, Throughput b, Throughput c) {
    Throughput runs[] = {a, b, c};
    std::sort(std::begin(runs), std::end(runs),
              [](const Throughput& x, const Throughput& y) { return x.bytes_per_s < y.bytes_per_s; });
    return runs[1];
}

// The floor the frame format sets for a large message: what loopback TCP costs to carry it,
// plus the trailer hash over every byte once on each side (two FNV-1a passes), and the
// throughput of TCP carrying it in the send loop's 16,384-byte sends.
constexpr std::size_t kSendLoopChunkBytes = 16384;
constexpr double kFloorCpuGoal = 1.3;      // the path's CPU per MiB at most this times the floor
constexpr double kChunkedTcpRateGoal = 0.8;  // its MB/s at least this times the chunked TCP's

// A path measured against that floor: CPU per MiB beside TCP's and the hash passes', MB/s
// beside chunked TCP's, each with its ratio and goal.
template <class Counters>
void report_against_floor(Counters& counters, double bytes_per_s, double cpu_us_per_mib, Throughput tcp,
                          Throughput chunked_tcp, double fnv_us_per_mib) {
    const double floor_us = tcp.cpu_us_per_mib + 2 * fnv_us_per_mib;
    counters["cpu_us_MiB"] = cpu_us_per_mib;
    counters["tcp_cpu_us_MiB"] = tcp.cpu_us_per_mib;
    counters["fnv_us_MiB"] = fnv_us_per_mib;
    counters["x_floor_cpu"] = cpu_us_per_mib / floor_us;
    counters["x_floor_cpu_goal"] = kFloorCpuGoal;  // at most
    // The same floor with TCP in the send loop's 16 KiB sends, which the frame format fixes as
    // it fixes the hash: the kernel's cost of the smaller sends is then the floor's, not the path's.
    const double floor16k_us = chunked_tcp.cpu_us_per_mib + 2 * fnv_us_per_mib;
    counters["tcp16k_cpu_us_MiB"] = chunked_tcp.cpu_us_per_mib;
    counters["x_floor16k_cpu"] = cpu_us_per_mib / floor16k_us;
    counters["tcp16k_MBps"] = chunked_tcp.bytes_per_s / 1e6;
    counters["x_tcp16k"] = bytes_per_s / chunked_tcp.bytes_per_s;
    counters["x_tcp16k_goal"] = kChunkedTcpRateGoal;  // at least
}

// One FNV-1a pass over a MiB in microseconds, as `make bench` measured it at its start
// (wire_bench's BM_Fnv1a32/1048576, handed on in VANTOR_BENCH_FNV1A_US_PER_MIB); 0 when the
// benchmark runs alone and a bench cannot take the library's hash itself.
inline double fnv_us_per_mib_from_run() {
    const char* text = std::getenv("VANTOR_BENCH_FNV1A_US_PER_MIB");
    return text != nullptr ? std::strtod(text, nullptr) : 0.0;
}

// Three runs of a baseline, two before the measured path and one after: the middle one.
struct BaselineRuns {
    int blocks;
    std::size_t block_bytes;
    std::size_t send_bytes;
    Throughput first{}, second{};
    BaselineRuns(int blocks_, std::size_t block_bytes_, std::size_t send_bytes_ = 0)
        : blocks(blocks_), block_bytes(block_bytes_), send_bytes(send_bytes_),
          first(tcp_throughput(blocks, block_bytes, send_bytes)),
          second(tcp_throughput(blocks, block_bytes, send_bytes)) {}
    Throughput finish() const { return middle_of(first, second, tcp_throughput(blocks, block_bytes, send_bytes)); }
};
