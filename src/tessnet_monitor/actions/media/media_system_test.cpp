// Media requests and asset cache transfers end to end: the monitor's runtime in session with
// the simulated vehicle on 127.0.0.1, requests through the media actions, replies through
// the dispatcher. Every timed wait of the monitor runs on its manual clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <thread>

#include "org/tessnet/media/v1/media_asset.pb.h"
#include "platform/sha256.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet/v2/event.hpp"
#include "tessnet_monitor/actions/media/asset_transfer.hpp"
#include "tessnet_monitor/actions/media/bulk.hpp"
#include "tessnet_monitor/actions/media/camera.hpp"
#include "tessnet_monitor/actions/media/catalog.hpp"
#include "tessnet_monitor/actions/media/request.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/actions/media/testing/sim_media_session.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"
#include "testsupport/seeded_bytes.hpp"

namespace tessnet_monitor::actions::media {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace v2 = tessnet::v2;
namespace wire = org::tessnet::media::v1;
using model::ReplyError;
using model::TessnetMonitorInner;
using model::types::media::TessnetMediaCacheState;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimMediaAsset;
using tessnet_monitor::testing::SimMediaFault;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;
using vantor::platform::sha256_hex;
using vantor::platform::testing::TempDir;

const std::string kVehicle = testing::kSimMediaVehicle;
constexpr std::size_t kMiB = 1024 * 1024;

using ::tessnet_monitor::model::testing::error_of;

// Only the size varies between tests; the seed stays fixed, so a failing run can be repeated with
// the same content.
std::string asset_bytes(std::size_t size) { return ::vantor::testing::seeded_bytes(size, 39); }

struct MediaSystem : tessnet_monitor::testing::MonitorSystemTest {
    TempDir cache_home;

    // The temporary directory is a member, so it exists before this body runs, and the variable is
    // set before a test body connects. The final 1 replaces a value inherited from the
    // environment, which keeps cached files out of the real data directory.
    MediaSystem() { ::setenv("XDG_DATA_HOME", cache_home.path().c_str(), 1); }

    // Starts from the shared media options and replaces only the assets and the fault. Tests that
    // need a held, silent or refused reply add a script to the returned value before connecting.
    static SimVehicleOptions options(std::vector<SimMediaAsset> assets = {},
                                     SimMediaFault fault = SimMediaFault::none) {
        SimVehicleOptions o = testing::sim_media_options();
        o.media.assets = std::move(assets);
        o.media.fault = fault;
        return o;
    }

    // The monitor in an active session with the vehicle as "c1", its UAV attached.
    void connect(SimVehicleOptions o) { ASSERT_EQ(testing::connect_media(*this, std::move(o)), ""); }

    // Registers the vehicle's catalog with the monitor, as the console's listing does.
    void list_catalog() {
        TessnetMediaAssetListRequest request;
        request.vehicle_key = kVehicle;
        request.query.page_size = 20;
        auto listed = launch(list_assets(state, request));
        auto page = listed.get();
        ASSERT_TRUE(std::holds_alternative<TessnetMediaAssetPageSnapshot>(page)) << error_of(page);
    }

    // Copies the record out while the state is locked, so a test can compare snapshots taken
    // before and after a transfer. An unknown vehicle or asset id throws std::out_of_range.
    TessnetMediaAssetSnapshot asset(const std::string& id) {
        return locked([&](TessnetMonitorInner& inner) { return inner.vehicles.at(kVehicle).camera.assets.at(id); });
    }

    // The presence of a cancel flag for the asset is what marks a transfer as running; the flag's
    // value is not looked at.
    bool transfer_active(const std::string& id) {
        return locked([&](TessnetMonitorInner& inner) {
            return inner.vehicles.at(kVehicle).camera.asset_cancel_flags.contains(id);
        });
    }

    std::size_t pending_media() {
        return locked([](TessnetMonitorInner& inner) { return inner.pending_media.size(); });
    }

