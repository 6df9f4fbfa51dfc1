/*
 * Pins how the transfer requests are read and how their answers are written, as exact JSON and
 * exact fault texts. Requests go through the value, body and command paths, which word or place
 * the same fault differently; the snapshot and export results are only written. The partial read
 * limit is tested apart from reading, because a request keeps the limit it was given and
 * `partial_read_limit_bytes` applies the ceiling afterwards.
 */
#include "tessnet_monitor/model/types/data_files/data_file_transfer.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::testing::body_fault;
using vantor::record::testing::expect_written;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

// Unlike the listing's prefix and token, this member is an optional, so null is accepted and means
// the same as leaving it out, in both the object and the array form.
TEST(DataFileDownloadRequest, AnAbsentOrNullPointBudgetIsNone) {
    const TessnetDataFileDownloadRequest plain{"uav-1", "cloud-1.pcd", std::nullopt};
    for (const char* text : {R"({"vehicleKey":"uav-1","fileId":"cloud-1.pcd"})",
                             R"({"fileId":"cloud-1.pcd","vehicleKey":"uav-1","pointCloudTargetPoints":null})",
                             R"(["uav-1","cloud-1.pcd"])", R"(["uav-1","cloud-1.pcd",null])"}) {
        EXPECT_EQ(read_both<TessnetDataFileDownloadRequest>(text), plain) << text;
    }
    EXPECT_EQ(read_both<TessnetDataFileDownloadRequest>(
                  R"({"vehicleKey":"uav-1","fileId":"f","pointCloudTargetPoints":4294967295,"x":[]})")
                  .point_cloud_target_points,
              4294967295u);
    // A stated 0 is kept as 0 and stays distinct from none when read; it is `finish_download` that
    // later turns a count of 0 into none.
    EXPECT_EQ(read_both<TessnetDataFileDownloadRequest>(R"(["uav-1","f",0])").point_cloud_target_points, 0u);
}

// An optional member is still checked once it has a value: -1, 4294967296 and 1.5 are refused just
// as for a required u32. `VehicleKey` shows that key case matters. Arrays need the first two
// elements and may hold at most three.
TEST(DataFileDownloadRequest, RefusesWithTheReadersTexts) {
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"vehicleKey":"uav-1"})", "missing field `fileId`"},
        {R"({"VehicleKey":"uav-1","fileId":"f"})", "missing field `vehicleKey`"},
        {R"({"vehicleKey":"uav-1","fileId":null})", "invalid type: null, expected a string"},
        {R"({"vehicleKey":"uav-1","fileId":"f","pointCloudTargetPoints":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"vehicleKey":"uav-1","fileId":"f","pointCloudTargetPoints":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"vehicleKey":"uav-1","fileId":"f","pointCloudTargetPoints":1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"(["uav-1"])", "invalid length 1, expected struct TessnetDataFileDownloadRequest with 3 elements"},
        {R"(["uav-1","f",1,2])", "invalid length 4, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct TessnetDataFileDownloadRequest"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<TessnetDataFileDownloadRequest>(c.input), c.message) << c.input;
    }
    // Character 43 closes the second `fileId`, so a repeated key is refused there and neither
    // value wins.
    EXPECT_EQ(body_fault<TessnetDataFileDownloadRequest>(R"({"vehicleKey":"uav-1","fileId":"f","fileId":"g"})"),
              "duplicate field `fileId` at line 1 column 43");
    // Cancelling takes the same record as downloading, so its faults name the download request as
    // the expected struct.
    const auto cancel = from_command<TessnetDataFileDownloadRequest>("tessnet_data_file_cancel", "request",
                                                                     parsed(R"({"request":["uav-1"]})"));
    ASSERT_FALSE(cancel);
    EXPECT_EQ(cancel.error().text,
              "invalid args `request` for command `tessnet_data_file_cancel`: "
              "invalid length 1, expected struct TessnetDataFileDownloadRequest with 3 elements");
}

