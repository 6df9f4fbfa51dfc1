/*
 * Runs read_partial and lies_inside against real files, folders and links in a scratch folder made
 * for each fixture test. ready_copy writes a file and returns an entry that matches it; the tests
 * then change the entry or the disk to produce the state they need. read expects success and hands
 * back the snapshot, while fault hands back the error text.
 */
#include "tessnet_monitor/model/types/data_files/partial_read.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "record/testing/read_paths.hpp"
#include "text/base64.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

namespace fs = std::filesystem;
using vantor::record::testing::expect_written;

// A scratch folder holding the cache folder and a neighbour outside it.
class PartialRead : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in this string itself, so root_ must be taken from it after the
        // call.
        std::string pattern = (fs::temp_directory_path() / "partial-read-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        cache_ = root_ / "data-files";
        fs::create_directory(cache_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::vector<std::uint8_t> pattern_bytes(std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        // The value depends on the position, so a range read from the wrong offset shows up. Byte
        // 0 is 3, byte 36 is 255, and byte 37 wraps from 262 to 6; the sequence repeats after 256
        // bytes.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        return bytes;
    }
    static void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A ready entry whose copy of `size` bytes is in the cache.
    TessnetDataFileEntry ready_copy(std::size_t size) {
        write_file(cache_ / "cloud.pcd", pattern_bytes(size));
        TessnetDataFileEntry entry;
        entry.file_id = "cloud-1";
        entry.name = "cloud.pcd";
        entry.mime_type = "application/octet-stream";
        entry.size_bytes = size;
        entry.downloaded_bytes = size;
        entry.cache_state = TessnetDataFileCacheState::ready;
        entry.local_path = (cache_ / "cloud.pcd").string();
        return entry;
    }

    // A failed read is recorded with its text and yields an empty snapshot, so the calling test
    // goes on without touching a missing value.
    TessnetDataFilePartialSnapshot read(const TessnetDataFileEntry& entry, std::uint64_t offset,
                                        std::optional<std::uint32_t> max_bytes) {
        auto snapshot = read_partial({"uav-1", entry.file_id, offset, max_bytes}, &entry, cache_);
        EXPECT_TRUE(snapshot) << snapshot.error();
        return snapshot ? snapshot.value() : TessnetDataFilePartialSnapshot{};
    }
    // A read that succeeds gives "accepted", which then fails the comparison with the expected
    // error text.
    std::string fault(const TessnetDataFileEntry& entry) {
        auto snapshot = read_partial({"uav-1", entry.file_id, 0, std::nullopt}, &entry, cache_);
        return snapshot ? "accepted" : snapshot.error();
    }

    static std::vector<std::uint8_t> data_of(const TessnetDataFilePartialSnapshot& snapshot) {
        // Text that does not decode gives three bytes, so that broken base64 cannot pass for empty
        // data.
        return vantor::text::base64_decode(snapshot.data_base64).value_or(std::vector<std::uint8_t>{1, 2, 3});
    }

    fs::path root_;
    fs::path cache_;
};

TEST_F(PartialRead, AReadyCopyIsReadInRangesUpToItsEnd) {
    const auto entry = ready_copy(1000);
    const auto whole = pattern_bytes(1000);
    // A limit of 0 reads nothing, so at 999 the end is not reached (999 < 1000), but at 1000 it
    // is. At 999 a limit of 10 is cut to the one byte left. An offset of 5000 is past the end and
    // gives empty data, not an error.
    const struct {
        std::uint64_t offset;
        std::optional<std::uint32_t> max_bytes;
        std::size_t length;
        bool eof;
    } cases[] = {
        {900, 100, 100, true}, {900, 50, 50, false}, {0, std::nullopt, 1000, true}, {999, 10, 1, true},
        {999, 0, 0, false},    {1000, 0, 0, true},   {5000, 10, 0, true},
    };
    for (const auto& c : cases) {
        const auto snapshot = read(entry, c.offset, c.max_bytes);
        const auto data = data_of(snapshot);
        EXPECT_EQ(data.size(), c.length) << c.offset;
        EXPECT_EQ(snapshot.eof, c.eof) << c.offset;
        EXPECT_EQ(snapshot.offset, c.offset);
        if (c.length > 0) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), whole.begin() + static_cast<long>(c.offset)));
        }
    }
    // Compares the whole JSON text, member order included. The last three bytes start at 997, and
    // 997 + 3 = 1000 sets eof.
    expect_written(read(entry, 997, 3),
                   R"({"fileId":"cloud-1","name":"cloud.pcd","mimeType":"application/octet-stream","offset":997,)"
                   R"("dataBase64":")" + vantor::text::base64_encode(std::span(whole).subspan(997)) +
                       R"(","downloadedBytes":1000,"totalBytes":1000,"eof":true,"cacheState":"ready","error":null})");
}