    // Builds the expected cache location independently of the path the monitor reports, so the
    // tests can check that path as well as the files in it. Vehicle and asset ids both go through
    // cache_key and do not appear in the path as they are.
    fs::path vehicle_folder() const {
        return cache_home.path() / "com.kestrane.vantorgcs" / "media" / media_bulk::cache_key(kVehicle);
    }
};

TEST_F(MediaSystem, ACameraListWithNoReplyTimesOutAfterThreeSecondsAndLeavesNoRecord) {
    auto o = options();
    o.script = {{"CameraListRequest", 6, SimBehaviour::silent, 0ms, -1}};
    connect(std::move(o));
    // Counted after connecting, so entries logged by the session's own start do not disturb the
    // comparison at the end.
    const auto logs_before = locked([](TessnetMonitorInner& inner) { return inner.logs.size(); });
    auto listing = launch(list_cameras(state, kVehicle));
    // The clock is moved only once the vehicle has seen the request; otherwise the time could pass
    // before there is a request to time out.
    ASSERT_TRUE(vantor::platform::testing::wait_until([&] { return !seen("CameraListRequest").empty(); }));
    EXPECT_EQ(seen("CameraListRequest").front().ttl_ms, 3000u);
    // Checks both sides of the limit: at 2999 ms the request must still be waiting, and one more
    // millisecond makes 3000. The 50 ms wait is real time, which gives a time-out that fires too
    // early the chance to show itself.
    clock.advance(2999ms);
    EXPECT_EQ(listing.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(error_of(listing.get()), "CameraListRequest timed out after 3000 ms");
    // The time-out has to take the entry out of pending_media, which is done by the erasing
    // callback that request_on_route hands to round_trip.
    EXPECT_EQ(pending_media(), 0u);
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_FALSE(inner.vehicles.at(kVehicle).camera.catalog);
        EXPECT_EQ(inner.logs.size(), logs_before) << "a media time-out records nothing";
    });
}

TEST_F(MediaSystem, TheCameraListIsKeptAsTheVehiclesCatalog) {
    connect(options());
    auto listing = launch(list_cameras(state, kVehicle));
    auto catalog = listing.get();
    ASSERT_TRUE(std::holds_alternative<TessnetCameraCatalogSnapshot>(catalog)) << error_of(catalog);
    const auto& cameras = std::get<TessnetCameraCatalogSnapshot>(catalog).cameras;
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].camera_uid, "cam-1");
    // Nothing in this test advances the manual clock, so the time of receipt can be compared as an
    // exact number.
    EXPECT_EQ(std::get<TessnetCameraCatalogSnapshot>(catalog).received_at_ms, 1'700'000'000'000u);
    locked([&](TessnetMonitorInner& inner) {
        // The caller's result and the stored catalog must be the same snapshot, receipt time
        // included.
        EXPECT_EQ(inner.vehicles.at(kVehicle).camera.catalog, std::get<TessnetCameraCatalogSnapshot>(catalog));
    });
    const auto request = seen("CameraListRequest").at(0);
    EXPECT_EQ(request.family, 6);
    // The request is addressed to the vehicle's entity, not to the vehicle key the caller passed
    // in.
    EXPECT_EQ(request.target, v2::Target::entity({"uav-1"}));
}

TEST_F(MediaSystem, AOneMebibyteAssetIsCachedInQuarterMebibyteChunksAndVerified) {
    const std::string body = asset_bytes(kMiB);
    connect(options({{"asset-1", 1, "image/png", body, 1'700'000'000'000'000'000, "cam-1", "One MiB"}}));
    list_catalog();
    // The digest is known from the listing, before a single byte of the asset has been fetched.
    EXPECT_EQ(asset("asset-1").sha256_hex, sha256_hex(body));

    auto caching = launch(cache_asset(state, kVehicle, "asset-1"));
    auto cached = caching.get();
    ASSERT_TRUE(std::holds_alternative<TessnetMediaAssetSnapshot>(cached)) << error_of(cached);
    const auto& ready = std::get<TessnetMediaAssetSnapshot>(cached);
    EXPECT_EQ(ready.cache_state, TessnetMediaCacheState::ready);
    EXPECT_EQ(ready.downloaded_bytes, kMiB);
    // The extension follows the MIME type: image/png ends in .png here, and video/mp4 ends in .mp4
    // in the test of a second transfer.
    const fs::path final = vehicle_folder() / (media_bulk::cache_key("asset-1") + ".png");
    EXPECT_EQ(ready.local_path, final.string());
    EXPECT_EQ(vantor::platform::testing::read_file(final), body);
    // The part file must be gone once its content stands under the final name.
    EXPECT_FALSE(fs::exists(media_bulk::part_path(final)));
    EXPECT_EQ(asset("asset-1"), ready);
    EXPECT_FALSE(transfer_active("asset-1"));

    const auto chunks = seen("MediaAssetChunk");
    // 1048576 bytes divided by 262144 is exactly 4, so the fourth chunk also ends the asset and no
    // fifth, empty request follows.
    ASSERT_EQ(chunks.size(), 4u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        wire::MediaAssetChunk chunk;
        // decode gives back an error when it fails, so a false result means the payload was read.
        ASSERT_FALSE(tessnet::profiles::decode(chunks[i].payload, &chunk));
        // The offsets run 0, 262144, 524288 and 786432. At the last one 262144 bytes are left, so
        // even that request asks for a full chunk.
        EXPECT_EQ(chunk.offset(), i * 262144u);
        EXPECT_EQ(chunk.max_bytes(), 262144u);
        EXPECT_EQ(chunks[i].family, 9);
        EXPECT_EQ(chunks[i].operation, 2);
        EXPECT_EQ(chunks[i].ttl_ms, 15000u);
        EXPECT_EQ(chunks[i].qos, runtime::media_publishing::kMediaRequestQos) << "never a droppable class";
    }
    const auto closes = seen("MediaAssetClose");
    ASSERT_EQ(closes.size(), 1u);
    wire::MediaAssetClose close;
    ASSERT_FALSE(tessnet::profiles::decode(closes[0].payload, &close));
    // A completed transfer is closed too, with the cancel mark unset; the failing transfers below
    // send the same message with it set.
    EXPECT_FALSE(close.cancel());
    EXPECT_EQ(closes[0].ttl_ms, 8000u);
    EXPECT_EQ(seen("MediaAssetOpen").at(0).ttl_ms, 15000u);
}

