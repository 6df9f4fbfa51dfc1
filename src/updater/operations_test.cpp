/*
 * Drives the update operations end to end against a local HTTP server and a state folder on disk,
 * comparing results, error texts and written files literally. The fixture serves two packages; a
 * test publishes a manifest, which the operations then read from the cache, and goes on to
 * download, verify, stage, install or cancel. State carries over from step to step within a test:
 * staged files, metadata, the list of requests and the environment variables. The order of the
 * steps therefore matters, and a variable taken away in the middle must be put back if a later
 * step needs it.
 */
#include "updater/operations.hpp"

#include <gtest/gtest.h>

#include "record/record.hpp"
#include "updater/testing/update_server.hpp"

namespace vantor::updater {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_file;
using platform::testing::write_file;
using testing::artifact_of;
using testing::release_of;
using vantor::testing::HttpReply;

// The byte 0xff can't occur in valid UTF-8, so a transfer that handled the package as text would
// change or refuse it and the comparisons below would fail.
const std::string package = "package bytes \x01\x02\xff";
const std::string full_package = "the full package";

// Counts folders as well as files, so 0 means that not even an empty folder was made. The iterator
// throws when the folder itself does not exist.
std::size_t files_under(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(folder)) ++count;
    return count;
}

// Serves both packages before each test. A test that needs another answer under the same path
// replaces it with its own handler.
class UpdateOperations : public testing::UpdateServerTest {
protected:
    void SetUp() override {
        UpdateServerTest::SetUp();
        serve("/files/pkg.zip", {200, package});
        serve("/files/full.pkg", {200, full_package});
    }

    static UpdateArtifactInfo primary() { return artifact_of("a1", "pkg.zip", package, "/files/pkg.zip"); }
    static UpdateArtifactInfo fallback() { return artifact_of("a1-full", "full.pkg", full_package, "/files/full.pkg"); }
    // Publishing again replaces the manifest the operations see, which is how one test goes
    // through several variants of the release "r1".
    void publish_one(UpdateArtifactInfo artifact) { publish({release_of("r1", std::move(artifact))}); }

    // The exact text of the metadata file, line breaks included. The artifact id comes last, so
    // artifact_line must bring its own leading comma; with an empty one the object closes right
    // after "createdAt".
    std::string staged_metadata(const std::string& artifact_line) const {
        return "{\n  \"releaseId\": \"r1\",\n  \"stagingPath\": \"" + staged("pkg.zip").string() +
               "\",\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\"" + artifact_line + "\n}";
    }
};

// Checks the staged bytes, the metadata and the path asked for, then how the server address and
// the artifact's URL are joined.
TEST_F(UpdateOperations, DownloadStagesTheArtifactAndItsMetadata) {
    publish_one(primary());
    const auto result = download_update("r1");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(record::to_text(result.value()), "{\"stagingPath\":\"" + staged("pkg.zip").string() + "\"}");
    EXPECT_EQ(read_file(staged("pkg.zip")), package);
    EXPECT_EQ(read_file(metadata_file("r1")), staged_metadata(",\n  \"artifactId\": \"a1\""));
    EXPECT_EQ(artifact_requests(), std::vector<std::string>{"/files/pkg.zip"});

    // Against a server address with a path, a server-relative URL and a bare one.
    ::setenv("VANTOR_UPDATE_SERVER_URL", (server_.base_url() + "/base/").c_str(), 1);
    // The trailing "/" of the address is dropped and the URL is appended as it stands: ".../base"
    // + "/files/pkg.zip" gives "/base/files/pkg.zip", while ".../base" + "files/pkg.zip" gives
    // "/basefiles/pkg.zip". Both are served, so that a different joining shows up in the request
    // list and not as a 404.
    serve("/base/files/pkg.zip", {200, package});
    serve("/basefiles/pkg.zip", {200, package});
    publish_one(primary());
    ASSERT_TRUE(download_update("r1"));
    publish_one(artifact_of("a1", "pkg.zip", package, "files/pkg.zip"));
    ASSERT_TRUE(download_update("r1"));
    // The list has grown since the start of the test, so the first download's path is still at its
    // head.
    EXPECT_EQ(artifact_requests(),
              (std::vector<std::string>{"/files/pkg.zip", "/base/files/pkg.zip", "/basefiles/pkg.zip"}));
}

