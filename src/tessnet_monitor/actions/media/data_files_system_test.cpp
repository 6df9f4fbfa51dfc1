// Data-file downloads, partial reads and uploads end to end: the monitor's runtime in session
// with the simulated vehicle on 127.0.0.1, whose data storage is a folder of the test. The
// monitor's timed waits run on its manual clock, which the tests never move, so no request
// times out by accident; the busy waits of an upload run on a clock of their own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "diagnostics/testing/log_capture.hpp"
#include "org/tessnet/media/v1/media_file.pb.h"
#include "platform/sha256.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/media/data_files.hpp"
#include "tessnet_monitor/actions/media/data_files_partial.hpp"
#include "tessnet_monitor/actions/media/data_files_put.hpp"
#include "tessnet_monitor/actions/media/data_files_transfer.hpp"
#include "tessnet_monitor/actions/media/testing/sim_media_session.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/runtime/media/media_publishing.hpp"
#include "testsupport/seeded_bytes.hpp"

namespace tessnet_monitor::actions::media_data_files {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace wire = org::tessnet::media::v1;
using media::testing::kSimMediaVehicle;
using media::testing::SimMediaSession;
using model::ReplyError;
using model::TessnetMonitorInner;
using model::types::media::TessnetDataFileCacheState;
using model::types::media::TessnetDataFilePartialRequest;
using model::types::media::TessnetDataFilePartialSnapshot;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimDataFileFault;
using tessnet_monitor::testing::SimVehicleOptions;
using vantor::platform::sha256_hex;
using vantor::platform::testing::read_file;
using vantor::platform::testing::TempDir;
using vantor::platform::testing::wait_until;

// Size of one chunk in either direction. A 600000-byte file is therefore asked for at offsets 0,
// 262144 and 524288, and the last request covers the remaining 75712 bytes.
constexpr std::size_t kChunk = 262144;

using ::tessnet_monitor::model::testing::error_of;

std::string body_of(std::size_t size, unsigned seed = 41) { return ::vantor::testing::seeded_bytes(size, seed); }

// The parent folders come first, because an output stream creates a file but not the folder it
// sits in. The stream is a temporary, so it is flushed and closed at the end of its statement and
// the bytes are on disk when the caller goes on.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A payload that does not decode marks the test failed but still adds a message, so the result
// keeps one element per request and its indexes line up with the request list it came from.
template <class Message>
std::vector<Message> decoded(const std::vector<tessnet_monitor::testing::SimRequest>& requests) {
    std::vector<Message> out;
    for (const auto& r : requests) {
        Message m;
        EXPECT_FALSE(tessnet::profiles::decode(r.payload, &m));
        out.push_back(m);
    }
    return out;
}

// Members are destroyed in reverse order, so the session goes before the clock it was built with
// and before the folders it reads and writes.
struct DataFilesSystem : ::testing::Test {
    TempDir cache_home;
    TempDir storage;  // the vehicle's "vantor-data"
    TempDir local;    // the operator's files
    model::testing::ManualClock clock;
    SimMediaSession s{clock.clock()};

    // The environment variable is process-wide; its last argument, 1, lets it replace the value an
    // earlier test left behind. Without that, a test would look for its cache files in one folder
    // while the monitor wrote them to another.
    DataFilesSystem() {
        vantor::diagnostics::testing::LogCapture::instance();
        ::setenv("XDG_DATA_HOME", cache_home.path().c_str(), 1);
    }

    // A test changes the script, the fault or the free space on its own copy before connect()
    // takes it.
    SimVehicleOptions options() const {
        SimVehicleOptions o = SimMediaSession::options();
        o.data_files.root = storage.path();
        return o;
    }

    // The assertion leaves only this helper when it fails: the test is marked failed, but its body
    // carries on after the call.
    void connect(SimVehicleOptions o) { ASSERT_EQ(s.connect(std::move(o)), ""); }

    // Registers the vehicle's files, as the console's listing does.
    void list() {
        // download() answers "unknown data file" for an id that was not listed, so the download
        // tests run this after connect() and before their first download.
        model::types::media::TessnetDataFileListRequest request;
        request.vehicle_key = kSimMediaVehicle;
        request.query.storage_id = "vantor-data";
        request.query.page_size = 50;
        auto listed = s.launch(list_files(s.state, request));
        auto page = listed.get();
        ASSERT_TRUE(std::holds_alternative<TessnetDataFilePageSnapshot>(page)) << error_of(page);
    }

