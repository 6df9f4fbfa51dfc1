/*
 * Pins the JSON contract of the data file catalog: how a listing request is read, how a protobuf
 * `MediaFileEntry` becomes an entry, and how entries and pages are written. Readers are exercised
 * on the value, body and command paths, because the same fault is worded differently on each.
 * Entries start in `listed_file()`, pass through `data_file_entry()`, and are compared as exact
 * text, so a change to a key's name, order or number form fails here.
 */
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"

#include <gtest/gtest.h>

#include <string>

#include "org/tessnet/media/v1/media_file.pb.h"
#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

namespace wire = org::tessnet::media::v1;
using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::testing::body_fault;
using vantor::record::testing::expect_written;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

// The object form finds members by key and the array form by position: storage, prefix, size,
// token. Only the trailing token can be dropped from an array; an empty prefix must still be
// spelled out there to hold the place before the size.
TEST(DataFileListQuery, TakesEmptyPrefixAndTokenByDefault) {
    const TessnetDataFileListQuery first_page{"vantor-data", "", 20, ""};
    EXPECT_EQ(read_both<TessnetDataFileListQuery>(R"({"storageId":"vantor-data","pageSize":20})"),
              first_page);
    EXPECT_EQ(read_both<TessnetDataFileListQuery>(R"(["vantor-data","",20])"), first_page);
    // Keys in any order are accepted, and the unknown key `x` is ignored instead of refused.
    EXPECT_EQ(read_both<TessnetDataFileListQuery>(
                  R"({"pageToken":"Zm9v_-=","pageSize":1,"pathPrefix":"fc_logs","storageId":"s","x":null})"),
              (TessnetDataFileListQuery{"s", "fc_logs", 1, "Zm9v_-="}));
    // The limits are the listing's to judge: out-of-range sizes and an empty storage read.
    EXPECT_EQ(read_both<TessnetDataFileListQuery>(R"({"storageId":"","pageSize":0})").page_size, 0u);
    // 4294967295 is the largest u32 and still reads; the refusal table below has 4294967296, one
    // more, which does not.
    EXPECT_EQ(read_both<TessnetDataFileListQuery>(R"(["s","",4294967295])").page_size, 4294967295u);
}

// A left-out prefix or token falls back to empty, but an explicit null is refused, since the
// default covers absence only. Keys match exactly: `storage_id` counts as unknown, so the fault
// reported is the missing `storageId`. Short arrays fail with the length given, 1 or 2, against
// the full 4 elements, although 3 are enough to read.
TEST(DataFileListQuery, RefusesWithTheReadersTexts) {
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"pageSize":20})", "missing field `storageId`"},
        {R"({"storageId":"s"})", "missing field `pageSize`"},
        {R"({"storage_id":"s","pageSize":20})", "missing field `storageId`"},
        {R"({"storageId":"s","pageSize":20,"pathPrefix":null})", "invalid type: null, expected a string"},
        {R"({"storageId":"s","pageSize":20,"pageToken":null})", "invalid type: null, expected a string"},
        {R"({"storageId":"s","pageSize":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"storageId":"s","pageSize":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"storageId":"s","pageSize":2.5})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"storageId":7,"pageSize":1})", "invalid type: integer `7`, expected a string"},
        {R"(["s","maps"])", "invalid length 2, expected struct TessnetDataFileListQuery with 4 elements"},
        {R"(["s"])", "invalid length 1, expected struct TessnetDataFileListQuery with 4 elements"},
        {R"(["s","maps",1,"t",5])", "invalid length 5, expected fewer elements in array"},
        {R"("s")", "invalid type: string \"s\", expected struct TessnetDataFileListQuery"},
    };
    // The input is streamed into the failure message because all rows share this one assertion.
    for (const auto& c : cases) EXPECT_EQ(value_fault<TessnetDataFileListQuery>(c.input), c.message) << c.input;

    // The same five-element array that the value path calls an invalid length is a syntax error in
    // a body: after four elements the text reader expects the array to close.
    auto surplus = from_body<TessnetDataFileListQuery>(R"(["s","maps",1,"t",5])");
    ASSERT_FALSE(surplus);
    EXPECT_TRUE(surplus.error().is_syntax());
    EXPECT_EQ(surplus.error().message, "trailing characters");
    // Column 28 is the closing quote of the second `storageId`: the first pair with its comma
    // takes 17 characters and the repeated key 11 more. The fault is raised at the key, before its
    // value is read.
    EXPECT_EQ(body_fault<TessnetDataFileListQuery>(R"({"storageId":"s","storageId":"t","pageSize":1})"),
              "duplicate field `storageId` at line 1 column 28");
}

