/*
 * Converts discovery addresses between text, host-order numbers and socket structures, and runs
 * the timed receive loop. An address carries its family and length along with the storage, so
 * callers can pass it to bind or sendto for IPv4 and IPv6 alike. The loop reads one socket until a
 * fixed deadline, hands each datagram to the caller's handler, and returns how it ended along with
 * the resets it skipped.
 */
#include "tessnet_monitor/discovery/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tessnet_monitor::discovery::udp {

namespace {

using Clock = std::chrono::steady_clock;
// recvfrom cuts a longer datagram, so the handler sees at most 8192 bytes of it.
constexpr std::size_t kReceiveBufferBytes = 8192;
// Caps a single blocking read: a quiet 1200 ms window is read as about 900 ms and then 300 ms.
constexpr std::chrono::microseconds kLongestReadWait{900'000};

}  // namespace

std::string platform_error(int error) {
    return std::strerror(error) + std::string(" (os error ") + std::to_string(error) + ")";
}

Socket::~Socket() {
    // A negative descriptor comes from a failed socket() call and leaves nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

// Takes numeric addresses only and looks up no names. IPv4 is tried first: ::1 fails there and is
// then read as IPv6, while vehicle.local fails both and gives nullopt.
std::optional<Address> parse_host(const std::string& host, std::uint16_t port) {
    Address a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.length = sizeof(sockaddr_in);
        a.family = AF_INET;
        return a;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.length = sizeof(sockaddr_in6);
        a.family = AF_INET6;
        return a;
    }
    return std::nullopt;
}

Address ipv4_address(std::uint32_t host_order, std::uint16_t port) {
    Address a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    v4->sin_family = AF_INET;
    // Socket structures hold network order, so 0x7F000001 is stored as the bytes 7F 00 00 01.
    v4->sin_addr.s_addr = htonl(host_order);
    v4->sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
    a.family = AF_INET;
    return a;
}

// Port 0 leaves the choice of port to bind. Any family other than AF_INET is taken as IPv6.
Address any_address(int family) {
    if (family == AF_INET) return ipv4_address(INADDR_ANY, 0);
    Address a;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    a.length = sizeof(sockaddr_in6);
    a.family = AF_INET6;
    return a;
}

bool same_host(const Address& host, const sockaddr_storage& source) {
    // The family decides how the storage is laid out, so it must match before the address bytes
    // are compared. Ports are ignored: a reply from another port of the same host still matches.
    if (source.ss_family != host.family) return false;
    if (host.family == AF_INET) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&source)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(&host.storage)->sin_addr, sizeof(in_addr)) == 0;
    }
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&source)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&host.storage)->sin6_addr, sizeof(in6_addr)) == 0;
}

// The source must be an IPv4 or IPv6 address, as anything that is not AF_INET is read as IPv6.
std::pair<std::string, std::uint16_t> text_of(const sockaddr_storage& source) {
    char text[INET6_ADDRSTRLEN] = {};
    if (source.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&source);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return {text, ntohs(v4->sin_port)};
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&source);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return {text, ntohs(v6->sin6_port)};
}

// The reverse of parse_ipv4: 0xEFFF6061 gives 239.255.96.97.
std::string ipv4_text(std::uint32_t host_order) {
    in_addr a{htonl(host_order)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

ReceiveOutcome receive_replies(int fd, std::chrono::milliseconds window, const DatagramHandler& handler) {
    ReceiveOutcome outcome;
    std::array<std::uint8_t, kReceiveBufferBytes> buffer{};
    // Set once, so a steady stream of datagrams cannot stretch the window; the steady clock
    // ignores changes to the system time.
    const auto deadline = Clock::now() + window;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return outcome;
        const auto wait = std::min(left, kLongestReadWait);
        // At least one microsecond is left here, so the value is never zero, which SO_RCVTIMEO
        // would take as no timeout at all. A wait of 900000 becomes 0 s and 900000 us.
        timeval tv{static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            outcome.failure = ReceiveOutcome::Failure::set_timeout;
            outcome.error = platform_error(errno);
            return outcome;
        }
        sockaddr_storage source{};
        // recvfrom overwrites this with the actual length, so it starts at full size on every
        // pass.
        socklen_t source_length = sizeof source;
        const ssize_t got =
            ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source), &source_length);
        if (got < 0) {
            // An ICMP port unreachable surfaces as a refused receive: the peer's reset.
            if (errno == ECONNREFUSED || errno == ECONNRESET) {
                ++outcome.ignored_resets;
                continue;
            }
            // A timeout or an interrupting signal is no failure; the next pass works out the time
            // left and ends the loop at the deadline.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT || errno == EINTR) continue;
            outcome.failure = ReceiveOutcome::Failure::receive;
            outcome.error = platform_error(errno);
            return outcome;
        }
        // The span points into the buffer that the next read overwrites, so a handler must copy
        // what it keeps. An empty datagram is delivered too, and time spent in the handler counts
        // against the window.
        handler(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)), source);
    }
}

}  // namespace tessnet_monitor::discovery::udp