    // Copies the entry out under the monitor lock, so a test can compare it while a transfer goes
    // on changing the stored one. An id without an entry gives nullopt, but a missing vehicle
    // throws from at().
    std::optional<TessnetDataFileEntry> entry(const std::string& id) {
        return s.locked([&](TessnetMonitorInner& inner) -> std::optional<TessnetDataFileEntry> {
            const auto& files = inner.vehicles.at(kSimMediaVehicle).camera.data_files;
            const auto found = files.find(id);
            if (found == files.end()) return std::nullopt;
            return found->second;
        });
    }

    // A transfer counts as active while its cancel flag is in the map: begin_transfer puts it
    // there and finish_transfer erases it. This is the same map that makes a second transfer of
    // the file refused.
    bool transfer_active(const std::string& id) {
        return s.locked([&](TessnetMonitorInner& inner) {
            return inner.vehicles.at(kSimMediaVehicle).camera.data_file_cancel_flags.contains(id);
        });
    }

    // The folder names are spelled out here instead of being taken from cache_root(), so a change
    // of the layout on disk shows up as a failing path check.
    fs::path vehicle_folder() const {
        return cache_home.path() / "com.kestrane.vantorgcs" / "data-files" / transfer::cache_key(kSimMediaVehicle);
    }

    // Runs on the test's own thread and answers directly, with no future to wait for, which lets a
    // test read while a download is held. Without max_bytes the reader applies its own limit.
    model::ReplyOr<TessnetDataFilePartialSnapshot> partial(const std::string& id, std::uint64_t offset,
                                                           std::optional<std::uint32_t> max_bytes = std::nullopt) {
        return media_data_files_partial::read_partial(*s.state,
                                                      TessnetDataFilePartialRequest{kSimMediaVehicle, id, offset,
                                                                                    max_bytes});
    }

