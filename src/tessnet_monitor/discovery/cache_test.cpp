// The discovery cache file: where it lives, which files read as empty, which addresses it
// offers back and when it is rewritten.
#include "tessnet_monitor/discovery/cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "diagnostics/testing/log_capture.hpp"
#include "platform/testing/descriptors.hpp"
#include "platform/testing/temp_dir.hpp"
#include "testsupport/golden.hpp"
#include "tessnet_monitor/discovery/udp_socket.hpp"

namespace tessnet_monitor::discovery::cache {
namespace {

using vantor::diagnostics::testing::LogCapture;
using vantor::platform::testing::TempDir;
using vantor::platform::testing::read_file;

// The result is dereferenced unchecked, so the text must be valid dotted IPv4.
std::uint32_t ip(const char* text) { return *udp::parse_ipv4(text); }

// 10.0.0.7/24 with broadcast 10.0.0.255.
std::vector<Ipv4Interface> one_interface() { return {{ip("10.0.0.255"), ip("10.0.0.7"), ip("255.255.255.0")}}; }

// Sets only what `record` looks at, plus a source port; the source is kept as text so that a test
// can pass one that is not IPv4.
model::ScanReply reply_from(const std::string& uid, const std::string& source, std::uint16_t tcp_port) {
    model::ScanReply r;
    r.reply.endpoint_uid = uid;
    r.reply.tcp_port = tcp_port;
    r.source_ip = source;
    r.source_port = 9697;
    return r;
}

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Counts every captured line with this event, so a test can show that something was logged just
// once or not at all.
std::size_t count_events(std::string_view event) {
    std::size_t n = 0;
    for (const auto& line : LogCapture::instance().tracing_lines()) {
        if (line["fields"].value("event", "") == event) ++n;
    }
    return n;
}

// Points the cache at a path inside a temporary directory, so the tests never touch the user's own
// file.
class DiscoveryCache : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::instance();
        // The "app" folder does not exist yet. `record` has to create it, and tests that write the
        // file themselves create it first.
        file_ = dir_.path() / "app" / "tessnet-discovery-peers.json";
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", file_.c_str(), 1);
    }
    // The environment belongs to the whole process, so the override would otherwise carry over
    // into later tests.
    void TearDown() override { ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH"); }
    Cache current() const { return read(file_); }

    TempDir dir_;
    std::filesystem::path file_;
};

std::string golden_text(const char* name) {
    const auto bytes = vantor::testing::golden(name);
    return {bytes.begin(), bytes.end()};
}

// Fixes the format in both directions: the exact bytes written and the values read back. A change
// to the field names or their order in `describe` shows up here.
TEST(DiscoveryCacheFormat, PinnedByTheGoldenFiles) {
    const Cache written{1,
                        {{"A1B2C3", "10.0.0.5", 9696, 10'000'000}, {"V1Ab123456789012", "10.0.0.8", 9700, 9'000'000}}};
    EXPECT_EQ(vantor::record::to_text(written), golden_text("discovery_cache.written"));
    EXPECT_EQ(parse(golden_text("discovery_cache.written")), written);
    // The lower-case uid comes back as it is, since `parse` checks the version and the addresses
    // but not the uids.
    EXPECT_EQ(parse(golden_text("discovery_cache.foreign")),
              (Cache{1, {{"a1b2c3", "192.168.1.20", 9696, 5}}}));
}

// Goes through the three sources in turn: the override, then XDG_DATA_HOME, then neither that nor
// HOME, which leaves no location.
TEST_F(DiscoveryCache, LocationFromTheOverrideThenTheDataFolder) {
    EXPECT_EQ(path(), file_);
    ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
    const char* home = std::getenv("HOME");
    // Copied because the pointer from `getenv` may no longer be valid once the variable is
    // changed.
    const std::string saved_home = home ? home : "";
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(path(), std::filesystem::path("/data/com.vantor.gcs/tessnet-discovery-peers.json"));
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(path(), std::nullopt);
    EXPECT_TRUE(candidate_ips(one_interface()).empty());
    record({reply_from("A1B2C3", "10.0.0.5", 9696)}, one_interface(), 1000);  // nowhere to write: nothing happens
    if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

// Covers the files that must read as empty: too large, invalid in several ways, and missing. Only
// the invalid ones may cause a warning.
TEST_F(DiscoveryCache, SizeLimitAndInvalidFilesReadAsEmpty) {
    std::filesystem::create_directories(file_.parent_path());
    // The unknown key "extra" is there on purpose: it must be ignored and not make the file
    // invalid.
    const std::string entry = R"({"version":1,"endpoints":[{"endpoint_uid":"A1B2C3","ip":"10.0.0.5","tcp_port":9696,"seen_at_ms":5,"extra":1}]})";
    // White space pads the same document to the limit and one byte beyond it.
    write(file_, entry + std::string(kMaxFileBytes - entry.size(), ' '));
    ASSERT_EQ(std::filesystem::file_size(file_), 65536U);
    ASSERT_EQ(current().endpoints.size(), 1U);
    EXPECT_EQ(current().endpoints[0], (CachedEndpoint{"A1B2C3", "10.0.0.5", 9696, 5}));
    // 65537 bytes, one over the limit, although the JSON in it is the same valid document.
    write(file_, entry + std::string(kMaxFileBytes - entry.size() + 1, ' '));
    EXPECT_TRUE(current().endpoints.empty());
    EXPECT_EQ(count_events("tessnet.discovery.cache_invalid"), 0U);  // too large: silently

    // Another version, a missing key, a number out of range, not an IPv4 text: all invalid,
    // with one warning in the life of the process.
    const char* invalid[] = {
        R"({"version":2,"endpoints":[]})",
        R"({"version":1,"endpoints":[{"endpoint_uid":"A1B2C3","ip":"10.0.0.5","tcp_port":9696}]})",
        R"({"version":257,"endpoints":[]})",
        R"({"version":1,"endpoints":[{"endpoint_uid":"A1B2C3","ip":"host","tcp_port":9696,"seen_at_ms":1}]})",
        "not json",
    };
    // Version 257 does not fit the 8-bit field and must be refused; cut down to eight bits it
    // would be 1 and pass as the current version.
    for (const char* text : invalid) {
        write(file_, text);
        EXPECT_TRUE(current().endpoints.empty()) << text;
    }
    // Waiting for the warning first means the count below is taken after it has arrived.
    auto warning = LogCapture::instance().wait_tracing_event("tessnet.discovery.cache_invalid");
    ASSERT_TRUE(warning);
    EXPECT_EQ((*warning)["fields"]["path"], file_.string());
    EXPECT_EQ((*warning)["level"], "WARN");
    // Five invalid files, one warning. The flag lasts as long as the process, so no test that runs
    // earlier in the same process may read an invalid file through `read`.
    EXPECT_EQ(count_events("tessnet.discovery.cache_invalid"), 1U);
    std::filesystem::remove(file_);
    EXPECT_TRUE(current().endpoints.empty());  // missing: empty
}

// The file is read on the blocking pool while the main thread may be starting a window's
// web process, which must not inherit it.
TEST_F(DiscoveryCache, IsReadCloseOnExec) {
    std::filesystem::create_directories(file_.parent_path());
    // A named pipe in its place: the reader waits for the test's bytes meanwhile.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    Cache read_back;
    // Opening a pipe for reading blocks until a writer opens it, so the read needs a thread of its
    // own.
    std::thread reader([&] { read_back = current(); });
    // This open in turn waits for the reader, so once it returns the reader has the pipe open and
    // is held there until bytes arrive.
    const int feed = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    std::vector<bool> readers;
    // Polls for up to 500 times 10 ms, about five seconds, and stops as soon as a reading
    // descriptor is seen. No bytes are sent before that, so the reader cannot finish and close it
    // first.
    for (int i = 0; i < 500 && readers.empty(); ++i) {
        readers = vantor::platform::testing::readers_close_on_exec(file_);
        if (readers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string entry =
        R"({"version":1,"endpoints":[{"endpoint_uid":"A1B2C3","ip":"10.0.0.5","tcp_port":9696,"seen_at_ms":5}]})";
    ASSERT_EQ(::write(feed, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
    ::close(feed);
    // The end of input comes from closing the writing side above; joining before that would wait
    // forever. `read_back` may be looked at only after the join.
    reader.join();
    // Exactly one descriptor was reading the file, and it had the close-on-exec flag.
    EXPECT_EQ(readers, std::vector<bool>{true});
    EXPECT_EQ(read_back.endpoints, (std::vector<CachedEndpoint>{{"A1B2C3", "10.0.0.5", 9696, 5}}));
}

TEST_F(DiscoveryCache, OnSubnetRule) {
    const struct {
        const char* address;
        bool on_subnet;
    } cases[] = {{"10.0.0.5", true}, {"10.0.0.7", false}, {"10.0.0.255", false}, {"10.0.1.5", false}};
    for (const auto& c : cases) EXPECT_EQ(on_local_subnet(ip(c.address), one_interface()), c.on_subnet) << c.address;
    // Interfaces that never count: netmask 0, link-local, loopback; one without broadcast does.
    EXPECT_FALSE(on_local_subnet(ip("10.0.0.5"), {{std::nullopt, ip("10.0.0.7"), 0}}));
    // The address and the interface do share a subnet here, as in the loopback case below, so it
    // is the kind of interface that makes the answer false.
    EXPECT_FALSE(on_local_subnet(ip("169.254.3.5"), {{std::nullopt, ip("169.254.3.4"), ip("255.255.0.0")}}));
    EXPECT_FALSE(on_local_subnet(ip("127.0.0.2"), {{std::nullopt, ip("127.0.0.1"), ip("255.0.0.0")}}));
    EXPECT_TRUE(on_local_subnet(ip("10.0.0.255"), {{std::nullopt, ip("10.0.0.7"), ip("255.255.255.0")}}));
}

// Checks that the filter in `candidate_ips` affects only what is offered: entries it passes over
// stay in the file when `record` rewrites it.
TEST_F(DiscoveryCache, OffersOrdinaryOnSubnetEntriesAndCarriesTheRestOver) {
    std::filesystem::create_directories(file_.parent_path());
    write(file_, R"({"version":1,"endpoints":[)"
                 R"({"endpoint_uid":"A1B2C3","ip":"10.0.0.9","tcp_port":9696,"seen_at_ms":900},)"
                 R"({"endpoint_uid":"A1B2C4","ip":"10.0.0.5","tcp_port":9696,"seen_at_ms":800},)"
                 R"({"endpoint_uid":"A1B2C5","ip":"10.0.0.5","tcp_port":9696,"seen_at_ms":700},)"
                 R"({"endpoint_uid":"A1B2C6","ip":"10.0.0.6","tcp_port":0,"seen_at_ms":600},)"
                 R"({"endpoint_uid":"bad-uid","ip":"10.0.0.8","tcp_port":9696,"seen_at_ms":500},)"
                 R"({"endpoint_uid":"A1B2C7","ip":"224.1.2.3","tcp_port":9696,"seen_at_ms":400},)"
                 R"({"endpoint_uid":"A1B2C8","ip":"192.168.9.9","tcp_port":9696,"seen_at_ms":300}]})");
    EXPECT_EQ(candidate_ips(one_interface()), (std::vector<std::uint32_t>{ip("10.0.0.5"), ip("10.0.0.9")}));
    EXPECT_TRUE(candidate_ips({}).empty());

    // A new endpoint is what forces the rewrite; without a change the file would be left alone.
    record({reply_from("A1B2C9", "10.0.0.10", 9696)}, one_interface(), 1000);
    const Cache written = current();
    ASSERT_EQ(written.endpoints.size(), 8U);  // the new one first, every old one carried over
    EXPECT_EQ(written.endpoints[0], (CachedEndpoint{"A1B2C9", "10.0.0.10", 9696, 1000}));
    // Its stamp of 300 is the lowest, so it comes last, even though its address is on no local
    // subnet.
    EXPECT_EQ(written.endpoints[7].endpoint_uid, "A1B2C8");
}

TEST_F(DiscoveryCache, RecordsOnSubnetRepliesThroughATemporaryFile) {
    const std::uint64_t t0 = 10'000'000;
    record({reply_from("A1B2C3", "10.0.0.5", 9696), reply_from("A1B2C3", "10.0.0.7", 9696),
            reply_from("A1B2C3", "10.0.0.255", 9696), reply_from("A1B2C3", "10.0.1.5", 9696),
            reply_from("bad-uid", "10.0.0.6", 9696), reply_from("A1B2C3", "10.0.0.6", 0),
            reply_from("A1B2C3", "fe80::1", 9696), reply_from("A1B2C3", "10.0.0.8", 9696)},
           one_interface(), t0);
    // Both entries have the same stamp, so their order comes from the map key: same uid, then the
    // lower address.
    EXPECT_EQ(read_file(file_),
              R"({"version":1,"endpoints":[{"endpoint_uid":"A1B2C3","ip":"10.0.0.5","tcp_port":9696,"seen_at_ms":10000000},)"
              R"({"endpoint_uid":"A1B2C3","ip":"10.0.0.8","tcp_port":9696,"seen_at_ms":10000000}]})");
    // Nothing but the cache file is left beside it (the temporary file was renamed).
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file_.parent_path())) ++files;
    EXPECT_EQ(files, 1U);

    const std::string before = read_file(file_);
    // The age is exactly 3600000 ms and the test in `record` is "greater than", so this does not
    // refresh the entry.
    record({reply_from("A1B2C3", "10.0.0.5", 9696)}, one_interface(), t0 + kRefreshAfterMs);
    EXPECT_EQ(read_file(file_), before);  // seen again within the hour: no write
    // One millisecond more makes the entry old enough; it takes the new stamp and moves to the
    // front.
    record({reply_from("A1B2C3", "10.0.0.5", 9696)}, one_interface(), t0 + kRefreshAfterMs + 1);
    EXPECT_EQ(current().endpoints[0], (CachedEndpoint{"A1B2C3", "10.0.0.5", 9696, t0 + kRefreshAfterMs + 1}));
    // The port is not part of the key, so the existing entry is updated and the count stays at
    // two.
    record({reply_from("A1B2C3", "10.0.0.8", 9700)}, one_interface(), t0 + kRefreshAfterMs + 2);
    EXPECT_EQ(current().endpoints[0], (CachedEndpoint{"A1B2C3", "10.0.0.8", 9700, t0 + kRefreshAfterMs + 2}));
    EXPECT_EQ(current().endpoints.size(), 2U);
}

TEST_F(DiscoveryCache, KeepsTheNewest32) {
    for (std::uint64_t k = 0; k < 33; ++k) {
        record({reply_from("A1B2C3", "10.0.0." + std::to_string(10 + k), 9696)}, one_interface(), 1000 + k);
    }
    const Cache written = current();
    ASSERT_EQ(written.endpoints.size(), 32U);
    EXPECT_EQ(written.endpoints.front().ip, "10.0.0.42");
    EXPECT_EQ(written.endpoints.back().ip, "10.0.0.11");  // 10.0.0.10, the oldest, is gone
}

TEST_F(DiscoveryCache, AFailedWriteIsLoggedAndChangesNothing) {
    // A regular file named "app" stands where the folder is needed, so creating the directory
    // fails before any temporary file is opened.
    write(dir_.path() / "app", "a file where the folder should be");
    record({reply_from("A1B2C3", "10.0.0.5", 9696)}, one_interface(), 1000);
    auto warning = LogCapture::instance().wait_tracing_event("tessnet.discovery.cache_write_failed");
    ASSERT_TRUE(warning);
    // The text comes from the system, so only its presence is checked.
    EXPECT_FALSE((*warning)["fields"]["error"].get<std::string>().empty());

    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", "peers.json", 1);
    // A name without a folder fails even earlier, with the cache's own text, which can be compared
    // exactly.
    record({reply_from("A1B2C3", "10.0.0.5", 9696)}, one_interface(), 1000);
    EXPECT_TRUE(LogCapture::instance().wait_tracing_event(
        "tessnet.discovery.cache_write_failed", {{"error", "discovery cache has no parent directory"}}));
}

}  // namespace
}  // namespace tessnet_monitor::discovery::cache