// The offset is required and a full u64, while the limit is an optional u32. The bound of each
// type shows in its refusal text.
TEST(DataFilePartialRequest, ReadsOffsetsAndOptionalLimits) {
    EXPECT_EQ(read_both<TessnetDataFilePartialRequest>(R"({"vehicleKey":"uav-1","fileId":"f","offset":900})"),
              (TessnetDataFilePartialRequest{"uav-1", "f", 900, std::nullopt}));
    EXPECT_EQ(read_both<TessnetDataFilePartialRequest>(R"(["uav-1","f",18446744073709551615,null])"),
              (TessnetDataFilePartialRequest{"uav-1", "f", 18446744073709551615u, std::nullopt}));
    // A limit above the ceiling is read unchanged, not refused or cut at this stage.
    EXPECT_EQ(read_both<TessnetDataFilePartialRequest>(R"(["uav-1","f",0,1000000])").max_bytes, 1000000u);
    EXPECT_EQ(read_both<TessnetDataFilePartialRequest>(R"(["uav-1","f",7])").max_bytes, std::nullopt);

    // A quoted "0" is refused, so numbers are not converted from text. The array needs three of
    // its four elements, since only the limit may be left out.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"vehicleKey":"uav-1","fileId":"f","offset":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"vehicleKey":"uav-1","fileId":"f","offset":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"vehicleKey":"uav-1","fileId":"f","offset":"0"})", "invalid type: string \"0\", expected u64"},
        {R"({"vehicleKey":"uav-1","fileId":"f"})", "missing field `offset`"},
        {R"({"vehicleKey":"uav-1","fileId":"f","offset":0,"maxBytes":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"vehicleKey":"uav-1","fileId":"f","offset":0,"maxBytes":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"(["uav-1","f"])", "invalid length 2, expected struct TessnetDataFilePartialRequest with 4 elements"},
        {R"(["uav-1","f",0,1,2])", "invalid length 5, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<TessnetDataFilePartialRequest>(c.input), c.message) << c.input;
    }
    // The same fault as in the table, now with the member's name in front and the position after
    // it. The number ends at character 46; 1.5 is one character longer, hence 47 below.
    EXPECT_EQ(body_fault<TessnetDataFilePartialRequest>(R"({"vehicleKey":"uav-1","fileId":"f","offset":-1})"),
              "offset: invalid value: integer `-1`, expected u64 at line 1 column 46");
    EXPECT_EQ(body_fault<TessnetDataFilePartialRequest>(R"({"vehicleKey":"uav-1","fileId":"f","offset":1.5})"),
              "offset: invalid type: floating point `1.5`, expected u64 at line 1 column 47");
    // Too many elements count as malformed text in a body, where the value path reports an invalid
    // length.
    auto surplus = from_body<TessnetDataFilePartialRequest>(R"(["uav-1","f",0,1,2])");
    ASSERT_FALSE(surplus);
    EXPECT_TRUE(surplus.error().is_syntax());
}

// The rows step over the boundary: 262144 passes whole and 262145 loses one byte. An explicit 0
// stays 0 and does not mean "no limit", which only an absent value does.
TEST(DataFilePartialRequest, OneReadNeverExceedsTheCeiling) {
    const struct {
        std::optional<std::uint32_t> max_bytes;
        std::uint32_t limit;
    } cases[] = {{std::nullopt, 262144}, {0, 0}, {100, 100}, {262144, 262144}, {262145, 262144},
                 {1000000, 262144}, {4294967295u, 262144}};
    for (const auto& c : cases) {
        EXPECT_EQ(partial_read_limit_bytes({"uav-1", "f", 0, c.max_bytes}), c.limit);
    }
}

// The extra `path` is ignored like any unknown key: the request has no member for a local file, so
// a caller cannot choose one through it.
TEST(DataFileUploadRequest, NamesOnlyTheVehicle) {
    EXPECT_EQ(read_both<TessnetDataFileUploadRequest>(R"({"vehicleKey":"ugv-2","path":"/etc"})").vehicle_key,
              "ugv-2");
    EXPECT_EQ(read_both<TessnetDataFileUploadRequest>(R"(["ugv-2"])").vehicle_key, "ugv-2");
    // The text says "1 element" in the singular, where records with more members say "elements".
    EXPECT_EQ(value_fault<TessnetDataFileUploadRequest>("[]"),
              "invalid length 0, expected struct TessnetDataFileUploadRequest with 1 element");
    // The `request` key is there but its object is empty, so the fault comes from the record and
    // not from the command's lookup of its argument.
    const auto missing = from_command<TessnetDataFileUploadRequest>("tessnet_data_file_upload", "request",
                                                                    parsed(R"({"request":{}})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text,
              "invalid args `request` for command `tessnet_data_file_upload`: missing field `vehicleKey`");
}

// Every ending writes all four keys. Path and URL are never both set, and both are null when
// cancelled.
TEST(DataFileExportResult, EachEndingWritesItsPlace) {
    expect_written(export_saved("site.pcd", "/home/op/site.pcd"),
                   R"({"state":"ready","fileName":"site.pcd","path":"/home/op/site.pcd","downloadUrl":null})");
    expect_written(export_cancelled("site.pcd"),
                   R"({"state":"cancelled","fileName":"site.pcd","path":null,"downloadUrl":null})");
    // The token is appended to the fixed route, so "3f9a" gives a URL ending in `/3f9a`.
    expect_written(export_served("site.pcd", "3f9a"),
                   R"({"state":"ready","fileName":"site.pcd","path":null,"downloadUrl":"/api/v1/data-files/3f9a"})");
}

// The values are passed by position, so this also guards the member order of the struct. The
// record works nothing out: offset, totals and `eof` are written as the caller set them. Unlike
// the times in a catalog entry, these u64 values are written as JSON numbers, and an unset error
// still appears as null.
TEST(DataFilePartialSnapshot, WritesEveryKeyInOrder) {
    const TessnetDataFilePartialSnapshot snapshot{"f", "site.pcd", "application/octet-stream", 900, "AAEC",
                                                  1000, 1000, true, "ready", std::nullopt};
    expect_written(snapshot,
                   R"({"fileId":"f","name":"site.pcd","mimeType":"application/octet-stream","offset":900,)"
                   R"("dataBase64":"AAEC","downloadedBytes":1000,"totalBytes":1000,"eof":true,)"
                   R"("cacheState":"ready","error":null})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
