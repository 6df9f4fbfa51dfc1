/*
 * Pins down how the three media requests are read and how a query becomes the vehicle's list
 * request. Most inputs go through both read paths, a parsed value and a raw body, since the two
 * should agree on results and messages and differ only where a test says so. Reading settles
 * types, required fields and array lengths; kinds, time bounds and limits are left to the listing
 * conversion, which list_fault reaches by reading a query first. The exact error texts, columns
 * included, are part of what is tested, so a change of wording fails here.
 */
#include "tessnet_monitor/model/types/media_assets/media_asset_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "org/tessnet/media/v1/media_asset.pb.h"
#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::testing::body_fault;
using vantor::record::testing::body_message;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

// The smallest query that reads: only pageSize is required, so the other fields stay at their
// defaults.
TessnetMediaAssetQuery first_page(std::uint32_t page_size) {
    TessnetMediaAssetQuery query;
    query.page_size = page_size;
    return query;
}

TEST(MediaAssetQuery, TakesItsDefaultsAroundTheRequiredPageSize) {
    EXPECT_EQ(read_both<TessnetMediaAssetQuery>(R"({"pageSize":20})"), first_page(20));
    // In array form the values follow the order of the fields in describe, and pageToken, the
    // last, may be left off because it has a default.
    EXPECT_EQ(read_both<TessnetMediaAssetQuery>(R"(["",[],"","",20])"), first_page(20));
    // Unknown keys are skipped whatever they hold. "cameraId" is not "cameraUid", so its null does
    // no harm here, while a null cameraUid is refused in the next test.
    EXPECT_EQ(read_both<TessnetMediaAssetQuery>(R"({"pageSize":20,"cameraId":null,"x":[1]})"),
              first_page(20));

    // "thumbnail" and "+5" must come through as the text they were: reading neither checks kinds
    // nor parses bounds. The object below lists its keys in reverse, which shows that their order
    // has no effect.
    const TessnetMediaAssetQuery full{"cam-0", {"photo", "thumbnail"}, "+5", "99", 100, "tok_=-"};
    EXPECT_EQ(read_both<TessnetMediaAssetQuery>(
                  R"({"pageToken":"tok_=-","pageSize":100,"createdBeforeNs":"99",)"
                  R"("createdAfterNs":"+5","kinds":["photo","thumbnail"],"cameraUid":"cam-0"})"),
              full);
    EXPECT_EQ(read_both<TessnetMediaAssetQuery>(
                  R"(["cam-0",["photo","thumbnail"],"+5","99",100,"tok_=-"])"),
              full);
    // Limits are the listing's: the whole u32 range reads.
    EXPECT_EQ(read_both<TessnetMediaAssetQuery>(R"({"pageSize":0})"), first_page(0));
    EXPECT_EQ(read_both<TessnetMediaAssetQuery>(R"({"pageSize":4294967295})"),
              first_page(4294967295u));
}

TEST(MediaAssetQuery, RefusesWithTheReadersTexts) {
    // A default stands in only for an absent key, so an explicit null is a type fault even for an
    // optional field such as pageToken. Numbers must be written as integers: 20.0 is refused
    // although its value is whole, and 4294967296 is one past the u32 range. Key names are
    // case-sensitive, so "PageSize" counts as unknown and pageSize is then reported missing.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"cameraUid":null,"pageSize":20})", "invalid type: null, expected a string"},
        {R"({"kinds":null,"pageSize":20})", "invalid type: null, expected a sequence"},
        {R"({"kinds":["photo",3],"pageSize":20})", "invalid type: integer `3`, expected a string"},
        {R"({"createdAfterNs":5,"pageSize":20})", "invalid type: integer `5`, expected a string"},
        {R"({"pageToken":null,"pageSize":20})", "invalid type: null, expected a string"},
        {R"({"pageSize":null})", "invalid type: null, expected u32"},
        {R"({"pageSize":20.0})", "invalid type: floating point `20.0`, expected u32"},
        {R"({"pageSize":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"pageSize":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"cameraUid":"cam"})", "missing field `pageSize`"},
        {R"({"PageSize":20})", "missing field `pageSize`"},
        // A short array names the number of values it holds, though pageSize is the fifth.
        {R"(["cam"])", "invalid length 1, expected struct TessnetMediaAssetQuery with 6 elements"},
        {R"([""])", "invalid length 1, expected struct TessnetMediaAssetQuery with 6 elements"},
        {"[]", "invalid length 0, expected struct TessnetMediaAssetQuery with 6 elements"},
        {R"(["",[],"",""])",
         "invalid length 4, expected struct TessnetMediaAssetQuery with 6 elements"},
        {"20", "invalid type: integer `20`, expected struct TessnetMediaAssetQuery"},
    };
    // Both paths must give the same words; body_message is compared without a position, while
    // body_fault, used further down, includes the path, line and column.
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<TessnetMediaAssetQuery>(c.input), c.message) << c.input;
        EXPECT_EQ(body_message<TessnetMediaAssetQuery>(c.input), c.message) << c.input;
    }
    // Each value would be valid alone; it is the repeated key that is refused, rather than the
    // last value winning.
    EXPECT_EQ(body_message<TessnetMediaAssetQuery>(R"({"pageSize":1,"pageSize":2})"),
              "duplicate field `pageSize`");
}

