// The simulated vehicle's data storage never reaches outside its folder, whatever path a
// station names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "org/tessnet/media/v1/media_file.pb.h"
#include "platform/testing/temp_dir.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_files.hpp"

namespace tessnet_monitor::testing {
namespace {

namespace fs = std::filesystem;
namespace media_v1 = org::tessnet::media::v1;
using vantor::platform::testing::TempDir;

// The folder holds a real directory and a link to a second temporary folder, so the cases cover
// escapes written into the path as well as one that shows only on the disk.
TEST(SimFiles, EveryPathStaysInsideTheStorageFolder) {
    TempDir root;
    TempDir outside;
    fs::create_directories(root.path() / "maps");
    fs::create_directory_symlink(outside.path(), root.path() / "elsewhere");
    // An allowed path need not exist: nothing named "uploads" is here, yet "uploads/new.ply" must
    // pass. "maps//x" and "maps/./x" would land inside the folder and are still refused, for their
    // empty and "." parts.
    const std::pair<const char*, bool> cases[] = {
        {"maps/site.pcd", true},   {"uploads/new.ply", true}, {"../escape.pcd", false},
        {"/etc/passwd", false},    {"maps/../../x", false},   {"maps//x", false},
        {".", false},              {"", false},               {"elsewhere/x.pcd", false},
        {"maps/./x", false},
    };
    for (const auto& [path, allowed] : cases) {
        const auto confined = sim_confined_path(root.path(), path);
        EXPECT_EQ(confined.has_value(), allowed) << path;
        if (confined) {
            EXPECT_EQ(*confined, root.path() / path);
        }
    }
}

TEST(SimFiles, AnUploadNamingAPathOutsideIsRefusedAndWritesNothing) {
    TempDir root;
    TempDir outside;
    fs::create_directory_symlink(outside.path(), root.path() / "uploads");
    SimFileStore store(SimDataFiles{root.path()});
    for (const char* path : {"../escape.bin", "uploads/through-a-link.bin"}) {
        media_v1::MediaFilePutOpen open;
        open.set_storage_id("vantor-data");
        open.set_relative_path(path);
        // The size and a digest of 32 bytes are filled in so that the path is what the refusal has
        // to rest on.
        open.set_size_bytes(3);
        open.set_sha256(std::string(32, '\x01'));
        const auto reply = store.answer(9, 1, "MediaFilePutOpen", tessnet::profiles::encode(open), false);
        ASSERT_TRUE(reply);
        media_v1::MediaFilePutOpenResponse response;
        ASSERT_FALSE(tessnet::profiles::decode(reply->payload, &response));
        EXPECT_EQ(response.error(), media_v1::MEDIA_INVALID_REQUEST) << path;
    }
    // The error code alone would not show that the disk was left untouched. The linked folder must
    // stay empty, and no ".part" file may lie beside the root, where "../escape.bin" would have
    // put it.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_FALSE(fs::exists(root.path().parent_path() / "escape.bin.part"));
}

}  // namespace
}  // namespace tessnet_monitor::testing
