#include "tessnet_monitor/discovery/network.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "diagnostics/tracing_log.hpp"
#include "tessnet_monitor/discovery/wire.hpp"

namespace tessnet_monitor::discovery {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kLogTarget = "vantor_gcs::tessnet_monitor::discovery";
constexpr std::size_t kReceiveBufferBytes = 8192;
constexpr std::uint8_t kQueryVersions[] = {4, 3, 2};

std::string platform_error(int error) { return std::strerror(error) + std::string(" (os error ") + std::to_string(error) + ")"; }

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// The host as a socket address of its own family, with `port`.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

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

bool same_host(const Address& host, const sockaddr_storage& source) {
    if (source.ss_family != host.family) return false;
    if (host.family == AF_INET) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&source)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(&host.storage)->sin_addr, sizeof(in_addr)) == 0;
    }
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&source)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&host.storage)->sin6_addr, sizeof(in6_addr)) == 0;
}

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

}  // namespace

std::uint16_t discovery_port_from_text(const std::optional<std::string>& text) {
    if (!text) return kDefaultDiscoveryPort;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 5) return kDefaultDiscoveryPort;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefaultDiscoveryPort;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return kDefaultDiscoveryPort;
    return static_cast<std::uint16_t>(value);
}

std::uint16_t discovery_port_from_env() {
    const char* value = std::getenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT");
    return discovery_port_from_text(value ? std::optional<std::string>(value) : std::nullopt);
}

boost::system::result<std::vector<model::ScanReply>, std::string> scan_endpoint(
    const std::string& host, std::uint16_t expected_tcp_port, const std::string& expected_endpoint_uid,
    const std::string& key, std::uint16_t discovery_port, std::chrono::milliseconds reply_window) {
    const auto target = parse_host(host, discovery_port);
    if (!target) return std::string("invalid discovery address");
    Socket socket;
    socket.fd = ::socket(target->family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket.fd < 0) return platform_error(errno);
    Address any;
    any.family = target->family;
    if (target->family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&any.storage);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        any.length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&any.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        any.length = sizeof(sockaddr_in6);
    }
    if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&any.storage), any.length) != 0) {
        return platform_error(errno);
    }

    const std::uint64_t nonce = random_nonce();
    for (std::uint8_t version : kQueryVersions) {
        const auto query = encode_query(nonce, kQueryField, version, key);
        if (::sendto(socket.fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&target->storage),
                     target->length) < 0) {
            return platform_error(errno);
        }
    }

    std::optional<model::ScanReply> kept;
    std::uint64_t ignored_resets = 0;
    std::optional<std::string> failure;
    std::array<std::uint8_t, kReceiveBufferBytes> buffer{};
    const auto deadline = Clock::now() + reply_window;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        const auto wait = std::min<std::chrono::microseconds>(left, kLongestReadWait);
        timeval tv{static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
        if (::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            failure = platform_error(errno);
            break;
        }
        sockaddr_storage source{};
        socklen_t source_length = sizeof source;
        const ssize_t got = ::recvfrom(socket.fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&source), &source_length);
        if (got < 0) {
            // An ICMP port-unreachable surfaces as a refused receive: the peer's reset.
            if (errno == ECONNREFUSED || errno == ECONNRESET) {
                ++ignored_resets;
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT || errno == EINTR) continue;
            failure = platform_error(errno);
            break;
        }
        if (!same_host(*target, source)) continue;
        auto reply = decode_reply(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)), key,
                                  nonce);
        if (!reply || reply->endpoint_uid != expected_endpoint_uid || reply->tcp_port != expected_tcp_port) continue;
        if (kept && kept->reply.reply_version >= reply->reply_version) continue;
        auto [ip, port] = text_of(source);
        kept = model::ScanReply{std::move(*reply), std::move(ip), port};
    }
    if (ignored_resets > 0) {
        vantor::diagnostics::log_event(vantor::diagnostics::Level::info, kLogTarget,
                                       nlohmann::ordered_json{{"message", "TessNet directed discovery receive summary"},
                                                              {"event", "tessnet.discovery.endpoint_scan_completed"},
                                                              {"ignored_10054", ignored_resets},
                                                              {"success", !failure.has_value()}});
    }
    if (failure) return *failure;
    std::vector<model::ScanReply> replies;
    if (kept) replies.push_back(std::move(*kept));
    return replies;
}

}  // namespace tessnet_monitor::discovery
