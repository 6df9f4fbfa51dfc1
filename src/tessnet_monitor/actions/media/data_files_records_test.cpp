// The pure parts of the data-file transfers and their monitor-state records: names and
// paths, MIME types, digests, acknowledgements, the busy pause, the chunk judge, and the
// entry each state operation leaves.
#include <gtest/gtest.h>

#include "tessnet_monitor/actions/media/data_files.hpp"
#include "tessnet_monitor/actions/media/data_files_put.hpp"
#include "tessnet_monitor/actions/media/data_files_transfer.hpp"
#include "tessnet_monitor/actions/media/replies.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "text/hex.hpp"

namespace tessnet_monitor::actions::media_data_files {
namespace {

using namespace std::chrono_literals;
namespace wire = org::tessnet::media::v1;
using model::ReplyError;
using model::TessnetMonitorInner;
using model::types::media::TessnetDataFileCacheState;

using ::tessnet_monitor::model::testing::error_of;

// An underscore stands for one whole character, not one byte, so a name keeps a predictable length
// whatever its script. Dots survive while slashes do not: "../../etc/passwd" still starts with
// dots but can only be a single path component.
TEST(DataFileNames, SanitizeKeepsSafeAsciiAndMakesEachOtherCharacterOneUnderscore) {
    // In the row with the stray byte the literal is split in two, because a hex escape would
    // otherwise take the following "b" as one more digit.
    const std::pair<std::string, std::string> cases[] = {
        {"site-01_a.pcd", "site-01_a.pcd"},
        {"my scan.pcd", "my_scan.pcd"},
        {"\xc3\xa9t\xc3\xa9.ply", "_t_.ply"},      // two-byte characters
        {"\xe5\x9c\xb0\xe5\x9b\xbe.las", "__.las"},  // three-byte characters
        {"\xf0\x9f\x9b\xb8", "_"},                   // four bytes, one character
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\xff" "b", "a_b"},                        // a stray byte counts alone
        {"", ""},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(transfer::sanitize(name), expected) << name;
}

TEST(DataFileNames, TheCachedFileIsNamedByDigestsAndTheSanitizedName) {
    // The folder is the digest of the vehicle key, so the colons in the key never become part of a
    // path.
    const auto folder = transfer::vehicle_folder("/cache", "c1::uav-1");
    EXPECT_EQ(folder, std::filesystem::path("/cache") / transfer::cache_key("c1::uav-1"));
    const auto final = transfer::final_path(folder, "maps/a b.pcd", "a b.pcd");
    // The digest is taken of the raw first argument and only the last one is sanitized. Two files
    // whose names sanitize alike, such as "a b.pcd" and "a_b.pcd", therefore keep separate cache
    // files.
    EXPECT_EQ(final, folder / (transfer::cache_key("maps/a b.pcd") + "-a_b.pcd"));
    EXPECT_EQ(transfer::part_path(final).string(), final.string() + ".part");
    // Sanitizing leaves ".." as it is; the digest and hyphen in front are what turn it into an
    // ordinary file name.
    EXPECT_EQ(transfer::final_path(folder, "x", "..").parent_path(), folder) << "no name climbs out";
    // This is the standard SHA-256 value for "abc". It fixes the cache key as a plain, unsalted
    // digest in lower-case hex; any change to that would make files already cached unfindable
    // under their old names.
    EXPECT_EQ(transfer::cache_key("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The length 3 has to be given, since a string built from the bare literal would stop at its
    // leading zero byte.
    EXPECT_EQ(vantor::text::lower_hex(std::string("\x00\xab\xff", 3)), "00abff");
}

TEST(DataFileUpload, MimeTypesByTheLastExtensionInLowerCase) {
    // Only the last extension counts, so "x.tar.gz" is judged by "gz". A name without a dot is
    // itself taken as the extension, which is why plain "ply" matches, and a trailing dot leaves
    // an empty extension that matches nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"scan.PCD", "application/vnd.pcl.pcd"}, {"ply", "application/vnd.ply"},
        {"a.las", "application/vnd.las"},        {"b.LaZ", "application/vnd.laszip"},
        {"x.tar.gz", "application/octet-stream"}, {"noext", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(put::mime_type_for(name), type) << name;
}

TEST(DataFileUpload, DigestTextToBytes) {
    // Upper case is used because file_sha256 yields lower case only. Each pair "AA" becomes one
    // byte 0xaa, so 64 digits give 32 bytes.
    const std::string upper(64, 'A');
    auto bytes = put::hex_to_bytes(upper);
    ASSERT_TRUE(std::holds_alternative<std::string>(bytes));
    EXPECT_EQ(std::get<std::string>(bytes), std::string(32, '\xaa'));
    // One digit short, one digit long, and the right length with a character that is not hex:
    // length and digits are each tested alone.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
        EXPECT_EQ(error_of(put::hex_to_bytes(bad)), "upload digest is invalid") << bad;
    }
}

TEST(DataFileUpload, AnAcknowledgementNamesTheTransferTheOffsetAndEverythingUpToTheChunksEnd) {
    struct Case {
        const char* transfer;
        std::uint64_t offset;
        std::uint64_t received;
        bool good;
    };
    // The received count is a running total from the start of the file, not the size of the chunk:
    // 50 bytes sent at offset 100 need 150. Each bad row changes a single field of the good one.
    const Case cases[] = {
        {"t-1", 100, 150, true}, {"t-2", 100, 150, false}, {"t-1", 99, 150, false}, {"t-1", 100, 149, false},
    };
    for (const Case& c : cases) {
        wire::MediaFilePutChunkResponse ack;
        ack.set_transfer_id(c.transfer);
        ack.set_offset(c.offset);
        ack.set_bytes_received(c.received);
        // error_of gives an empty text for a success, so one comparison covers both outcomes.
        EXPECT_EQ(error_of(put::validate_put_ack(ack, "t-1", 100, 50)),
                  c.good ? "" : "invalid data file put chunk acknowledgement");
    }
}

TEST(DataFileUpload, TheBusyPauseDoublesToOneSecondForFifteenWholeSeconds) {
    const vantor::async::SteadyTime start{std::chrono::seconds(100)};
    put::BusyRetry retry(start);
    auto now = start;
    std::vector<std::chrono::milliseconds> pauses;
    // Time is simulated by adding each pause to now, so nothing sleeps. Each call also moves the
    // retry on to its next delay, so calling it twice for one attempt would skip a step.
    while (auto pause = retry.next_pause(now)) {
        pauses.push_back(*pause);
        now += *pause;
    }
    std::vector<std::chrono::milliseconds> expected = {100ms, 200ms, 400ms, 800ms};
    // The first four pauses take 1.5 s and thirteen more reach 14.5 s. That is still 14 whole
    // seconds, so a fourteenth full pause is granted and ends at 15.5 s, beyond the window; the
    // next call then gives none.
    expected.insert(expected.end(), 14, 1000ms);
    EXPECT_EQ(pauses, expected);
    EXPECT_EQ(now - start, 15500ms);

    // A fresh object keeps the limit check apart from the delay already grown above. Elapsed time
    // is cut down to whole seconds, so 14999 ms passes and 15000 ms does not.
    put::BusyRetry edge(start);
    EXPECT_TRUE(edge.next_pause(start + 14999ms)) << "14 whole seconds";
    EXPECT_FALSE(edge.next_pause(start + 15000ms));
}

TEST(DataFileChunks, EachChunkIsJudgedBeforeAByteIsWritten) {
    struct Case {
        const char* what;
        std::uint32_t error;
        const char* transfer;
        std::uint64_t offset;
        std::string data;
        bool eof;
        const char* text;
    };
    // The rows are judged against transfer "t", next offset 10 and declared size 16, leaving room
    // for 6 bytes; the 7 bytes of "abcdefg" would reach 17. Code 1 means no error. Empty data is
    // accepted only with the end mark, and an end at 10 of 16 passes, so this check does not prove
    // that a file is complete.
    const Case cases[] = {
        {"good", 1, "t", 10, "abcd", false, ""},
        {"good end", 1, "t", 10, "", true, ""},
        {"refused", 5, "t", 10, "", false, "media request failed: MediaBusy"},
        {"bad code", 13, "t", 10, "", false, "media error is invalid"},
        {"other transfer", 1, "u", 10, "abcd", false, "invalid data file chunk sequence"},
        {"other offset", 1, "t", 11, "abcd", false, "invalid data file chunk sequence"},
        {"past the declared size", 1, "t", 10, "abcdefg", false, "data file chunk exceeds the declared size"},
        {"nothing and no end", 1, "t", 10, "", false, "media asset chunk is invalid"},
    };
    for (const Case& c : cases) {
        wire::MediaFileChunkResponse chunk;
        // The cast lets the table carry 13, a number the check itself must reject.
        chunk.set_error(static_cast<wire::MediaError>(c.error));
        chunk.set_transfer_id(c.transfer);
        chunk.set_offset(c.offset);
        chunk.set_data(c.data);
        chunk.set_eof(c.eof);
        EXPECT_EQ(error_of(media::check_file_chunk(chunk, {"t", 10, 16})), c.text) << c.what;
    }
}

// GoogleTest builds a new fixture for each test, so no entry or cancel flag carries over from one
// to the next.
struct DataFileRecords : ::testing::Test {
    model::SharedMonitorState state = model::create_tessnet_monitor_state({});
    const std::string key = "c1::uav-1";

    DataFileRecords() {
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            model::VehicleContext v;
            v.vehicle_key = key;
            inner.vehicles.emplace(key, std::move(v));
        });
    }

    // The context is returned as a copy. A value kept from it does not follow later operations, so
    // the tests call this again after each step.
    model::CameraContext camera() {
        return model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) { return inner.vehicles.at(key).camera; });
    }