    // The returned future lets the test look at the half-done state first; get() then blocks until
    // the download has ended, well or badly.
    std::future<model::ReplyOr<TessnetDataFileEntry>> download(const std::string& id) {
        return s.launch(download_file(s.state, {kSimMediaVehicle, id, std::nullopt}));
    }
};

TEST_F(DataFilesSystem, ADownloadLandsThroughItsPartFileWhilePartialReadsFollowIt) {
    const std::string body = body_of(600000);
    write_file(storage.path() / "maps" / "site scan é.pcd", body);
    auto o = options();
    // The second chunk is held until the test lets it go, so the download stops half-way.
    o.script = {{"MediaFileChunk", 9, SimBehaviour::answer, 0ms, 1}, {"MediaFileChunk", 9, SimBehaviour::answer, 3600s, 1}};
    connect(std::move(o));
    list();
    const std::string id = tessnet_monitor::testing::sim_file_id("maps/site scan é.pcd");
    // Stops the test here if the listing did not register the file, since the lines below
    // dereference the entry.
    ASSERT_TRUE(entry(id));
    EXPECT_EQ(entry(id)->sha256_hex, sha256_hex(body));

    auto downloading = download(id);
    // The reply to the second chunk is held, so the count stays at exactly one chunk until the
    // release further down. The checks in between therefore do not race with the download.
    ASSERT_TRUE(wait_until([&] { return entry(id)->downloaded_bytes == kChunk; }));
    // The space becomes one "_" and the two-byte "é" another, so "site scan é.pcd" turns into
    // "site_scan__.pcd". The digest in front is taken from the file id, not from the name.
    const fs::path final = vehicle_folder() / (transfer::cache_key(id) + "-site_scan__.pcd");
    const fs::path part = fs::path(final.string() + ".part");
    EXPECT_EQ(entry(id)->cache_state, TessnetDataFileCacheState::downloading);
    EXPECT_EQ(entry(id)->local_path, part.string());
    EXPECT_TRUE(fs::exists(part));
    EXPECT_FALSE(fs::exists(final));
    EXPECT_TRUE(transfer_active(id));

    // What has been written so far, never more than one read's worth, and not the end yet.
    for (const std::optional<std::uint32_t> asked : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1u << 30)}) {
        auto read = partial(id, 0, asked);
        ASSERT_TRUE(std::holds_alternative<TessnetDataFilePartialSnapshot>(read)) << error_of(read);
        const auto& snapshot = std::get<TessnetDataFilePartialSnapshot>(read);
        // Base64 writes 4 characters for each 3 bytes or part of them: 262144 bytes make 87382
        // groups, and 87382 times 4 is 349528.
        EXPECT_EQ(snapshot.data_base64.size(), 349528u) << "262144 bytes";
        EXPECT_FALSE(snapshot.eof);
        EXPECT_EQ(snapshot.cache_state, "downloading");
        // The total is the declared size of the file, not the 262144 bytes on disk so far, so a
        // reader can tell how much is still to come.
        EXPECT_EQ(snapshot.total_bytes, body.size());
    }
    // The offset equals the number of bytes written so far. That is answered with an empty
    // snapshot rather than an error, so a reader following the download can ask again at the same
    // offset.
    auto beyond = partial(id, kChunk);
    ASSERT_TRUE(std::holds_alternative<TessnetDataFilePartialSnapshot>(beyond));
    EXPECT_EQ(std::get<TessnetDataFilePartialSnapshot>(beyond).data_base64, "") << "not written yet";

    // Released only once the vehicle holds the second chunk: a release before its request
    // arrives frees nothing, and the chunk would then wait its full hour.
    ASSERT_TRUE(wait_until([&] { return s.seen("MediaFileChunk").size() == 2; }));
    s.vehicle->release_delayed();
    auto done = downloading.get();
    ASSERT_TRUE(std::holds_alternative<TessnetDataFileEntry>(done)) << error_of(done);
    const auto& ready = std::get<TessnetDataFileEntry>(done);
    EXPECT_EQ(ready.cache_state, TessnetDataFileCacheState::ready);
    EXPECT_EQ(ready.downloaded_bytes, body.size());
    EXPECT_EQ(ready.local_path, final.string());
    EXPECT_EQ(read_file(final), body);
    EXPECT_FALSE(fs::exists(part));
    // The entry handed to the caller and the one left in the monitor state have to be the same
    // record, local path included.
    EXPECT_EQ(entry(id), ready);
    EXPECT_FALSE(transfer_active(id));

    const auto chunks = s.seen("MediaFileChunk");
    const auto asked = decoded<wire::MediaFileChunk>(chunks);
    ASSERT_EQ(asked.size(), 3u);
    // The last request asks for 600000 - 524288 = 75712 bytes instead of a full chunk.
    const std::uint32_t sizes[] = {kChunk, kChunk, 600000 - 2 * kChunk};
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(asked[i].offset(), i * kChunk);
        EXPECT_EQ(asked[i].max_bytes(), sizes[i]) << "never past the declared size";
        EXPECT_EQ(chunks[i].family, 9);
        EXPECT_EQ(chunks[i].operation, 2);
        EXPECT_EQ(chunks[i].ttl_ms, 15000u);
        EXPECT_EQ(chunks[i].qos, runtime::media_publishing::kMediaRequestQos) << "never a droppable class";
    }
    const auto closes = decoded<wire::MediaFileClose>(s.seen("MediaFileClose"));
    ASSERT_EQ(closes.size(), 1u);
    // A completed download is closed without the cancel mark; the failed and refused downloads in
    // the tests below close with it.
    EXPECT_FALSE(closes[0].cancel());
    EXPECT_EQ(s.seen("MediaFileClose")[0].ttl_ms, 8000u);
    EXPECT_EQ(s.seen("MediaFileOpen").at(0).ttl_ms, 15000u);

    // At the end of the file the data is empty too, as it was beyond the written part earlier. The
    // eof flag is what tells the two cases apart.
    auto end = partial(id, body.size());
    ASSERT_TRUE(std::holds_alternative<TessnetDataFilePartialSnapshot>(end));
    EXPECT_TRUE(std::get<TessnetDataFilePartialSnapshot>(end).eof);
    EXPECT_EQ(std::get<TessnetDataFilePartialSnapshot>(end).data_base64, "");
    // The last 75712 bytes fit in one read, so this read returns data and reports the end at the
    // same time.
    auto tail = partial(id, 2 * kChunk);
    ASSERT_TRUE(std::holds_alternative<TessnetDataFilePartialSnapshot>(tail));
    EXPECT_TRUE(std::get<TessnetDataFilePartialSnapshot>(tail).eof);

    // Again: "downloading" into the same ".part", then the same final file replaced.
    auto again = download(id);
    EXPECT_TRUE(std::holds_alternative<TessnetDataFileEntry>(again.get()));
    EXPECT_EQ(read_file(final), body);
}

