// The updater against an update server, or a state folder, that does not play fair: bodies
// past the manifest's size, plain http behind an https server, downloads that would share a
// partial file, names that would stand for metadata, replayed manifests and downgrades.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "diagnostics/testing/log_capture.hpp"
#include "updater/artifact.hpp"
#include "updater/http_client.hpp"
#include "updater/testing/tls_redirect_server.hpp"
#include "updater/testing/update_server.hpp"

namespace vantor::updater {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_file;
using platform::testing::write_file;
using vantor::testing::HttpReply;

class HostileServer : public testing::UpdateServerTest {
protected:
    void offer_artifact(const UpdateArtifactInfo& artifact) { publish({testing::release_of("r1", artifact)}); }
};

// A body is refused as soon as it passes the manifest's "size": an endless one no longer
// fills the disk before the digest could say no. A declared length past it is refused
// before the body.
TEST_F(HostileServer, ABodyPastTheManifestSizeIsRefusedAsItArrives) {
    const std::string content(1000, 'p');
    {
        // No length, and a body that does not end (256 MiB stands for "never").
        std::atomic<std::uint64_t> served{0};
        HttpReply endless;
        endless.without_length = true;
        endless.next_piece = [&served](std::size_t index) {
            if (index >= 4096) return std::string();
            served += 65536;
            return std::string(65536, 'p');
        };
        serve("/files/endless.bin", endless);
        offer_artifact(testing::artifact_of("a1", "pkg.bin", content, "/files/endless.bin"));
        const auto result = download_update("r1");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "artifact a1 is larger than its manifest size of 1000 bytes");
        EXPECT_FALSE(fs::exists(staged("pkg.bin.partial")));
        EXPECT_FALSE(fs::exists(staged("pkg.bin")));
        // What the socket buffers took before the client hung up, far from the whole.
        EXPECT_LT(served.load(), std::uint64_t{64} << 20);
    }