// The ceiling is 256 * 1024 = 262144 bytes, for a request that asks for more as well as for one
// that names no limit.
TEST_F(PartialRead, NoReadReturnsMoreThanTheCeiling) {
    const auto entry = ready_copy(300000);
    for (const auto max_bytes : {std::optional<std::uint32_t>(1000000), std::optional<std::uint32_t>()}) {
        const auto snapshot = read(entry, 0, max_bytes);
        EXPECT_EQ(data_of(snapshot).size(), 262144u);
        EXPECT_FALSE(snapshot.eof);
    }
    // Reading on from the ceiling gives the remaining 37856 bytes, so two reads cover the file.
    EXPECT_EQ(data_of(read(entry, 262144, 1000000)).size(), 300000u - 262144u);
}

TEST_F(PartialRead, ACopyStillDownloadingEndsWhereItsBytesEnd) {
    auto entry = ready_copy(400);
    // The copy on disk keeps its 400 bytes; only the entry changes, to a download that is 400 of
    // 1000 bytes along.
    entry.size_bytes = 1000;
    entry.cache_state = TessnetDataFileCacheState::downloading;
    auto snapshot = read(entry, 0, std::nullopt);
    EXPECT_EQ(data_of(snapshot).size(), 400u);
    EXPECT_FALSE(snapshot.eof);
    EXPECT_EQ(snapshot.cache_state, "downloading");
    EXPECT_EQ(snapshot.total_bytes, 1000u);
    // At the copy's current end there is nothing to read yet, and eof stays false because the
    // entry is not ready.
    snapshot = read(entry, 400, 100);
    EXPECT_EQ(snapshot.data_base64, "");
    EXPECT_FALSE(snapshot.eof);

    // A preview longer than the listed file ends at its own length.
    entry = ready_copy(1200);
    entry.size_bytes = 1000;
    // 1000 + 100 passes the listed 1000 but not the 1200 downloaded; the next read reaches 1200
    // exactly.
    EXPECT_FALSE(read(entry, 1000, 100).eof);
    EXPECT_TRUE(read(entry, 1100, 100).eof);
}

TEST_F(PartialRead, WithoutEntryOrCopyThereIsNoDataAndNoError) {
    const TessnetDataFilePartialRequest request{"uav-1", "never-listed", 5, 10};
    const auto unknown = read_partial(request, nullptr, cache_);
    ASSERT_TRUE(unknown);
    expect_written(unknown.value(),
                   R"({"fileId":"never-listed","name":"","mimeType":"","offset":5,"dataBase64":"",)"
                   R"("downloadedBytes":0,"totalBytes":0,"eof":false,"cacheState":"unknown","error":null})");

    // An entry left at its defaults has no local path, so the disk is not read.
    TessnetDataFileEntry remote;
    remote.file_id = "f";
    remote.size_bytes = 1000;
    auto snapshot = read(remote, 0, std::nullopt);
    EXPECT_EQ(snapshot.cache_state, "remote");
    EXPECT_EQ(snapshot.data_base64, "");

    // The entry still says ready although its file is gone. The answer is empty data, and eof is
    // false because 0 + 0 does not reach 1000.
    auto gone = ready_copy(1000);
    fs::remove(cache_ / "cloud.pcd");
    snapshot = read(gone, 0, std::nullopt);
    EXPECT_EQ(snapshot.data_base64, "");
    EXPECT_FALSE(snapshot.eof);
    EXPECT_EQ(snapshot.cache_state, "ready");
}

