/*
 * Looks for TessNet endpoints from one UDP socket: it gathers target addresses, sends each of them
 * a query per protocol version, listens for a set window and returns one entry per endpoint and
 * address. scan drives the run, and the helpers above it supply the targets, the sending and the
 * comparison of replies. The queries of a run share one nonce, which ties the replies to that run.
 * The cache adds targets before sending and is handed the results at the end. Failed sends are
 * counted and logged, and they end the scan only when nothing at all went out.
 */
#include "tessnet_monitor/discovery/lan_scan.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "diagnostics/tracing_log.hpp"
#include "tessnet_monitor/discovery/cache.hpp"
#include "tessnet_monitor/discovery/udp_socket.hpp"
#include "tessnet_monitor/discovery/wire.hpp"

namespace tessnet_monitor::discovery {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using vantor::diagnostics::Level;
using vantor::diagnostics::log_event;

bool link_local(std::uint32_t address) { return (address & 0xFFFF0000U) == 0xA9FE0000U; }

struct Counters {
    std::uint64_t broadcast_sent = 0;
    std::uint64_t multicast_sent = 0;
    std::uint64_t unicast_sent = 0;
    std::uint64_t send_failed = 0;
    std::uint64_t rejected_replies = 0;
    std::uint64_t replies_over_limit = 0;
    std::uint64_t cached_targets = 0;
    // The last failed send.
    std::string last_path;
    // For multicast failures this is the address of the local interface, not of the group.
    std::uint32_t last_target = 0;
    int last_errno = 0;
    std::string last_error;

    // Counts datagrams handed to the kernel, not targets; a sum of zero makes the scan return an
    // error.
    std::uint64_t sent() const { return broadcast_sent + multicast_sent + unicast_sent; }
    // The count grows with each failure, while the details are overwritten and describe the latest
    // one.
    void failed(const char* path, std::uint32_t target, int error) {
        ++send_failed;
        last_path = path;
        last_target = target;
        last_errno = error;
        last_error = udp::platform_error(error);
    }
};

// 0 on success, else errno.
int send_to(int fd, const std::vector<std::uint8_t>& datagram, std::uint32_t target, std::uint16_t port) {
    const udp::Address a = udp::ipv4_address(target, port);
    if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&a.storage), a.length) <
        0) {
        // Read straight after the call, before another call can change it.
        return errno;
    }
    return 0;
}

// What a reply says about who the endpoint is, whatever its version: two replies under one
// key that differ here cannot both come from the endpoint.
bool same_endpoint(const model::DiscoveryReply& a, const model::DiscoveryReply& b) {
    // The size check also protects the loop below, which indexes both lists with one counter.
    // Agent ids and attributes are not compared, because older reply versions do not carry them
    // and an honest version 2 reply would then seem to differ from version 4.
    if (a.display_name != b.display_name || a.capabilities != b.capabilities || a.started_at_ms != b.started_at_ms ||
        a.entities.size() != b.entities.size()) {
        return false;
    }
    // Entities are compared by position, so the same entities in another order count as a
    // difference.
    for (std::size_t i = 0; i < a.entities.size(); ++i) {
        const auto& x = a.entities[i];
        const auto& y = b.entities[i];
        if (x.entity_uid != y.entity_uid || x.agent_type != y.agent_type || x.display_name != y.display_name) return false;
    }
    return true;
}

// A bigger receive queue than the default, so a burst of junk does not crowd a real reply
// out before the loop reads it (the kernel may hold it to its own limit).
void widen_receive_buffer(int fd) {
    // This is 4 MiB. SO_RCVBUFFORCE can pass the system limit but needs a privilege, so an
    // ordinary process falls back to SO_RCVBUF. If that fails too, the scan goes on with the
    // default size.
    const int bytes = 4 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
}

// Measured on the steady clock, so a change of the system time during the scan does not distort
// it.
std::uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::uint64_t wall_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A system clock set before 1970 gives a negative count, which would turn into a huge number
    // when made unsigned.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::vector<Ipv4Interface> local_interfaces() {
    std::vector<Ipv4Interface> out = vantor::platform::list_ipv4_interfaces();
    std::erase_if(out, [](const Ipv4Interface& i) { return (i.address >> 24) == 127; });
    return out;
}

// An override replaces the whole list, including remote_ip. Otherwise the set removes duplicates
// and orders the addresses by number, so a remote_ip equal to one of the broadcasts is asked once.
std::vector<std::uint32_t> discovery_targets(const std::string& remote_ip, std::optional<std::uint32_t> override_target,
                                             const std::set<std::uint32_t>& broadcasts) {
    if (override_target) return {*override_target};
    std::set<std::uint32_t> targets(broadcasts);
    targets.insert(kLimitedBroadcast);
    if (auto remote = udp::parse_ipv4(remote_ip); remote && *remote != 0) targets.insert(*remote);
    return {targets.begin(), targets.end()};
}