// Each case starts from the same good download and must leave its file and metadata untouched,
// whether it is refused before the request or fails after it.
TEST_F(UpdateOperations, DownloadFailuresKeepAnEarlierStagedFile) {
    publish_one(primary());
    ASSERT_TRUE(download_update("r1"));
    const std::string earlier_metadata = read_file(metadata_file("r1"));

    // Changes one thing in an otherwise good artifact, so the expected error can come from that
    // change alone.
    auto with = [](auto change) {
        UpdateArtifactInfo artifact = primary();
        change(artifact);
        return artifact;
    };
    // The same digest in capitals: it names the same bytes but must not match, as the comparison
    // is by exact text. The cast to unsigned char is needed because std::toupper is undefined for
    // negative values.
    std::string upper = primary().sha256;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string name;
        UpdateArtifactInfo artifact;
        std::string error;
        // Whether the server should see a request. A missing URL or an unsafe name has to be
        // refused before anything goes over the network.
        bool requested;
    };
    // The unsafe names cover a parent folder written with a backslash, an absolute path, a drive
    // letter and a leading "./". The last three cases do reach the server: one gets a 404, two
    // receive the right bytes with a digest that doesn't match.
    const Case cases[] = {
        {"no URL", with([](auto& a) { a.download_url.reset(); }), "artifact has no download URL", false},
        {"parent", with([](auto& a) { a.file_name = "..\\pkg.bin"; }), "unsafe artifact file name", false},
        {"root", with([](auto& a) { a.file_name = "/pkg.bin"; }), "unsafe artifact file name", false},
        {"drive", with([](auto& a) { a.file_name = "C:pkg.bin"; }), "unsafe artifact file name", false},
        {"dot", with([](auto& a) { a.file_name = "./pkg.bin"; }), "unsafe artifact file name", false},
        {"404", with([](auto& a) { a.download_url = "/files/gone.zip"; }),
         "network download failed: The requested URL returned error: 404", true},
        {"wrong digest", with([](auto& a) { a.sha256 = std::string(64, '0'); }), "checksum mismatch for a1", true},
        {"upper-case digest", with([&](auto& a) { a.sha256 = upper; }), "checksum mismatch for a1", true},
    };
    for (const Case& c : cases) {
        publish_one(c.artifact);
        const std::size_t asked_before = artifact_requests().size();
        const auto result = download_update("r1");
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        // Compared as a difference, because the good download and the earlier cases have already
        // added to the list.
        EXPECT_EQ(artifact_requests().size(), asked_before + (c.requested ? 1 : 0)) << c.name;
        // For the digest cases the whole package has arrived by the time it is rejected, so this
        // also checks the clean-up after a complete transfer.
        EXPECT_FALSE(fs::exists(staged("pkg.zip.partial"))) << c.name;
        EXPECT_EQ(read_file(staged("pkg.zip")), package) << c.name;
        EXPECT_EQ(read_file(metadata_file("r1")), earlier_metadata) << c.name;
    }
}

TEST_F(UpdateOperations, ALeftOverPartialFileIsGoneBeforeTheTransfer) {
    publish_one(primary());
    // Longer than the package, so that writing over it without truncation would leave a tail
    // behind the new bytes.
    write_file(staged("pkg.zip.partial"), "bytes of an earlier attempt, longer than the package itself");
    // Starts as true so that the test also fails if the handler never runs. The handler looks at
    // the folder while the request is being answered, before a byte of the body is sent.
    bool partial_seen = true;
    serve_with("/files/pkg.zip", [&] {
        partial_seen = fs::exists(staged("pkg.zip.partial"));
        return HttpReply{200, package};
    });
    ASSERT_TRUE(download_update("r1"));
    EXPECT_FALSE(partial_seen);
    EXPECT_EQ(read_file(staged("pkg.zip")), package);
}

TEST_F(UpdateOperations, TheFullFallbackOnceAndNeverItsOwnFallback) {
    // The first artifact is not found: the fallback is staged under its own id.
    UpdateArtifactInfo missing = primary();
    missing.download_url = "/files/gone.zip";
    // The fallback travels inside the first artifact, under its own id, file name and digest.
    missing.fallback_full_artifact = fallback();
    publish_one(missing);
    const auto result = download_update("r1");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().staging_path, staged("full.pkg").string());
    EXPECT_EQ(read_file(staged("full.pkg")), full_package);
    EXPECT_NE(read_file(metadata_file("r1")).find("\"artifactId\": \"a1-full\""), std::string::npos);
    // The staged file is now the full package, so this passes only if verify_update compares it
    // with the fallback's digest and not with that of "a1".
    EXPECT_EQ(verify_update("r1").value(), (VerifyUpdateResult{true, true}));

    // A mismatching first artifact and a failing fallback: the fallback's text is the result,
    // and the fallback's own fallback is never asked for.
    UpdateArtifactInfo mismatch = primary();
    // Well formed but wrong, so the first artifact is downloaded in full and fails only at the
    // comparison.
    mismatch.sha256 = std::string(64, 'f');
    UpdateArtifactInfo failing_fallback = fallback();
    failing_fallback.download_url = "/files/also-gone.pkg";
    // This URL works and its digest is right: if the second level were ever tried, the download
    // would succeed and the expected error would be missing.
    failing_fallback.fallback_full_artifact = artifact_of("a1-last", "last.pkg", package, "/files/pkg.zip");
    mismatch.fallback_full_artifact = failing_fallback;
    publish_one(mismatch);
    const std::size_t asked_before = artifact_requests().size();
    EXPECT_EQ(download_update("r1").error(), "network download failed: The requested URL returned error: 404");
    const auto asked = artifact_requests();
    // Only the requests made by the last download: the mismatching artifact first, then its
    // fallback, each once.
    EXPECT_EQ(std::vector<std::string>(asked.begin() + asked_before, asked.end()),
              (std::vector<std::string>{"/files/pkg.zip", "/files/also-gone.pkg"}));
    EXPECT_FALSE(fs::exists(staged("last.pkg")));
}

