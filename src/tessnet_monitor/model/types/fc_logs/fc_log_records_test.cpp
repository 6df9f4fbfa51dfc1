/*
 * Checks the log records from the vehicle's answer to the written JSON, and the two checks around
 * a pull. Protobuf responses are filled by hand and passed through the conversion functions, with
 * extreme or contradicting values that show which source each output takes. The folder test needs
 * a real directory and makes a temporary one, using the POSIX call mkdtemp.
 */
#include "tessnet_monitor/model/types/fc_logs/fc_log_records.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "com/kestrane/vantor/v2/fc_log.pb.h"
#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

namespace fs = std::filesystem;
namespace vendor = com::kestrane::vantor::v2;
using vantor::record::from_command;
using vantor::record::testing::expect_written;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

TEST(FcLogListResult, CopiesTheVehiclesAnswerAsItIs) {
    vendor::FcLogListResponse response;
    response.set_success(true);
    auto* first = response.add_logs();
    // A negative id from the vehicle is listed unchanged; the sign is checked when a log is
    // pulled, not here.
    first->set_id(-3);
    // Sizes are written as plain JSON numbers even at the 64-bit maximum, unlike the start-up
    // queue's revision, which becomes text.
    first->set_size_bytes(18446744073709551615u);
    first->set_time_utc_s(1700000000);
    auto* second = response.add_logs();
    second->set_id(2147483647);
    // The time is left unset, and protobuf's default of 0 is what the second entry must show.
    second->set_size_bytes(1024);
    expect_written(fc_log_list_result(response),
                   R"({"success":true,"message":"","logs":[{"id":-3,"sizeBytes":18446744073709551615,)"
                   R"("timeUtcS":1700000000},{"id":2147483647,"sizeBytes":1024,"timeUtcS":0}]})");

    vendor::FcLogListResponse refused;
    refused.set_message("飞控未连接");
    expect_written(fc_log_list_result(refused), R"({"success":false,"message":"飞控未连接","logs":[]})");
}