TEST(MediaAssetQuery, ALongerArrayIsRefusedByEachPathInItsOwnWay) {
    const char* seven = R"(["",[],"","",20,"",0])";
    // The value path knows the array's full length and reports all 7 values.
    EXPECT_EQ(value_fault<TessnetMediaAssetQuery>(seven),
              "invalid length 7, expected fewer elements in array");
    // The body path has its record after six values and fails at the seventh: column 20 is the
    // final 0. The fault is classed as a syntax error and carries its position in the text.
    const auto body = from_body<TessnetMediaAssetQuery>(seven);
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().is_syntax());
    EXPECT_EQ(body.error().text(), "trailing characters at line 1 column 20");
}

// Gives "accepted" for a request that passes, so that good and bad queries can share one table.
std::string list_fault(const std::string& query_text) {
    const auto query = read_both<TessnetMediaAssetQuery>(query_text);
    const auto request = media_asset_list_request(query);
    return request ? "accepted" : request.error();
}

TEST(MediaAssetQuery, BecomesTheVehiclesListRequest) {
    const auto first = media_asset_list_request(first_page(20));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value().camera_uid(), "");
    EXPECT_EQ(first.value().kinds_size(), 0);
    // An empty bound reaches the vehicle as 0, the value that stands for no bound.
    EXPECT_EQ(first.value().created_after_ns(), 0u);
    EXPECT_EQ(first.value().created_before_ns(), 0u);
    EXPECT_EQ(first.value().page_size(), 20u);
    EXPECT_EQ(first.value().page_token(), "");

    // The upper bound is 2^64 - 1, the largest value that fits; one more is refused in the next
    // test.
    const auto full = media_asset_list_request(
        {"cam-0.a_b", {"video", "photo"}, "+5", "18446744073709551615", 100, "tok_=-"});
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full.value().camera_uid(), "cam-0.a_b");
    ASSERT_EQ(full.value().kinds_size(), 2);
    // Kinds keep the order of the query: video was named first and stays first.
    EXPECT_EQ(full.value().kinds(0), org::tessnet::media::v1::MEDIA_VIDEO);
    EXPECT_EQ(full.value().kinds(1), org::tessnet::media::v1::MEDIA_PHOTO);
    // The leading "+" is gone once the text has been parsed.
    EXPECT_EQ(full.value().created_after_ns(), 5u);
    EXPECT_EQ(full.value().created_before_ns(), 18446744073709551615u);
    EXPECT_EQ(full.value().page_token(), "tok_=-");
}