// Takes the two answers apart by spoiling one input at a time. Both releases use the file name
// "pkg.zip" and so share one staged file.
TEST_F(UpdateOperations, VerifyAnswersTheDigestAndTheSignatureApart) {
    UpdateArtifactInfo blank_signature = primary();
    blank_signature.signature = " \t";
    publish({release_of("r1", primary()), release_of("r2", blank_signature)});
    EXPECT_EQ(verify_update("r1").error(), "No such file or directory");  // never downloaded
    ASSERT_TRUE(download_update("r1"));
    const auto verified = verify_update("r1");
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(record::to_text(verified.value()), R"({"checksumVerified":true,"signatureVerified":true})");

    std::string flipped = package;
    // Flips the lowest bit of the fourth byte, turning the "k" of "package" into "j". The size
    // stays the same, so only the digest can tell. The signature answer stays true, as it does not
    // depend on the staged bytes.
    flipped[3] ^= 0x01;
    write_file(staged("pkg.zip"), flipped);
    EXPECT_EQ(verify_update("r1").value(), (VerifyUpdateResult{false, true}));
    write_file(staged("pkg.zip"), package);

    ::unsetenv("VANTOR_UPDATER_MANIFEST_PUBLIC_KEY");
    // A missing public key makes the signature answer false; it is not an error, and the digest is
    // still answered.
    EXPECT_EQ(verify_update("r1").value(), (VerifyUpdateResult{true, false}));
    ::setenv("VANTOR_UPDATER_MANIFEST_PUBLIC_KEY", signer_.public_key().c_str(), 1);

    ASSERT_TRUE(download_update("r2"));
    // The public key is set again by now, so the false comes from the blank signature of "r2" and
    // not from the environment.
    EXPECT_EQ(verify_update("r2").value(), (VerifyUpdateResult{true, false}));

    fs::remove(staged("pkg.zip"));
    // The file was last staged for "r2", but "r1" names the same path, so its removal is an error
    // for "r1" too: a missing input is not a mismatch.
    EXPECT_EQ(verify_update("r1").error(), "No such file or directory");
}

TEST_F(UpdateOperations, BlankIdsTouchNothingAndIdsAreUsedAsGiven) {
    for (std::string_view id : {"", "  "}) {
        const std::string required = "release id is required";
        EXPECT_EQ(download_update(id).error(), required);
        EXPECT_EQ(verify_update(id).error(), required);
        EXPECT_EQ(stage_update(id).error(), required);
        EXPECT_EQ(install_update(id).error(), required);
        EXPECT_EQ(rollback_update(id).error(), required);
        EXPECT_EQ(repair_update(id).error(), required);
        EXPECT_EQ(cancel_before_flash(id).error(), required);
    }
    // The count includes folders, so a blank id must be refused before the folder tree is created.
    EXPECT_EQ(files_under(state()), 0u);

    // Before any check: the missing cache; the other operations need no manifest.
    EXPECT_EQ(download_update("r1").error(), "No such file or directory");
    EXPECT_EQ(verify_update("r1").error(), "No such file or directory");

    publish({release_of("r1", primary()), release_of("r2", std::nullopt)});
    // The id keeps its leading blank in the lookup and in the message, hence the two spaces in
    // "release  r1".
    EXPECT_EQ(download_update(" r1").error(), "release  r1 not found in cached manifest");
    EXPECT_EQ(verify_update(" r1").error(), "release  r1 not found in cached manifest");
    EXPECT_EQ(download_update("r2").error(), "selected release has no artifact");
    EXPECT_EQ(verify_update("r2").error(), "selected release has no artifact");
    // With the suffix added, "a/b" would be a file in a subfolder; the marker files have to lie
    // directly in the plans folder.
    EXPECT_EQ(rollback_update("a/b").error(), "unsafe release id");

    ::unsetenv("VANTOR_UPDATE_SERVER_URL");
    EXPECT_EQ(download_update("r1").error(),
              "update server is not configured; set VANTOR_UPDATE_SERVER_URL in the release configuration");
    // Covers the whole test: none of the refusals above got as far as asking for a package.
    EXPECT_TRUE(artifact_requests().empty());
}