TEST(FcLogPullRequest, ReadsOnlyWholeSigned32BitIds) {
    const TessnetFcLogPullRequest expected{"uav-1", -1, "/home/op/logs"};
    EXPECT_EQ(read_both<TessnetFcLogPullRequest>(R"({"vehicleKey":"uav-1","id":-1,"directory":"/home/op/logs"})"),
              expected);
    EXPECT_EQ(read_both<TessnetFcLogPullRequest>(R"(["uav-1",-1,"/home/op/logs"])"), expected);
    // The lowest 32-bit value still reads, and so does an empty directory; both are left for
    // pull_request_fault to refuse.
    EXPECT_EQ(read_both<TessnetFcLogPullRequest>(R"(["k",-2147483648,""])").id, -2147483648);

    // Whole numbers outside the 32-bit range, such as 3000000000, are an "invalid value", while a
    // fraction or a string is an "invalid type". No field has a default, so a two-value array is
    // too short.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"vehicleKey":"uav-1","id":3000000000,"directory":"d"})",
         "invalid value: integer `3000000000`, expected i32"},
        {R"({"vehicleKey":"uav-1","id":-2147483649,"directory":"d"})",
         "invalid value: integer `-2147483649`, expected i32"},
        {R"({"vehicleKey":"uav-1","id":1.5,"directory":"d"})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"vehicleKey":"uav-1","id":"3","directory":"d"})", "invalid type: string \"3\", expected i32"},
        {R"({"vehicleKey":"uav-1","id":3,"directory":null})", "invalid type: null, expected a string"},
        {R"({"vehicleKey":"uav-1","id":3})", "missing field `directory`"},
        {R"(["uav-1",3])", "invalid length 2, expected struct TessnetFcLogPullRequest with 3 elements"},
        {R"(["uav-1",3,"d",4])", "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_fault<TessnetFcLogPullRequest>(c.input), c.message) << c.input;

    // Read as a command argument, the same fault keeps its text and gains a prefix naming the
    // argument and the command.
    const auto read = from_command<TessnetFcLogPullRequest>(
        "tessnet_fc_log_pull", "request", parsed(R"({"request":{"vehicleKey":"uav-1","id":3000000000,"directory":"d"}})"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text,
              "invalid args `request` for command `tessnet_fc_log_pull`: "
              "invalid value: integer `3000000000`, expected i32");
}

TEST(FcLogPullRequest, TheFolderIsCheckedBeforeTheId) {
    std::string pattern = (fs::temp_directory_path() / "fc-log-pull-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and pattern
    // holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    const std::string missing = folder + "/missing";
    // The pair of a missing folder and id -1 has both faults and must report the folder, which
    // fixes the order of the checks. Id 0 is valid.
    const struct {
        std::string directory;
        std::int32_t id;
        std::optional<std::string> fault;
    } cases[] = {
        {folder, 0, std::nullopt},       {folder, 2147483647, std::nullopt}, {folder, -1, "飞控日志编号无效"},
        {missing, -1, "保存目录不存在"}, {missing, 0, "保存目录不存在"},     {"", 0, "保存目录不存在"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pull_request_fault({"uav-1", c.id, c.directory}), c.fault) << c.directory << " " << c.id;
    }
    // Reached even when a case fails, because EXPECT_EQ lets the test go on.
    fs::remove_all(folder);
}

TEST(PulledLogFileName, KeepsOnlyALastComponentEndingInUlg) {
    // The suffix must match in case and stand at the very end, so ".ULG" and ".ulg.partial" are
    // refused. The name with a NUL is given its length, 15, because a plain literal would end at
    // the NUL and leave "fc_logs/a", which is refused for its suffix instead.
    const struct {
        std::string reported;
        const char* name;  // null: refused
    } cases[] = {
        {"fc_logs/log_12.ulg", "log_12.ulg"},
        {"/fc_logs/2024/log_12.ulg", "log_12.ulg"},
        {"log_12.ulg", "log_12.ulg"},
        {"fc_logs\\..\\..\\log_12.ulg", "log_12.ulg"},
        {"../../etc/log.ulg", "log.ulg"},
        {"fc_logs/log_12.ULG", nullptr},
        {"fc_logs/log_12.ulg.partial", nullptr},
        {"fc_logs/", nullptr},
        {"", nullptr},
        {"fc_logs/..", nullptr},
        {std::string("fc_logs/a\0b.ulg", 15), nullptr},
    };
    for (const auto& c : cases) {
        const auto name = pulled_log_file_name(c.reported);
        // A null expectation has to be handled apart, since comparing a string with a null pointer
        // is undefined.
        if (c.name == nullptr) {
            EXPECT_EQ(name, std::nullopt) << c.reported;
        } else {
            EXPECT_EQ(name, c.name) << c.reported;
        }
    }
}

TEST(FcLogPullResult, ARefusedPullWritesNoFileAndANullPath) {
    vendor::FcLogPullResponse response;
    response.set_message("日志不存在");
    response.set_id(99);  // the requested id is echoed, not the vehicle's
    const auto refused = refused_pull({"uav-1", 7, "/home/op/logs"}, response);
    expect_written(refused,
                   R"({"success":false,"message":"日志不存在","id":7,"fileName":"","path":null,"sizeBytes":0})");
    // The path key must be present and null; leaving it out would be a different answer for the
    // console.
    const auto value = vantor::record::to_value(refused);
    ASSERT_TRUE(value.contains("path"));
    EXPECT_TRUE(value.at("path").is_null());
}

TEST(FcLogPullResult, ASavedPullNamesTheFileInTheFolder) {
    vendor::FcLogPullResponse response;
    response.set_success(true);
    response.set_message("ok");
    response.set_relative_path("/fc_logs/log_12.ulg");
    // Contradicts the 4096 passed below, so the written size must come from the argument and not
    // from the response.
    response.set_size_bytes(0);
    const auto name = pulled_log_file_name(response.relative_path());
    // Stops the test here if there is no name, as value() below would throw.
    ASSERT_TRUE(name);
    expect_written(saved_pull({"uav-1", 12, "/home/op/logs"}, response, name.value(), 4096),
                   R"({"success":true,"message":"ok","id":12,"fileName":"log_12.ulg",)"
                   R"("path":"/home/op/logs/log_12.ulg","sizeBytes":4096})");
    // A folder with a trailing slash gives the same path, without a doubled separator.
    EXPECT_EQ(saved_pull({"uav-1", 12, "/home/op/logs/"}, response, name.value(), 1).path, "/home/op/logs/log_12.ulg");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
