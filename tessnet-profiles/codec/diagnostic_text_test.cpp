/*
 * Compares the text of small messages with literal strings, which pins the format down to spaces
 * and punctuation. Some messages are compared whole, while long ones are searched for the part
 * under test.
 */
#include "tessnet-profiles/codec/diagnostic_text.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "org/tessnet/media/v1/camera.pb.h"
#include "org/tessnet/mobility/v1/mobility.pb.h"
#include "org/tessnet/shell/v1/shell.pb.h"
#include "org/tessnet/system/v1/system.pb.h"
#include "org/tessnet/telemetry/v1/telemetry.pb.h"

namespace tessnet::profiles {
namespace {

namespace shell = org::tessnet::shell::v1;

// Fields left unset, such as message, still appear with their default values.
TEST(DiagnosticText, NamesFieldsInDeclarationOrderWithVariantNames) {
    shell::ShellWriteResponse write;
    write.set_error(shell::SHELL_OK);
    write.set_bytes_written(5);
    EXPECT_EQ(diagnostic_text(write),
              "ShellWriteResponse { error: ShellOk, message: \"\", bytes_written: 5 }");

    org::tessnet::system::v1::ClockSyncResponse clock;
    clock.set_error(org::tessnet::system::v1::CLOCK_SYNC_INTERNAL_ERROR);
    clock.set_delta_ms(-3);
    EXPECT_EQ(diagnostic_text(clock),
              "ClockSyncResponse { error: ClockSyncInternalError, message: \"\", "
              "previous_unix_time_ms: 0, applied_unix_time_ms: 0, delta_ms: -3 }");

    // No variant has the number 42, so the number itself is printed. The first 33 characters end
    // just inside the next field's name, which proves the separator too.
    write.set_error(static_cast<shell::ShellError>(42));
    EXPECT_EQ(diagnostic_text(write).substr(0, 33), "ShellWriteResponse { error: 42, m");
}

TEST(DiagnosticText, SubMessagesSequencesOneofsAndBytes) {
    EXPECT_EQ(diagnostic_text(org::tessnet::media::v1::CameraListRequest{}),
              "CameraListRequest {}");

    // The position is never touched, so it prints None, and w is set first but printed last
    // because declaration order decides.
    org::tessnet::mobility::v1::Pose pose;
    pose.mutable_orientation()->set_w(1);
    pose.mutable_orientation()->set_x(std::numeric_limits<double>::quiet_NaN());
    // The sign of negative zero has to survive, giving -0.0.
    pose.mutable_orientation()->set_y(-0.0);
    pose.mutable_orientation()->set_z(0.25);
    EXPECT_EQ(
        diagnostic_text(pose),
        "Pose { position: None, orientation: Quaternion { x: NaN, y: -0.0, z: 0.25, w: 1.0 } }");

    org::tessnet::telemetry::v1::Metric metric;
    // Holds a newline, a control byte, a valid two-byte character and a stray 0xFF. The first two
    // are escaped, the character is kept, and 0xFF becomes the three bytes EF BF BD.
    metric.set_key("a.b\n\x01\xC3\xA9\xFF");
    // Makes the sub-message present while its oneof stays unset, so None appears inside
    // MetricValue and not in its place.
    metric.mutable_value();
    EXPECT_EQ(
        diagnostic_text(metric),
        "Metric { key: \"a.b\\n\\x01\xC3\xA9\xEF\xBF\xBD\", value: MetricValue { value: None }, "
        "unit: \"\", quality: Unspecified, source_timestamp_ns: 0 }");
    metric.mutable_value()->set_doublevalue(1.5);
    EXPECT_NE(diagnostic_text(metric).find("value: MetricValue { value: DoubleValue(1.5) }"),
              std::string::npos);

    org::tessnet::mobility::v1::Odometry odometry;
    odometry.add_pose_covariance(1);
    odometry.add_pose_covariance(-2.5);
    EXPECT_NE(diagnostic_text(odometry).find("pose_covariance: [1.0, -2.5], twist_covariance: []"),
              std::string::npos);

    shell::ShellWriteRequest write;
    write.set_data(std::string("\x01\xAB", 2));
    EXPECT_EQ(diagnostic_text(write),
              "ShellWriteRequest { session_uid: \"\", data: [2 bytes: 01ab] }");
    // The letter x is byte 0x78, so 32 of the 40 bytes show as 78 repeated.
    write.set_data(std::string(40, 'x'));
    EXPECT_NE(diagnostic_text(write).find("[40 bytes: " +
                                          [] {
                                              std::string hex;
                                              for (int i = 0; i < 32; ++i) hex += "78";
                                              return hex;
                                          }() +
                                          "...]"),
              std::string::npos);
}

}  // namespace
}  // namespace tessnet::profiles
