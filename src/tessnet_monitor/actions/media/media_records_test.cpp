// The media pieces that need no vehicle: result codes, the camera list reply, the chunk
// check, the cache names, the transfer records, and the reply handler against crafted
// replies in a monitor state of its own.
#include <gtest/gtest.h>

#include <regex>

#include "org/tessnet/media/v1/camera.pb.h"
#include "org/tessnet/media/v1/media_asset.pb.h"
#include "tessnet_monitor/actions/media/asset_transfer.hpp"
#include "tessnet_monitor/actions/media/bulk.hpp"
#include "tessnet_monitor/actions/media/camera.hpp"
#include "tessnet_monitor/actions/media/data_files_transfer.hpp"
#include "tessnet_monitor/actions/media/request.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/runtime/media/media_handler.hpp"
#include "tessnet_monitor/runtime/stream_sample.hpp"

namespace tessnet_monitor::actions::media {
namespace {

using namespace std::chrono_literals;
namespace wire = org::tessnet::media::v1;
using model::ReplyError;
using model::TessnetMonitorInner;
using model::types::media::TessnetMediaCacheState;

using ::tessnet_monitor::model::testing::error_of;

TEST(MediaResults, CodesAndTexts) {
    struct Case {
        std::uint32_t code;
        const char* message;
        const char* error;  // empty: success
    };
    const Case cases[] = {
        {1, "ignored", ""},
        {0, "", "media request failed: Unspecified"},
        {2, " \t", "media request failed: MediaInvalidRequest"},
        {5, "  busy now  ", "  busy now  "},
        {12, "", "media request failed: MediaNoSpace"},
        {13, "text", "media response contains an invalid error code"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(media_ok(c.code, c.message)), c.error) << c.code;
}

TEST(MediaResults, TheCameraListReply) {
    wire::CameraListResponse with_catalog;
    with_catalog.set_error(wire::MEDIA_CAMERA_UNAVAILABLE);
    with_catalog.mutable_catalog()->set_generated_at_ns(5);
    auto* camera = with_catalog.mutable_catalog()->add_cameras();
    camera->set_camera_uid("cam-1");
    camera->set_name("front");
    auto accepted = camera_catalog_response(with_catalog, 1234);
    ASSERT_TRUE(std::holds_alternative<TessnetCameraCatalogSnapshot>(accepted)) << error_of(accepted);
    EXPECT_EQ(std::get<TessnetCameraCatalogSnapshot>(accepted).received_at_ms, 1234u);

    struct Case {
        int code;
        bool catalog;
        const char* error;
    };
    const Case cases[] = {
        {3, false, "camera list response has no catalog"},
        {2, true, "media request failed: MediaInvalidRequest"},
        {13, true, "camera list response contains an invalid error code"},
    };
    for (const Case& c : cases) {
        wire::CameraListResponse response;
        response.set_error(static_cast<wire::MediaError>(c.code));
        if (c.catalog) *response.mutable_catalog() = with_catalog.catalog();
        EXPECT_EQ(error_of(camera_catalog_response(response, 0)), c.error) << c.code;
    }
}

TEST(MediaResults, WaitsBecomeTimeToLiveSaturated) {
    EXPECT_EQ(ttl_of(3000ms), 3000u);
    EXPECT_EQ(ttl_of(std::chrono::seconds(5'000'000)), 4294967295u);
}

TEST(MediaResults, RandomIdsCarryTheirPrefix) {
    auto id = random_id("live");
    ASSERT_TRUE(std::holds_alternative<std::string>(id));
    EXPECT_TRUE(std::regex_match(std::get<std::string>(id), std::regex("live-[0-9a-f]{32}")));
    EXPECT_NE(std::get<std::string>(random_id("live")), std::get<std::string>(id));
}

wire::MediaAssetChunkResponse chunk(std::string transfer, std::uint64_t offset, std::size_t bytes, bool eof = false,
                                    int error = wire::MEDIA_OK) {
    wire::MediaAssetChunkResponse c;
    c.set_error(static_cast<wire::MediaError>(error));
    c.set_transfer_id(std::move(transfer));
    c.set_offset(offset);
    c.set_data(std::string(bytes, 'x'));
    c.set_eof(eof);
    return c;
}

TEST(MediaChunks, EachReplyIsJudgedBeforeItsBytesAreWritten) {
    const ChunkExpectation expected{"t-1", 262144, 300000, 262144};
    struct Case {
        const char* what;
        wire::MediaAssetChunkResponse reply;
        const char* error;
    };
    const Case cases[] = {
        {"the rest of the asset", chunk("t-1", 262144, 37856, true), ""},
        {"less than the rest", chunk("t-1", 262144, 1000), ""},
        {"the transfer id is not compared", chunk("t-2", 262144, 1000), ""},
        {"an empty end at the end", chunk("t-1", 262144, 0, true), ""},
        {"another offset", chunk("t-1", 262145, 1000), "invalid media chunk sequence"},
        {"no bytes before the end", chunk("t-1", 262144, 0, false), "invalid media chunk sequence"},
        {"past the declared size", chunk("t-1", 262144, 37857, true), "invalid media chunk sequence"},
        {"offset near the top", chunk("t-1", UINT64_MAX, 2), "invalid media chunk sequence"},
        {"a refusal", chunk("", 0, 0, false, wire::MEDIA_BUSY), "media request failed: MediaBusy"},
        {"an unknown code", chunk("t-1", 262144, 1, false, 13), "media response contains an invalid error code"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(check_chunk(c.reply, expected)), c.error) << c.what;
    // More than one chunk may carry, even with room left in the asset.
    EXPECT_EQ(error_of(check_chunk(chunk("t-1", 0, 300000), {"t-1", 0, 1048576, 262144})),
              "invalid media chunk sequence");
    EXPECT_EQ(error_of(check_chunk(chunk("t-1", 0, 1000), {"t-1", 0, 1048576, 999})), "invalid media chunk sequence");
}

TEST(MediaChunks, TheSizeAskedFor) {
    EXPECT_EQ(next_chunk_bytes(0, 1048576, 0), 262144u);
    EXPECT_EQ(next_chunk_bytes(0, 1048576, 65536), 65536u);
    EXPECT_EQ(next_chunk_bytes(0, 1048576, 1048576), 262144u);
    EXPECT_EQ(next_chunk_bytes(1000000, 1048576, 0), 48576u);
    EXPECT_EQ(next_chunk_bytes(1048576, 1048576, 0), 0u);
}

TEST(MediaCache, NamesAreDigests) {
    EXPECT_EQ(media_bulk::cache_key(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::filesystem::path folder = media_bulk::vehicle_folder("/cache", "../../etc");
    EXPECT_EQ(folder.parent_path(), std::filesystem::path("/cache")) << "a vehicle key never walks the tree";
    struct Case {
        const char* mime;
        const char* extension;
    };
    for (const Case& c : {Case{"image/jpeg", ".png"}, Case{"video/mp4", ".mp4"}, Case{"VIDEO/MP4", ".png"},
                          Case{"image/png", ".png"}}) {
        TessnetMediaAssetSnapshot asset;
        asset.asset_id = "a/../b";
        asset.mime_type = c.mime;
        const auto path = media_bulk::final_path(folder, asset);
        EXPECT_EQ(path, folder / (media_bulk::cache_key("a/../b") + c.extension)) << c.mime;
        EXPECT_EQ(media_bulk::part_path(path).string(), path.string() + ".part");
    }
}

// Both caches keep to the one application-data folder, never the cache folder.
TEST(MediaCache, TheRootIsTheUsersDataFolder) {
    ::setenv("XDG_DATA_HOME", "/srv/operator/data", 1);
    ::setenv("XDG_CACHE_HOME", "/var/cache/operator", 1);
    EXPECT_EQ(media_bulk::cache_root(), std::filesystem::path("/srv/operator/data/com.kestrane.vantorgcs/media"));
    EXPECT_EQ(media_data_files::transfer::cache_root(),
              std::filesystem::path("/srv/operator/data/com.kestrane.vantorgcs/data-files"));
}

struct MediaState : ::testing::Test {
    model::testing::ManualClock clock;
    model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});

    MediaState() {
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            for (const char* key : {"c1::a", "c1::b"}) {
                model::VehicleContext v;
                v.vehicle_key = key;
                v.connection_id = "c1";
                v.entity_uid = std::string(key).substr(4);
                inner.vehicles.emplace(key, std::move(v));
            }
            model::ConnectionContext c(clock.steady_now());
            c.connection_id = "c1";
            c.endpoint_uid = "vehicle-ep";
            c.peer.id = "tcp://127.0.0.1:1";
            c.session_id = 5;
            c.state = model::ConnectionState::active;
            c.vehicle_keys = {"c1::a", "c1::b"};
            inner.connections.emplace("c1", std::move(c));
        });
    }

    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    static TessnetMediaAssetSnapshot remote(std::string id) {
        TessnetMediaAssetSnapshot a;
        a.asset_id = std::move(id);
        a.size_bytes = 100;
        a.mime_type = "image/png";
        return a;
    }

    // A pending request for vehicle "c1::a" under message id 9, and its receiver.
    vantor::async::OneshotReceiver<model::ReplyOr<model::PayloadBytes>> pending(std::string type, std::uint8_t family,
                                                                                std::uint8_t operation) {
        auto [completion, reply] = vantor::async::oneshot<model::ReplyOr<model::PayloadBytes>>();
        locked([&](TessnetMonitorInner& inner) {
            inner.pending_media.insert_or_assign(
                model::ConnectionRequestKey{"c1", 9},
                model::PendingMediaRequest{"c1::a", std::move(type), std::move(completion), family, operation});
        });
        return std::move(reply);
    }

    static tessnet::v2::Message reply(std::string type, std::uint8_t operation, std::uint64_t correlation = 9) {
        tessnet::v2::Message m;
        m.peer_id = "tcp://127.0.0.1:1";
        m.session_id = 5;
        m.source_uid = "vehicle-ep";
        m.type_ref = {"org.tessnet.media", std::move(type), 1, 3};
        m.operation = operation;
        m.correlation_id = correlation;
        m.payload = {1, 2, 3};
        return m;
    }
};

TEST_F(MediaState, OneTransferPerAssetAndVehicle) {
    auto first = media_bulk::begin_download(*state, "c1::a", remote("x"));
    ASSERT_TRUE(std::holds_alternative<model::CancelFlag>(first));
    EXPECT_EQ(error_of(media_bulk::begin_download(*state, "c1::a", remote("x"))),
              "media asset transfer is already active");
    EXPECT_TRUE(std::holds_alternative<model::CancelFlag>(media_bulk::begin_download(*state, "c1::b", remote("x"))))
        << "the same asset on another vehicle";
    EXPECT_EQ(error_of(media_bulk::begin_download(*state, "c9::z", remote("x"))), "unknown vehicle");

    media_bulk::update_progress(*state, "c1::a", "x", 60);
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.vehicles.at("c1::a").camera.assets.at("x").downloaded_bytes, 60u);
    });
    EXPECT_TRUE(std::holds_alternative<model::Acknowledged>(media_bulk::cancel_download(*state, "c1::a", "x")));
    EXPECT_TRUE(std::get<model::CancelFlag>(first)->load());

    media_bulk::finish_download(*state, "c1::a", remote("x"), std::string("media transfer cancelled"));
    locked([](TessnetMonitorInner& inner) {
        const auto& camera = inner.vehicles.at("c1::a").camera;
        EXPECT_FALSE(camera.asset_cancel_flags.contains("x"));
        const auto& failed = camera.assets.at("x");
        EXPECT_EQ(failed.cache_state, TessnetMediaCacheState::failed);
        EXPECT_EQ(failed.error, "media transfer cancelled");
        EXPECT_EQ(failed.downloaded_bytes, 0u) << "the snapshot given, not the last progress";
    });
    EXPECT_TRUE(std::holds_alternative<model::CancelFlag>(media_bulk::begin_download(*state, "c1::a", remote("x"))))
        << "a failed asset starts over";
    EXPECT_EQ(error_of(media_bulk::cancel_download(*state, "c9::z", "x")), "media asset has no active transfer");
    EXPECT_EQ(error_of(media_bulk::cancel_download(*state, "c1::a", "y")), "media asset has no active transfer");
}

