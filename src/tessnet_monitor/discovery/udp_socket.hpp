#pragma once

// What both scans share: a UDP socket closed on every path, socket addresses as text, and
// the reply loop that listens for the full window.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace tessnet_monitor::discovery::udp {

// "<system text> (os error <n>)".
std::string platform_error(int error);

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// An IPv4 or IPv6 address text with `port`; nothing for any other text.
std::optional<Address> parse_host(const std::string& host, std::uint16_t port);
Address ipv4_address(std::uint32_t host_order, std::uint16_t port);
// The wildcard address of the family, port 0.
Address any_address(int family);
bool same_host(const Address& host, const sockaddr_storage& source);
// Dotted IPv4 or IPv6 text and the port.
std::pair<std::string, std::uint16_t> text_of(const sockaddr_storage& source);

// Dotted IPv4 text of a host-order address, and back (nothing for other texts).
std::string ipv4_text(std::uint32_t host_order);
std::optional<std::uint32_t> parse_ipv4(const std::string& text);

struct ReceiveOutcome {
    enum class Failure { none, set_timeout, receive };
    Failure failure = Failure::none;
    std::string error;  // the platform error of the failure
    std::uint64_t ignored_resets = 0;
};

using DatagramHandler = std::function<void(std::span<const std::uint8_t>, const sockaddr_storage& source)>;

// Listens until `window` has passed since the call, each read waiting at most 900 ms. A
// refused or reset receive (a peer's ICMP port unreachable) is counted and ignored; any
// other receive error ends the loop.
ReceiveOutcome receive_replies(int fd, std::chrono::milliseconds window, const DatagramHandler& handler);

}  // namespace tessnet_monitor::discovery::udp
