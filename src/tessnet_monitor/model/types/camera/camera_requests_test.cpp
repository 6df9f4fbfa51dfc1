/*
 * Checks how a camera request is read from JSON and how an operation result is written. Requests
 * are read in two ways, as a desktop command argument or already parsed value and as the text of a
 * request body, and the tests pin where the two agree and where their errors differ. The error
 * texts are compared in full, so a change of wording in the reader fails here.
 */
#include "tessnet_monitor/model/types/camera/camera_requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::testing::body_fault;
using vantor::record::testing::body_message;
using vantor::record::testing::expect_written;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

// Keys are matched by their JSON names, so "camera_uid" is an unknown key and its number 7 causes
// no type error. In the array form position decides: the vehicle key comes first and the camera
// second, as listed in describe.
TEST(CameraRequest, ReadsBothKeysInEitherFormAndIgnoresOthers) {
    const TessnetCameraRequest expected{"uav-1", "cam-front"};
    EXPECT_EQ(read_both<TessnetCameraRequest>(R"({"vehicleKey":"uav-1","cameraUid":"cam-front"})"),
              expected);
    EXPECT_EQ(
        read_both<TessnetCameraRequest>(
            R"({"cameraUid":"cam-front","camera_uid":7,"x":{"y":[null,true]},"vehicleKey":"uav-1"})"),
        expected);
    EXPECT_EQ(read_both<TessnetCameraRequest>(R"(["uav-1","cam-front"])"), expected);
}

// Missing, null and wrongly typed fields are refused, as are short arrays and inputs that are
// neither object nor array. There is no default for either field, and null doesn't count as
// absent.
TEST(CameraRequest, RefusesWithTheReadersTexts) {
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"vehicleKey":"uav-1"})", "missing field `cameraUid`"},
        {R"({"cameraUid":"c"})", "missing field `vehicleKey`"},
        {R"({"vehicleKey":"uav-1","cameraUid":null})", "invalid type: null, expected a string"},
        {R"({"vehicleKey":1,"cameraUid":"c"})", "invalid type: integer `1`, expected a string"},
        {R"(["uav-1"])", "invalid length 1, expected struct TessnetCameraRequest with 2 elements"},
        {"[]", "invalid length 0, expected struct TessnetCameraRequest with 2 elements"},
        {R"("uav-1")", "invalid type: string \"uav-1\", expected struct TessnetCameraRequest"},
        {"true", "invalid type: boolean `true`, expected struct TessnetCameraRequest"},
    };
    // Each input goes through both ways of reading and must give the same bare message; the input
    // is printed to tell which case failed.
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<TessnetCameraRequest>(c.input), c.message) << c.input;
        EXPECT_EQ(body_message<TessnetCameraRequest>(c.input), c.message) << c.input;
    }
    // A repeated key is an error in a body even though both values are valid strings; the first
    // isn't silently replaced.
    EXPECT_EQ(body_message<TessnetCameraRequest>(R"({"vehicleKey":"a","vehicleKey":"b"})"),
              "duplicate field `vehicleKey`");
    // The full body error adds the field's path in front and the position behind. Column 31 is the
    // 5 itself: the text up to and including the colon after "cameraUid" takes 30 characters.
    EXPECT_EQ(body_fault<TessnetCameraRequest>(R"({"vehicleKey":"a","cameraUid":5})"),
              "cameraUid: invalid type: integer `5`, expected a string at line 1 column 31");
}

// One element too many is reported differently by the two ways: the argument reader knows the
// array's length and names it, while the body reader reports a syntax error at the surplus
// element.
TEST(CameraRequest, ALongerArrayFailsAsADesktopArgumentAndAsABodySyntax) {
    const auto argument = from_command<TessnetCameraRequest>(
        "tessnet_camera_take_photo", "request", parsed(R"({"request":["v","c","x"]})"));
    // Stops the test here if reading succeeded, since there would be no error to look at below.
    ASSERT_FALSE(argument);
    EXPECT_EQ(argument.error().text,
              "invalid args `request` for command `tessnet_camera_take_photo`: invalid length 3, "
              "expected fewer elements in array");
    // The argument is looked up under its own name, "request". Request fields lying at the top
    // level don't stand in for it.
    const auto absent = from_command<TessnetCameraRequest>("tessnet_camera_take_photo", "request",
                                                           parsed(R"({"vehicleKey":"v"})"));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text,
              "invalid args `request` for command `tessnet_camera_take_photo`: command "
              "tessnet_camera_take_photo missing required key request");

    // The first two elements would make a complete request, yet the third still makes the whole
    // body fail.
    const auto body = from_body<TessnetCameraRequest>(R"(["v","c","x"])");
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().is_syntax());
    EXPECT_EQ(body.error().message, "trailing characters");
}

// The initializers are positional: success, message, photo, thumbnail, video. An empty `{}` leaves
// an asset unset, and its key is still written as null, so a reader finds the same five keys after
// every command.
TEST(CameraOperationResult, WritesEveryAssetKeyWithNullsWhenAbsent) {
    expect_written(TessnetCameraOperationResult{true, "recording", {}, {}, {}},
                   R"({"success":true,"message":"recording","photo":null,"thumbnail":null,)"
                   R"("video":null})");

    // Only some asset fields are set, so the expected text also pins the defaults of the others,
    // such as "remote" for the cache state. The creation time is written as a string, the size as
    // a number.
    TessnetMediaAssetSnapshot video;
    video.asset_id = "VID_7.mp4";
    video.kind = TessnetMediaAssetKind::video;
    video.mime_type = "video/mp4";
    video.size_bytes = 9;
    video.created_at_ns = 42;
    video.camera_uid = "cam";
    expect_written(TessnetCameraOperationResult{true, "", {}, {}, video},
                   R"({"success":true,"message":"","photo":null,"thumbnail":null,"video":)"
                   R"({"assetId":"VID_7.mp4","kind":"video","mimeType":"video/mp4",)"
                   R"("sizeBytes":9,"sha256Hex":"","createdAtNs":"42","cameraUid":"cam",)"
                   R"("displayName":"","cacheState":"remote","cachedUrl":null,)"
                   R"("downloadedBytes":0,"error":null}})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