TEST(MediaAssetQuery, ReadsWellButFailsTheListingCheck) {
    const std::string after = "createdAfterNs must be an unsigned nanosecond timestamp";
    const std::string before = "createdBeforeNs must be an unsigned nanosecond timestamp";
    const std::string invalid = "media asset list request is invalid";
    // Pairs on either side of a limit fix where it lies: page sizes 1 and 100 pass while 0 and 101
    // fail, and a token of 512 characters passes while 513 fails. Equal bounds of 10 are accepted,
    // and an empty upper bound is not taken as 0 lying before 10. A bound of 2^64 is refused
    // instead of wrapping round to 0. In "photo","Photo" the first kind passes and the second is
    // the one named, since kinds are case-sensitive.
    const struct {
        std::string query;
        std::string error;
    } cases[] = {
        {R"({"pageSize":1})", "accepted"},
        {R"({"pageSize":100})", "accepted"},
        {R"({"pageSize":0})", invalid},
        {R"({"pageSize":101})", invalid},
        {R"({"kinds":["thumbnail"],"pageSize":20})", "unsupported media asset kind: thumbnail"},
        {R"({"kinds":["photo","Photo"],"pageSize":20})", "unsupported media asset kind: Photo"},
        {R"({"kinds":["photo","photo"],"pageSize":20})", "media asset list kind is invalid"},
        {R"({"createdAfterNs":"-5","pageSize":20})", after},
        {R"({"createdAfterNs":"5s","pageSize":20})", after},
        {R"({"createdAfterNs":"+","pageSize":20})", after},
        {R"({"createdAfterNs":" 5","pageSize":20})", after},
        {R"({"createdAfterNs":"18446744073709551616","pageSize":20})", after},
        {R"({"createdBeforeNs":"0x10","pageSize":20})", before},
        {R"({"createdAfterNs":"10","createdBeforeNs":"9","pageSize":20})", invalid},
        {R"({"createdAfterNs":"10","createdBeforeNs":"10","pageSize":20})", "accepted"},
        {R"({"createdAfterNs":"10","createdBeforeNs":"","pageSize":20})", "accepted"},
        {R"({"cameraUid":"cam/../x","pageSize":20})", invalid},
        {R"({"cameraUid":")" + std::string(97, 'c') + R"(","pageSize":20})", invalid},
        {R"({"pageToken":")" + std::string(512, 'T') + R"(","pageSize":20})", "accepted"},
        {R"({"pageToken":")" + std::string(513, 'T') + R"(","pageSize":20})", invalid},
        {R"({"pageToken":"a.b","pageSize":20})", invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(list_fault(c.query), c.error) << c.query;
}

TEST(MediaAssetListRequest, ReadsTheQueryInEitherFormAndPlacesItsFaultsBelowQuery) {
    const TessnetMediaAssetListRequest expected{"uav-1", first_page(20)};
    EXPECT_EQ(read_both<TessnetMediaAssetListRequest>(
                  R"({"vehicleKey":"uav-1","query":{"pageSize":20}})"),
              expected);
    // Both levels may be arrays at once, and the inner one can still leave off its pageToken.
    EXPECT_EQ(read_both<TessnetMediaAssetListRequest>(R"(["uav-1",["",[],"","",20]])"), expected);

    EXPECT_EQ(value_fault<TessnetMediaAssetListRequest>(R"({"vehicleKey":"uav-1"})"),
              "missing field `query`");
    EXPECT_EQ(value_fault<TessnetMediaAssetListRequest>(R"({"query":{"pageSize":1}})"),
              "missing field `vehicleKey`");
    EXPECT_EQ(value_fault<TessnetMediaAssetListRequest>(R"(["uav-1"])"),
              "invalid length 1, expected struct TessnetMediaAssetListRequest with 2 elements");
    // The path leads to the field at fault, and column 47 is the last letter of null, where the
    // value has been read.
    EXPECT_EQ(body_fault<TessnetMediaAssetListRequest>(
                  R"({"vehicleKey":"uav-1","query":{"cameraUid":null,"pageSize":20}})"),
              "query.cameraUid: invalid type: null, expected a string at line 1 column 47");
    // A wrong length belongs to no single field, so the path stops at query; column 35 is the
    // inner closing bracket, where the count is known.
    EXPECT_EQ(
        body_fault<TessnetMediaAssetListRequest>(R"({"vehicleKey":"uav-1","query":["x"]})"),
        "query: invalid length 1, expected struct TessnetMediaAssetQuery with 6 elements at line "
        "1 column 35");
}

TEST(MediaAssetListRequest, WrapsADesktopArgumentFaultWithTheCommand) {
    // The arguments hold vehicleKey at the top level instead of below "request", so the missing
    // key is reported before the record's own fields come into play.
    const auto missing = from_command<TessnetMediaAssetListRequest>(
        "tessnet_media_list_assets", "request", parsed(R"({"vehicleKey":"uav-1"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text,
              "invalid args `request` for command `tessnet_media_list_assets`: command "
              "tessnet_media_list_assets missing required key request");

    // Here "request" is present and the fault lies deeper. The command's text adds neither the
    // "query" path nor a position, unlike the body path above.
    const auto bad = from_command<TessnetMediaAssetListRequest>(
        "tessnet_media_list_assets", "request",
        parsed(R"({"request":{"vehicleKey":"uav-1","query":[]}})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text,
              "invalid args `request` for command `tessnet_media_list_assets`: invalid length 0, "
              "expected struct TessnetMediaAssetQuery with 6 elements");
}

TEST(MediaAssetDownloadRequest, NeedsBothKeysInEitherForm) {
    const TessnetMediaAssetDownloadRequest expected{"uav-1", "IMG_0001.jpg"};
    // An unknown key is skipped along with everything nested in it.
    EXPECT_EQ(read_both<TessnetMediaAssetDownloadRequest>(
                  R"({"assetId":"IMG_0001.jpg","vehicleKey":"uav-1","extra":{"a":[null]}})"),
              expected);
    EXPECT_EQ(read_both<TessnetMediaAssetDownloadRequest>(R"(["uav-1","IMG_0001.jpg"])"), expected);

    EXPECT_EQ(value_fault<TessnetMediaAssetDownloadRequest>(R"({"vehicleKey":"uav-1"})"),
              "missing field `assetId`");
    EXPECT_EQ(value_fault<TessnetMediaAssetDownloadRequest>(R"({"vehicleKey":"v","assetId":7})"),
              "invalid type: integer `7`, expected a string");
    EXPECT_EQ(value_fault<TessnetMediaAssetDownloadRequest>(R"(["uav-1"])"),
              "invalid length 1, expected struct TessnetMediaAssetDownloadRequest with 2 elements");
    // Neither field has a default, so exactly two values fit: one is too short, three too long.
    EXPECT_EQ(value_fault<TessnetMediaAssetDownloadRequest>(R"(["v","a","b"])"),
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(value_fault<TessnetMediaAssetDownloadRequest>(R"("uav-1")"),
              "invalid type: string \"uav-1\", expected struct TessnetMediaAssetDownloadRequest");
    // The second assetId is refused even though the first was already complete.
    EXPECT_EQ(body_message<TessnetMediaAssetDownloadRequest>(
                  R"({"vehicleKey":"v","assetId":"a","assetId":"b"})"),
              "duplicate field `assetId`");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
