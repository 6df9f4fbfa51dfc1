/*
 * Reads the discovery port from text or the environment and asks one known address whether an
 * expected endpoint is there. The scan binds a UDP socket, sends a query for every version under
 * one nonce, and only then starts the receive loop; replies that arrive earlier wait in the
 * socket. The loop's handler filters the datagrams and keeps the best match in a local variable.
 * Failures come back as text, and the socket object closes the descriptor on every return.
 */
#include "tessnet_monitor/discovery/network.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "diagnostics/tracing_log.hpp"
#include "tessnet_monitor/discovery/udp_socket.hpp"
#include "tessnet_monitor/discovery/wire.hpp"
#include "tessnet_monitor/model/decimal.hpp"

namespace tessnet_monitor::discovery {

std::uint16_t discovery_port_from_text(const std::optional<std::string>& text) {
    if (!text) return kDefaultDiscoveryPort;
    // Text such as 0 or 70000 falls back to 9697, while 9700 is used as given.
    const auto port = unsigned_decimal<std::uint16_t>(*text);
    return port && *port != 0 ? *port : kDefaultDiscoveryPort;
}

std::uint16_t discovery_port_from_env() {
    const char* value = std::getenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    return discovery_port_from_text(value ? std::optional<std::string>(value) : std::nullopt);
}

boost::system::result<std::vector<model::ScanReply>, std::string> scan_endpoint(
    const std::string& host, std::uint16_t expected_tcp_port, const std::string& expected_endpoint_uid,
    const std::string& key, std::uint16_t discovery_port, std::chrono::milliseconds reply_window) {
    const auto target = udp::parse_host(host, discovery_port);
    if (!target) return std::string("invalid discovery address");
    udp::Socket socket(::socket(target->family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return udp::platform_error(errno);
    // The wildcard address has to be of the target's family; its port 0 lets the system pick a
    // free one.
    const udp::Address any = udp::any_address(target->family);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any.storage), any.length) != 0) {
        return udp::platform_error(errno);
    }

    // A random source that fails ends this scan, not the pool thread it runs on.
    std::uint64_t nonce = 0;
    try {
        // All versions share this nonce, so decode_reply can check an answer to any of them
        // against one value.
        nonce = random_nonce();
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    }
    for (std::uint8_t version : kQueryVersions) {
        const auto query = encode_query(nonce, kQueryField, version, key);
        if (::sendto(socket.fd(), query.data(), query.size(), 0,
                     reinterpret_cast<const sockaddr*>(&target->storage), target->length) < 0) {
            return udp::platform_error(errno);
        }
    }

    std::optional<model::ScanReply> kept;
    const auto outcome = udp::receive_replies(
        socket.fd(), reply_window, [&](std::span<const std::uint8_t> datagram, const sockaddr_storage& source) {
            // Compares the address and not the port, and comes first so that datagrams from other
            // hosts are never decoded.
            if (!udp::same_host(*target, source)) return;
            auto reply = decode_reply(datagram, key, nonce);
            if (!reply || reply->endpoint_uid != expected_endpoint_uid || reply->tcp_port != expected_tcp_port) return;
            // On equal versions the first stays: replies of version 3, 4 and 4 leave the first 4.
            if (kept && kept->reply.reply_version >= reply->reply_version) return;
            auto [ip, port] = udp::text_of(source);
            kept = model::ScanReply{std::move(*reply), std::move(ip), port};
        });
    const std::uint64_t ignored_resets = outcome.ignored_resets;
    const bool failed = outcome.failure != udp::ReceiveOutcome::Failure::none;
    // Logged before the failure check, so a scan that ends in an error still reports its resets.
    if (ignored_resets > 0) {
        vantor::diagnostics::log_event(vantor::diagnostics::Level::info, kScanLogTarget,
                                       nlohmann::ordered_json{{"message", "TessNet directed discovery receive summary"},
                                                              {"event", "tessnet.discovery.endpoint_scan_completed"},
                                                              {"ignored_10054", ignored_resets},
                                                              {"success", !failed}});
    }
    if (failed) return outcome.error;
    // An empty list means the window passed without a match, which is not an error.
    std::vector<model::ScanReply> replies;
    if (kept) replies.push_back(std::move(*kept));
    return replies;
}

}  // namespace tessnet_monitor::discovery