std::optional<std::uint32_t> target_override_from_env() {
    const char* value = std::getenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
    if (value == nullptr) return std::nullopt;
    // Text that does not parse has the same effect as an unset variable: the scan uses its normal
    // targets.
    return udp::parse_ipv4(value);
}

// Finding no endpoint is a success with an empty list. Error text is returned when the socket
// cannot be prepared, when no query could be sent, or when receiving fails.
boost::system::result<std::vector<model::ScanReply>, std::string> scan(const std::string& remote_ip,
                                                                       const std::string& shared_secret,
                                                                       const ScanEnvironment& environment) {
    const auto started = Clock::now();
    const std::uint16_t port = discovery_port_from_env();

    udp::Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const udp::Address any = udp::any_address(AF_INET);
    if (!socket.valid() || ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any.storage), any.length) != 0) {
        return "无法创建 TessNet v2 discovery socket: " + udp::platform_error(errno);
    }
    const int on = 1;
    // The kernel refuses sends to a broadcast address without this option, so failing to set it
    // ends the scan.
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        return "无法启用 TessNet v2 discovery broadcast: " + udp::platform_error(errno);
    }
    // Done before the first query goes out, since replies can queue up while the sends are still
    // running.
    widen_receive_buffer(socket.fd());
    // A TTL of 1 keeps multicast queries on the local network, as routers do not forward them. If
    // it cannot be set, multicast is skipped further down and the other paths carry on.
    const unsigned char ttl = 1;
    const bool multicast_ttl_set = ::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
    if (!multicast_ttl_set) {
        log_event(Level::warn, kScanLogTarget,
                  Json{{"message", "legacy broadcast and unicast discovery remain available"},
                       {"event", "tessnet.discovery.multicast_unavailable"},
                       {"error", udp::platform_error(errno)}});
    }

    // Shared by the queries of all versions, so a reply to whichever of them passes the same check
    // in decode_reply.
    const std::uint64_t nonce = random_nonce();
    std::vector<std::vector<std::uint8_t>> queries;
    for (std::uint8_t version : kQueryVersions) queries.push_back(encode_query(nonce, kQueryField, version, shared_secret));

    // A supplied function replaces the system's interface list, and local_interfaces with its
    // loopback filter is then not called.
    const std::vector<Ipv4Interface> interfaces =
        environment.interfaces ? environment.interfaces() : local_interfaces();
    const std::optional<std::uint32_t> override_target = target_override_from_env();
    std::set<std::uint32_t> broadcasts;
    for (const Ipv4Interface& i : interfaces) {
        if (i.broadcast) broadcasts.insert(*i.broadcast);
    }
    std::vector<std::uint32_t> targets = discovery_targets(remote_ip, override_target, broadcasts);
    Counters counters;
    // With an override, cached addresses are left out too, so nothing but that one address is
    // asked.
    if (!override_target) {
        for (std::uint32_t cached : cache::candidate_ips(interfaces)) {
            // Cached addresses are appended behind the ordered targets. One that is already listed
            // is neither asked twice nor counted.
            if (std::find(targets.begin(), targets.end(), cached) != targets.end()) continue;
            targets.push_back(cached);
            ++counters.cached_targets;
        }
    }

    for (std::uint32_t target : targets) {
        // Affects the counters and the log only; the datagram is sent the same way in both cases.
        const bool broadcast = target == kLimitedBroadcast || broadcasts.contains(target);
        for (const auto& query : queries) {
            // A failed send does not stop the loop. With four targets and three versions there are
            // twelve attempts, and one unreachable target costs three of them.
            if (const int error = send_to(socket.fd(), query, target, port); error != 0) {
                counters.failed(broadcast ? "broadcast" : "unicast", target, error);
            } else {
                ++(broadcast ? counters.broadcast_sent : counters.unicast_sent);
            }
        }
    }
    // Multicast goes out once per interface, because a single send would leave through one
    // interface only.
    if (multicast_ttl_set && !override_target && !interfaces.empty()) {
        for (const Ipv4Interface& i : interfaces) {
            if (link_local(i.address)) continue;
            in_addr outgoing{htonl(i.address)};
            // Must come before this interface's sends, which would otherwise leave through the one
            // chosen in the previous round. The kernel expects the address in network byte order,
            // hence htonl. A failure here is counted once, not once per query.
            if (::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
                counters.failed("multicast_interface", i.address, errno);
                continue;
            }
            for (const auto& query : queries) {
                if (const int error = send_to(socket.fd(), query, kMulticastGroup, port); error != 0) {
                    counters.failed("multicast", i.address, error);
                } else {
                    ++counters.multicast_sent;
                }
            }
        }
    }

    if (counters.send_failed > 0) {
        Json fields{{"event", "tessnet.discovery.send_partial_failure"},
                    {"send_failed", counters.send_failed},
                    {"last_failed_path", counters.last_path},
                    {"last_failed_target", udp::ipv4_text(counters.last_target)}};
        if (counters.last_errno != 0) fields["last_error_code"] = counters.last_errno;
        fields["last_error"] = counters.last_error;
        log_event(Level::warn, kScanLogTarget, fields);
    }
    // Reached with a partial failure too, which is only logged. With no failed send either, there
    // was nothing to send to, and the text says so.
    if (counters.sent() == 0) {
        return "发送 TessNet v2 discovery 请求失败: " +
               (counters.send_failed > 0 ? counters.last_error : std::string("没有可用目标"));
    }

    // The map keeps one entry per endpoint and orders the returned list by key.
    std::map<std::string, model::ScanReply> kept;
    // Counts the distinct endpoints held for each source address, not the datagrams received from
    // it.
    std::map<std::string, std::size_t> kept_per_source;
    const auto outcome = udp::receive_replies(
        socket.fd(), environment.reply_window,
        [&](std::span<const std::uint8_t> datagram, const sockaddr_storage& source) {
            // Replies with a wrong tag, another scan's nonce or a refused uid give no value and
            // are only counted.
            auto reply = decode_reply(datagram, shared_secret, nonce);
            if (!reply) {
                ++counters.rejected_replies;
                return;
            }
            auto [ip, source_port] = udp::text_of(source);
            std::string key = reply->endpoint_uid + "@" + ip + ":" + std::to_string(reply->tcp_port);
            auto found = kept.find(key);
            if (found == kept.end()) {
                // Anyone who sees the query can answer it, with as many endpoints as they
                // like: each source address fills its own share only.
                std::size_t& from_source = kept_per_source[ip];
                // The limits apply to new keys only, so an endpoint already held can still be
                // updated or marked contested when the lists are full.
                if (from_source >= kScanRepliesPerSource || kept.size() >= kScanRepliesLimit) {
                    // The lookup above created a zero entry for a new address. Removing it keeps
                    // refused sources from growing the map; from_source must not be used after
                    // this.
                    if (from_source == 0) kept_per_source.erase(ip);
                    ++counters.replies_over_limit;
                    return;
                }
                ++from_source;
                kept.emplace(std::move(key), model::ScanReply{std::move(*reply), std::move(ip), source_port});
                return;
            }
            model::ScanReply& held = found->second;
            // Compared before the version check, so a conflicting reply of a lower version still
            // leaves its mark. The mark lies outside the reply and survives the replacement below.
            if (!same_endpoint(held.reply, *reply)) held.contested = true;
            // The highest version wins and the first of equals stays: after versions 2 and 4, a
            // late 3 changes nothing.
            if (held.reply.reply_version >= reply->reply_version) return;
            held.reply = std::move(*reply);
            held.source_port = source_port;
        });
    // A failure while receiving discards the replies gathered so far, and the cache is not
    // updated.
    if (outcome.failure == udp::ReceiveOutcome::Failure::set_timeout) {
        return "无法设置 TessNet v2 discovery 超时: " + outcome.error;
    }
    if (outcome.failure == udp::ReceiveOutcome::Failure::receive) {
        return "接收 TessNet v2 discovery 回复失败: " + outcome.error;
    }

    std::vector<model::ScanReply> replies;
    replies.reserve(kept.size());
    for (auto& [key, reply] : kept) replies.push_back(std::move(reply));
    cache::record(replies, interfaces, wall_ms());
    // Written for scans that found nothing as well, so the counters can show whether replies were
    // absent, rejected or over the limit.
    log_event(Level::info, kScanLogTarget,
              Json{{"message", "TessNet discovery scan completed"},
                   {"event", "tessnet.discovery.scan_completed"},
                   {"elapsed_ms", elapsed_ms(started)},
                   {"broadcast_sent", counters.broadcast_sent},
                   {"multicast_sent", counters.multicast_sent},
                   {"unicast_sent", counters.unicast_sent},
                   {"send_failed", counters.send_failed},
                   {"ignored_10054", outcome.ignored_resets},
                   {"rejected_replies", counters.rejected_replies},
                   {"replies_over_limit", counters.replies_over_limit},
                   {"cached_targets", counters.cached_targets},
                   {"interfaces", interfaces.size()},
                   {"endpoints", replies.size()}});
    return replies;
}

}  // namespace tessnet_monitor::discovery
