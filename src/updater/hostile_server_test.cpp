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
        EXPECT_FALSE(fs::exists(staged("pkg.partial")));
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
    EXPECT_FALSE(fs::exists(staged("pkg.partial")));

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

// Two downloads of one release run one after the other; neither removes or writes into the
// other's partial file, and both end with the right file.
TEST_F(HostileServer, TwoDownloadsOfOneReleaseRunOneAfterTheOther) {
    const std::string first(300'000, 'a');
    const std::string second(200'000, 'b');
    const std::string content = first + second;
    std::promise<void> first_piece_sent;
    std::promise<void> go_on;
    auto released = go_on.get_future().share();
    std::atomic<int> answers{0};
    serve_with("/files/pkg.bin", [&, released] {
        HttpReply reply;
        reply.content_length = content.size();
        const bool held = answers++ == 0;
        reply.next_piece = [&, released, held](std::size_t index) -> std::string {
            if (index == 0) return first;
            if (index == 1) {
                if (held) {
                    first_piece_sent.set_value();
                    released.wait();
                }
                return second;
            }
            return {};
        };
        return reply;
    });
    offer_artifact(testing::artifact_of("a1", "pkg.bin", content, "/files/pkg.bin"));

    auto one = std::async(std::launch::async, [] { return download_update("r1"); });
    first_piece_sent.get_future().wait();
    ASSERT_TRUE(platform::testing::wait_until([&] { return fs::exists(staged("pkg.partial")); }));
    std::promise<void> queued;
    DownloadLimits limits;
    limits.on_queued = [&] { queued.set_value(); };
    auto two = std::async(std::launch::async, [limits] { return download_update("r1", limits); });
    // The second waits for the first, and leaves its partial file alone.
    const bool waited = queued.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const bool partial_kept = fs::exists(staged("pkg.partial"));
    go_on.set_value();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(partial_kept);

    const auto a = one.get();
    const auto b = two.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(read_file(staged("pkg.bin")), content);
    EXPECT_EQ(answers.load(), 2);
    EXPECT_FALSE(fs::exists(staged("pkg.partial")));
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

    write_file(staged("pkg.partial"), "left by a writer that still runs");
    const int held = ::open(staged("pkg.partial").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto busy = download_update("r1");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "a download of pkg.partial is already in progress");
    EXPECT_EQ(read_file(staged("pkg.partial")), "left by a writer that still runs");
    ::close(held);

    const auto replaced = download_update("r1");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read_file(staged("pkg.bin")), content);

    const fs::path victim = state() / "victim";
    write_file(victim, "keep me");
    fs::create_symlink(victim, staged("pkg.partial"));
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

// Within the "checkedAt" window a signed manifest older than the cached one is refused,
// and so is a release that is no update; the cache keeps the newer manifest.
TEST_F(HostileServer, AnOlderManifestOrANonNewerReleaseIsRefused) {
    const auto newer = testing::release_of("r1", std::nullopt);
    ASSERT_TRUE(offer({newer}));
    const std::string cached = read_file(updater_cache_path(state()));

    const auto older = offer({newer}, "2026-12-15T09:00:00Z");
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(),
              "manifest is older than the cached one: checkedAt 2026-12-15T09:00:00Z is before 2026-12-15T10:00:00Z");
    EXPECT_EQ(read_file(updater_cache_path(state())), cached);

    struct Case {
        std::string version;
        std::string error;
    };
    const Case cases[] = {
        {"1.2.3", "release r1 targetVersion 1.2.3 is not newer than currentVersion 1.2.3"},
        {"1.2.0", "release r1 targetVersion 1.2.0 is not newer than currentVersion 1.2.3"},
        {"1.2.3-rc.1", "release r1 targetVersion 1.2.3-rc.1 is not newer than currentVersion 1.2.3"},
        {"latest", "release r1 targetVersion latest cannot be compared with currentVersion 1.2.3"},
    };
    for (const Case& c : cases) {
        auto release = newer;
        release.version = c.version;
        const auto refused = offer({release});
        ASSERT_FALSE(refused) << c.version;
        EXPECT_EQ(refused.error(), c.error);
        EXPECT_EQ(read_file(updater_cache_path(state())), cached) << c.version;
    }
    ASSERT_TRUE(offer({newer}));  // the same time again is no replay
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
