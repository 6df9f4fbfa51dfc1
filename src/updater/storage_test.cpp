/*
 * Checks the updater's files to the byte, so a change in key order, indentation or the fixed
 * createdAt text fails a test. The fixture gives each test a fresh temporary folder and a state
 * path inside it that does not exist yet: the first write has to create the folders, and a refused
 * call can be shown to leave nothing behind. Tests write through one storage function, then look
 * at the result through the file system or the matching reader. The last test needs no folder; it
 * steps through the environment variables that choose the state folder.
 */
#include "updater/storage.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/testing/file_size_limit.hpp"
#include "platform/testing/temp_dir.hpp"

namespace vantor::updater {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_file;

// Counts direct entries of any kind, so a temporary file left beside the real ones raises the
// count. Throws when the folder does not exist.
std::size_t entries_in(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

class UpdaterStorage : public ::testing::Test {
protected:
    fs::path state() const { return temp_.path() / "state"; }
    platform::testing::TempDir temp_;
};

TEST_F(UpdaterStorage, PlanAndMarkerFilesToTheByte) {
    const fs::path staged = updater_staging_dir(state()) / "pkg.bin";
    const auto plan = write_install_plan(state(), "r1", staged, true);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan.value(), updater_plan_dir(state()) / "r1.install.json");
    // The expected text ends at the closing brace, so a trailing newline would fail too. The
    // staged path is pasted in unescaped, which holds while it has no quote, backslash or control
    // character.
    EXPECT_EQ(read_file(plan.value()),
              "{\n  \"releaseId\": \"r1\",\n  \"artifactPath\": \"" + staged.string() +
                  "\",\n  \"restartRequired\": true,\n  \"installStrategy\": \"restart-swap\",\n"
                  "  \"createdAt\": \"1970-01-01T00:00:00.000Z\"\n}");

    const auto repair = write_repair_marker(state(), "r1");
    ASSERT_TRUE(repair);
    EXPECT_EQ(read_file(repair.value()),
              "{\n  \"releaseId\": \"r1\",\n  \"repairStrategy\": \"fallback-full-artifact\",\n"
              "  \"createdAt\": \"1970-01-01T00:00:00.000Z\"\n}");
    const auto rollback = write_rollback_marker(state(), "r1", "operator requested rollback");
    ASSERT_TRUE(rollback);
    EXPECT_EQ(rollback.value(), updater_plan_dir(state()) / "r1.rollback.json");
    EXPECT_EQ(read_file(rollback.value()),
              "{\n  \"releaseId\": \"r1\",\n  \"reason\": \"operator requested rollback\",\n"
              "  \"createdAt\": \"1970-01-01T00:00:00.000Z\"\n}");

    // A second plan replaces the first whole; the folders are this user's only.
    ASSERT_TRUE(write_install_plan(state(), "r1", "b", false));
    EXPECT_EQ(read_file(plan.value()).find(staged.string()), std::string::npos);
    // The plan, the repair marker and the rollback marker. The second plan reuses the first one's
    // name, so a fourth entry would be a leftover.
    EXPECT_EQ(entries_in(updater_plan_dir(state())), 3u);
    for (const fs::path& folder : {state(), state() / "updater", updater_plan_dir(state())}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask drops the file type bits and keeps the permissions. The folders in between are
        // checked as well as the last one.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(UpdaterStorage, StagedMetadataWithAndWithoutTheArtifactId) {
    const fs::path staged = updater_staging_dir(state()) / "pkg.bin";
    const auto with_id = write_staged_metadata_with_artifact(state(), "r1", "a1", staged);
    ASSERT_TRUE(with_id);
    EXPECT_EQ(with_id.value(), updater_staging_dir(state()) / "r1.json");
    EXPECT_EQ(read_file(with_id.value()), "{\n  \"releaseId\": \"r1\",\n  \"stagingPath\": \"" + staged.string() +
                                              "\",\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\",\n"
                                              "  \"artifactId\": \"a1\"\n}");
    EXPECT_EQ(read_staged_artifact_path(state(), "r1").value(), staged.string());
    // The same release id gives the same r1.json, so the path from the first write still names the
    // file, now without the id.
    ASSERT_TRUE(write_staged_metadata(state(), "r1", staged));
    EXPECT_EQ(read_file(with_id.value()).find("artifactId"), std::string::npos);

    // Valid JSON of the wrong shape, a number for the path or an array for the object, reads as a
    // missing path; an absent file gives the system's text instead.
    platform::testing::write_file(updater_staging_dir(state()) / "r2.json", R"({"stagingPath":7})");
    EXPECT_EQ(read_staged_artifact_path(state(), "r2").error(), "staged metadata missing stagingPath");
    platform::testing::write_file(updater_staging_dir(state()) / "r3.json", R"([1])");
    EXPECT_EQ(read_staged_artifact_path(state(), "r3").error(), "staged metadata missing stagingPath");
    EXPECT_EQ(read_staged_artifact_path(state(), "never").error(), "No such file or directory");

    // The byte 0xff occurs nowhere in valid UTF-8, so the path has no text form and the call must
    // fail before r4.json appears.
    EXPECT_EQ(write_staged_metadata(state(), "r4", fs::path("bad\xff")).error(),
              "path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(updater_staging_dir(state()) / "r4.json"));
}

TEST_F(UpdaterStorage, NamesThatAreNotOnePlainFileAreRefusedBeforeAnyFolder) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL: "n\0ul"sv has four characters, while a plain literal would stop
    // at "n", an acceptable id. "x/" shows that a trailing separator is refused even with one name
    // before it.
    for (std::string_view id : {"a/b"sv, "..\\x"sv, "C:x"sv, "/abs"sv, "\\abs"sv, "x/"sv, "n\0ul"sv}) {
        EXPECT_EQ(write_install_plan(state(), id, "p", true).error(), "unsafe release id") << id;
        EXPECT_EQ(write_repair_marker(state(), id).error(), "unsafe release id") << id;
        EXPECT_EQ(write_rollback_marker(state(), id, "r").error(), "unsafe release id") << id;
        EXPECT_EQ(write_staged_metadata(state(), id, "p").error(), "unsafe release id") << id;
        EXPECT_EQ(read_staged_artifact_path(state(), id).error(), "unsafe release id") << id;
    }
    // The refused ids above went through four writers and the reader, and none of them created the
    // state folder.
    EXPECT_FALSE(fs::exists(state()));
    EXPECT_TRUE(write_repair_marker(state(), " r1"));  // blanks are part of the id as given

    struct Case {
        std::string_view name;
        bool safe;
    };
    // A "." is dropped between names ("sub//./pkg.bin") but refused in front ("./pkg.bin").
    // "C:pkg.bin" has no separator and fails on its drive prefix alone.
    const Case artifact_names[] = {
        {"pkg.bin", true},      {"sub/pkg.bin", true}, {"sub//./pkg.bin", true}, {"a\\b.bin", true},
        {"..\\pkg.bin", false}, {"/pkg.bin", false},   {"C:pkg.bin", false},    {"./pkg.bin", false},
        {"a/../b", false},      {"", false},           {".", false},            {"c:\\x", false},
    };
    for (const Case& c : artifact_names) {
        const auto path = ensure_safe_staged_path(state(), c.name);
        EXPECT_EQ(path.ok(), c.safe) << c.name;
        if (!path) {
            EXPECT_EQ(path.error(), "unsafe artifact file name");
        }
    }
    EXPECT_EQ(ensure_safe_staged_path(state(), "sub/pkg.bin").value(), updater_artifact_dir(state()) / "sub/pkg.bin");
}

TEST_F(UpdaterStorage, AFailedRewriteKeepsTheOldFileWhole) {
    const auto plan = write_install_plan(state(), "r1", "first", true);
    ASSERT_TRUE(plan);
    const std::string before = read_file(plan.value());
    {
        // The path alone is 4096 bytes, so the new plan cannot fit in 64 and the write fails
        // partway. The block ends the limit's lifetime before the old file is read back.
        platform::testing::FileSizeLimit limit(64);
        EXPECT_EQ(write_install_plan(state(), "r1", std::string(4096, 'x'), true).error(), "File too large");
    }
    EXPECT_EQ(read_file(plan.value()), before);
    // The failed attempt must also remove its temporary file.
    EXPECT_EQ(entries_in(updater_plan_dir(state())), 1u);
}

// Each step unsets the variable that would win over the next one, so the order of the steps
// matters.
TEST(UpdaterStateFolder, TheVariableElseTheUsersStateFolder) {
    ::setenv("VANTOR_UPDATER_STATE_DIR", "relative/state", 1);
    // A relative value comes back as given, not made absolute.
    EXPECT_EQ(updater_base_dir().value(), fs::path("relative/state"));
    ::unsetenv("VANTOR_UPDATER_STATE_DIR");
    ::setenv("XDG_STATE_HOME", "/home/u/.state", 1);
    EXPECT_EQ(updater_base_dir().value(), fs::path("/home/u/.state/vantor-gcs-native-updater"));
    EXPECT_EQ(updater_cache_path(updater_base_dir().value()),
              fs::path("/home/u/.state/vantor-gcs-native-updater/updater/last-manifest.json"));
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(updater_base_dir().value(), fs::path("/home/u/.local/state/vantor-gcs-native-updater"));
    ::unsetenv("HOME");
    EXPECT_FALSE(updater_base_dir().ok());
}

}  // namespace
}  // namespace vantor::updater
