/*
 * Tests the path from a camera catalog message to the JSON the console reads. Messages are built
 * in memory, converted, and compared with exact text, so a renamed, reordered or added field shows
 * up as a failure. Further tests cover refused catalogs, with the error text each one gives, and
 * the age count when the clock steps back.
 */
#include "tessnet_monitor/model/types/camera/camera_catalog.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "org/tessnet/media/v1/camera.pb.h"
#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

using vantor::record::testing::expect_written;
namespace wire = org::tessnet::media::v1;

// Sets the fields the record carries and also three it leaves out: the RTSP URL, the live-view
// control flag and the autostart flag. The error message is left unset on purpose of the expected
// text, which shows it as an empty string.
wire::CameraDescriptor front_camera_message() {
    wire::CameraDescriptor camera;
    camera.set_camera_uid("cam-front");
    camera.set_camera_id(2);
    camera.set_name("Front");
    camera.set_image_topic("/camera/front/image");
    camera.set_camera_info_topic("/camera/front/info");
    camera.set_online(true);
    camera.set_frame_rate_hz(29.97);
    camera.set_width(1920);
    camera.set_height(1080);
    camera.set_encoding("h264");
    camera.set_recording(false);
    camera.set_live_view_supported(true);
    camera.set_live_view_control_supported(true);
    camera.set_live_view_active(true);
    camera.set_rtsp_url("rtsp://192.0.2.7:8554/front");
    camera.set_live_view_autostart(true);
    return camera;
}

// The keys stand in the order of the record's describe(). It is shared by the single-camera test
// and the catalog test, so a change to the descriptor's fields is made here once.
const char* const front_camera_text =
    R"({"cameraUid":"cam-front","cameraId":2,"name":"Front","imageTopic":"/camera/front/image",)"
    R"("cameraInfoTopic":"/camera/front/info","online":true,"frameRateHz":29.97,"width":1920,)"
    R"("height":1080,"encoding":"h264","recording":false,"liveViewSupported":true,)"
    R"("liveViewActive":true,"errorMessage":""})";

TEST(CameraDescriptor, CopiesTheMessageWithoutTheRelayOnlyFieldsAndWritesAnEmptyError) {
    expect_written(camera_descriptor(front_camera_message()), front_camera_text);
}

TEST(CameraDescriptor, WritesAWholeRateWithAFractionAndANonFiniteRateAsNull) {
    auto camera = camera_descriptor(front_camera_message());
    camera.error_message = "sensor \"overheat\"";
    // Set on the record rather than the message, so the writer is tested alone and the catalog
    // check plays no part.
    camera.frame_rate_hz = 30;
    const std::string text = vantor::record::to_text(camera);
    // A whole rate keeps its fraction, 30.0 and not 30, so the number still reads as a
    // floating-point one.
    EXPECT_NE(text.find(R"("frameRateHz":30.0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("errorMessage":"sensor \"overheat\""})"), std::string::npos) << text;
    for (const double rate :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // JSON has no notation for NaN or infinity, so both the text and the value form must write
        // null.
        camera.frame_rate_hz = rate;
        EXPECT_NE(vantor::record::to_text(camera).find(R"("frameRateHz":null,)"),
                  std::string::npos);
        EXPECT_TRUE(vantor::record::to_value(camera)["frameRateHz"].is_null());
    }
}

TEST(CameraCatalogSnapshot, ConvertsACheckedCatalogStampedWithTheLocalTime) {
    wire::CameraCatalogSnapshot message;
    // The largest 64-bit value. It is expected as quoted text because a reader that keeps numbers
    // as doubles is exact only up to 2^53.
    message.set_generated_at_ns(std::numeric_limits<std::uint64_t>::max());
    message.set_camera_manager_available(true);
    *message.add_cameras() = front_camera_message();
    // Only the uid and an error are set. The check accepts that, and the other fields are written
    // with their defaults instead of being left out.
    auto& rear = *message.add_cameras();
    rear.set_camera_uid("cam-rear");
    rear.set_error_message("offline");

    const auto catalog = camera_catalog_snapshot(message, 1700000000000u);
    ASSERT_TRUE(catalog) << catalog.error();
    expect_written(catalog.value(),
                   std::string(R"({"generatedAtNs":"18446744073709551615",)"
                               R"("receivedAtMs":1700000000000,"cameras":[)") +
                       front_camera_text +
                       R"(,{"cameraUid":"cam-rear","cameraId":0,"name":"","imageTopic":"",)"
                       R"("cameraInfoTopic":"","online":false,"frameRateHz":0.0,"width":0,)"
                       R"("height":0,"encoding":"","recording":false,"liveViewSupported":false,)"
                       R"("liveViewActive":false,"errorMessage":"offline"}],)"
                       R"("cameraManagerAvailable":true})");

    // A catalog without cameras is valid and is written with an empty list, not null.
    expect_written(camera_catalog_snapshot(wire::CameraCatalogSnapshot{}, 0).value(),
                   R"({"generatedAtNs":"0","receivedAtMs":0,"cameras":[],)"
                   R"("cameraManagerAvailable":false})");
}

TEST(CameraCatalogSnapshot, RefusesACatalogThatFailsItsCheck) {
    wire::CameraCatalogSnapshot duplicate;
    duplicate.add_cameras()->set_camera_uid("cam");
    duplicate.add_cameras()->set_camera_uid("cam");
    // Two cameras with the same uid refuse the whole catalog; the first one is not kept.
    EXPECT_EQ(camera_catalog_snapshot(duplicate, 1).error(), "duplicate camera uid");

    wire::CameraCatalogSnapshot crowded;
    // 33 cameras with distinct uids, so the count is the only thing wrong. Removing one leaves 32,
    // which is still accepted.
    for (int i = 0; i < 33; ++i) crowded.add_cameras()->set_camera_uid("cam-" + std::to_string(i));
    EXPECT_EQ(camera_catalog_snapshot(crowded, 1).error(), "camera catalog is invalid");
    crowded.mutable_cameras()->RemoveLast();
    EXPECT_TRUE(camera_catalog_snapshot(crowded, 1));

    wire::CameraCatalogSnapshot negative_rate;
    negative_rate.add_cameras()->set_camera_uid("cam");
    negative_rate.mutable_cameras(0)->set_frame_rate_hz(-1);
    // The text names the descriptor rather than the catalog, as the fault lies in a single camera.
    EXPECT_EQ(camera_catalog_snapshot(negative_rate, 1).error(), "camera descriptor is invalid");
}

TEST(CameraCatalogSnapshot, AgesFromItsArrivalAndNeverBelowZero) {
    TessnetCameraCatalogSnapshot catalog;
    catalog.received_at_ms = 10000;
    EXPECT_EQ(catalog_age_ms(catalog, 12500), 2500u);
    EXPECT_EQ(catalog_age_ms(catalog, 10000), 0u);
    // The clock is 1000 ms behind the arrival. A plain unsigned subtraction would wrap to a huge
    // age, so the result has to stop at 0.
    EXPECT_EQ(catalog_age_ms(catalog, 9000), 0u);
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
