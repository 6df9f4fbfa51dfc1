/*
 * Keeps a small JSON list of peers that answered earlier scans, so that later scans can ask them
 * directly. `record` merges a scan's replies into what `read` finds on disk and rewrites the file
 * only when something changed; `candidate_ips` goes the other way and turns stored entries into
 * addresses to query. Both put addresses through `on_local_subnet`, and both treat an unreadable
 * or invalid file as an empty cache. Between calls nothing stays in memory but the flag that
 * limits the warning about bad files.
 */
#include "tessnet_monitor/discovery/cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include <nlohmann/json.hpp>

#include "diagnostics/tracing_log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
#include "platform/known_folders.hpp"
#include "tessnet_monitor/discovery/udp_socket.hpp"
#include "tessnet_monitor/discovery/wire.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::discovery::cache::Cache);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::discovery::cache::Cache);

namespace tessnet_monitor::discovery::cache {

namespace {

using Json = nlohmann::ordered_json;
using vantor::diagnostics::Level;
using vantor::diagnostics::log_event;
constexpr const char* kLogTarget = "vantor_gcs::tessnet_monitor::discovery::cache";

// One warning for the whole process, however many scans meet the same bad file.
std::atomic<bool> invalid_reported{false};

bool usable_interface(const Ipv4Interface& i) {
    const bool link_local = (i.address & 0xFFFF0000U) == 0xA9FE0000U;
    return i.netmask != 0 && !link_local && (i.address >> 24) != 127;
}

bool ordinary_target(std::uint32_t address) {
    return (address >> 24) != 127 && (address & 0xF0000000U) != 0xE0000000U && address != 0 &&
           address != 0xFFFFFFFFU;
}

std::string error_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Returns nothing on success, else the text of the first error. The file is truncated on opening,
// so this is used on the temporary file and not on the cache itself. O_NOFOLLOW makes the open
// fail when the last path component is a symbolic link.
std::optional<std::string> write_whole(const std::filesystem::path& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return error_text(errno);
    std::optional<std::string> failure;
    for (std::size_t done = 0; done < bytes.size() && !failure;) {
        // A write may take fewer bytes than asked, so `done` advances by what was accepted and the
        // loop goes on from there. An interrupted call is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno != EINTR) failure = error_text(errno);
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can report an error that the writes did not, so it counts as a failure too, but it
    // never replaces an earlier one.
    if (::close(fd) != 0 && !failure) failure = error_text(errno);
    return failure;
}

std::optional<std::string> write_cache(const std::filesystem::path& location, const Cache& cache) {
    const std::filesystem::path folder = location.parent_path();
    // A bare file name such as "peers.json" has no parent path and is refused here.
    if (folder.empty()) return std::string("discovery cache has no parent directory");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.message();
    // The process id keeps two processes from ever writing the same temporary file.
    std::filesystem::path temporary = location;
    // With process id 4242, "tessnet-discovery-peers.json" becomes
    // "tessnet-discovery-peers.4242.tmp" in the same folder, so the final rename stays within one
    // directory.
    temporary.replace_extension(std::to_string(::getpid()) + ".tmp");
    if (auto failure = write_whole(temporary, vantor::record::to_text(cache))) return failure;
    return vantor::platform::move_into_place(temporary, location);
}

}  // namespace

std::optional<std::filesystem::path> path() {
    // Only an unset variable leads on to the data folder.
    if (const char* value = std::getenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH"); value != nullptr) {
        return std::filesystem::path(value);
    }
    auto data = vantor::platform::user_data_home();
    if (!data) return std::nullopt;
    return *data / "com.vantor.gcs" / "tessnet-discovery-peers.json";
}

Cache read(const std::filesystem::path& location) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(location, ec);
    // Spares reading a file already known to be too large. When the size cannot be had, the read
    // below decides.
    if (!ec && size > kMaxFileBytes) return {};
    // Close-on-exec (read on the blocking pool while the main thread may be starting a
    // window's web process), and no more than the limit even when the file grew after its
    // size was taken.
    std::string text;
    if (vantor::platform::read_whole_file(location, text, kMaxFileBytes + 1) != 0) return {};
    // The read asks for one byte more than the limit, so a text of 65537 bytes shows that the file
    // is too large, while 65536 is still accepted.
    if (text.size() > kMaxFileBytes) return {};