    // The entry is made by entry_snapshot from a wire message instead of being filled in by hand,
    // so the tests work on what a conversion really gives. The id doubles as path and name, and
    // the size is 10 bytes.
    static TessnetDataFileEntry listed(const std::string& id) {
        wire::MediaFileEntry file;
        file.set_file_id(id);
        file.set_entry_type(wire::MEDIA_FILE);
        file.set_storage_id("vantor-data");
        file.set_relative_path(id);
        file.set_name(id);
        file.set_size_bytes(10);
        auto entry = entry_snapshot(file);
        return std::get<TessnetDataFileEntry>(entry);
    }
};

TEST_F(DataFileRecords, ADownloadsEntryFromBeginToFailure) {
    remember_listed(*state, key, {listed("a.pcd")});
    auto flag = transfer::begin_transfer(*state, key, listed("a.pcd"), "/cache/a.part");
    ASSERT_TRUE(std::holds_alternative<model::CancelFlag>(flag));
    EXPECT_EQ(error_of(transfer::begin_transfer(*state, key, listed("a.pcd"), "/cache/a.part")),
              "data file transfer is already active");
    EXPECT_EQ(error_of(transfer::begin_transfer(*state, "gone", listed("a.pcd"), "/cache/a.part")), "unknown vehicle");
    auto shown = camera().data_files.at("a.pcd");
    EXPECT_EQ(shown.cache_state, TessnetDataFileCacheState::downloading);
    EXPECT_EQ(shown.local_path, "/cache/a.part");
    transfer::mark_download_progress(*state, key, "a.pcd", 4);
    EXPECT_EQ(camera().data_files.at("a.pcd").downloaded_bytes, 4u);
    // The failed entry is rebuilt from the entry passed in, not from the live one, so the 4 bytes
    // of progress and the part path disappear.
    transfer::finish_transfer(*state, key, listed("a.pcd"), std::string("broken"));
    shown = camera().data_files.at("a.pcd");
    EXPECT_EQ(shown.cache_state, TessnetDataFileCacheState::failed);
    EXPECT_EQ(shown.error, "broken");
    EXPECT_EQ(shown.downloaded_bytes, 0u) << "the entry the transfer began with";
    EXPECT_FALSE(shown.local_path);
    EXPECT_FALSE(camera().data_file_cancel_flags.contains("a.pcd"));
    EXPECT_EQ(error_of(transfer::remember_ready(*state, "gone", "a.pcd", shown)),
              "vehicle disappeared while caching data file");
    EXPECT_EQ(error_of(transfer::verify_download(9, listed("a.pcd"), "")), "downloaded data file digest mismatch");
}

TEST_F(DataFileRecords, AnUploadsEntryShowsProgressAndGoesOnlyAfterSuccess) {
    auto flag = put::begin_upload(*state, key, "put-1", "scan.ply", 30);
    ASSERT_TRUE(std::holds_alternative<model::CancelFlag>(flag));
    EXPECT_EQ(error_of(put::begin_upload(*state, key, "put-1", "scan.ply", 30)), "data file transfer is already active");
    auto shown = camera().data_files.at("put-1");
    EXPECT_EQ(shown.cache_state, TessnetDataFileCacheState::uploading);
    EXPECT_EQ(shown.relative_path, "uploads/scan.ply");
    EXPECT_EQ(shown.storage_id, "vantor-data");
    EXPECT_EQ(shown.mime_type, "application/vnd.ply");
    EXPECT_EQ(shown.size_bytes, 30u);
    // Uploads report their progress in the same downloaded_bytes field as downloads, here 20 of 30
    // bytes acknowledged.
    put::mark_upload_progress(*state, key, "put-1", 20);
    EXPECT_EQ(camera().data_files.at("put-1").downloaded_bytes, 20u);
    put::finish_upload(*state, key, "put-1", std::string("refused"));
    EXPECT_EQ(camera().data_files.at("put-1").cache_state, TessnetDataFileCacheState::failed);
    EXPECT_EQ(camera().data_files.at("put-1").error, "refused");
    EXPECT_FALSE(camera().data_file_cancel_flags.contains("put-1"));

    // A new transfer id is used because the failed "put-1" entry is still there. Finishing without
    // an error must remove both the entry and its flag.
    ASSERT_TRUE(std::holds_alternative<model::CancelFlag>(put::begin_upload(*state, key, "put-2", "b.bin", 1)));
    put::finish_upload(*state, key, "put-2", std::nullopt);
    EXPECT_FALSE(camera().data_files.contains("put-2"));
    EXPECT_FALSE(camera().data_file_cancel_flags.contains("put-2"));
}

}  // namespace
}  // namespace tessnet_monitor::actions::media_data_files