TEST_F(DataFilesSystem, ADigestMismatchFailsRemovesThePartFileAndCancelsTheVehiclesTransfer) {
    // 300000 bytes take two chunks, 262144 and 37856, so the mismatch is found after more than one
    // write to the part file.
    write_file(storage.path() / "cloud.ply", body_of(300000));
    auto o = options();
    // The digest from the listing stays as the vehicle declared it while the bytes sent do not
    // match it, so verify_download refuses the result.
    o.data_files.fault = SimDataFileFault::corrupt_bytes;
    connect(std::move(o));
    list();
    const std::string id = tessnet_monitor::testing::sim_file_id("cloud.ply");
    auto downloading = download(id);
    EXPECT_EQ(error_of(downloading.get()), "downloaded data file digest mismatch");

    const auto closes = decoded<wire::MediaFileClose>(s.seen("MediaFileClose"));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].cancel());
    // The close has to name the transfer, or the vehicle could not tell which one to drop.
    EXPECT_FALSE(closes[0].transfer_id().empty());
    const auto failed = entry(id);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->cache_state, TessnetDataFileCacheState::failed);
    EXPECT_EQ(failed->error, "downloaded data file digest mismatch");
    // The progress count and the local path are both reset, so the failed entry does not point at
    // the part file that has been removed.
    EXPECT_EQ(failed->downloaded_bytes, 0u);
    EXPECT_FALSE(failed->local_path);
    EXPECT_FALSE(transfer_active(id));
    // With an error code, is_empty returns false for a folder it cannot read instead of throwing,
    // so a missing folder fails this check rather than ending the test with an exception.
    std::error_code none;
    EXPECT_TRUE(fs::is_empty(vehicle_folder(), none)) << "nothing written stays";
    // A partial read after the failure returns the error stored in the entry, so a reader that was
    // following the download learns why it stopped instead of getting empty data for ever.
    EXPECT_EQ(error_of(partial(id, 0)), "downloaded data file digest mismatch");
}

TEST_F(DataFilesSystem, DownloadsRefusedBeforeAnythingIsSent) {
    write_file(storage.path() / "logs" / "a.bin", "abc");
    connect(options());
    list();
    // The folder "logs" is listed because write_file created it for a.bin, so its refusal comes
    // from its kind; the second id has no entry at all.
    const std::pair<std::string, const char*> cases[] = {
        {tessnet_monitor::testing::sim_file_id("logs"), "directories cannot be downloaded"},
        {"never-listed.bin", "unknown data file"},
    };
    for (const auto& [id, text] : cases) {
        auto refused = download(id);
        EXPECT_EQ(error_of(refused.get()), text) << id;
    }
    EXPECT_TRUE(s.seen("MediaFileOpen").empty());
    // Unlike a download, a partial read of an unknown id is not an error. It answers a snapshot in
    // state "unknown" with eof false, so it cannot be taken for a finished file.
    auto unknown = partial("never-listed.bin", 0);
    ASSERT_TRUE(std::holds_alternative<TessnetDataFilePartialSnapshot>(unknown));
    EXPECT_EQ(std::get<TessnetDataFilePartialSnapshot>(unknown).cache_state, "unknown");
    EXPECT_FALSE(std::get<TessnetDataFilePartialSnapshot>(unknown).eof);
}

TEST_F(DataFilesSystem, ASecondDownloadIsRefusedAndACancelStopsTheFirstAtItsNextChunk) {
    write_file(storage.path() / "big.bin", body_of(3 * kChunk));
    auto o = options();
    // Holding the first chunk's reply keeps the first transfer active for as long as the test
    // needs it.
    o.script = {{"MediaFileChunk", 9, SimBehaviour::answer, 3600s, 1}};
    connect(std::move(o));
    list();
    const std::string id = tessnet_monitor::testing::sim_file_id("big.bin");
    auto first = download(id);
    ASSERT_TRUE(wait_until([&] { return !s.seen("MediaFileChunk").empty(); }));
    // The second download gets as far as an open granted by the vehicle and is refused only when
    // begin_transfer finds the first one's flag.
    auto second = download(id);
    EXPECT_EQ(error_of(second.get()), "data file transfer is already active");
    // The second open the vehicle granted is given back at once.
    const auto closes = decoded<wire::MediaFileClose>(s.seen("MediaFileClose"));
    // The first download is still waiting for its chunk, so this single close can only belong to
    // the second.
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].cancel());

    // The flag in the map is shared with the running download, so storing true here reaches it
    // without any call into the transfer.
    s.locked([&](TessnetMonitorInner& inner) {
        inner.vehicles.at(kSimMediaVehicle).camera.data_file_cancel_flags.at(id)->store(true);
    });
    // The download looks at the flag after its pending reply has come in. Without this release the
    // get() below would keep waiting.
    s.vehicle->release_delayed();
    EXPECT_EQ(error_of(first.get()), "data file transfer cancelled");
    // One request in total: the cancelled download does not ask for the second of its three
    // chunks.
    EXPECT_EQ(s.seen("MediaFileChunk").size(), 1u);
    EXPECT_EQ(entry(id)->cache_state, TessnetDataFileCacheState::failed);
    EXPECT_FALSE(transfer_active(id));
}

