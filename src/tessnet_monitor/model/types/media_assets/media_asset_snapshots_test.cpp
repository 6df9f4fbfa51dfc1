/*
 * Checks how media asset records are written as text and how wire messages become those records.
 * remote_photo() and remote_photo_text are one asset as a record and as its expected text, and
 * photo_reference() is the same asset as a protobuf message; most tests copy one of them and
 * change a few fields. Because the larger expected texts are built out of remote_photo_text, a
 * change to a key, its order or its form has to be made there first.
 */
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "org/tessnet/media/v1/media_asset.pb.h"
#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

using vantor::record::testing::expect_written;

// Stands for a 32-byte digest at two hex digits a byte. It must stay above remote_photo_text,
// which copies it during static initialisation: objects in one source file are initialised in the
// order they are defined.
const std::string digest_hex(64, 'a');

// Leaves the cache fields, the error and the local path at their defaults, so the expected text
// also pins those defaults: state "remote", no URL, 0 bytes downloaded, no error.
TessnetMediaAssetSnapshot remote_photo() {
    TessnetMediaAssetSnapshot asset;
    asset.asset_id = "IMG_0001.jpg";
    asset.kind = TessnetMediaAssetKind::photo;
    asset.mime_type = "image/jpeg";
    asset.size_bytes = 2048;
    asset.sha256_hex = digest_hex;
    asset.created_at_ns = 1700000000123456789u;
    asset.camera_uid = "cam-0";
    asset.display_name = "照片 1";
    return asset;
}

// The size is a bare number but the creation time is quoted: 1700000000123456789 is above 2^53
// (9007199254740992), so a reader that keeps numbers as doubles would round it. Absent optional
// values appear as null instead of dropping their keys.
const std::string remote_photo_text =
    R"({"assetId":"IMG_0001.jpg","kind":"photo","mimeType":"image/jpeg","sizeBytes":2048,)"
    R"("sha256Hex":")" +
    digest_hex +
    R"(","createdAtNs":"1700000000123456789","cameraUid":"cam-0","displayName":"照片 1",)"
    R"("cacheState":"remote","cachedUrl":null,"downloadedBytes":0,"error":null})";

TEST(MediaAssetSnapshot, WritesEveryKeyWithNullsForARemoteAsset) {
    expect_written(remote_photo(), remote_photo_text);
}

namespace wire = org::tessnet::media::v1;

// The fields match remote_photo() except the digest, which is raw bytes here and hex text in the
// record.
wire::MediaAssetRef photo_reference() {
    wire::MediaAssetRef reference;
    reference.set_asset_id("IMG_0001.jpg");
    reference.set_kind(wire::MEDIA_PHOTO);
    reference.set_mime_type("image/jpeg");
    reference.set_size_bytes(2048);
    std::string digest;
    // Gives 32 different bytes, 0, 8, 16 up to 248, so a swapped or lost byte shows in the hex.
    // The first byte is zero, which the string keeps because it stores its length, and those from
    // 128 up are negative where char is signed, so the hex conversion has to treat them as
    // unsigned.
    for (int i = 0; i < 32; ++i) digest.push_back(static_cast<char>(i * 8));
    reference.set_sha256(digest);
    reference.set_created_at_ns(1700000000123456789u);
    reference.set_camera_uid("cam-0");
    reference.set_display_name("照片 1");
    return reference;
}

// The bytes of photo_reference() in lower-case hex: i = 1 gives 8, written "08" with its leading
// zero, and i = 31 gives 248, written "f8".
const char* const photo_reference_hex =
    "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8";

