// The media-asset routes and operations end to end: the real server on 127.0.0.1, the
// gateway's monitor in session with the simulated vehicle's media service, the native
// export through scripted dialogs.

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <regex>

#include <nlohmann/json.hpp>

#include "org/tessnet/media/v1/media_asset.pb.h"
#include "platform/testing/file_size_limit.hpp"
#include "platform/testing/scripted_dialogs.hpp"
#include "platform/testing/temp_dir.hpp"
#include "record/record.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/media/bulk.hpp"
#include "tessnet_monitor/actions/media/request.hpp"
#include "tessnet_monitor/actions/media/testing/sim_media_session.hpp"
#include "testsupport/seeded_bytes.hpp"
#include "text/hex.hpp"
#include "vantor_gateway/operations/media_tokens.hpp"
#include "vantor_gateway/testing/gateway_fixture.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_requests.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

namespace vantor_gateway {
namespace {

namespace fs = std::filesystem;
namespace wire = org::tessnet::media::v1;
namespace media_bulk = tessnet_monitor::actions::media_bulk;
using boost::beast::http::verb;
using nlohmann::json;
using tessnet_monitor::actions::media::testing::kSimMediaVehicle;
using tessnet_monitor::actions::media::testing::SimMediaSession;
using tessnet_monitor::model::TessnetMonitorInner;
using tessnet_monitor::model::types::media::TessnetMediaCacheState;
using tessnet_monitor::testing::SimMediaAsset;
using tessnet_monitor::testing::SimMediaFault;
using tessnet_monitor::testing::SimVehicleOptions;
using vantor::platform::testing::read_file;
using vantor::platform::testing::ScriptedDialogs;
using vantor::platform::testing::TempDir;
using vantor::platform::testing::wait_until;

constexpr std::size_t kMiB = 1024 * 1024;
// A token is 24 random bytes written as 48 hex digits. regex_match needs the whole string to fit,
// so an absolute URL with a scheme and host does not pass.
const std::regex kRelativeUrl("/api/v1/media/[0-9a-f]{48}");

std::string asset_bytes(std::size_t size) { return ::vantor::testing::seeded_bytes(size, 49); }

// Each test gets its own gateway on a local port and its own temporary data folder. bring_up()
// then adds a simulated vehicle, and the helpers look at the result from four sides: the HTTP
// reply, the files on disk, the messages the vehicle saw and the monitor's own state.
class MediaAssets : public testing::GatewayFixture {
 protected:
  GatewayOptions options() override {
    GatewayOptions o;
    o.file_dialogs = dialogs_;
    return o;
  }
  // The data folder is redirected before the gateway is set up and started, so that cached files
  // land under data_home_, where vehicle_folder() looks for them.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_home_.path().c_str(), 1);
    GatewayFixture::SetUp();
    port_ = start();
  }
  void TearDown() override {
    // The session was built on the gateway's monitor, so it has to end before the base class takes
    // the gateway down.
    session_.reset();
    GatewayFixture::TearDown();
  }

  // The vehicle with these assets, in session with the gateway's monitor, its catalog listed.
  void bring_up(std::vector<SimMediaAsset> assets, SimMediaFault fault = SimMediaFault::none,
                std::uint32_t chunk_size_bytes = 262144, bool list = true) {
    session_ = std::make_unique<SimMediaSession>(gateway_->monitor());
    SimVehicleOptions o = SimMediaSession::options();
    o.media.assets = std::move(assets);
    o.media.fault = fault;
    o.media.chunk_size_bytes = chunk_size_bytes;
    // A failed ASSERT ends only bring_up(), not the test that called it. The session's connect()
    // reports success as an empty string.
    ASSERT_EQ(session_->connect(std::move(o)), "");
    // Without the list request the monitor has no entry for the assets, and a download is refused
    // as unknown.
    if (!list) return;
    const auto listed = post("/tessnet/media/list", {{"vehicleKey", kSimMediaVehicle}, {"query", {{"pageSize", 20}}}});
    ASSERT_EQ(listed.status, 200u) << listed.body;
  }