TEST_F(MediaState, TheReadyRecordNamesItsFile) {
    auto ready = media_bulk::remember_cached_asset(*state, "c1::a", remote("x"), "/cache/v/f.png");
    ASSERT_TRUE(std::holds_alternative<TessnetMediaAssetSnapshot>(ready));
    EXPECT_EQ(std::get<TessnetMediaAssetSnapshot>(ready).cache_state, TessnetMediaCacheState::ready);
    EXPECT_EQ(std::get<TessnetMediaAssetSnapshot>(ready).downloaded_bytes, 100u);
    EXPECT_EQ(std::get<TessnetMediaAssetSnapshot>(ready).local_path, "/cache/v/f.png");
    EXPECT_EQ(error_of(media_bulk::remember_cached_asset(*state, "c9::z", remote("x"), "/f")),
              "vehicle disappeared while caching media");
}

TEST_F(MediaState, AMismatchedReplyCompletesTheWaiterOnceWithBothSides) {
    auto waiter = pending("MediaAssetChunkResponse", 9, 2);
    runtime::media_handler::process_response(*state, reply("MediaAssetOpenResponse", 1), 9);
    auto got = waiter.recv_for(5s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(error_of(*got.value),
              "media response mismatch: expected family=9 operation=2 type=MediaAssetChunkResponse, received "
              "family=9 operation=1 type=MediaAssetOpenResponse");
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return inner.pending_media.size(); }), 0u);
    // A second, correct reply finds no record and is dropped.
    runtime::media_handler::process_response(*state, reply("MediaAssetChunkResponse", 2), 9);
}

