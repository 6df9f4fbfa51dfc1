/*
 * Checks camera_context_snapshot, the function that turns what is remembered of one vehicle's
 * cameras into the camera block. The helper struct owns the remembered state, and its `at` builds
 * a block for a chosen time, so a test can change the state and build again. The tests cover the
 * freshness limit of the catalog, the exact JSON with and without a catalog, which data files
 * appear, and the order of the lists.
 */
#include "tessnet_monitor/model/types/camera/camera_context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

using vantor::record::testing::expect_written;

// A wall-clock base in milliseconds. It is unsigned, so it has to stay above the 60000 that one
// case takes away from it.
constexpr std::uint64_t received_at_ms = 1700000000000u;

// Owns the values that CameraContextParts only refers to. The members start empty, which stands
// for a vehicle of which nothing is known yet.
struct VehicleCameras {
    std::optional<TessnetCameraCatalogSnapshot> catalog;
    std::map<std::string, TessnetMediaAssetSnapshot> assets;
    std::map<std::string, TessnetDataFileEntry> data_files;
    std::optional<std::string> operation;
    std::optional<std::string> operation_error;

    // The parts passed on are references to this object's members and live only for the call; the
    // block comes back by value, so later changes to the members don't reach it.
    TessnetCameraContextSnapshot at(
        std::uint64_t now_ms, bool live = true,
        std::vector<TessnetLiveSessionDiagnostics> sessions = {}) const {
        return camera_context_snapshot({catalog, assets, data_files, operation, operation_error},
                                       std::move(sessions), live, now_ms);
    }
};

// The two catalog times are far apart (5 ns against received_at_ms), so an age taken from the
// wrong one would fail the tests.
VehicleCameras with_catalog() {
    VehicleCameras cameras;
    cameras.catalog = TessnetCameraCatalogSnapshot{};
    cameras.catalog->generated_at_ns = 5;
    cameras.catalog->received_at_ms = received_at_ms;
    return cameras;
}

TessnetDataFileEntry data_file(std::string id, TessnetDataFileCacheState state) {
    TessnetDataFileEntry entry;
    entry.file_id = std::move(id);
    entry.cache_state = state;
    return entry;
}

// The limit is inclusive: an age of 2500 ms is still fresh and 2501 ms is not. With a clock 60000
// ms behind the arrival, plain unsigned subtraction would wrap to a huge age, so the expected age
// is 0 and the catalog stays fresh.
TEST(CameraContext, IsFreshUpTo2500MsAfterTheCatalogArrived) {
    const auto cameras = with_catalog();
    const struct {
        std::uint64_t now_ms;
        bool fresh;
        std::uint64_t age_ms;
    } cases[] = {
        {received_at_ms, true, 0},
        {received_at_ms + 2500, true, 2500},
        {received_at_ms + 2501, false, 2501},
        {received_at_ms - 60000, true, 0},  // the wall clock stepped back
    };
    for (const auto& c : cases) {
        const auto context = cameras.at(c.now_ms);
        EXPECT_EQ(context.catalog_fresh, c.fresh) << c.now_ms;
        EXPECT_EQ(context.catalog_age_ms, c.age_ms) << c.now_ms;
        // A stale catalog is still handed over whole; only the flag and the age tell the reader
        // about it.
        EXPECT_EQ(context.catalog, cameras.catalog);
    }
}

// Every key is written even when nothing is known, and the age is then null, not 0, which would
// mean a catalog that has just arrived.
TEST(CameraContext, WithoutACatalogWritesNullsAndTheFixedKeys) {
    const VehicleCameras none;
    expect_written(none.at(received_at_ms, false),
                   R"({"catalog":null,"catalogFresh":false,"catalogAgeMs":null,)"
                   R"("localLiveAvailable":false,"localLiveError":null,"liveSessions":[],)"
                   R"("assets":[],"dataFiles":[],"operation":null,"operationError":null})");
    // At 3000 ms the catalog is past the 2500 ms limit yet still written. The error stands without
    // a running operation, and the nanosecond time is written as a string while the millisecond
    // time is a number.
    auto failing = with_catalog();
    failing.operation_error = "camera busy";
    expect_written(failing.at(received_at_ms + 3000),
                   R"({"catalog":{"generatedAtNs":"5","receivedAtMs":1700000000000,)"
                   R"("cameras":[],"cameraManagerAvailable":false},"catalogFresh":false,)"
                   R"("catalogAgeMs":3000,"localLiveAvailable":true,"localLiveError":null,)"
                   R"("liveSessions":[],"assets":[],"dataFiles":[],"operation":null,)"
                   R"("operationError":"camera busy"})");
}

// A file that is only remote is left out, while a failed one is kept. Order is by character code,
// so "Z" comes before "a".
TEST(CameraContext, ShowsOnlyDataFilesWithALocalSideInFileIdOrder) {
    VehicleCameras cameras;
    for (const auto& [id, state] : std::vector<std::pair<std::string, TessnetDataFileCacheState>>{
             {"map.pcd", TessnetDataFileCacheState::remote},
             {"b", TessnetDataFileCacheState::ready},
             {"a", TessnetDataFileCacheState::downloading},
             {"c", TessnetDataFileCacheState::uploading},
             {"Z", TessnetDataFileCacheState::failed},
             {"log.txt", TessnetDataFileCacheState::remote}}) {
        cameras.data_files[id] = data_file(id, state);
    }
    std::vector<std::string> shown;
    // Looping over a member of the returned temporary keeps the whole block alive until the loop
    // ends.
    for (const auto& entry : cameras.at(0).data_files) shown.push_back(entry.file_id);
    EXPECT_EQ(shown, (std::vector<std::string>{"Z", "a", "b", "c"}));

    // A remote file appears as soon as its download starts: four shown files become five.
    cameras.data_files["map.pcd"].cache_state = TessnetDataFileCacheState::downloading;
    EXPECT_EQ(cameras.at(0).data_files.size(), 5u);
}

// Ids are compared as text, not as numbers, so "live-10" comes before "live-2". The sessions go in
// unsorted as 2, 10, 1, and the function has to order them itself.
TEST(CameraContext, ListsAssetsAndLiveSessionsInIdOrderWithTheOperation) {
    VehicleCameras cameras;
    for (const char* id : {"b.jpg", "A.mp4", "a.jpg"}) {
        // The index operator creates the entry under its key; the id inside must be set to the
        // same text, as the block shows only the entry.
        cameras.assets[id].asset_id = id;
    }
    cameras.operation = "take_photo";
    std::vector<TessnetLiveSessionDiagnostics> sessions(3);
    sessions[0].live_session_id = "live-2";
    sessions[1].live_session_id = "live-10";
    sessions[2].live_session_id = "live-1";

    const auto context = cameras.at(0, true, sessions);
    std::vector<std::string> assets, live;
    for (const auto& asset : context.assets) assets.push_back(asset.asset_id);
    for (const auto& session : context.live_sessions) live.push_back(session.live_session_id);
    EXPECT_EQ(assets, (std::vector<std::string>{"A.mp4", "a.jpg", "b.jpg"}));
    EXPECT_EQ(live, (std::vector<std::string>{"live-1", "live-10", "live-2"}));
    EXPECT_EQ(context.operation, "take_photo");
    EXPECT_EQ(context.operation_error, std::nullopt);
    EXPECT_EQ(context.local_live_error, std::nullopt);
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