TEST(MediaAssetSnapshot, IsMadeRemoteFromACheckedReference) {
    const auto made = media_asset_snapshot(photo_reference());
    ASSERT_TRUE(made) << made.error();
    // The digest is the one field where the two samples differ, so it is replaced before the whole
    // records are compared.
    auto expected = remote_photo();
    expected.sha256_hex = photo_reference_hex;
    EXPECT_EQ(made.value(), expected);
    EXPECT_EQ(made.value().sha256_hex.size(), 64u);

    auto video = photo_reference();
    // The MIME type stays "image/jpeg" while the kind changes, so these lines also expect the
    // conversion not to tie one to the other.
    video.set_kind(wire::MEDIA_VIDEO);
    EXPECT_EQ(media_asset_snapshot(video).value().kind, TessnetMediaAssetKind::video);
    video.set_kind(wire::MEDIA_THUMBNAIL);
    EXPECT_EQ(media_asset_snapshot(video).value().kind, TessnetMediaAssetKind::thumbnail);

    // Each refusal starts from a fresh valid reference and spoils one field, so that field alone
    // must cause it. The error text is the same for a zero size, a 31-byte digest and an id that
    // climbs out of its directory, and therefore does not tell which check failed.
    auto empty = photo_reference();
    empty.set_size_bytes(0);
    EXPECT_EQ(media_asset_snapshot(empty).error(), "media asset reference is invalid");
    auto short_digest = photo_reference();
    short_digest.set_sha256(std::string(31, 'x'));
    EXPECT_EQ(media_asset_snapshot(short_digest).error(), "media asset reference is invalid");
    auto climbing = photo_reference();
    climbing.set_asset_id("../IMG_0001.jpg");
    EXPECT_EQ(media_asset_snapshot(climbing).error(), "media asset reference is invalid");
}

TEST(MediaAssetItem, NeedsItsAssetAndConvertsItsThumbnail) {
    wire::MediaAssetItem item;
    item.set_width(4000);
    item.set_height(3000);
    // Width and height are already set here, so the missing asset is what refuses the item.
    EXPECT_EQ(media_asset_item(item).error(), "media asset item has no asset");

    *item.mutable_asset() = photo_reference();
    const auto bare = media_asset_item(item);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare.value().thumbnail, std::nullopt);
    EXPECT_EQ(bare.value().width, 4000u);

    // This is a reference into item, and taking it also marks the thumbnail as present. Later
    // changes through it alter the item itself, which the last check of this test relies on.
    auto& thumbnail = *item.mutable_thumbnail();
    thumbnail = photo_reference();
    thumbnail.set_asset_id("IMG_0001.thumb.jpg");
    thumbnail.set_kind(wire::MEDIA_THUMBNAIL);
    item.set_duration_ms(7);
    const auto full = media_asset_item(item);
    ASSERT_TRUE(full) << full.error();
    ASSERT_TRUE(full.value().thumbnail);
    EXPECT_EQ(full.value().thumbnail->asset_id, "IMG_0001.thumb.jpg");
    EXPECT_EQ(full.value().duration_ms, 7u);

    // A present thumbnail has to pass the same checks as the asset. A bad one refuses the whole
    // item, with the reference's own error text, instead of being dropped.
    thumbnail.set_mime_type("");
    EXPECT_EQ(media_asset_item(item).error(), "media asset reference is invalid");
}

TEST(MediaAssetItemAndPage, NestTheAssetAndANullThumbnail) {
    TessnetMediaAssetItemSnapshot video_item{remote_photo(), std::nullopt, 1920, 1080, 61500};
    const std::string video_item_text = R"({"asset":)" + remote_photo_text +
                                        R"(,"thumbnail":null,"width":1920,"height":1080,)"
                                        R"("durationMs":61500})";
    expect_written(video_item, video_item_text);

    auto thumbnail = remote_photo();
    thumbnail.asset_id = "IMG_0001.thumb.jpg";
    thumbnail.kind = TessnetMediaAssetKind::thumbnail;
    // The first 41 characters of remote_photo_text are the asset id and kind with their commas, so
    // substr(41) starts at "mimeType". A different id, kind or key order in that text would move
    // the cut.
    const std::string thumbnail_text =
        R"({"assetId":"IMG_0001.thumb.jpg","kind":"thumbnail",)" + remote_photo_text.substr(41);
    TessnetMediaAssetItemSnapshot photo_item{remote_photo(), thumbnail, 4000, 3000, 0};

    // The revision is the largest 64-bit value, 2^64 - 1, and is expected as a quoted string with
    // no digit lost.
    TessnetMediaAssetPageSnapshot page{{photo_item, video_item}, "next_2", 18446744073709551615u};
    expect_written(
        page, R"({"items":[{"asset":)" + remote_photo_text + R"(,"thumbnail":)" + thumbnail_text +
                  R"(,"width":4000,"height":3000,"durationMs":0},)" + video_item_text +
                  R"(],"nextPageToken":"next_2","catalogRevision":"18446744073709551615"})");
    // An empty page still writes its three keys: an empty list, an empty token and a quoted "0",
    // with no nulls.
    expect_written(TessnetMediaAssetPageSnapshot{},
                   R"({"items":[],"nextPageToken":"","catalogRevision":"0"})");
}