TEST_F(MediaState, RepliesReachOnlyTheirOwnWaiter) {
    {
        auto waiter = pending("CameraListResponse", 6, 2);
        auto other_profile = reply("CameraListResponse", 2);
        other_profile.type_ref.ns = "org.tessnet.system";
        runtime::media_handler::process_response(*state, other_profile, 6);
        runtime::media_handler::process_response(*state, reply("CameraListResponse", 2, 10), 6);
        EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return inner.pending_media.size(); }), 1u);
        runtime::media_handler::process_response(*state, reply("CameraListResponse", 2), 6);
        auto got = waiter.recv_for(5s);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(std::get<model::PayloadBytes>(*got.value), (model::PayloadBytes{1, 2, 3}));
    }
    auto waiter = pending("CameraListResponse", 6, 2);
    locked([](TessnetMonitorInner& inner) { inner.vehicles.at("c1::a").connection_id = "c2"; });
    runtime::media_handler::process_response(*state, reply("CameraListResponse", 2), 6);
    auto got = waiter.recv_for(5s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(error_of(*got.value), "media response belongs to a stale vehicle connection");
}

TEST_F(MediaState, CatalogSamplesReplaceTheCatalogAndClearTheOperationError) {
    locked([](TessnetMonitorInner& inner) { inner.vehicles.at("c1::a").camera.operation_error = "earlier failure"; });
    wire::CameraCatalogSnapshot catalog;
    catalog.add_cameras()->set_camera_uid("cam-1");
    auto sample = reply("CameraCatalogSnapshot", 4, 0);
    sample.type_ref.minor = 0;
    sample.channel = "a";
    // Through the stream projection, as a catalog stream's sample arrives.
    protocol::StreamSample carried;
    carried.stream_uid = "a.camera_catalog";
    carried.encoding = "protobuf";
    carried.data = tessnet::profiles::encode(catalog);
    const runtime::OutwardSenders senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(4).first,
                                          vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                                          vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};
    runtime::stream_handler::stream_sample::process_stream_sample(*state, sample, carried, senders);
    locked([](TessnetMonitorInner& inner) {
        const auto& camera = inner.vehicles.at("c1::a").camera;
        ASSERT_TRUE(camera.catalog);
        EXPECT_EQ(camera.catalog->cameras.at(0).camera_uid, "cam-1");
        EXPECT_EQ(camera.catalog->received_at_ms, 1'700'000'000'000u);
        EXPECT_FALSE(camera.operation_error);
    });
    // Whatever the type's major version: the catalog is read all the same.
    wire::CameraCatalogSnapshot later;
    later.add_cameras()->set_camera_uid("cam-2");
    carried.data = tessnet::profiles::encode(later);
    sample.type_ref.major = 2;
    runtime::stream_handler::stream_sample::process_stream_sample(*state, sample, carried, senders);
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.vehicles.at("c1::a").camera.catalog->cameras.at(0).camera_uid, "cam-2");
    });
    catalog.add_cameras()->set_camera_uid("cam-1");  // a duplicate makes it invalid
    sample.channel = "b";
    runtime::media_handler::apply_camera_catalog(*state, sample, catalog);
    locked([](TessnetMonitorInner& inner) { EXPECT_FALSE(inner.vehicles.at("c1::b").camera.catalog); });
}

}  // namespace
}  // namespace tessnet_monitor::actions::media