TEST_F(PartialRead, FailedTransfersAndFileFaultsAreErrors) {
    // Without an error text of its own the entry gets the general one; with one, its own text is
    // returned.
    TessnetDataFileEntry failed;
    failed.file_id = "f";
    failed.cache_state = TessnetDataFileCacheState::failed;
    EXPECT_EQ(fault(failed), "data file transfer failed");
    failed.error = "data file transfer cancelled";
    EXPECT_EQ(fault(failed), "data file transfer cancelled");

    // A folder inside the cache passes both path checks and can be opened, so the fault comes from
    // the system when it is read.
    auto directory = ready_copy(10);
    fs::create_directory(cache_ / "folder");
    directory.local_path = (cache_ / "folder").string();
    EXPECT_EQ(fault(directory), "Is a directory");
}

TEST_F(PartialRead, NeverReadsOutsideTheCacheFolder) {
    write_file(root_ / "secret", pattern_bytes(100));
    // The link makes up/secret look inside the cache by name while it resolves to the neighbour
    // outside.
    fs::create_directory_symlink(root_, cache_ / "up");
    auto entry = ready_copy(100);
    // Covers an absolute neighbour, ".." in an absolute and in a relative path, a way out through
    // a link, and the cache folder itself, which is not below itself.
    for (const fs::path& outside : {root_ / "secret", cache_ / ".." / "secret", fs::path("../secret"),
                                    cache_ / "up" / "secret", cache_}) {
        entry.local_path = outside.string();
        EXPECT_EQ(fault(entry), "data file local copy is outside the data-file cache") << outside;
    }
    entry.local_path = "cloud.pcd";  // relative to the cache folder
    EXPECT_EQ(data_of(read(entry, 0, std::nullopt)).size(), 100u);
}

TEST_F(PartialRead, OpensTheCopyWithoutFollowingALink) {
    // Links that resolve inside the cache pass the path check; the open itself refuses them,
    // so one swapped in between the check and the open cannot redirect the read.
    auto entry = ready_copy(100);
    fs::create_directory(cache_ / "sub");
    write_file(cache_ / "sub" / "part.pcd", pattern_bytes(10));
    // link.pcd is a link as the last name, and sublink is one in the middle of the path. They are
    // refused at different steps of the walk but must give the same text.
    fs::create_symlink(cache_ / "cloud.pcd", cache_ / "link.pcd");
    fs::create_directory_symlink(cache_ / "sub", cache_ / "sublink");
    for (const fs::path& linked : {cache_ / "link.pcd", cache_ / "sublink" / "part.pcd"}) {
        entry.local_path = linked.string();
        EXPECT_EQ(fault(entry), "data file local copy is outside the data-file cache") << linked;
    }
    entry.local_path = (cache_ / "sub" / "part.pcd").string();
    EXPECT_EQ(data_of(read(entry, 0, std::nullopt)).size(), 10u);
    // The ".." is removed by name before the open, so only cloud.pcd is walked.
    entry.local_path = (cache_ / "sub" / ".." / "cloud.pcd").string();
    EXPECT_EQ(data_of(read(entry, 0, std::nullopt)).size(), 100u);
}

// The paths need not exist, since the part that does not is resolved by name. /cachex guards
// against comparing text prefixes, and /cache/ checks that a trailing separator does not count as
// a name below the folder.
TEST(LiesInside, JudgesResolvedPaths) {
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/cache/a.pcd", "/cache", true},        {"/cache/sub/a.pcd", "/cache/", true},
        {"/cache/sub/../a.pcd", "/cache", true}, {"/cache/../a.pcd", "/cache", false},
        {"/cachex/a.pcd", "/cache", false},      {"/cache", "/cache", false},
        {"/cache/", "/cache", false},            {"/other/a.pcd", "/cache", false},
        {"/cache/a.pcd", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
