/*
 * Drives check_for_updates from end to end: the environment names the state folder, the key and a
 * loopback server, the server returns a prepared envelope, and the tests compare the result, the
 * request seen and the cache file. The golden manifest exists as the server's text and in compact
 * form, and the signature belongs to the compact one. The current time is passed in as an
 * argument, so the age of the manifest is exact in each test. A reply has to be set with
 * answer_with before the check that should receive it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>

#include "platform/testing/temp_dir.hpp"
#include "testsupport/golden.hpp"
#include "testsupport/http_server.hpp"
#include "updater/manifest.hpp"
#include "updater/operations.hpp"
#include "updater/storage.hpp"
#include "updater/testing/openssl_signer.hpp"

namespace vantor::updater {
namespace {

using namespace std::chrono_literals;
using vantor::testing::HttpReply;
using vantor::testing::HttpRequestSeen;
using vantor::testing::LoopbackHttpServer;

using ::vantor::testing::golden_text;

// The time of the golden manifest's "checkedAt".
const auto checked_at = std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 10h;

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // Proxy variables from the developer's shell could send the loopback requests elsewhere,
        // and a signing key left in the environment would make HMAC signatures acceptable in tests
        // that expect a refusal.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "VANTOR_UPDATER_MANIFEST_SIGNING_KEY"}) {
            ::unsetenv(name);
        }
        ::setenv("VANTOR_UPDATER_STATE_DIR", state_.path().c_str(), 1);
        ::setenv("VANTOR_UPDATER_MANIFEST_PUBLIC_KEY", signer_.public_key().c_str(), 1);
        ::setenv("VANTOR_UPDATE_SERVER_URL", server_.base_url().c_str(), 1);
    }

    // The manifest is spliced in as raw text, not parsed and written again, so the client receives
    // the server's own spacing and key order.
    std::string envelope(const std::string& signature) const {
        return R"({"manifest":)" + golden_text("updater.manifest.server_text") + R"(,"signature":")" + signature +
               R"(","signatureAlgorithm":"ed25519"})";
    }
    // Signs the compact form while the envelope carries the server's text. The signature can
    // therefore only match if the client serialises the parsed manifest again before verifying it.
    std::string signed_envelope() const { return envelope(signer_.ed25519(golden_text("updater.manifest.compact"))); }

    static UpdateCheckRequest request() {
        UpdateCheckRequest r;
        r.app_version = "1.2.3";
        r.platform = "linux";
        r.arch = "x86_64";
        r.runtime_mode = "desktop";
        r.channel = "stable";
        r.client_id = "client 7";
        r.fleet_id = "fleet-a";
        // The device's version 4.0.0 differs from the app version 1.2.3 on purpose, so the result
        // shows which of the two each release was compared with.
        r.selected_devices = {{"uav", "fc", "4.0.0", std::nullopt, std::nullopt, {}}};
        return r;
    }

    std::filesystem::path cache() const { return updater_cache_path(state_.path()); }

    platform::testing::TempDir state_;
    testing::OpensslSigner signer_;
    // The server's thread reads the answer; the socket orders that after the test wrote it,
    // but the lock is what shows it to the thread checker.
    void answer_with(HttpReply reply) {
        std::lock_guard lock(reply_mutex_);
        reply_ = std::move(reply);
    }

    std::mutex reply_mutex_;
    HttpReply reply_;
    // Declared last because its handler uses the mutex and the reply from the server's thread:
    // members are built in this order and destroyed in reverse, so both outlive the server.
    LoopbackHttpServer server_{[this](const HttpRequestSeen&) {
        std::lock_guard lock(reply_mutex_);
        return reply_;
    }};
};

TEST_F(UpdateCheck, AVerifiedAnswerBecomesThePrettyCacheAndTheReleaseList) {
    answer_with({200, signed_envelope(), false});
    // One hour after checkedAt is within the accepted age; the failure cases use a day and a
    // second.
    const auto result = check_for_updates(request(), checked_at + 1h);
    ASSERT_TRUE(result) << result.error();

    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    const std::string& target = seen[0].target;
    ASSERT_TRUE(target.starts_with("/api/v1/updates/check?")) << target;
    std::vector<std::string> names;
    // Each round cuts one name between its start and the next "=". After the last parameter find
    // returns npos, and npos + 1 wraps to 0, which ends the loop.
    for (std::size_t at = target.find('?') + 1; at != 0; at = target.find('&', at) + 1) {
        names.push_back(target.substr(at, target.find('=', at) - at));
    }
    // Comparing whole vectors fixes the order of the parameters as well as their names.
    EXPECT_EQ(names, (std::vector<std::string>{"appVersion", "platform", "arch", "channel", "clientId", "fleetId",
                                               "selectedDevices", "capabilityFlags"}));
    for (const auto& [name, value] : seen[0].headers) EXPECT_NE(name, "User-Agent") << value;

    std::string expected_cache = golden_text("updater.envelope.pretty");
    // The golden file holds the 11-character placeholder "ed25519:SIG", because the real signature
    // depends on the key of this fixture's signer.
    expected_cache.replace(expected_cache.find("ed25519:SIG"), 11, signer_.ed25519(golden_text("updater.manifest.compact")));
    EXPECT_EQ(platform::testing::read_file(cache()), expected_cache);
    EXPECT_TRUE(std::filesystem::is_directory(updater_staging_dir(state_.path())));

    const UpdateCheckResult& check = result.value();
    EXPECT_EQ(check.state, "update-available");
    EXPECT_EQ(check.checked_at, "2026-12-15T10:00:00Z");
    EXPECT_EQ(check.server_id, "update-1");
    EXPECT_EQ(check.reason, std::nullopt);
    ASSERT_EQ(check.releases.size(), 2u);
    EXPECT_EQ(check.releases[0].current_version, "1.2.3");  // no device of the desktop's target
    EXPECT_EQ(check.releases[1].current_version, "4.0.0");
    EXPECT_EQ(record::to_value(check)["releases"][0]["artifact"]["installPlan"]["steps"][1], "restart");

    auto cached = read_cached_envelope(state_.path());
    ASSERT_TRUE(cached) << cached.error();
    // The cache is stored in the pretty form, yet reading it back must give the exact bytes that
    // were signed, or its signature could no longer be verified.
    EXPECT_EQ(manifest_bytes(cached.value().manifest), golden_text("updater.manifest.compact"));
}

TEST_F(UpdateCheck, EveryFailureLeavesTheCacheByteIdentical) {
    // No check has succeeded yet in this state folder, so the cache's folder has to be made before
    // the file can be planted.
    create_private_folders(state_.path(), cache().parent_path());
    platform::testing::write_file(cache(), "earlier cache");
    std::string self_signed = golden_text("updater.manifest.server_text");
    struct Case {
        std::string name;
        HttpReply reply;
        std::chrono::system_clock::time_point now;
        std::string error;
    };
    // The cases follow the answer through the check: status, size, parsing, signature, age. 10 MiB
    // is 10 * 1024 * 1024 = 10,485,760 bytes: a body of that size still reaches the parser, which
    // finds only spaces, and one byte more is refused for its size. Column 14 is the brace that
    // closes the empty manifest in {"manifest":{}}, where the lack of `state` becomes certain.
    // "ed2551" is shorter than the algorithm prefix itself.
    const Case cases[] = {
        {"error status", {500, signed_envelope(), false}, checked_at,
         "network manifest check failed: The requested URL returned error: 500"},
        {"another key", {200, envelope(testing::OpensslSigner().ed25519(golden_text("updater.manifest.compact"))), false},
         checked_at, "manifest signature invalid"},
        {"signed over the server's own text", {200, envelope(signer_.ed25519(self_signed)), false}, checked_at,
         "manifest signature invalid"},
        {"short signature", {200, envelope("ed2551"), false}, checked_at, "manifest signature invalid"},
        {"a day and a second old", {200, signed_envelope(), false}, checked_at + 24h + 1s,
         "manifest checkedAt out of range: 2026-12-15T10:00:00Z"},
        {"not a manifest", {200, R"({"manifest":{}})", false}, checked_at,
         "manifest: missing field `state` at line 1 column 14"},
        {"one byte over 10 MiB", {200, std::string(10'485'761, ' '), false}, checked_at,
         "response too big for into_string"},
        {"exactly 10 MiB", {200, std::string(10'485'760, ' '), false}, checked_at,
         "EOF while parsing a value at line 1 column 10485760"},
    };
    for (const Case& c : cases) {
        answer_with(c.reply);
        const auto result = check_for_updates(request(), c.now);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        // The planted text is not an envelope, so this also shows that a failed check neither
        // repairs nor deletes a cache it could not have used. It is planted once for all cases, so
        // a case that changed it would make the later ones fail too.
        EXPECT_EQ(platform::testing::read_file(cache()), "earlier cache") << c.name;
    }
}

TEST_F(UpdateCheck, TheDevelopmentHmacKeyComesFromTheEnvironmentOnly) {
    EXPECT_EQ(read_cached_envelope(state_.path()).error(), "No such file or directory");
    answer_with({200, envelope(signer_.hmac(golden_text("updater.manifest.compact"), "testOnlyKey")), false});
    // The same reply is refused here and accepted below, with only the variable changed in
    // between, so the key must be read at each check and not kept from an earlier one.
    EXPECT_EQ(check_for_updates(request(), checked_at).error(), "manifest signature invalid");
    ::setenv("VANTOR_UPDATER_MANIFEST_SIGNING_KEY", "testOnlyKey", 1);
    const auto result = check_for_updates(request(), checked_at);
    ::unsetenv("VANTOR_UPDATER_MANIFEST_SIGNING_KEY");
    // Asserted only after the variable is unset, because a failing ASSERT leaves the function at
    // once and would skip the clean-up.
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(read_cached_envelope(state_.path()));
}

TEST_F(UpdateCheck, AStallAfterTheHeadersEndsAtTheFiveSecondLimit) {
    // The last field makes the server stall once the headers are out, so connecting succeeds and
    // only the limit on the whole request can end the wait.
    answer_with({200, signed_envelope(), true});
    const auto started = std::chrono::steady_clock::now();
    const auto result = check_for_updates(request(), checked_at);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
    // The lower bound, half a second under the limit, rules out an immediate failure for another
    // reason; the wide upper one tolerates a slow machine.
    EXPECT_GE(waited, 4500ms);
    EXPECT_LT(waited, 30s);
    EXPECT_FALSE(std::filesystem::exists(cache()));
}

TEST_F(UpdateCheck, ServerAddressRules) {
    const std::string port = std::to_string(server_.port());
    struct Case {
        std::optional<std::string> value;
        std::string outcome;
    };
    const std::string not_configured =
        "update server is not configured; set VANTOR_UPDATE_SERVER_URL in the release configuration";
    const std::string wrong_scheme = "update server URL must use http or https";
    const Case cases[] = {
        {std::nullopt, not_configured},
        {"", not_configured},
        {" \t ", not_configured},
        {"///", not_configured},
        {" http://127.0.0.1:" + port + "/// ", "http://127.0.0.1:" + port},
        // White space is Unicode white space here as everywhere: NBSP, EM SPACE, IDEOGRAPHIC SPACE.
        {"\xc2\xa0\xe2\x80\x83", not_configured},
        {"\xc2\xa0https://updates.example/\xe3\x80\x80", "https://updates.example"},
        {"https://updates.example", "https://updates.example"},
        {"HTTPS://x", wrong_scheme},
        {"ftp://x", wrong_scheme},
        {"http://", wrong_scheme},
    };
    for (const Case& c : cases) {
        if (c.value) {
            ::setenv("VANTOR_UPDATE_SERVER_URL", c.value->c_str(), 1);
        } else {
            ::unsetenv("VANTOR_UPDATE_SERVER_URL");
        }
        const auto url = update_server_url();
        // The value and the error share one expected column, since a case yields exactly one of
        // them.
        EXPECT_EQ(url ? url.value() : url.error(), c.outcome) << c.value.value_or("(unset)");
        if (!url) {
            // Only refused addresses are checked further: the accepted ones include an outside
            // host, which a test must not contact.
            EXPECT_EQ(check_for_updates(request(), checked_at).error(), c.outcome);
        }
    }
    // Shows that a refused address fails before a request is sent. It also makes at(0) below the
    // request of the final check.
    EXPECT_TRUE(server_.requests().empty());

    ::setenv("VANTOR_UPDATE_SERVER_URL", (" http://127.0.0.1:" + port + "/// ").c_str(), 1);
    answer_with({200, signed_envelope(), false});
    ASSERT_TRUE(check_for_updates(request(), checked_at));
    // The path starts with a single "/", so the slashes trimmed from the address do not reappear
    // in the request.
    EXPECT_TRUE(server_.requests().at(0).target.starts_with("/api/v1/updates/check?appVersion=1.2.3&"));
}

TEST_F(UpdateCheck, NoServerListeningIsANetworkFailure) {
    std::string closed;
    {
        // Starting a server and letting it go out of scope yields a well-formed loopback address
        // on which it no longer listens.
        LoopbackHttpServer gone([](const HttpRequestSeen&) { return HttpReply{}; });
        closed = gone.base_url();
    }
    ::setenv("VANTOR_UPDATE_SERVER_URL", closed.c_str(), 1);
    const auto result = check_for_updates(request(), checked_at);
    ASSERT_FALSE(result);
    // Only the prefix is fixed; what follows is the HTTP client's own description of the failed
    // connection.
    EXPECT_TRUE(result.error().starts_with("network manifest check failed: ")) << result.error();
}

}  // namespace
}  // namespace vantor::updater