  testing::Reply post(const std::string& path, const json& body) {
    return request(port_, verb::post, "/api/v1" + path, {}, body.dump());
  }
  // For tests that expect a refusal. Any status other than 400 comes back as a text with the
  // status and body, so the comparison with the expected error fails and shows what really
  // arrived.
  static std::string error_of(const testing::Reply& reply) {
    if (reply.status != 400) return "status " + std::to_string(reply.status) + ": " + reply.body;
    return json::parse(reply.body).value("error", "");
  }
  // A failed download is recorded but does not stop the test; the caller then holds a null json
  // instead of the reply fields.
  json download(const std::string& asset_id) {
    const auto reply = post("/tessnet/media/download", {{"vehicleKey", kSimMediaVehicle}, {"assetId", asset_id}});
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return reply.status == 200 ? json::parse(reply.body) : json();
  }
  testing::Reply get(const std::string& path) { return request(port_, verb::get, path); }

  // Rebuilds the path where the gateway caches: one folder per vehicle, one file per asset, both
  // named by cache_key() rather than by the raw id. It must stay in step with the gateway's own
  // layout.
  fs::path vehicle_folder() const {
    return data_home_.path() / "com.kestrane.vantorgcs" / "media" / media_bulk::cache_key(kSimMediaVehicle);
  }
  fs::path final_file(const std::string& asset_id, const std::string& extension = ".png") const {
    return vehicle_folder() / (media_bulk::cache_key(asset_id) + extension);
  }
  std::size_t seen(const std::string& type) const { return session_->seen(type).size(); }
  // The snapshot is copied out inside locked(), so the test can read it afterwards while the
  // monitor goes on changing. at() throws if the vehicle or asset was never listed.
  MediaAssetSnapshot monitor_asset(const std::string& asset_id) {
    return session_->locked(
        [&](TessnetMonitorInner& inner) { return inner.vehicles.at(kSimMediaVehicle).camera.assets.at(asset_id); });
  }
  // A folder that does not exist gives an empty list through the error code instead of an
  // exception, so "no files" also covers "never created". The names are sorted because directory
  // order is unspecified.
  std::vector<std::string> files_in(const fs::path& folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  template <class T>
  T run_op(boost::asio::awaitable<T> task) {
    return run(std::move(task));
  }

  TempDir data_home_;
  // Shared with the gateway through options(), so a test can script the next answer while the
  // server is already running.
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<SimMediaSession> session_;
  std::uint16_t port_ = 0;
};

TEST_F(MediaAssets, AMebibyteAssetIsCachedOncePublishedAndServed) {
  const std::string body = asset_bytes(kMiB);
  bring_up({{"asset-1", 1, "image/png", body, 1'700'000'000'000'000'000, "cam-1", "One MiB"}});

  const json ready = download("asset-1");
  EXPECT_EQ(ready["cacheState"], "ready");
  EXPECT_EQ(ready["downloadedBytes"], kMiB);
  const std::string url = ready["cachedUrl"].get<std::string>();
  EXPECT_TRUE(std::regex_match(url, kRelativeUrl)) << url << ": relative for an HTTP caller";
  EXPECT_EQ(read_file(final_file("asset-1")), body);
  // Exactly one file may remain: neither a ".part" nor a second copy beside the published one.
  EXPECT_EQ(files_in(vehicle_folder()), std::vector<std::string>{final_file("asset-1").filename().string()});
  // 1,048,576 bytes at 262,144 per request make exactly four requests, with no extra one to find
  // the end.
  EXPECT_EQ(seen("MediaAssetChunk"), 4u);
  for (const auto& chunk : session_->seen("MediaAssetChunk")) {
    wire::MediaAssetChunk asked;
    // decode() gives a value that tests false when it succeeds, so ASSERT_FALSE demands that the
    // payload parses.
    ASSERT_FALSE(tessnet::profiles::decode(chunk.payload, &asked));
    EXPECT_EQ(asked.max_bytes(), 262144u);
  }

  // Again: the same token, nothing sent to the vehicle.
  const std::size_t opens = seen("MediaAssetOpen");
  EXPECT_EQ(download("asset-1")["cachedUrl"], url);
  EXPECT_EQ(seen("MediaAssetOpen"), opens);
  // The desktop's form keeps the absolute loopback URL.
  auto desktop = run_op(gateway_->cache_media_asset(kSimMediaVehicle, "asset-1"));
  ASSERT_TRUE(desktop) << desktop.error();
  // Both callers share one token: the desktop's URL is the server's origin followed by the
  // relative URL the HTTP caller got. The monitor's snapshot holds the absolute form.
  EXPECT_EQ(desktop.value().cached_url, "http://127.0.0.1:" + std::to_string(port_) + url);
  EXPECT_EQ(monitor_asset("asset-1").cached_url, desktop.value().cached_url);

  const auto served = get(url);
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.header("Content-Type"), "image/png");
  EXPECT_EQ(served.body, body);

