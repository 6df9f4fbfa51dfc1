#pragma once

// A connected pair of plain loopback TCP sockets with Nagle off on both ends: the raw
// baseline the library's benchmarks measure themselves against.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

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
