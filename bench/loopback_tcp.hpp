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

    void send_all(const std::uint8_t* data, std::size_t size) const {
        while (size > 0) {
            const ssize_t n = ::send(sender, data, size, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("loopback send");
            data += n;
            size -= static_cast<std::size_t>(n);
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

// Blocks written whole by one thread and read by another, 256 KiB a read: bytes per second,
// and CPU time per MiB of the whole process.
inline Throughput tcp_throughput(int blocks, std::size_t block_bytes) {
    TcpPair pair;
    const double cpu_start = process_cpu_us();
    std::thread reader([fd = pair.receiver] {
        std::vector<std::uint8_t> buffer(256 * 1024);
        while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
    });
    const std::vector<std::uint8_t> block(block_bytes, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i) pair.send_all(block.data(), block.size());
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
