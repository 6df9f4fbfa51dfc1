/*
 * Tests the media asset rules with tables of small edits to messages that are valid as built. The
 * asset and item helpers supply those messages, so a case names only what it changes and the text
 * it expects. Limits are mostly tested from both sides, with the last size that passes next to the
 * first that fails. List responses are tested step by step on copies of one good response, and
 * chunks are built field by field from their table row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessnet-profiles/validation/validation_media.hpp"

namespace tessnet::profiles {
namespace {

namespace media = org::tessnet::media::v1;

// Makes a reference that passes every rule for a photo, video or thumbnail, provided the id is
// itself valid.
media::MediaAssetRef asset(const std::string& id, media::MediaAssetKind kind) {
    media::MediaAssetRef a;
    a.set_asset_id(id);
    a.set_kind(kind);
    a.set_mime_type(kind == media::MEDIA_VIDEO ? "video/mp4" : "image/jpeg");
    a.set_size_bytes(1024);
    // Only the length counts for the validator, so 32 equal bytes stand for a digest.
    a.set_sha256(std::string(32, '\x5A'));
    a.set_camera_uid("cam-1");
    a.set_display_name("IMG_0001.JPG");
    return a;
}

// Asset and thumbnail share the camera that asset() sets, and the suffix keeps their ids apart, as
// the thumbnail relation demands. The id plus ".thumb" must still fit into 128 bytes.
media::MediaAssetItem item(const std::string& id) {
    media::MediaAssetItem i;
    *i.mutable_asset() = asset(id, media::MEDIA_PHOTO);
    *i.mutable_thumbnail() = asset(id + ".thumb", media::MEDIA_THUMBNAIL);
    i.set_width(4000);
    i.set_height(3000);
    return i;
}

TEST(ValidationMediaAsset, ReferenceRules) {
    struct Case {
        const char* what;
        std::function<void(media::MediaAssetRef&)> change;
        bool valid;
    };
    // Each case changes one field at most, so a failure can come only from that field. The id of
    // 128 bytes passes and the one of 129 fails; the digest must be exactly 32, so both 31 and 33
    // fail.
    const Case cases[] = {
        {"as built", [](auto&) {}, true},
        {"id of 128", [](auto& a) { a.set_asset_id(std::string(128, 'a')); }, true},
        {"id of 129", [](auto& a) { a.set_asset_id(std::string(129, 'a')); }, false},
        {"id with a slash", [](auto& a) { a.set_asset_id("a/b"); }, false},
        {"kind 0", [](auto& a) { a.set_kind(media::MEDIA_ASSET_KIND_UNSPECIFIED); }, false},
        {"kind 4", [](auto& a) { a.set_kind(static_cast<media::MediaAssetKind>(4)); }, false},
        {"empty mime type", [](auto& a) { a.set_mime_type(""); }, false},
        {"mime type of 97", [](auto& a) { a.set_mime_type(std::string(97, 'm')); }, false},
        {"size 0", [](auto& a) { a.set_size_bytes(0); }, false},
        {"sha256 of 31", [](auto& a) { a.set_sha256(std::string(31, 'h')); }, false},
        {"sha256 of 33", [](auto& a) { a.set_sha256(std::string(33, 'h')); }, false},
        {"camera of 97", [](auto& a) { a.set_camera_uid(std::string(97, 'c')); }, false},
        {"empty camera", [](auto& a) { a.set_camera_uid(""); }, false},
        {"name of 160", [](auto& a) { a.set_display_name(std::string(160, 'n')); }, true},
        {"name of 161", [](auto& a) { a.set_display_name(std::string(161, 'n')); }, false},
        {"empty name", [](auto& a) { a.set_display_name(""); }, true},
    };
    for (const Case& c : cases) {
        // A new reference for each case keeps the edits from adding up.
        auto ref = asset("a-1", media::MEDIA_PHOTO);
        c.change(ref);
        // Both branches have to be the same optional type, hence the explicit ValidationError
        // around the text.
        EXPECT_EQ(validate_media_asset_ref(ref),
                  c.valid ? kValid : ValidationError("media asset reference is invalid"))
            << c.what;
    }
}

// Separates the two texts: faults in the asset or the image size give the item text, while
// anything wrong with the thumbnail, even a size of 0, gives the relation text.
TEST(ValidationMediaAsset, ItemAndThumbnailRelation) {
    constexpr std::string_view kItem = "media asset item is invalid";
    constexpr std::string_view kRelation = "media asset thumbnail relation is invalid";
    struct Case {
        const char* what;
        std::function<void(media::MediaAssetItem&)> change;
        ValidationError error;
    };
    const Case cases[] = {
        {"as built", [](auto&) {}, kValid},
        {"no thumbnail", [](auto& i) { i.clear_thumbnail(); }, kValid},
        {"no asset", [](auto& i) { i.clear_asset(); }, kItem},
        {"asset is a thumbnail",
         [](auto& i) { i.mutable_asset()->set_kind(media::MEDIA_THUMBNAIL); }, kItem},
        {"invalid asset", [](auto& i) { i.mutable_asset()->set_size_bytes(0); }, kItem},
        {"32768 x 32768",
         [](auto& i) {
             // The largest side that passes, set for both sides at once; the next two cases go one
             // pixel over on a single side.
             i.set_width(32768);
             i.set_height(32768);
         },
         kValid},
        {"32769 wide", [](auto& i) { i.set_width(32769); }, kItem},
        {"32769 high", [](auto& i) { i.set_height(32769); }, kItem},
        {"thumbnail is a photo",
         [](auto& i) { i.mutable_thumbnail()->set_kind(media::MEDIA_PHOTO); }, kRelation},
        {"thumbnail of another camera",
         [](auto& i) { i.mutable_thumbnail()->set_camera_uid("cam-2"); }, kRelation},
        {"thumbnail with the asset's id",
         [](auto& i) { i.mutable_thumbnail()->set_asset_id("a-1"); }, kRelation},
        {"thumbnail of size 0", [](auto& i) { i.mutable_thumbnail()->set_size_bytes(0); },
         kRelation},
    };
    for (const Case& c : cases) {
        auto entry = item("a-1");
        c.change(entry);
        EXPECT_EQ(validate_media_asset_item(entry), c.error) << c.what;
    }
}

TEST(ValidationMediaAsset, ListRequest) {
    constexpr std::string_view kRequest = "media asset list request is invalid";
    constexpr std::string_view kKind = "media asset list kind is invalid";
    struct Case {
        const char* what;
        std::function<void(media::MediaAssetListRequest&)> change;
        ValidationError error;
    };
    // Makes an edit that adds the given kinds. The list is captured by value because the edit is
    // stored in the table and runs long after this call has returned.
    const auto kinds = [](std::vector<int> values) {
        return [values](media::MediaAssetListRequest& r) {
            // The cast lets the table use plain numbers, including 0, which no request may ask
            // for.
            for (int v : values) r.add_kinds(static_cast<media::MediaAssetKind>(v));
        };
    };
    const Case cases[] = {
        {"as built", [](auto&) {}, kValid},
        {"page size 0", [](auto& r) { r.set_page_size(0); }, kRequest},
        {"page size 100", [](auto& r) { r.set_page_size(100); }, kValid},
        {"page size 101", [](auto& r) { r.set_page_size(101); }, kRequest},
        {"camera of 96", [](auto& r) { r.set_camera_uid(std::string(96, 'c')); }, kValid},
        {"camera of 97", [](auto& r) { r.set_camera_uid(std::string(97, 'c')); }, kRequest},
        {"camera with a space", [](auto& r) { r.set_camera_uid("cam 1"); }, kRequest},
        {"token with =", [](auto& r) { r.set_page_token("abc=="); }, kValid},
        {"token with +", [](auto& r) { r.set_page_token("a+b"); }, kRequest},
        {"token with /", [](auto& r) { r.set_page_token("a/b"); }, kRequest},
        {"token of 513", [](auto& r) { r.set_page_token(std::string(513, 't')); }, kRequest},
        {"after only", [](auto& r) { r.set_created_after_ns(5); }, kValid},
        {"equal bounds",
         [](auto& r) {
             // The bounds may meet; only an after bound later than the before bound is refused.
             r.set_created_after_ns(5);
             r.set_created_before_ns(5);
         },
         kValid},
        {"bounds crossed",
         [](auto& r) {
             // One nanosecond past the before bound is already enough to fail.
             r.set_created_after_ns(6);
             r.set_created_before_ns(5);
         },
         kRequest},
        {"kinds [1, 3]", kinds({1, 3}), kValid},
        {"kinds [3, 1]", kinds({3, 1}), kValid},
        {"kinds [1, 1]", kinds({1, 1}), kKind},
        {"kinds [2]", kinds({2}), kKind},
        {"kinds [0]", kinds({0}), kKind},
        {"bad page size and kind",
         [](auto& r) {
             // Breaks a request rule and the kind rule together; the request text shows that the
             // kinds are looked at last.
             r.set_page_size(0);
             r.add_kinds(media::MEDIA_THUMBNAIL);
         },
         kRequest},
    };
    for (const Case& c : cases) {
        media::MediaAssetListRequest request;
        // A default request has page size 0, which is refused, so every case starts from 20.
        request.set_page_size(20);
        c.change(request);
        EXPECT_EQ(validate_media_asset_list_request(request), c.error) << c.what;
    }
}

TEST(ValidationMediaAsset, ListResponse) {
    // A good first response with two different assets and a token; the later blocks copy it and
    // spoil one thing each.
    media::MediaAssetListResponse response;
    response.set_error(media::MEDIA_OK);
    *response.add_items() = item("a-1");
    *response.add_items() = item("a-2");
    response.set_next_page_token("next=");
    EXPECT_EQ(validate_media_asset_list_response(response), kValid);

    auto busy = response;
    busy.set_error(media::MEDIA_BUSY);
    // Removes one item starting at index 1, which leaves a single item. With the token cleared
    // too, that item alone must cause the error.
    busy.mutable_items()->DeleteSubrange(1, 1);
    busy.clear_next_page_token();
    EXPECT_EQ(validate_media_asset_list_response(busy),
              "failed media asset list response contains data");
    // A failed response without items or token is fine.
    busy.clear_items();
    EXPECT_EQ(validate_media_asset_list_response(busy), kValid);
    // Now the token alone has to be enough to refuse it.
    busy.set_next_page_token("t");
    EXPECT_EQ(validate_media_asset_list_response(busy),
              "failed media asset list response contains data");

    auto crowded = response;
    // 99 more items make 101, one over the limit of 100. Their ids all differ, so the count is the
    // only fault.
    for (int i = 0; i < 99; ++i) *crowded.add_items() = item("b-" + std::to_string(i));
    EXPECT_EQ(validate_media_asset_list_response(crowded), "media asset list response is invalid");

    auto twins = response;
    *twins.mutable_items(1) = item("a-1");
    // Both items are valid by themselves, and only the repeated id is wrong; a broken item, tested
    // next, gives the same text.
    EXPECT_EQ(validate_media_asset_list_response(twins),
              "media asset list response contains duplicate or invalid asset");
    auto broken = response;
    broken.mutable_items(1)->clear_asset();
    EXPECT_EQ(validate_media_asset_list_response(broken),
              "media asset list response contains duplicate or invalid asset");

    auto unset = response;
    unset.set_error(media::MEDIA_ERROR_UNSPECIFIED);
    EXPECT_EQ(validate_media_asset_list_response(unset), "media asset list response is invalid");
    auto bad_token = response;
    // A dot is allowed in identifiers but not in page tokens.
    bad_token.set_next_page_token("a.b");
    EXPECT_EQ(validate_media_asset_list_response(bad_token),
              "media asset list response is invalid");
}

TEST(ValidationMediaAsset, ChunkResponse) {
    constexpr std::string_view kChunk = "media asset chunk is invalid";
    struct Case {
        const char* what;
        // Held as a plain int so that the table can carry 0 and 13, which lie outside the values a
        // response may have.
        int error;
        std::string transfer_id;
        std::size_t data_bytes;
        bool eof;
        ValidationError result;
    };
    // The same empty data passes or fails by context: with success it needs eof, while with busy
    // it passes without. A missing transfer id is likewise accepted for not found and refused for
    // success.
    const Case cases[] = {
        {"ok with data", media::MEDIA_OK, "t-1", 100, false, kValid},
        {"ok, 262144 bytes", media::MEDIA_OK, "t-1", 262144, false, kValid},
        {"ok, 262145 bytes", media::MEDIA_OK, "t-1", 262145, false, kChunk},
        {"ok, empty data at eof", media::MEDIA_OK, "t-1", 0, true, kValid},
        {"ok, empty data before eof", media::MEDIA_OK, "t-1", 0, false, kChunk},
        {"ok without transfer", media::MEDIA_OK, "", 10, false, kChunk},
        {"not found without transfer", media::MEDIA_NOT_FOUND, "", 0, false, kValid},
        {"busy, empty data", media::MEDIA_BUSY, "t-1", 0, false, kValid},
        {"transfer of 129", media::MEDIA_OK, std::string(129, 't'), 1, false, kChunk},
        {"transfer with a space", media::MEDIA_OK, "t 1", 1, false, kChunk},
        {"error 0", 0, "t-1", 1, false, "media error is invalid"},
        {"error 13", 13, "", 0, false, "media error is invalid"},
    };
    for (const Case& c : cases) {
        media::MediaAssetChunkResponse chunk;
        chunk.set_error(static_cast<media::MediaError>(c.error));
        chunk.set_transfer_id(c.transfer_id);
        // Only the size of the data matters to the rules, so the content is a repeated letter.
        chunk.set_data(std::string(c.data_bytes, 'd'));
        chunk.set_eof(c.eof);
        EXPECT_EQ(validate_media_asset_chunk(chunk), c.result) << c.what;
    }
    // Busy without a transfer id would pass, so the message of 257 bytes, one over the limit, is
    // the only thing that can fail here.
    media::MediaAssetChunkResponse wordy;
    wordy.set_error(media::MEDIA_BUSY);
    wordy.set_message(std::string(257, 'm'));
    EXPECT_EQ(validate_media_asset_chunk(wordy), kChunk);
}

}  // namespace
}  // namespace tessnet::profiles