TEST_F(UpdateOperations, StageInstallAndTheMarkers) {
    // Both operations start from the staged metadata, which does not exist before a download.
    EXPECT_EQ(stage_update("r1").error(), "No such file or directory");
    EXPECT_EQ(install_update("r1").error(), "No such file or directory");
    publish_one(primary());
    ASSERT_TRUE(download_update("r1"));

    const auto staged_result = stage_update("r1");
    ASSERT_TRUE(staged_result) << staged_result.error();
    EXPECT_EQ(staged_result.value().staging_path, staged("pkg.zip").string());
    // Staging rewrites the metadata without the artifact id, so the line that the download wrote
    // is gone.
    EXPECT_EQ(read_file(metadata_file("r1")), staged_metadata(""));
    const std::string install_plan = "{\n  \"releaseId\": \"r1\",\n  \"artifactPath\": \"" +
                                     staged("pkg.zip").string() +
                                     "\",\n  \"restartRequired\": true,\n  \"installStrategy\": \"restart-swap\",\n"
                                     "  \"createdAt\": \"1970-01-01T00:00:00.000Z\"\n}";
    EXPECT_EQ(read_file(plan("r1.install.json")), install_plan);

    // Spoils the plan that stage_update wrote, to show that install_update writes it anew and does
    // not keep what it finds.
    write_file(plan("r1.install.json"), "changed by hand");
    const auto installed = install_update("r1");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(record::to_text(installed.value()), R"({"restartRequired":true})");
    EXPECT_EQ(read_file(plan("r1.install.json")), install_plan);

    // Markers need no check: "never" was never published.
    const auto rollback = rollback_update("r1");
    ASSERT_TRUE(rollback);
    EXPECT_EQ(rollback.value().rollback_marker_path, plan("r1.rollback.json").string());
    EXPECT_NE(read_file(plan("r1.rollback.json")).find("\"reason\": \"operator requested rollback\""),
              std::string::npos);
    const auto repair = repair_update("never");
    ASSERT_TRUE(repair);
    EXPECT_EQ(record::to_text(repair.value()),
              "{\"repairMarkerPath\":\"" + plan("never.repair.json").string() + "\"}");
    EXPECT_TRUE(fs::exists(plan("never.repair.json")));
}

TEST_F(UpdateOperations, CancelRemovesTheInstallPlanOnly) {
    // Nothing has made the plans folder yet; that counts as "no plan" and not as a failure.
    EXPECT_EQ(record::to_text(cancel_before_flash("r1").value()), R"({"cancelled":false})");
    publish_one(primary());
    ASSERT_TRUE(download_update("r1"));
    ASSERT_TRUE(install_update("r1"));
    // A second file for the same release, to show that cancelling picks the plan by its suffix and
    // leaves the rest.
    ASSERT_TRUE(repair_update("r1"));
    EXPECT_EQ(cancel_before_flash("r1").value(), (CancelBeforeFlashResult{true}));
    EXPECT_FALSE(fs::exists(plan("r1.install.json")));
    EXPECT_TRUE(fs::exists(plan("r1.repair.json")));
    EXPECT_TRUE(fs::exists(staged("pkg.zip")));
    EXPECT_EQ(cancel_before_flash("r1").value(), (CancelBeforeFlashResult{false}));

    // A folder under the plan's name can't be unlinked. Only a missing plan may answer false;
    // other errors have to come through.
    fs::create_directory(plan("r1.install.json"));  // a removal that fails
    EXPECT_EQ(cancel_before_flash("r1").error(), "Is a directory");
    EXPECT_EQ(cancel_before_flash("a/b").error(), "unsafe release id");
}

TEST_F(UpdateOperations, ExportNamesThePlansFolderWithoutCreatingIt) {
    EXPECT_EQ(record::to_text(export_update_logs()), "{\"path\":\"" + (state() / "updater/plans").string() + "\"}");
    // Asking for the path must not create the folder, not even its parent.
    EXPECT_FALSE(fs::exists(state() / "updater"));
    ::unsetenv("VANTOR_UPDATER_STATE_DIR");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    // With all three variables gone no state folder can be derived, and the answer is a null path
    // instead of an error.
    EXPECT_EQ(record::to_text(export_update_logs()), R"({"path":null})");
}

}  // namespace
}  // namespace vantor::updater