// A saved file carries a path, a ready one a download URL and a cancelled one neither; the unused
// keys stay in the text as null.
TEST(MediaExportResult, WritesTheDesktopAndTheHttpOutcomes) {
    expect_written(TessnetMediaExportResult{TessnetMediaExportState::saved, "IMG_0001.jpg",
                                            "/home/op/Pictures/IMG_0001.jpg", std::nullopt},
                   R"({"state":"saved","fileName":"IMG_0001.jpg",)"
                   R"("path":"/home/op/Pictures/IMG_0001.jpg","downloadUrl":null})");
    expect_written(TessnetMediaExportResult{TessnetMediaExportState::cancelled, "IMG_0001.jpg",
                                            std::nullopt, std::nullopt},
                   R"({"state":"cancelled","fileName":"IMG_0001.jpg","path":null,)"
                   R"("downloadUrl":null})");
    expect_written(TessnetMediaExportResult{TessnetMediaExportState::ready, "IMG_0001.jpg",
                                            std::nullopt, "/api/v1/media/x9"},
                   R"({"state":"ready","fileName":"IMG_0001.jpg","path":null,)"
                   R"("downloadUrl":"/api/v1/media/x9"})");
}

TEST(MediaAssetSnapshot, WritesEachCacheStateAndNeverTheLocalPath) {
    auto ready = remote_photo();
    ready.kind = TessnetMediaAssetKind::video;
    ready.created_at_ns = std::numeric_limits<std::uint64_t>::max();
    ready.cache_state = TessnetMediaCacheState::ready;
    ready.cached_url = "http://127.0.0.1:5175/api/v1/media/t0k3n";
    ready.downloaded_bytes = 2048;
    // The expected text has no key for this path, so a writer that began to emit it would break
    // the comparison.
    ready.local_path = "/cache/media/IMG_0001.jpg";
    expect_written(ready, R"({"assetId":"IMG_0001.jpg","kind":"video","mimeType":"image/jpeg",)"
                          R"("sizeBytes":2048,"sha256Hex":")" +
                              digest_hex +
                              R"(","createdAtNs":"18446744073709551615","cameraUid":"cam-0",)"
                              R"("displayName":"照片 1","cacheState":"ready",)"
                              R"("cachedUrl":"http://127.0.0.1:5175/api/v1/media/t0k3n",)"
                              R"("downloadedBytes":2048,"error":null})");

    auto failed = remote_photo();
    failed.cache_state = TessnetMediaCacheState::failed;
    failed.downloaded_bytes = 512;
    failed.error = "media asset transfer cancelled";
    const std::string text = vantor::record::to_text(failed);
    // Searches for the end of the text alone, as the earlier keys are covered above. The closing
    // brace in the pattern makes error the last key, and the 512 bytes must survive the failure.
    EXPECT_NE(text.find(R"("cacheState":"failed","cachedUrl":null,"downloadedBytes":512,)"
                        R"("error":"media asset transfer cancelled"})"),
              std::string::npos)
        << text;
}

// Putting the values in a list checks their texts in one comparison, without a record around them.
TEST(MediaAssetEnumerations, WriteTheirTexts) {
    expect_written(std::vector<TessnetMediaAssetKind>{TessnetMediaAssetKind::photo,
                                                      TessnetMediaAssetKind::thumbnail,
                                                      TessnetMediaAssetKind::video},
                   R"(["photo","thumbnail","video"])");
    expect_written(std::vector<TessnetMediaCacheState>{TessnetMediaCacheState::remote,
                                                       TessnetMediaCacheState::downloading,
                                                       TessnetMediaCacheState::ready,
                                                       TessnetMediaCacheState::failed},
                   R"(["remote","downloading","ready","failed"])");
    expect_written(std::vector<TessnetMediaExportState>{TessnetMediaExportState::saved,
                                                        TessnetMediaExportState::cancelled,
                                                        TessnetMediaExportState::ready},
                   R"(["saved","cancelled","ready"])");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