TEST_F(DataFilesSystem, AnUploadIsStoredUnderUploadsAndLeavesNoEntry) {
    // 700000 bytes make three chunks: two of 262144 and a last one of 175712.
    const std::string body = body_of(700000, 7);
    write_file(local.path() / "cloud.PCD", body);
    connect(options());
    auto uploading = s.launch(put::upload_file(s.state, kSimMediaVehicle, local.path() / "cloud.PCD"));
    auto done = uploading.get();
    ASSERT_TRUE(std::holds_alternative<TessnetDataFileEntry>(done)) << error_of(done);
    const auto& stored = std::get<TessnetDataFileEntry>(done);
    // The stored name keeps its upper-case extension, while the MIME type checked below is still
    // found from it, so the type lookup ignores case.
    EXPECT_EQ(stored.relative_path, "uploads/cloud.PCD");
    EXPECT_EQ(stored.storage_id, "vantor-data");
    EXPECT_EQ(stored.sha256_hex, sha256_hex(body));
    EXPECT_EQ(stored.cache_state, TessnetDataFileCacheState::remote);
    EXPECT_EQ(read_file(storage.path() / "uploads" / "cloud.PCD"), body);

    // The free space is asked for once, before the upload is opened.
    ASSERT_EQ(s.seen("MediaFileStorageStatRequest").size(), 1u);
    const auto opens = decoded<wire::MediaFilePutOpen>(s.seen("MediaFilePutOpen"));
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].mime_type(), "application/vnd.pcl.pcd");
    EXPECT_EQ(opens[0].size_bytes(), body.size());
    const auto chunks = decoded<wire::MediaFilePutChunk>(s.seen("MediaFilePutChunk"));
    ASSERT_EQ(chunks.size(), 3u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].offset(), i * kChunk);
        EXPECT_LE(chunks[i].data().size(), kChunk);
    }
    const auto closes = decoded<wire::MediaFilePutClose>(s.seen("MediaFilePutClose"));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_FALSE(closes[0].cancel());
    // While it runs, an upload is known by its transfer id, since the file has no listed id yet.
    // On success that entry is removed; on failure it stays, as the next test checks.
    EXPECT_FALSE(entry(closes[0].transfer_id())) << "a finished upload leaves no entry";
    EXPECT_FALSE(transfer_active(closes[0].transfer_id()));
}