// A chunk out of sequence, or one reaching past the declared size, fails the transfer before
// any of its bytes is written; the vehicle is told to cancel and no file stays behind.
TEST_F(MediaSystem, AMisbehavingVehicleFailsTheTransferAndReceivesTheCancel) {
    struct Case {
        SimMediaFault fault;
        const char* error;
        std::size_t chunks_asked;
    };
    // The body splits into 262144 + 262144 + 75712 bytes. The first fault shows in the second
    // reply, so two chunks are asked for. The second shows in the third reply: it starts at
    // 524288, and more than 75712 bytes from there ends past 600000.
    const Case cases[] = {
        {SimMediaFault::chunk_out_of_sequence, "invalid media chunk sequence", 2},
        {SimMediaFault::more_than_declared, "invalid media chunk sequence", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Two whole chunks and a short last one, which the overrun still fits in.
        const std::string body = asset_bytes(600000);
        connect(options({{"asset-1", 1, "image/png", body, 1'700'000'000'000'000'000, "cam-1", ""}}, c.fault));
        list_catalog();
        auto caching = launch(cache_asset(state, kVehicle, "asset-1"));
        EXPECT_EQ(error_of(caching.get()), c.error);

        EXPECT_EQ(seen("MediaAssetChunk").size(), c.chunks_asked);
        const auto closes = seen("MediaAssetClose");
        ASSERT_EQ(closes.size(), 1u);
        wire::MediaAssetClose close;
        ASSERT_FALSE(tessnet::profiles::decode(closes[0].payload, &close));
        EXPECT_TRUE(close.cancel());
        // The cancel must name the transfer, so that the vehicle can tell which one to end.
        EXPECT_FALSE(close.transfer_id().empty());

        // One or two chunks had already been accepted when the fault came, yet the failed record
        // shows no progress, only the state and the error text.
        const auto failed = asset("asset-1");
        EXPECT_EQ(failed.cache_state, TessnetMediaCacheState::failed);
        EXPECT_EQ(failed.error, c.error);
        EXPECT_EQ(failed.downloaded_bytes, 0u) << "the snapshot the transfer began with";
        EXPECT_FALSE(transfer_active("asset-1"));
        // With an error code, is_empty answers false for a folder that cannot be read, so this
        // check also requires that the vehicle's folder exists.
        std::error_code none;
        EXPECT_TRUE(fs::is_empty(vehicle_folder(), none)) << "nothing written stays";
        // Each case needs a session of its own. The monitor is stopped before its vehicle is
        // destroyed, and the next round connects afresh.
        runtime::stop(*state);
        vehicle.reset();
    }
}

TEST_F(MediaSystem, AnOpenTheVehicleRefusesLeavesTheAssetAsListedAndSendsNoClose) {
    const std::string body = asset_bytes(64 * 1024);
    auto o = options({{"asset-1", 1, "image/png", body, 1'700'000'000'000'000'000, "cam-1", ""}});
    // The final 1 limits the refusal to the first open; the second attempt at the end of the test
    // gets an ordinary answer.
    o.script = {{"MediaAssetOpen", 9, SimBehaviour::refuse, 0ms, 1}};
    connect(std::move(o));
    list_catalog();
    // Taken before the attempt, so the whole record can be compared afterwards, not just its cache
    // state.
    const auto listed = asset("asset-1");
    auto caching = launch(cache_asset(state, kVehicle, "asset-1"));
    EXPECT_FALSE(error_of(caching.get()).empty());
    EXPECT_EQ(asset("asset-1"), listed) << "no transfer began";
    EXPECT_FALSE(transfer_active("asset-1"));
    // A refused open yields no transfer, so there is nothing to close on the vehicle.
    EXPECT_TRUE(seen("MediaAssetClose").empty());

    // Succeeds only if the refused attempt has cleared its mark; a leftover cancel flag would make
    // this look like a second transfer.
    auto again = launch(cache_asset(state, kVehicle, "asset-1"));
    EXPECT_TRUE(std::holds_alternative<TessnetMediaAssetSnapshot>(again.get()));
}

TEST_F(MediaSystem, ASecondTransferOfTheSameAssetIsRefusedWhileTheFirstRuns) {
    const std::string body = asset_bytes(64 * 1024);
    auto o = options({{"asset-1", 3, "video/mp4", body, 1'700'000'000'000'000'000, "cam-1", ""}});
    // The vehicle holds its open reply back until the test lets it go.
    o.script = {{"MediaAssetOpen", 9, SimBehaviour::answer, 3600s, 1}};
    connect(std::move(o));
    list_catalog();
    auto first = launch(cache_asset(state, kVehicle, "asset-1"));
    // Once the vehicle has seen the open while its reply is held, the first transfer is known to
    // be in progress. It cannot time out meanwhile, because the monitor's clock is not advanced.
    ASSERT_TRUE(vantor::platform::testing::wait_until([&] { return !seen("MediaAssetOpen").empty(); }));
    // The transfer is marked as active before the open is answered, which closes the gap in which
    // a second caller could start.
    EXPECT_TRUE(transfer_active("asset-1"));
    EXPECT_EQ(asset("asset-1").cache_state, TessnetMediaCacheState::downloading);
    auto second = launch(cache_asset(state, kVehicle, "asset-1"));
    EXPECT_EQ(error_of(second.get()), "media asset transfer is already active");
    EXPECT_EQ(seen("MediaAssetOpen").size(), 1u) << "refused before anything is sent";

    // Lets the first transfer run to its end, showing that the refused second call did not disturb
    // it.
    vehicle->release_delayed();
    auto done = first.get();
    ASSERT_TRUE(std::holds_alternative<TessnetMediaAssetSnapshot>(done)) << error_of(done);
    EXPECT_EQ(std::get<TessnetMediaAssetSnapshot>(done).local_path,
              (vehicle_folder() / (media_bulk::cache_key("asset-1") + ".mp4")).string());
    auto again = launch(cache_asset(state, kVehicle, "asset-1"));
    EXPECT_TRUE(std::holds_alternative<TessnetMediaAssetSnapshot>(again.get())) << "a finished transfer may start over";
}

TEST_F(MediaSystem, ACancelledTransferStopsAtItsNextChunk) {
    const std::string body = asset_bytes(kMiB);
    auto o = options({{"asset-1", 1, "image/png", body, 1'700'000'000'000'000'000, "cam-1", ""}});
    o.script = {{"MediaAssetChunk", 9, SimBehaviour::answer, 3600s, 1}};
    connect(std::move(o));
    list_catalog();
    auto caching = launch(cache_asset(state, kVehicle, "asset-1"));
    ASSERT_TRUE(vantor::platform::testing::wait_until([&] { return !seen("MediaAssetChunk").empty(); }));
    // The request to cancel is acknowledged while the chunk's reply is still held back. The
    // transfer itself ends only after that reply is released.
    EXPECT_TRUE(std::holds_alternative<model::Acknowledged>(media_bulk::cancel_download(*state, kVehicle, "asset-1")));
    vehicle->release_delayed();
    EXPECT_EQ(error_of(caching.get()), "media transfer cancelled");
    // The asset would take four chunks, so a count of one shows that the cancel was noticed before
    // the next request went out.
    EXPECT_EQ(seen("MediaAssetChunk").size(), 1u);
    // The ended transfer has given up its cancel flag, so a late cancel gets an error instead of
    // an acknowledgement.
    EXPECT_EQ(error_of(media_bulk::cancel_download(*state, kVehicle, "asset-1")), "media asset has no active transfer");
}

TEST_F(MediaSystem, APhotoNeedsMediaAuthorityAndRemembersItsAssets) {
    connect(options());
    auto taking = launch(take_photo(state, {kVehicle, "cam-1"}));
    // The claim waits on the lease every 25 ms of the monitor clock.
    for (int i = 0; i < 400 && taking.wait_for(5ms) != std::future_status::ready; ++i) clock.advance(25ms);
    auto result = taking.get();
    ASSERT_TRUE(std::holds_alternative<TessnetCameraOperationResult>(result)) << error_of(result);
    const auto& photo = std::get<TessnetCameraOperationResult>(result);
    ASSERT_TRUE(photo.photo);
    ASSERT_TRUE(photo.thumbnail);
    EXPECT_EQ(photo.message, "photo taken");
    EXPECT_EQ(photo.photo->kind, model::types::media::TessnetMediaAssetKind::photo);
    locked([&](TessnetMonitorInner& inner) {
        const auto& v = inner.vehicles.at(kVehicle);
        // The test claims nothing itself, so this lease was obtained by take_photo.
        EXPECT_EQ(v.authority_leases.at(kMediaScope).state, "CONTROLLER");
        EXPECT_EQ(v.camera.assets.at(photo.photo->asset_id), *photo.photo);
        EXPECT_EQ(v.camera.assets.at(photo.thumbnail->asset_id), *photo.thumbnail);
        // Storing the assets also clears the operation and its error, so a success leaves no
        // status behind.
        EXPECT_FALSE(v.camera.operation);
        EXPECT_FALSE(v.camera.operation_error);
    });

    // No clock pumping is needed this time: the media lease from the first photo is still held.
    auto bad = launch(take_photo(state, {kVehicle, "no-such-camera"}));
    EXPECT_EQ(error_of(bad.get()), "media request failed: MediaCameraUnavailable");
    locked([&](TessnetMonitorInner& inner) {
        const auto& camera = inner.vehicles.at(kVehicle).camera;
        EXPECT_FALSE(camera.operation);
        // The failure ends the operation but keeps its text on the vehicle, worded exactly as the
        // caller received it.
        EXPECT_EQ(camera.operation_error, "media request failed: MediaCameraUnavailable");
    });
}

TEST_F(MediaSystem, ARecordingStopsWithItsVideoListedByKind) {
    connect(options());
    auto starting = launch(start_recording(state, {kVehicle, "cam-1"}));
    for (int i = 0; i < 400 && starting.wait_for(5ms) != std::future_status::ready; ++i) clock.advance(25ms);
    auto started = starting.get();
    ASSERT_TRUE(std::holds_alternative<TessnetCameraOperationResult>(started)) << error_of(started);
    // Starting the recording obtained the lease, so stopping it completes without advancing the
    // clock.
    auto stopping = launch(stop_recording(state, {kVehicle, "cam-1"}));
    auto stopped = stopping.get();
    ASSERT_TRUE(std::holds_alternative<TessnetCameraOperationResult>(stopped)) << error_of(stopped);
    const auto& video = std::get<TessnetCameraOperationResult>(stopped).video;
    ASSERT_TRUE(video);
    EXPECT_EQ(video->mime_type, "video/mp4");

    TessnetMediaAssetListRequest request;
    request.vehicle_key = kVehicle;
    request.query.page_size = 5;
    request.query.kinds = {"video"};
    auto listing = launch(list_assets(state, request));
    auto page = listing.get();
    ASSERT_TRUE(std::holds_alternative<TessnetMediaAssetPageSnapshot>(page)) << error_of(page);
    ASSERT_EQ(std::get<TessnetMediaAssetPageSnapshot>(page).items.size(), 1u);
    // The video returned by the stop and the one in the listing must be the same asset, which ties
    // the camera's reply to the catalog.
    EXPECT_EQ(std::get<TessnetMediaAssetPageSnapshot>(page).items[0].asset.asset_id, video->asset_id);
    EXPECT_EQ(std::get<TessnetMediaAssetPageSnapshot>(page).catalog_revision, 2u);

    request.query.kinds = {"photo", "thumbnail"};
    auto refused = launch(list_assets(state, request));
    // One unsupported kind refuses the whole request, and the error names that kind even though it
    // is second in the list.
    EXPECT_EQ(error_of(refused.get()), "unsupported media asset kind: thumbnail");
}

TEST_F(MediaSystem, ARequestOnARecoveringConnectionFailsAtOnceAndRegistersNothing) {
    connect(options());
    // Only the monitor's record of the connection is changed; the simulated vehicle stays up. The
    // refusal must therefore come from the monitor's own check.
    locked([](TessnetMonitorInner& inner) { inner.connections.at("c1").state = model::ConnectionState::interrupted; });
    auto listing = launch(list_cameras(state, kVehicle));
    // The clock is not advanced, so the call has to return without waiting for a time-out.
    EXPECT_EQ(error_of(listing.get()), "media connection is recovering");
    EXPECT_EQ(pending_media(), 0u);
}

}  // namespace
}  // namespace tessnet_monitor::actions::media