  // With the file gone the old token goes too, and a fresh copy gets a new one.
  fs::remove(final_file("asset-1"));
  const json again = download("asset-1");
  EXPECT_NE(again["cachedUrl"], url);
  // One more open than before shows that the missing file was noticed and fetched again, rather
  // than answered from the monitor's remembered state.
  EXPECT_EQ(seen("MediaAssetOpen"), opens + 1);
  // The old token is refused even though a fresh copy of the same asset is in the cache again.
  EXPECT_EQ(get(url).status, 404u);
  EXPECT_EQ(get(again["cachedUrl"].get<std::string>()).body, body);
}

TEST_F(MediaAssets, AChunkBeyondTheLimitFailsAndTheVehicleIsToldToCancel) {
  // The vehicle is set to 300,000-byte chunks and ignores the 262,144 that the gateway asks for,
  // so its first chunk is 37,856 bytes too long and the transfer must end there.
  bring_up({{"asset-1", 1, "image/png", asset_bytes(kMiB), 1'700'000'000'000'000'000, "cam-1", ""}},
           SimMediaFault::ignores_max_bytes, 300000);
  const auto reply = post("/tessnet/media/download", {{"vehicleKey", kSimMediaVehicle}, {"assetId", "asset-1"}});
  EXPECT_EQ(error_of(reply), "invalid media chunk sequence");
  const auto closes = session_->seen("MediaAssetClose");
  ASSERT_EQ(closes.size(), 1u);
  wire::MediaAssetClose close;
  ASSERT_FALSE(tessnet::profiles::decode(closes[0].payload, &close));
  // The cancel flag tells the vehicle that the transfer was given up, not finished.
  EXPECT_TRUE(close.cancel());
  EXPECT_TRUE(files_in(vehicle_folder()).empty()) << "no \".part\" stays";
  EXPECT_EQ(monitor_asset("asset-1").cache_state, TessnetMediaCacheState::failed);
}

// The open reply's own checks fail after the vehicle opened its side: it is closed too.
TEST_F(MediaAssets, AnAssetThatChangedAfterListingClosesTheOpenedTransfer) {
  bring_up({{"asset-1", 1, "image/png", asset_bytes(1000), 1'700'000'000'000'000'000, "cam-1", ""}});
  // The vehicle still holds 1000 bytes. Lowering the listed size to 999 in the monitor makes the
  // open reply disagree with the catalog, as if the asset had changed in between.
  session_->locked([](TessnetMonitorInner& inner) {
    inner.vehicles.at(kSimMediaVehicle).camera.assets.at("asset-1").size_bytes = 999;
  });
  const auto reply = post("/tessnet/media/download", {{"vehicleKey", kSimMediaVehicle}, {"assetId", "asset-1"}});
  EXPECT_EQ(error_of(reply), "media asset changed after registration");
  const auto closes = session_->seen("MediaAssetClose");
  ASSERT_EQ(closes.size(), 1u);
  wire::MediaAssetClose close;
  ASSERT_FALSE(tessnet::profiles::decode(closes[0].payload, &close));
  EXPECT_TRUE(close.cancel());
  // The size is compared before the first chunk is requested, so no data crosses the link.
  EXPECT_EQ(seen("MediaAssetChunk"), 0u);
}

// A rename that fails (a folder sits where the file goes) marks the asset failed and
// leaves no ".part" behind.
TEST_F(MediaAssets, AFailedRenameMarksTheAssetFailedAndRemovesThePartFile) {
  bring_up({{"asset-1", 1, "image/png", asset_bytes(1000), 1'700'000'000'000'000'000, "cam-1", ""}});
  // A file cannot be renamed onto a folder. The inner "occupied" folder keeps it from being empty,
  // so a plain remove of the target would not clear the way either.
  fs::create_directories(final_file("asset-1") / "occupied");
  const auto reply = post("/tessnet/media/download", {{"vehicleKey", kSimMediaVehicle}, {"assetId", "asset-1"}});
  EXPECT_EQ(reply.status, 400u);
  const auto asset = monitor_asset("asset-1");
  EXPECT_EQ(asset.cache_state, TessnetMediaCacheState::failed);
  // The monitor keeps the same text that the HTTP caller received, so both views explain the
  // failure alike.
  EXPECT_EQ(asset.error, json::parse(reply.body)["error"].get<std::string>());
  EXPECT_FALSE(fs::exists(media_bulk::part_path(final_file("asset-1"))));
  EXPECT_EQ(session_->seen("MediaAssetClose").size(), 1u);
}

TEST_F(MediaAssets, TheListQueryIsCheckedBeforeAnythingIsSent) {
  bring_up({{"asset-1", 1, "image/png", asset_bytes(10), 1'700'000'000'000'000'000, "cam-1", ""}});
  // bring_up() has already sent one list request, so the later check compares with this count and
  // not with zero.
  const std::size_t before = seen("MediaAssetListRequest");
  struct Case {
    json query;
    std::string error;
  };
  // Each row breaks one rule: kinds are case-sensitive, known and not repeated; timestamps are
  // plain decimal digits with no minus or exponent, and a lone sign is no number; the page size
  // must lie from 1 to 100, so 0 and 101 fall just outside.
  const Case cases[] = {
      {{{"pageSize", 20}, {"kinds", {"Photo"}}}, "unsupported media asset kind: Photo"},
      {{{"pageSize", 20}, {"kinds", {"photo", "thumbnail"}}}, "unsupported media asset kind: thumbnail"},
      {{{"pageSize", 20}, {"kinds", {"photo", "photo"}}}, "media asset list kind is invalid"},
      {{{"pageSize", 20}, {"createdAfterNs", "-1"}}, "createdAfterNs must be an unsigned nanosecond timestamp"},
      {{{"pageSize", 20}, {"createdAfterNs", "+"}}, "createdAfterNs must be an unsigned nanosecond timestamp"},
      {{{"pageSize", 20}, {"createdBeforeNs", "1e9"}}, "createdBeforeNs must be an unsigned nanosecond timestamp"},
      {{{"pageSize", 0}}, "media asset list request is invalid"},
      {{{"pageSize", 101}}, "media asset list request is invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(post("/tessnet/media/list", {{"vehicleKey", kSimMediaVehicle}, {"query", c.query}})), c.error)
        << c.query.dump();
  }
  EXPECT_EQ(seen("MediaAssetListRequest"), before) << "refused before sending";

  // The accepted side of the same limits: 100 is the largest page, and a leading plus is allowed
  // when digits follow, so "+42" reaches the vehicle as 42.
  const auto listed = post("/tessnet/media/list", {{"vehicleKey", kSimMediaVehicle},
                                                   {"query", {{"pageSize", 100}, {"createdAfterNs", "+42"}}}});
  ASSERT_EQ(listed.status, 200u) << listed.body;
  // The request just sent is the last one recorded; the one from bring_up() comes before it.
  const auto sent = session_->seen("MediaAssetListRequest");
  wire::MediaAssetListRequest asked;
  ASSERT_FALSE(tessnet::profiles::decode(sent.back().payload, &asked));
  EXPECT_EQ(asked.created_after_ns(), 42u);
  const json page = json::parse(listed.body);
  EXPECT_EQ(page["items"][0]["asset"]["assetId"], "asset-1");
  EXPECT_TRUE(page["catalogRevision"].is_string());
}

// The catalog is deliberately left unlisted here. The download is refused without an open, and so
// no transfer exists for the cancel to find.
TEST_F(MediaAssets, CachingAnUnlistedAssetOrCancellingNothingFailsWithItsText) {
  bring_up({{"asset-1", 1, "image/png", asset_bytes(10), 1'700'000'000'000'000'000, "cam-1", ""}}, SimMediaFault::none,
           262144, false);
  EXPECT_EQ(error_of(post("/tessnet/media/download", {{"vehicleKey", kSimMediaVehicle}, {"assetId", "asset-1"}})),
            "unknown media asset");
  EXPECT_EQ(seen("MediaAssetOpen"), 0u);
  EXPECT_EQ(error_of(post("/tessnet/media/cancel", {{"vehicleKey", kSimMediaVehicle}, {"assetId", "asset-1"}})),
            "media asset has no active transfer");
}

TEST_F(MediaAssets, ACancelAnswersNoContentAndTheTransferStopsAtItsNextChunk) {
  auto o = std::vector<SimMediaAsset>{{"asset-1", 1, "image/png", asset_bytes(kMiB), 1'700'000'000'000'000'000, "cam-1", ""}};
  // The session is built by hand because bring_up() has no parameter for a script.
  session_ = std::make_unique<SimMediaSession>(gateway_->monitor());
  SimVehicleOptions options = SimMediaSession::options();
  options.media.assets = o;
  // The chunk's answer is held back for an hour, in effect until release_delayed(), which keeps
  // the transfer in progress for as long as the test needs.
  options.script = {{"MediaAssetChunk", 9, tessnet_monitor::testing::SimBehaviour::answer, std::chrono::hours(1), 1}};
  ASSERT_EQ(session_->connect(std::move(options)), "");
  ASSERT_EQ(post("/tessnet/media/list", {{"vehicleKey", kSimMediaVehicle}, {"query", {{"pageSize", 20}}}}).status, 200u);
  // The download request does not return until its transfer ends, so it runs on another thread
  // while this one cancels.
  auto caching = std::async(std::launch::async, [&] {
    return post("/tessnet/media/download", {{"vehicleKey", kSimMediaVehicle}, {"assetId", "asset-1"}});
  });
  // Only once the chunk request is seen is the transfer surely active; a cancel sent earlier could
  // find nothing to stop.
  ASSERT_TRUE(wait_until([&] { return seen("MediaAssetChunk") == 1; }));
  const auto cancelled = post("/tessnet/media/cancel", {{"vehicleKey", kSimMediaVehicle}, {"assetId", "asset-1"}});
  EXPECT_EQ(cancelled.status, 204u);
  EXPECT_TRUE(cancelled.body.empty());
  // The cancel has been answered, but the transfer still waits for its held chunk. Releasing that
  // lets it notice the cancel, and of the four chunks a full MiB needs, only one was ever
  // requested.
  session_->vehicle->release_delayed();
  EXPECT_EQ(error_of(caching.get()), "media transfer cancelled");
  EXPECT_EQ(seen("MediaAssetChunk"), 1u);
  EXPECT_TRUE(files_in(vehicle_folder()).empty());
}

TEST_F(MediaAssets, AnExportLinkIsASecondTokenServedAsAnAttachmentForAMinute) {
  const std::string body = asset_bytes(5000);
  bring_up({{"clip-1", 3, "video/mp4", body, 1'700'000'000'000'000'000, "cam-1", "Flight 01 (1).mp4"}});
  const std::string cached = download("clip-1")["cachedUrl"].get<std::string>();

  // The server reads the clock somewhere between these two readings, so its expiry must lie
  // between before + 60000 and after + 60000, however slow the request is.
  const std::uint64_t before = operations_media::now_ms();
  const auto reply = post("/tessnet/media/export", {{"vehicleKey", kSimMediaVehicle}, {"assetId", "clip-1"}});
  const std::uint64_t after = operations_media::now_ms();
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const json exported = json::parse(reply.body);
  EXPECT_EQ(exported["state"], "ready");
  EXPECT_EQ(exported["fileName"], "Flight 01 (1).mp4");
  EXPECT_TRUE(exported["path"].is_null());
  const std::string link = exported["downloadUrl"].get<std::string>();
  EXPECT_TRUE(std::regex_match(link, kRelativeUrl)) << link;
  EXPECT_NE(link, cached);

  const auto served = get(link);
  EXPECT_EQ(served.status, 200u);
  // The header's name is stricter than the JSON's: spaces and parentheses become underscores, so "
  // (" turns into two of them and ")" into one.
  EXPECT_EQ(served.header("Content-Disposition"), "attachment; filename=\"Flight_01__1_.mp4\"");
  EXPECT_EQ(served.header("Content-Type"), "video/mp4");
  EXPECT_EQ(served.body, body);
  EXPECT_EQ(get(cached).header("Content-Disposition"), "") << "the cached token stays inline";

  // A minute later (the entry's expiry moved to the past, as the clock would).
  const std::string token = link.substr(link.rfind('/') + 1);
  {
    // The write access to the table lasts only for this block; it must be given back before the
    // next request looks the token up.
    auto table = gateway_->media_cache().try_write();
    ASSERT_TRUE(table);
    auto& entry = (*table)->at(token);
    ASSERT_TRUE(entry.expires_at_ms);
    EXPECT_GE(*entry.expires_at_ms, before + 60000);
    EXPECT_LE(*entry.expires_at_ms, after + 60000);
    entry.expires_at_ms = operations_media::now_ms() - 1;
  }
  // The first request after expiry answers 410 and drops the entry, so the second finds no such
  // token and gets 404.
  EXPECT_EQ(get(link).status, 410u);
  EXPECT_EQ(get(link).status, 404u);
  EXPECT_EQ(get(cached).status, 200u) << "the cached token never expires";
}

// Shown inline, such a page would run its script in the gateway's own origin. The neutral content
// type, the attachment header, the sandbox policy and nosniff each work against that, so all four
// are pinned.
TEST_F(MediaAssets, AnHtmlFileFromTheVehicleIsServedAsAnAttachment) {
  bring_up({{"page-1", 1, "text/html", "<script>alert(1)</script>", 1'700'000'000'000'000'000, "cam-1", "x.html"}});
  const auto served = get(download("page-1")["cachedUrl"].get<std::string>());
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(served.header("Content-Disposition"), "attachment; filename=\"x.html\"");
  EXPECT_EQ(served.header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(MediaAssets, TheNativeExportSavesCancelsAndNeverLosesTheOldTarget) {
  const std::string body = asset_bytes(kMiB);
  bring_up({{"clip-1", 3, "video/mp4", body, 1'700'000'000'000'000'000, "cam-1", "Flight 01 (1).mp4"}});
  const media_records::TessnetMediaAssetDownloadRequest request{kSimMediaVehicle, "clip-1"};
  TempDir target_dir;
  const fs::path target = target_dir.path() / "saved.mp4";

  // Answers are scripted before the export that uses them, one for each dialog.
  dialogs_->dismiss();
  auto cancelled = run_op(gateway_->export_media_asset_native(request));
  // A dismissed dialog is a successful result with the state "cancelled", not an error.
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(vantor::record::to_text(cancelled.value()),
            R"({"state":"cancelled","fileName":"Flight 01 (1).mp4","path":null,"downloadUrl":null})");
  EXPECT_TRUE(files_in(target_dir.path()).empty());

  dialogs_->choose(target);
  auto saved = run_op(gateway_->export_media_asset_native(request));
  ASSERT_TRUE(saved) << saved.error();
  // The comparison is on text, so key order counts: ordered_json keeps the order written here,
  // while plain json would sort downloadUrl first.
  EXPECT_EQ(vantor::record::to_text(saved.value()),
            nlohmann::ordered_json(
                {{"state", "saved"}, {"fileName", "Flight 01 (1).mp4"}, {"path", target.string()}, {"downloadUrl", nullptr}})
                .dump());
  EXPECT_EQ(read_file(target), body);
  // The dialog is offered the asset's original name, once for the dismissed export and once for
  // the saved one.
  EXPECT_EQ(dialogs_->asked(), (std::vector<std::string>{"save:Flight 01 (1).mp4", "save:Flight 01 (1).mp4"}));

  // A copy that fails half-way (a full disk) leaves the old target whole and no temporary.
  std::ofstream(target, std::ios::binary | std::ios::trunc) << "old target";
  dialogs_->choose(target);
  {
    // The 1 MiB clip cannot fit under a 64 KiB file limit, so the copy breaks off after it has
    // begun. The block lifts the limit again before the rest of the test.
    vantor::platform::testing::FileSizeLimit full(64 * 1024);
    auto failed = run_op(gateway_->export_media_asset_native(request));
    EXPECT_FALSE(failed);
  }
  EXPECT_EQ(read_file(target), "old target");
  // A listing with just the target shows that the broken copy was written beside it and then
  // removed.
  EXPECT_EQ(files_in(target_dir.path()), std::vector<std::string>{"saved.mp4"});

  // A dialog that cannot be shown is the export's error.
  dialogs_->answer(vantor::platform::DialogAnswer::failure("no display"));
  auto refused = run_op(gateway_->export_media_asset_native(request));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no display");
}

}  // namespace
}  // namespace vantor_gateway