    auto parsed = parse(text);
    if (!parsed) {
        // `exchange` returns the old value, so of several threads that meet a bad file at once
        // only one logs.
        if (!invalid_reported.exchange(true)) {
            log_event(Level::warn, kLogTarget,
                      Json{{"message", "ignoring invalid TessNet discovery cache"},
                           {"event", "tessnet.discovery.cache_invalid"},
                           {"path", location.string()}});
        }
        return {};
    }
    return std::move(*parsed);
}

std::optional<Cache> parse(std::string_view text) {
    auto parsed = vantor::record::from_body<Cache>(text);
    if (!parsed.ok() || parsed.value().version != 1) return std::nullopt;
    // One bad address rejects the whole file. Uids, ports and subnets are not checked here;
    // `candidate_ips` filters on them when it picks addresses.
    for (const CachedEndpoint& e : parsed.value().endpoints) {
        if (!udp::parse_ipv4(e.ip)) return std::nullopt;
    }
    return std::move(parsed.value());
}

bool on_local_subnet(std::uint32_t address, const std::vector<Ipv4Interface>& interfaces) {
    for (const Ipv4Interface& i : interfaces) {
        // Skips this interface only; a later one may still match.
        if (!usable_interface(i) || address == i.address) continue;
        if (i.broadcast && address == *i.broadcast) continue;
        if ((address & i.netmask) == (i.address & i.netmask)) return true;
    }
    return false;
}

std::vector<std::uint32_t> candidate_ips(const std::vector<Ipv4Interface>& interfaces) {
    const auto location = path();
    if (!location || interfaces.empty()) return {};
    const Cache cache = read(*location);
    std::set<std::uint32_t> offered;
    // The limit applies before the filter, so entries dropped below are not made up for by later
    // ones.
    const std::size_t n = std::min(cache.endpoints.size(), kMaxEntries);
    for (std::size_t k = 0; k < n; ++k) {
        const CachedEndpoint& e = cache.endpoints[k];
        const auto address = udp::parse_ipv4(e.ip);
        if (!address || !valid_endpoint_uid(e.endpoint_uid) || e.tcp_port == 0) continue;
        if (!ordinary_target(*address) || !on_local_subnet(*address, interfaces)) continue;
        offered.insert(*address);
    }
    return {offered.begin(), offered.end()};
}

void record(const std::vector<model::ScanReply>& replies, const std::vector<Ipv4Interface>& interfaces,
            std::uint64_t now_ms) {
    const auto location = path();
    if (!location || replies.empty()) return;
    using Key = std::pair<std::string, std::uint32_t>;
    // Keyed by uid and address together, so one endpoint reachable at two addresses keeps two
    // entries.
    std::map<Key, CachedEndpoint> entries;
    // The loop keeps the temporary `Cache` alive to its end, so entries can be moved out of it.
    // When a key occurs twice, the later entry wins.
    for (CachedEndpoint& e : read(*location).endpoints) {
        const auto address = udp::parse_ipv4(e.ip);
        if (address) entries.insert_or_assign(Key{e.endpoint_uid, *address}, std::move(e));
    }

    bool changed = false;
    for (const model::ScanReply& r : replies) {
        const auto address = udp::parse_ipv4(r.source_ip);
        if (!address || r.reply.tcp_port == 0 || !valid_endpoint_uid(r.reply.endpoint_uid)) continue;
        if (!on_local_subnet(*address, interfaces)) continue;
        // An existing entry is left untouched here and judged below; a new one already has this
        // port and time, so the refresh test passes it by.
        auto [entry, inserted] = entries.try_emplace(
            Key{r.reply.endpoint_uid, *address},
            CachedEndpoint{r.reply.endpoint_uid, udp::ipv4_text(*address), r.reply.tcp_port, now_ms});
        changed = changed || inserted;
        CachedEndpoint& e = entry->second;
        // A stamp in the future, as after the wall clock was set back, counts as age 0; the
        // unsigned subtraction would otherwise wrap to a huge age and force a write.
        const std::uint64_t age_ms = e.seen_at_ms > now_ms ? 0 : now_ms - e.seen_at_ms;
        if (e.tcp_port != r.reply.tcp_port || age_ms > kRefreshAfterMs) {
            e.tcp_port = r.reply.tcp_port;
            e.seen_at_ms = now_ms;
            changed = true;
        }
    }
    if (!changed) return;

    Cache cache;
    for (auto& [key, e] : entries) cache.endpoints.push_back(std::move(e));
    // Entries with equal stamps keep the map's order, by uid and then address, so the written text
    // is deterministic. Sorting must come before the cut so that the oldest are dropped.
    std::stable_sort(cache.endpoints.begin(), cache.endpoints.end(),
                     [](const CachedEndpoint& a, const CachedEndpoint& b) { return a.seen_at_ms > b.seen_at_ms; });
    if (cache.endpoints.size() > kMaxEntries) cache.endpoints.resize(kMaxEntries);
    if (auto failure = write_cache(*location, cache)) {
        log_event(Level::warn, kLogTarget,
                  Json{{"message", "failed to write TessNet discovery cache"},
                       {"event", "tessnet.discovery.cache_write_failed"},
                       {"error", *failure}});
    }
}

}  // namespace tessnet_monitor::discovery::cache
