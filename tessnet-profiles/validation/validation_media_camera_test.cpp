/*
 * Tests the camera validators, the media error lookup and the decoding of an empty camera list
 * response. The table tests start from a valid descriptor or fill a response field by field, then
 * compare the result with kValid or with the exact message. The exact text matters where a catalog
 * breaks two rules at once, because it shows which check ran first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/validation_media.hpp"

namespace tessnet::profiles {
namespace {

namespace media = org::tessnet::media::v1;

// Builds a descriptor that passes: live view is supported and controllable, a URL is set, and the
// active and autostart flags stay at their false defaults. The cases below rely on this, since a
// change to one rule's fields must be the only reason for a failure.
media::CameraDescriptor camera(const std::string& uid) {
    media::CameraDescriptor c;
    c.set_camera_uid(uid);
    c.set_name("Front");
    c.set_frame_rate_hz(30);
    c.set_live_view_supported(true);
    c.set_live_view_control_supported(true);
    c.set_rtsp_url("rtsp://10.0.0.2/front");
    return c;
}

TEST(ValidationMediaCamera, DescriptorRules) {
    struct Case {
        const char* what;
        // Edits a valid descriptor in place. The generic lambdas in the table take auto&, which
        // becomes CameraDescriptor& through this signature.
        std::function<void(media::CameraDescriptor&)> change;
        bool valid;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"as built", [](auto&) {}, true},
        {"uid of 96", [](auto& c) { c.set_camera_uid(std::string(96, 'u')); }, true},
        {"uid of 97", [](auto& c) { c.set_camera_uid(std::string(97, 'u')); }, false},
        {"empty uid", [](auto& c) { c.set_camera_uid(""); }, false},
        {"uid with a slash", [](auto& c) { c.set_camera_uid("cam/1"); }, false},
        {"uid with a space", [](auto& c) { c.set_camera_uid("cam 1"); }, false},
        {"name of 129", [](auto& c) { c.set_name(std::string(129, 'n')); }, false},
        {"image topic of 257", [](auto& c) { c.set_image_topic(std::string(257, 't')); }, false},
        {"info topic of 257", [](auto& c) { c.set_camera_info_topic(std::string(257, 't')); },
         false},
        {"encoding of 65", [](auto& c) { c.set_encoding(std::string(65, 'e')); }, false},
        {"error of 257", [](auto& c) { c.set_error_message(std::string(257, 'e')); }, false},
        {"url of 2049", [](auto& c) { c.set_rtsp_url(std::string(2049, 'r')); }, false},
        {"url with a tab", [](auto& c) { c.set_rtsp_url("rtsp://a\tb"); }, false},
        {"url with DEL", [](auto& c) { c.set_rtsp_url("rtsp://a\x7F"); }, false},
        {"url with UTF-8 letters", [](auto& c) { c.set_rtsp_url("rtsp://caf\xC3\xA9/x"); }, true},
        {"active without url",
         [](auto& c) {
             // Support stays on from camera(), so the missing URL alone makes this fail.
             c.set_live_view_active(true);
             c.set_rtsp_url("");
         },
         false},
        {"active but unsupported",
         [](auto& c) {
             // The URL stays set here, which leaves the support flag as the only cause.
             c.set_live_view_active(true);
             c.set_live_view_supported(false);
         },
         false},
        {"supported, inactive, no url", [](auto& c) { c.set_rtsp_url(""); }, true},
        {"unsupported with autostart",
         [](auto& c) {
             // Control and URL are cleared as well, because either would already be refused on an
             // unsupported camera and would hide the autostart rule.
             c.set_live_view_supported(false);
             c.set_live_view_control_supported(false);
             c.set_rtsp_url("");
             c.set_live_view_autostart(true);
         },
         false},
        {"unsupported with control",
         [](auto& c) {
             // The control flag set by camera() is left on and is the one thing wrong.
             c.set_live_view_supported(false);
             c.set_rtsp_url("");
         },
         false},
        {"unsupported with url",
         [](auto& c) {
             // Control is switched off so that only the leftover URL breaks the rule.
             c.set_live_view_supported(false);
             c.set_live_view_control_supported(false);
         },
         false},
        {"rate 0", [](auto& c) { c.set_frame_rate_hz(0.0); }, true},
        {"rate -0", [](auto& c) { c.set_frame_rate_hz(-0.0); }, true},
        {"rate NaN", [](auto& c) { c.set_frame_rate_hz(std::nan("")); }, false},
        {"rate +inf", [=](auto& c) { c.set_frame_rate_hz(inf); }, false},
        {"rate -1", [](auto& c) { c.set_frame_rate_hz(-1.0); }, false},
    };
    for (const Case& c : cases) {
        // A fresh descriptor for each case keeps one case's change out of the next.
        auto descriptor = camera("cam-1");
        c.change(descriptor);
        EXPECT_EQ(validate_camera_descriptor(descriptor),
                  c.valid ? kValid : ValidationError("camera descriptor is invalid"))
            << c.what;
    }
}

// Covers the order of the catalog checks: first the count, then for each camera its own fields,
// then its uid against those before it.
TEST(ValidationMediaCamera, Catalog) {
    media::CameraCatalogSnapshot catalog;
    // An empty catalog is valid; there is no lower limit.
    EXPECT_EQ(validate_camera_catalog_snapshot(catalog), kValid);
    // Gives cam-0 to cam-31: 32 distinct uids, exactly the largest count allowed.
    for (int i = 0; i < 32; ++i) *catalog.add_cameras() = camera("cam-" + std::to_string(i));
    EXPECT_EQ(validate_camera_catalog_snapshot(catalog), kValid);
    // The 33rd camera is invalid in itself, but the count is looked at first.
    *catalog.add_cameras() = camera("");
    EXPECT_EQ(validate_camera_catalog_snapshot(catalog), "camera catalog is invalid");

    media::CameraCatalogSnapshot twins;
    *twins.add_cameras() = camera("cam-1");
    *twins.add_cameras() = camera("cam-1");
    EXPECT_EQ(validate_camera_catalog_snapshot(twins), "duplicate camera uid");
    // The second twin now has both a bad rate and a repeated uid. Its fields are checked before
    // its uid is inserted, so the message changes from the duplicate one to the descriptor one.
    twins.mutable_cameras(1)->set_frame_rate_hz(-1);
    EXPECT_EQ(validate_camera_catalog_snapshot(twins), "camera descriptor is invalid");
}

TEST(ValidationMediaCamera, StartRtspResponse) {
    struct Case {
        // A plain int lets the table hold 0 and 13, which the validator must refuse as unknown
        // errors.
        int error;
        std::string url;
        // Only the length of the message matters here: 256 bytes pass and 257 fail.
        std::size_t message_bytes;
        bool valid;
    };
    const Case cases[] = {
        {media::MEDIA_OK, "rtsp://a/b", 0, true},
        {media::MEDIA_OK, "", 0, false},
        {media::MEDIA_BUSY, "rtsp://a/b", 0, false},
        {media::MEDIA_BUSY, "", 0, true},
        {media::MEDIA_NO_SPACE, "", 256, true},
        {media::MEDIA_BUSY, "", 257, false},
        {0, "", 0, false},
        {13, "", 0, false},
        {media::MEDIA_OK, "rtsp://a\nb", 0, false},
        {media::MEDIA_OK, std::string(2049, 'r'), 0, false},
    };
    for (const Case& c : cases) {
        media::CameraStartRtspResponse response;
        response.set_error(static_cast<media::MediaError>(c.error));
        response.set_rtsp_url(c.url);
        response.set_message(std::string(c.message_bytes, 'm'));
        EXPECT_EQ(validate_camera_start_rtsp_response(response),
                  c.valid ? kValid : ValidationError("camera start RTSP response is invalid"))
            << c.error << " " << c.url.size();
    }
}

TEST(ValidationMediaCamera, MediaErrorLookup) {
    // The result is an optional number, so it compares directly with 5 or with nullopt.
    EXPECT_EQ(media_error_from_name("MEDIA_BUSY"), 5);
    EXPECT_EQ(media_error_from_name("MEDIA_OK"), 1);
    // The name must match exactly: case is not folded and a trailing space is not trimmed.
    EXPECT_EQ(media_error_from_name("media_busy"), std::nullopt);
    EXPECT_EQ(media_error_from_name("MEDIA_BUSY "), std::nullopt);
}

TEST(ValidationMediaCamera, EmptyListResponseDecodesAsAFailure) {
    media::CameraListResponse response;
    // Zero bytes are a well-formed protobuf message with every field at its default, so decode
    // reports no error. The error field is then the unspecified value, which media_error_known
    // refuses; an empty reply therefore cannot pass for success.
    ASSERT_FALSE(decode({}, &response));
    EXPECT_EQ(response.error(), media::MEDIA_ERROR_UNSPECIFIED);
    EXPECT_FALSE(media_error_known(response.error()));
    EXPECT_FALSE(response.has_catalog());
}

}  // namespace
}  // namespace tessnet::profiles