// Busy answers are waited out 100, 200, 400, 800 ms and then 1 s at a time, for 15 s from the
// chunk's first send; then the upload gives up, closes with cancel and shows "failed".
TEST_F(DataFilesSystem, AnUploadAnsweredBusyRetriesWithAGrowingPauseAndGivesUpAfterFifteenSeconds) {
    write_file(local.path() / "scan.las", body_of(1000));
    auto o = options();
    // The refusal has to last for all 19 sends below, hence -1 where the other scripts use 1 for a
    // single answer.
    o.script = {{"MediaFilePutChunk", 9, SimBehaviour::refuse, 0ms, -1}};
    connect(std::move(o));
    auto busy = std::make_shared<vantor::async::ManualSteadyClock>();
    auto uploading = s.launch(put::upload_file(s.state, kSimMediaVehicle, local.path() / "scan.las", busy));

    // The pauses add up to 1.5 s for the first four and 14 s for the rest. The 18th send falls at
    // 14.5 s, still inside the limit, so one more pause follows; the 19th falls at 15.5 s, and its
    // refusal ends the upload.
    std::vector<std::chrono::milliseconds> pauses = {100ms, 200ms, 400ms, 800ms};
    pauses.insert(pauses.end(), 14, 1000ms);
    for (std::size_t i = 0; i < pauses.size(); ++i) {
        SCOPED_TRACE(i);
        // Both conditions are needed: the send has been seen, and its refusal has already led to a
        // new alarm. Moving the clock before the alarm is set would not count towards that pause.
        ASSERT_TRUE(wait_until([&] { return busy->pending_alarms() == 1 && s.seen("MediaFilePutChunk").size() == i + 1; }));
        // Stopping 1 ms short shows that the pause is not shorter than expected; the last
        // millisecond shows that it is not longer.
        busy->advance(pauses[i] - 1ms);
        EXPECT_EQ(busy->pending_alarms(), 1u) << "still pausing";
        busy->advance(1ms);  // the pause ends: the next attempt follows
    }
    EXPECT_EQ(error_of(uploading.get()), "data file upload remained busy: data storage is busy");
    EXPECT_EQ(s.seen("MediaFilePutChunk").size(), 19u) << "the last one sent 15.5 s after the first";
    const auto closes = decoded<wire::MediaFilePutClose>(s.seen("MediaFilePutClose"));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].cancel());
    // The upload never got a file id from the vehicle, so its failed entry is found under the
    // transfer id.
    const auto failed = entry(closes[0].transfer_id());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->cache_state, TessnetDataFileCacheState::failed);
    EXPECT_EQ(failed->error, "data file upload remained busy: data storage is busy");
    EXPECT_EQ(failed->relative_path, "uploads/scan.las");
    EXPECT_EQ(failed->mime_type, "application/vnd.las");
    EXPECT_FALSE(transfer_active(closes[0].transfer_id()));
    // The refused chunks and the cancelled close leave no file behind in the vehicle's storage.
    EXPECT_FALSE(fs::exists(storage.path() / "uploads" / "scan.las"));
}

TEST_F(DataFilesSystem, AnUploadNeedsTheFileAndSixtyFourMebibytesFreeBeforeAnythingIsOpened) {
    write_file(local.path() / "small.bin", body_of(1000));
    struct Case {
        std::uint64_t free_bytes;
        const char* error;
    };
    // The two cases sit on either side of the limit: one byte less than file size plus headroom is
    // refused, and exactly that amount is enough.
    const Case cases[] = {
        {1000 + put::kUploadHeadroomBytes - 1, "data storage does not have enough free space"},
        {1000 + put::kUploadHeadroomBytes, ""},
    };
    // The free space is part of the connection options, so each case connects anew and disconnects
    // at its end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free_bytes);
        auto o = options();
        o.data_files.free_bytes = c.free_bytes;
        connect(std::move(o));
        auto uploading = s.launch(put::upload_file(s.state, kSimMediaVehicle, local.path() / "small.bin"));
        EXPECT_EQ(error_of(uploading.get()), c.error);
        // An empty error text marks the case that must succeed, and that is the one case in which
        // an open may reach the vehicle.
        EXPECT_EQ(s.seen("MediaFilePutOpen").size(), c.error[0] == '\0' ? 1u : 0u);
        s.disconnect();
    }
}

TEST_F(DataFilesSystem, AnUploadOfNoRegularFileIsRefusedWithoutARequest) {
    write_file(local.path() / "empty.pcd", "");
    fs::create_directories(local.path() / "folder");
    connect(options());
    // An empty file is refused with the same text as a folder. The byte 0xFF cannot occur in
    // UTF-8, and no such file is created, so its error also shows that the name is checked before
    // the file is looked up.
    const std::pair<fs::path, const char*> cases[] = {
        {local.path() / "empty.pcd", "upload source is not a regular file"},
        {local.path() / "folder", "upload source is not a regular file"},
        {local.path() / "missing.pcd", "No such file or directory"},
        {local.path() / "bad\xff.pcd", "upload file name is invalid"},
    };
    for (const auto& [path, text] : cases) {
        auto refused = s.launch(put::upload_file(s.state, kSimMediaVehicle, path));
        EXPECT_EQ(error_of(refused.get()), text) << path;
    }
    EXPECT_TRUE(s.seen("MediaFileStorageStatRequest").empty()) << "refused before the vehicle is asked";
}

}  // namespace
}  // namespace tessnet_monitor::actions::media_data_files