// The nested query follows the same rules as a query on its own, in either form, and its token may
// still be left out. What differs by path is how a fault inside it is located.
TEST(DataFileListRequest, ReadsOnEveryPathAndPlacesQueryFaults) {
    const TessnetDataFileListRequest expected{"uav-1", {"vantor-data", "maps/", 50, ""}};
    EXPECT_EQ(read_both<TessnetDataFileListRequest>(
                  R"({"vehicleKey":"uav-1","query":{"storageId":"vantor-data","pathPrefix":"maps/","pageSize":50}})"),
              expected);
    EXPECT_EQ(read_both<TessnetDataFileListRequest>(R"(["uav-1",["vantor-data","maps/",50]])"), expected);

    EXPECT_EQ(value_fault<TessnetDataFileListRequest>(R"({"vehicleKey":"uav-1"})"), "missing field `query`");
    EXPECT_EQ(value_fault<TessnetDataFileListRequest>(R"(["uav-1"])"),
              "invalid length 1, expected struct TessnetDataFileListRequest with 2 elements");
    // A body fault is prefixed with the member path, `query.pageSize`, and ends with the position
    // where the bad value ends: the closing quote of "20" is character 62.
    EXPECT_EQ(body_fault<TessnetDataFileListRequest>(
                  R"({"vehicleKey":"uav-1","query":{"storageId":"s","pageSize":"20"}})"),
              "query.pageSize: invalid type: string \"20\", expected u32 at line 1 column 62");

    // The command's arguments must hold the record under the key `request`. Here the record's own
    // member sits at the top level, so the lookup fails before any field of the record is read.
    const auto missing = from_command<TessnetDataFileListRequest>("tessnet_data_file_list", "request",
                                                                  parsed(R"({"vehicleKey":"uav-1"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text,
              "invalid args `request` for command `tessnet_data_file_list`: "
              "command tessnet_data_file_list missing required key request");
    // With the key present, the nested reader's text follows the command prefix, without a member
    // path or position.
    const auto bad = from_command<TessnetDataFileListRequest>(
        "tessnet_data_file_list", "request", parsed(R"({"request":{"vehicleKey":"uav-1","query":["s",""]}})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text,
              "invalid args `request` for command `tessnet_data_file_list`: "
              "invalid length 2, expected struct TessnetDataFileListQuery with 4 elements");
}

// A complete file entry that the tests copy and then alter. Identity, digest and time are all set,
// so a test that clears or changes one field sees the effect of that field alone.
wire::MediaFileEntry listed_file() {
    wire::MediaFileEntry message;
    message.set_file_id("cloud-1.pcd");
    message.set_entry_type(wire::MEDIA_FILE);
    message.set_storage_id("vantor-data");
    message.set_relative_path("maps/site.pcd");
    message.set_name("site.pcd");
    message.set_mime_type("application/octet-stream");
    message.set_size_bytes(1000);
    std::string digest(32, '\0');
    // Bytes run 0, 8, 16 up to 248, so the hex shows both leading zeros (`00`, `08`) and bytes
    // above 127, which are negative where `char` is signed and would print wrongly if
    // sign-extended.
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<char>(i * 8);
    message.set_sha256(digest);
    // The largest u64 proves that the time is written as text: a JSON number read as a double is
    // exact only up to 2^53.
    message.set_modified_at_ns(18446744073709551615u);
    return message;
}

// A listing knows nothing of a local copy, so the entry starts as `remote` with zero bytes
// downloaded. Unset optionals are written as null, not left out, so a reader finds the same keys
// in every entry.
TEST(DataFileEntry, AListedFileIsARemoteEntryWithEveryKeyWritten) {
    const auto entry = data_file_entry(listed_file());
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_FALSE(entry.value().local_path);
    expect_written(
        entry.value(),
        R"({"fileId":"cloud-1.pcd","entryType":"file","storageId":"vantor-data","relativePath":"maps/site.pcd",)"
        R"("name":"site.pcd","mimeType":"application/octet-stream","sizeBytes":1000,)"
        R"("sha256Hex":"0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8",)"
        R"("modifiedAtNs":"18446744073709551615","cacheState":"remote",)"
        R"("cachedUrl":null,"downloadedBytes":0,"error":null,"pointCloudPreview":false,)"
        R"("pointCloudTargetPoints":null})");
}

// Only the file id, storage id and relative path are required. A directory without type, digest or
// time converts, with empty text and zeros in their place.
TEST(DataFileEntry, DirectoriesUnknownTypesAndMissingIdentity) {
    wire::MediaFileEntry directory;
    directory.set_file_id("maps");
    directory.set_entry_type(wire::MEDIA_DIRECTORY);
    directory.set_storage_id("vantor-data");
    directory.set_relative_path("maps");
    directory.set_name("maps");
    const auto listed = data_file_entry(directory);
    ASSERT_TRUE(listed);
    expect_written(listed.value(),
                   R"({"fileId":"maps","entryType":"directory","storageId":"vantor-data","relativePath":"maps",)"
                   R"("name":"maps","mimeType":"","sizeBytes":0,"sha256Hex":"","modifiedAtNs":"0",)"
                   R"("cacheState":"remote","cachedUrl":null,"downloadedBytes":0,"error":null,)"
                   R"("pointCloudPreview":false,"pointCloudTargetPoints":null})");

    // Neither value is the file or the directory type. Such an entry is kept and shown as
    // `unknown`, so one odd type does not cost the listing an entry.
    for (const int type : {0, 3}) {
        auto odd = listed_file();
        odd.set_entry_type(static_cast<wire::MediaFileEntryType>(type));
        ASSERT_TRUE(data_file_entry(odd));
        EXPECT_EQ(vantor::record::to_value(data_file_entry(odd).value()).at("entryType"), "unknown");
    }

    // Each round starts from a fresh message, so exactly one of the three identity fields is empty
    // when the conversion is refused.
    for (auto clear : {&wire::MediaFileEntry::clear_file_id, &wire::MediaFileEntry::clear_storage_id,
                       &wire::MediaFileEntry::clear_relative_path}) {
        auto message = listed_file();
        (message.*clear)();
        const auto refused = data_file_entry(message);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "data file entry is missing identity");
    }
}

// `local_path` is a path on this machine and has no key in the written record, even when set. The
// count of 15 also catches it being added under another name.
TEST(DataFileEntry, WritesTheLocalCopysStateButNeverItsPath) {
    auto entry = data_file_entry(listed_file()).value();
    entry.cache_state = TessnetDataFileCacheState::ready;
    entry.cached_url = "http://127.0.0.1:5175/api/v1/data-files/tok";
    entry.downloaded_bytes = 1000;
    entry.point_cloud_preview = true;
    entry.point_cloud_target_points = 4294967295u;
    entry.local_path = "/cache/data-files/cloud-1.pcd";
    const auto value = vantor::record::to_value(entry);
    EXPECT_EQ(value.size(), 15u);
    EXPECT_FALSE(value.contains("localPath"));
    EXPECT_EQ(value.at("cacheState"), "ready");
    EXPECT_EQ(value.at("pointCloudTargetPoints"), 4294967295u);

    // State and error are independent fields here: setting `failed` does not fill in a text, so
    // the test sets both, as `fail_transfer` does.
    entry.cache_state = TessnetDataFileCacheState::failed;
    entry.error = "data file transfer cancelled";
    EXPECT_EQ(vantor::record::to_value(entry).at("error"), "data file transfer cancelled");
    for (const auto& [state, text] : {std::pair{TessnetDataFileCacheState::downloading, "downloading"},
                                      std::pair{TessnetDataFileCacheState::uploading, "uploading"}}) {
        entry.cache_state = state;
        EXPECT_EQ(vantor::record::to_value(entry).at("cacheState"), text);
    }
}

// The page adds its token and revision around entries written exactly as they are on their own.
// The revision is text for the same reason as the time in an entry.
TEST(DataFilePageSnapshot, WritesEntriesTokenAndRevisionAsText) {
    wire::MediaFileEntry directory;
    directory.set_file_id("d");
    directory.set_entry_type(wire::MEDIA_DIRECTORY);
    directory.set_storage_id("s");
    directory.set_relative_path("d");
    directory.set_name("d");
    const TessnetDataFilePageSnapshot page{{data_file_entry(directory).value()}, "next_2=", 18446744073709551615u};
    expect_written(page,
                   R"({"entries":[{"fileId":"d","entryType":"directory","storageId":"s","relativePath":"d",)"
                   R"("name":"d","mimeType":"","sizeBytes":0,"sha256Hex":"","modifiedAtNs":"0",)"
                   R"("cacheState":"remote","cachedUrl":null,"downloadedBytes":0,"error":null,)"
                   R"("pointCloudPreview":false,"pointCloudTargetPoints":null}],"nextPageToken":"next_2=",)"
                   R"("catalogRevision":"18446744073709551615"})");
    // A default page still writes all three keys, with an empty array and the revision as "0".
    expect_written(TessnetDataFilePageSnapshot{}, R"({"entries":[],"nextPageToken":"","catalogRevision":"0"})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