    HttpReply declared;
    declared.content_length = 1ull << 40;
    declared.next_piece = [](std::size_t index) { return index < 16 ? std::string(65536, 'p') : std::string(); };
    serve("/files/pkg.bin", declared);
    offer_artifact(testing::artifact_of("a1", "pkg.bin", content, "/files/pkg.bin"));
    const auto result = download_update("r1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "artifact a1 is larger than its manifest size of 1000 bytes");
    EXPECT_FALSE(fs::exists(staged("pkg.bin.partial")));

    UpdateArtifactInfo huge = testing::artifact_of("a2", "huge.bin", content, "/files/huge.bin");
    huge.size = kMaxArtifactBytes + 1;
    offer_artifact(huge);
    const auto refused = download_update("r1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "artifact a2 size 4294967297 exceeds the limit of 4294967296 bytes");
    for (const std::string& path : artifact_requests()) EXPECT_NE(path, "/files/huge.bin");
}

// Once the configured address is https, nothing is fetched over plain http: not an
// artifact's own address, not a redirect.
TEST_F(HostileServer, AnHttpsServerNeverSendsTheDownloadOverPlainHttp) {
    const std::string content = "package";
    serve("/files/pkg.bin", {200, content});
    offer_artifact(testing::artifact_of("a1", "pkg.bin", content, server_.base_url() + "/files/pkg.bin"));
    ::setenv("VANTOR_UPDATE_SERVER_URL", "https://127.0.0.1:9", 1);
    const auto result = download_update("r1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "artifact download URL must use https, as the update server does");
    EXPECT_TRUE(artifact_requests().empty());
}

// An https answer that redirects to plain http is not followed once the address is https;
// the same redirect from an address not bound to https is (the client's ordinary rule).
TEST(UpdaterHttps, AnHttpsAnswerCannotSendTheClientOnOverPlainHttp) {
    vantor::testing::LoopbackHttpServer plain([](const vantor::testing::HttpRequestSeen&) {
        return HttpReply{200, "over plain http"};
    });
    testing::TlsRedirectServer tls(plain.base_url() + "/pkg.bin");
    HttpGetLimits limits;
    limits.connect_timeout = std::chrono::seconds(10);
    limits.ca_file = tls.certificate();
    limits.https_only = is_https(tls.url("/pkg.bin"));
    ASSERT_TRUE(limits.https_only);
    const HttpGetResult refused = http_get(tls.url("/pkg.bin"), limits);
    ASSERT_TRUE(refused.failure);
    EXPECT_FALSE(refused.failure->reading_body);
    EXPECT_NE(refused.failure->text.find("http"), std::string::npos) << refused.failure->text;
    EXPECT_TRUE(plain.requests().empty());

    limits.https_only = false;
    const HttpGetResult followed = http_get(tls.url("/pkg.bin"), limits);
    ASSERT_FALSE(followed.failure) << followed.failure->text;
    EXPECT_EQ(followed.body, "over plain http");
    EXPECT_EQ(plain.requests().size(), 1u);
}

// A second download of the release the first still fetches is refused at once (it would only
// hold a thread waiting), and leaves the first's partial file alone; "pkg.a" and "pkg.b"
// each have a partial file of their own, so they download side by side.
TEST_F(HostileServer, ASecondDownloadOfOneFileIsRefusedAtOnceAndTwoFilesRunSideBySide) {
    const std::string first(300'000, 'a');
    const std::string second(200'000, 'b');
    const std::string content = first + second;
    std::promise<void> go_on;
    auto released = go_on.get_future().share();
    std::atomic<int> held_pieces{0};
    const auto held_reply = [&, released] {
        HttpReply reply;
        reply.content_length = content.size();
        reply.next_piece = [&, released](std::size_t index) -> std::string {
            if (index == 0) return first;
            if (index == 1) {
                ++held_pieces;
                released.wait();
                return second;
            }
            return {};
        };
        return reply;
    };
    serve_with("/files/pkg.a", held_reply);
    serve_with("/files/pkg.b", held_reply);
    publish({testing::release_of("ra", testing::artifact_of("a1", "pkg.a", content, "/files/pkg.a")),
             testing::release_of("rb", testing::artifact_of("b1", "pkg.b", content, "/files/pkg.b"))});

    auto one = std::async(std::launch::async, [] { return download_update("ra"); });
    // Running: its server holds the second piece, and the first piece's bytes have arrived (the
    // partial file is made with them, not before).
    const bool first_running = platform::testing::wait_until(
        [&] { return held_pieces.load() == 1 && fs::exists(staged("pkg.a.partial")); });
    // The test server answers one connection at a time: "rb" is asked once "ra" is done.
    auto other = std::async(std::launch::async, [] { return download_update("rb"); });
    auto again = std::async(std::launch::async, [] { return download_update("ra"); });
    const bool answered_at_once = again.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const bool partial_kept = fs::exists(staged("pkg.a.partial"));
    go_on.set_value();
    EXPECT_TRUE(first_running);
    ASSERT_TRUE(answered_at_once);
    const auto refused = again.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a download of pkg.a.partial is already in progress");
    EXPECT_TRUE(partial_kept);

    const auto a = one.get();
    const auto b = other.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(read_file(staged("pkg.a")), content);
    EXPECT_EQ(read_file(staged("pkg.b")), content);
    EXPECT_FALSE(fs::exists(staged("pkg.a.partial")));
    EXPECT_FALSE(fs::exists(staged("pkg.b.partial")));
}

// A server that trickles (a few bytes a second, never quite silent) ends the download once the
// rate has stayed under the floor for the idle window, and the whole transfer has a ceiling.
TEST_F(HostileServer, ATricklingServerCannotHoldADownload) {
    const std::string content(4000, 't');
    std::promise<void> client_gone;
    auto gone = client_gone.get_future().share();
    HttpReply trickle;
    trickle.content_length = content.size();
    trickle.next_piece = [gone](std::size_t index) -> std::string {
        // 20 bytes every 100 ms: 200 bytes a second, for 20 s at most.
        if (index >= 200 || gone.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return {};
        return std::string(20, 't');
    };
    serve("/files/slow.bin", trickle);
    offer_artifact(testing::artifact_of("a1", "slow.bin", content, "/files/slow.bin"));
    DownloadLimits limits;
    limits.idle_timeout = std::chrono::seconds(2);
    const auto started = std::chrono::steady_clock::now();
    const auto result = download_update("r1", limits);
    const auto took = std::chrono::steady_clock::now() - started;
    client_gone.set_value();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "network download failed: Operation too slow. Less than 1024 bytes/sec transferred the last 2 seconds");
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_FALSE(fs::exists(staged("slow.bin.partial")));

    // The ceiling of the whole transfer: its base, and the size at the expected rate.
    std::promise<void> second_gone;
    auto second = second_gone.get_future().share();
    HttpReply steady = trickle;
    steady.next_piece = [second](std::size_t index) -> std::string {
        if (index >= 200 || second.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) return {};
        return std::string(20, 't');
    };
    serve("/files/slow.bin", steady);
    limits.min_bytes_per_second = 1;
    limits.whole_transfer_base = std::chrono::seconds(1);
    const auto capped = download_update("r1", limits);
    second_gone.set_value();
    ASSERT_FALSE(capped);
    EXPECT_TRUE(capped.error().starts_with("network download failed: Operation timed out")) << capped.error();
}

// An artifact may bear the name of a release's metadata file: the two live apart, and
// neither overwrites the other. A partial file's name is no artifact name.
TEST_F(HostileServer, AnArtifactNamedLikeMetadataStaysApartFromIt) {
    const std::string content = "artifact bytes, not metadata";
    serve("/files/r1.json", {200, content});
    offer_artifact(testing::artifact_of("a1", "r1.json", content, "/files/r1.json"));
    const auto downloaded = download_update("r1");
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(read_file(staged("r1.json")), content);
    const auto verified = verify_update("r1");
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified.value().checksum_verified);
    auto recorded = read_staged_artifact_path(state(), "r1");
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_EQ(fs::path(recorded.value()), staged("r1.json"));

    for (const std::string name : {"pkg.partial", "sub/other.partial"}) {
        offer_artifact(testing::artifact_of("a2", name, content, "/files/r1.json"));
        const auto refused = download_update("r1");
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), "unsafe artifact file name") << name;
    }
}

// A partial file that another process still writes (it holds the file's lock) is left
// alone; one left by a finished attempt, or a link planted in its place, is replaced and
// the link's target never written.
TEST_F(HostileServer, ALeftoverPartialFileIsReplacedUnlessAnotherWriterHoldsIt) {
    const std::string content = "the package";
    serve("/files/pkg.bin", {200, content});
    offer_artifact(testing::artifact_of("a1", "pkg.bin", content, "/files/pkg.bin"));
    ASSERT_FALSE(create_private_folders(state(), updater_artifact_dir(state())));

    write_file(staged("pkg.bin.partial"), "left by a writer that still runs");
    const int held = ::open(staged("pkg.bin.partial").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto busy = download_update("r1");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "a download of pkg.bin.partial is already in progress");
    EXPECT_EQ(read_file(staged("pkg.bin.partial")), "left by a writer that still runs");
    ::close(held);

    const auto replaced = download_update("r1");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read_file(staged("pkg.bin")), content);

    const fs::path victim = state() / "victim";
    write_file(victim, "keep me");
    fs::create_symlink(victim, staged("pkg.bin.partial"));
    const auto again = download_update("r1");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_EQ(read_file(staged("pkg.bin")), content);
}

// The state folder and the folders in it must be this user's and writable by no one else.
TEST_F(HostileServer, AStateFolderAnotherUserCouldWriteIsRefused) {
    const std::string content = "the package";
    serve("/files/pkg.bin", {200, content});
    offer_artifact(testing::artifact_of("a1", "pkg.bin", content, "/files/pkg.bin"));
    const fs::path updater = state() / "updater";
    const fs::path staging = updater_staging_dir(state());
    const std::string name = staging.string();

    ASSERT_EQ(::chmod(staging.c_str(), 0777), 0);
    auto refused = download_update("r1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "updater folder " + name + " is writable by other users");
    ASSERT_EQ(::chmod(staging.c_str(), 0700), 0);

    if (::geteuid() == 0) {  // only the superuser can hand a folder to another user
        ASSERT_EQ(::chown(updater.c_str(), 65534, 65534), 0);
        refused = download_update("r1");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "updater folder " + updater.string() + " belongs to another user");
        ASSERT_EQ(::chown(updater.c_str(), 0, 0), 0);
    }

    // A link below the state folder could lead anywhere.
    const fs::path elsewhere = state() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::rename(staging, elsewhere / "staged");
    fs::create_directory_symlink(elsewhere / "staged", staging);
    refused = download_update("r1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "updater folder " + name + " is not a folder");
}

// Within the "checkedAt" window a signed manifest older than the newest one this server sent
// on this channel is refused, and the cache keeps the newer manifest; another channel's
// manifests are not held against it. A release that is no update is left out of the answer
// with its reason, and the others are still offered.
TEST_F(HostileServer, AnOlderManifestIsRefusedAndANonNewerReleaseLeftOut) {
    auto& logs = diagnostics::testing::LogCapture::instance();
    const auto newer = testing::release_of("r1", std::nullopt);
    ASSERT_TRUE(offer({newer}));
    const std::string cached = read_file(updater_cache_path(state()));

    const auto older = offer({newer}, "2026-12-15T09:00:00Z");
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(),
              "manifest is older than the cached one: checkedAt 2026-12-15T09:00:00Z is before 2026-12-15T10:00:00Z");
    EXPECT_EQ(read_file(updater_cache_path(state())), cached);

    channel_ = "beta";
    ASSERT_TRUE(offer({newer}, "2026-12-15T09:00:00Z")) << "the first manifest of another channel";
    EXPECT_FALSE(offer({newer}, "2026-12-15T08:00:00Z")) << "older than that channel's own";
    channel_ = "stable";
    EXPECT_FALSE(offer({newer}, "2026-12-15T09:30:00Z")) << "the stable channel still remembers its own";
    ASSERT_TRUE(offer({newer}));

    struct Case {
        std::string version;
        std::string error;
    };
    const Case cases[] = {
        {"1.2.3", "release r2 targetVersion 1.2.3 is not newer than currentVersion 1.2.3"},
        {"1.2.0", "release r2 targetVersion 1.2.0 is not newer than currentVersion 1.2.3"},
        {"1.2.3-rc.1", "release r2 targetVersion 1.2.3-rc.1 is not newer than currentVersion 1.2.3"},
        {"latest", "release r2 targetVersion latest cannot be compared with currentVersion 1.2.3"},
    };
    for (const Case& c : cases) {
        auto stale = testing::release_of("r2", std::nullopt);
        stale.version = c.version;
        const auto checked = offer({stale, newer});
        ASSERT_TRUE(checked) << c.version << ": " << checked.error();
        ASSERT_EQ(checked.value().releases.size(), 1u) << c.version;
        EXPECT_EQ(checked.value().releases[0].release_id, "r1");
        EXPECT_TRUE(logs.wait_tracing_event("updater.release.not_newer", {{"message", c.error}, {"release_id", "r2"}}))
            << c.version;
    }
    ASSERT_TRUE(offer({newer}));  // the same time again is no replay
}

// The server learns a stable id for this client, never the text it was made from (the
// console sends its configuration folder, which holds the user's name).
TEST_F(HostileServer, TheCheckSendsAnOpaqueStableClientId) {
    const auto newer = testing::release_of("r1", std::nullopt);
    ASSERT_TRUE(offer({newer}));
    ASSERT_TRUE(offer({newer}));
    std::vector<std::string> ids;
    for (const auto& seen : server_.requests()) {
        const auto at = seen.target.find("clientId=");
        if (at == std::string::npos) continue;
        ids.push_back(seen.target.substr(at + 9, seen.target.find('&', at) - at - 9));
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_TRUE(ids[0].starts_with("vgcs-")) << ids[0];
    EXPECT_EQ(ids[0].size(), 37u);
    EXPECT_EQ(ids[0].find("client", 5), std::string::npos);
}

// The development signature form works, and says once per run that it is in use.
TEST_F(HostileServer, TheDevelopmentSignatureIsAcceptedWithOneWarning) {
    auto& logs = diagnostics::testing::LogCapture::instance();
    ::setenv("VANTOR_UPDATER_MANIFEST_SIGNING_KEY", "devkey123", 1);
    const auto sign = [this](const std::string& bytes) { return signer_.hmac(bytes, "devkey123"); };
    ASSERT_TRUE(offer({testing::release_of("r1", std::nullopt)}, std::nullopt, sign));
    ASSERT_TRUE(offer({testing::release_of("r1", std::nullopt)}, std::nullopt, sign));
    ::unsetenv("VANTOR_UPDATER_MANIFEST_SIGNING_KEY");
    const auto warning = logs.wait_tracing_event("updater.manifest.development_signature");
    ASSERT_TRUE(warning);
    EXPECT_EQ((*warning)["level"], "WARN");
    std::size_t warnings = 0;
    for (const auto& line : logs.tracing_lines()) {
        warnings += line["fields"].value("event", "") == "updater.manifest.development_signature";
    }
    EXPECT_EQ(warnings, 1u);
}

}  // namespace
}  // namespace vantor::updater
