// The data-file routes and desktop operations against the simulated vehicle on 127.0.0.1,
// whose data storage is a folder of the test: listing, downloads published under tokens,
// the token route, cancel, partial reads, the exports and the upload's dialog. The monitor's
// timed waits run on a manual clock the tests never move, so nothing times out by chance.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "org/tessnet/media/v1/media_file.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"

#include "platform/testing/scripted_dialogs.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/actions/media/testing/sim_media_session.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "testsupport/seeded_bytes.hpp"
#include "vantor_gateway/fc_log/command_handlers_fc_log.hpp"
#include "vantor_gateway/http/handlers/data_files/data_files.hpp"
#include "vantor_gateway/fc_log/operations_fc_log.hpp"
#include "vantor_gateway/operations/media_tokens.hpp"
#include "vantor_gateway/testing/gateway_fixture.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_transfer.hpp"
#include "tessnet_monitor/model/types/fc_logs/fc_log_records.hpp"
#include "vantor_gateway/fc_log/fc_log_read_result.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"

namespace vantor_gateway {
namespace {

using namespace std::chrono_literals;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using bhttp::verb;
using testing::Reply;
using nlohmann::ordered_json;
using tessnet_monitor::actions::media::testing::kSimMediaVehicle;
using tessnet_monitor::actions::media::testing::SimMediaSession;
using tessnet_monitor::testing::sim_file_id;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimVehicleOptions;
using vantor::platform::testing::read_file;
using vantor::platform::testing::ScriptedDialogs;
using vantor::platform::testing::TempDir;
using vantor::platform::testing::wait_until;
namespace records = tessnet_monitor::model::types::media;

// The same size and seed must give the same bytes, since the upload test compares a stored file
// with a second call instead of a kept copy.
std::string body_of(std::size_t size, unsigned seed = 7) { return ::vantor::testing::seeded_bytes(size, seed); }

// A token is 48 lowercase hex digits, the text form of 24 bytes. Uppercase digits fail the check.
bool is_token(std::string_view text) {
  return text.size() == 48 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Ties three parts together: the gateway under test, a simulated vehicle whose storage is a
// temporary folder, and scripted dialogs. Most tests start the HTTP port, store files, connect the
// vehicle, list, and then act on a file id. The members shared with the gateway are declared here
// because the options hand it the clock and the dialogs.
class DataFiles : public testing::GatewayFixture {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", cache_home_.path().c_str(), 1);
    // The environment variable above is set first, so a gateway made by the base fixture already
    // sees the test's own data folder.
    GatewayFixture::SetUp();
    // The session connects through the gateway's own monitor state, so a vehicle it connects is
    // one the gateway's operations can find.
    session_.state = gateway_->monitor();
  }
  void TearDown() override {
    // The session works on the gateway's monitor, so it disconnects before the base fixture takes
    // the gateway down.
    session_.disconnect();
    GatewayFixture::TearDown();
  }
  // The clock and the dialogs are members with initialisers, so both exist by the time the base
  // fixture's set-up can ask for these options.
  GatewayOptions options() override {
    GatewayOptions o;
    o.monitor.clock = clock_.clock();
    o.file_dialogs = dialogs_;
    return o;
  }

  // The vehicle serves its data files straight from storage_, so a test changes the vehicle's
  // catalogue by writing to that folder. Options are returned by value, and a test may add a
  // script or logs before connecting.
  SimVehicleOptions vehicle_options() const {
    SimVehicleOptions o = SimMediaSession::options();
    o.data_files.root = storage_.path();
    // The log exchange is of vendor 2.19; the library sends nothing a session did not negotiate.
    for (auto& profile : o.profiles) {
      // Only the vendor profile is replaced; the others stay as the simulator lists them.
      if (profile.id == "com.kestrane.vantor") profile = {"com.kestrane.vantor", "vantor-v2.19", 2, 19};
    }
    return o;
  }
  // An empty text means the session connected. The assertion ends only this helper, so after a
  // failure the test body still runs on.
  void connect(SimVehicleOptions o) { ASSERT_EQ(session_.connect(std::move(o)), ""); }

  // The relative path may name folders that do not exist yet, such as maps/site.pcd.
  void store(const std::string& relative, const std::string& bytes) {
    testing::write_file(storage_.path() / relative, bytes);
  }

  Reply post(const std::string& path, const ordered_json& body) {
    return request(port_, verb::post, "/api/v1/tessnet/data-files/" + path, {}, body.dump());
  }
  // Takes the whole target, unlike post, because token URLs lie outside the
  // /api/v1/tessnet/data-files/ prefix. The headers let a test send an Origin.
  Reply get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return request(port_, verb::get, target, std::move(headers));
  }
  // The defaults form a valid first page, so a test that changes one argument knows which value
  // caused a refusal.
  ordered_json list_body(std::uint32_t page_size = 50, std::string token = "") {
    return {{"vehicleKey", kSimMediaVehicle},
            {"query", {{"storageId", "vantor-data"}, {"pathPrefix", ""}, {"pageSize", page_size}, {"pageToken", token}}}};
  }
  ordered_json file_body(const std::string& id) { return {{"vehicleKey", kSimMediaVehicle}, {"fileId", id}}; }
  // The tests that download, export or cancel run this first, because a listing is what puts the
  // vehicle's files into the monitor's table.
  void list() {
    const auto listed = post("list", list_body());
    ASSERT_EQ(listed.status, 200u) << listed.body;
  }
  // Counts the messages of one type recorded by the session. Tests use it to prove that nothing
  // was sent, or to wait until a transfer has reached a given chunk.
  std::size_t seen(const std::string& type) { return session_.seen(type).size(); }

  // The download route on a thread of its own, for tests that act while it runs.
  std::future<Reply> download_later(const std::string& id) {
    // The id is copied into the task. A future from std::async waits for its task when destroyed,
    // so a test must let a held transfer finish before it leaves.
    return std::async(std::launch::async, [this, id] { return post("download", file_body(id)); });
  }

  TempDir cache_home_;
  TempDir storage_;  // the vehicle's "vantor-data"
  TempDir local_;    // the operator's folders
  // Stands still unless a test advances it, as the pull that sees only a partial file does to end
  // its pauses.
  tessnet_monitor::model::testing::ManualClock clock_;
  // Shared with the gateway: the test queues answers here before an operation opens a dialog, and
  // afterwards reads what was asked.
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  SimMediaSession session_;
  // Stays 0 until a test calls start. The log tests call the operations directly and need no port.
  std::uint16_t port_ = 0;
};

TEST_F(DataFiles, AListQueryOutsideItsLimitsIsRefusedBeforeAnyTraffic) {
  port_ = start();
  connect(vehicle_options());
  // Page sizes 0 and 257 are refused for their size. The third body has the ordinary size of 50,
  // so only its token, with a plus sign in it, can cause the refusal.
  for (const auto& body : {list_body(0), list_body(257), list_body(50, "a+b")}) {
    const auto refused = post("list", body);
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, R"({"error":"media file list request is invalid"})");
  }
  // The count is taken after all three refusals, so none of them reached the vehicle.
  EXPECT_EQ(seen("MediaFileListRequest"), 0u);
  // The query itself is valid here, which leaves the vehicle key as the only reason for the 400.
  const auto unknown = post("list", {{"vehicleKey", "c1::nobody"}, {"query", list_body()["query"]}});
  EXPECT_EQ(unknown.status, 400u);
  EXPECT_EQ(unknown.body, R"({"error":"unknown vehicle: c1::nobody"})");
}

TEST_F(DataFiles, PagesMergeIntoTheVehiclesTableAndTheRevisionIsText) {
  port_ = start();
  store("a.pcd", "a");
  store("b.pcd", "bb");
  store("c.pcd", "ccc");
  connect(vehicle_options());
  // Three files at two a page: the first answer holds two entries and the token 2, and the second
  // call passes that token on to fetch the third.
  const auto first = post("list", list_body(2));
  ASSERT_EQ(first.status, 200u) << first.body;
  const auto page = ordered_json::parse(first.body);
  ASSERT_EQ(page["entries"].size(), 2u);
  EXPECT_EQ(page["nextPageToken"], "2");
  EXPECT_TRUE(page["catalogRevision"].is_string());
  EXPECT_EQ(page["entries"][0]["cacheState"], "remote");
  const auto second = post("list", list_body(2, "2"));
  ASSERT_EQ(second.status, 200u);
  // The table is shared with the gateway, so it is counted inside the session's locked access and
  // only the number is carried out.
  const auto known = session_.locked([](tessnet_monitor::model::TessnetMonitorInner& inner) {
    return inner.vehicles.at(kSimMediaVehicle).camera.data_files.size();
  });
  // Two entries from the first page and one from the second: a later page adds to the table and
  // does not replace it.
  EXPECT_EQ(known, 3u);
}

TEST_F(DataFiles, TwoDownloadsGiveTwoTokensAndBothServeTheExactBytes) {
  port_ = start();
  // Longer than two chunks of 262144 bytes: the copy needs a third chunk of 75712 bytes, so
  // joining full and short chunks is covered.
  const std::string body = body_of(600000);
  store("maps/site.pcd", body);
  connect(vehicle_options());
  list();
  const std::string id = sim_file_id("maps/site.pcd");
  std::vector<std::string> urls;
  for (int i = 0; i < 2; ++i) {
    const auto downloaded = post("download", file_body(id));
    ASSERT_EQ(downloaded.status, 200u) << downloaded.body;
    const auto entry = ordered_json::parse(downloaded.body);
    EXPECT_EQ(entry["cacheState"], "ready");
    const std::string url = entry["cachedUrl"];
    // An HTTP caller gets the path, which it joins to the address it used.
    ASSERT_TRUE(url.starts_with("/api/v1/data-files/")) << url;
    // 19 is the length of /api/v1/data-files/, so the rest of the URL is the bare token.
    EXPECT_TRUE(is_token(url.substr(19))) << url;
    urls.push_back(url);
  }
  // The second download publishes the same file again under a token of its own; the first token
  // stays valid, as the loop below shows.
  EXPECT_NE(urls[0], urls[1]);
  for (const auto& url : urls) {
    const auto served = get(url);
    ASSERT_EQ(served.status, 200u);
    EXPECT_EQ(served.body, body);
    EXPECT_EQ(served.header("Content-Length"), "600000");
    EXPECT_EQ(served.header("Content-Type"), "application/vnd.pcl.pcd");
    EXPECT_EQ(served.header("Content-Disposition"), "");
    EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(served.header("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(served.header("Access-Control-Allow-Origin"), "");
  }
  // Served any number of times; an allowed origin is named, never "*".
  const auto again = get(urls[0], {{"Origin", "vantor://app"}});
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.header("Access-Control-Allow-Origin"), "vantor://app");
  // The desktop's form of the same operation keeps the absolute loopback URL.
  auto desktop = run(gateway_->cache_data_file({kSimMediaVehicle, id, std::nullopt}));
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  const std::string loopback = *desktop.value().cached_url;
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/data-files/";
  ASSERT_TRUE(loopback.starts_with(prefix)) << loopback;
  // Cutting 19 characters before the end of the prefix drops the scheme, host and port and keeps
  // the path, which is what get expects.
  EXPECT_EQ(get(loopback.substr(prefix.size() - 19)).body, body);
  // The desktop caller is given the URL only; where the cached copy lies on disk is not part of
  // the result.
  EXPECT_FALSE(desktop.value().local_path);
  // The gateway is a parameter and not a capture: a coroutine keeps its parameters in its frame,
  // while captures would live in the temporary lambda. The table is copied out while the read
  // access is held, so the checks below run without it.
  auto table = run([](SharedGateway g) -> boost::asio::awaitable<DataFileTable> {
    auto reading = g->data_file_cache().read();
    auto held = co_await std::move(reading);
    co_return *held;
  }(gateway_));
  // Two downloads over HTTP and one by the desktop operation make three tokens.
  ASSERT_EQ(table.size(), 3u);
  for (const auto& [token, cached] : table) {
    // Tokens from a download carry no expiry, unlike the one an export hands out.
    EXPECT_FALSE(cached.expires_at_ms);
    EXPECT_EQ(cached.vehicle_key, kSimMediaVehicle);
    EXPECT_EQ(cached.size_bytes, body.size());
    EXPECT_EQ(read_file(cached.path), body);
  }
}

TEST_F(DataFiles, UnknownGoneOrDeletedTokensAnswerWithoutABody) {
  port_ = start();
  store("x.pcd", "xyz");
  connect(vehicle_options());
  list();
  const auto downloaded = post("download", file_body(sim_file_id("x.pcd")));
  ASSERT_EQ(downloaded.status, 200u);
  const std::string url = ordered_json::parse(downloaded.body)["cachedUrl"];
  std::string upper = url;
  // Only the part after the 19-character prefix is raised, so the route still matches and the
  // token lookup alone decides. It is case-sensitive.
  for (std::size_t i = 19; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_EQ(get(upper).status, 404u);
  // Well formed with its 48 digits, but never published, so it takes the same 404 as a malformed
  // token.
  EXPECT_EQ(get("/api/v1/data-files/" + std::string(48, '0')).status, 404u);
  auto table = run([](SharedGateway g) -> boost::asio::awaitable<DataFileTable> {
    auto reading = g->data_file_cache().read();
    auto held = co_await std::move(reading);
    co_return *held;
  }(gateway_));
  // Removes the cached copy behind the token while the gateway's own table still holds the entry.
  fs::remove(table.begin()->second.path);
  const auto deleted = get(url);
  EXPECT_EQ(deleted.status, 404u);
  EXPECT_EQ(deleted.body, "");
  // This is the copy taken before the removal. Its single entry confirms that begin() above was
  // the downloaded file.
  EXPECT_EQ(table.size(), 1u);
}

TEST_F(DataFiles, AnExportTokenExpiresAfterAMinuteAndIsThenForgotten) {
  port_ = start();
  store("f.pcd", "fff");
  connect(vehicle_options());
  list();
  // The two readings enclose the export, so its expiry can be checked as a range without knowing
  // the exact moment the token was made.
  const std::uint64_t before = operations_media::now_ms();
  const auto exported = post("export", file_body(sim_file_id("f.pcd")));
  const std::uint64_t after = operations_media::now_ms();
  ASSERT_EQ(exported.status, 200u) << exported.body;
  const auto result = ordered_json::parse(exported.body);
  EXPECT_EQ(result["state"], "ready");
  EXPECT_EQ(result["fileName"], "f.pcd");
  // Over HTTP the result carries a URL to fetch and no path; the desktop export further down does
  // the reverse.
  EXPECT_TRUE(result["path"].is_null());
  const std::string url = result["downloadUrl"];
  ASSERT_TRUE(url.starts_with("/api/v1/data-files/")) << url;
  EXPECT_EQ(get(url).body, "fff");
  const std::string token = url.substr(19);
  // The export's own token expires 60 s after its creation; the first stays without expiry.
  auto expire = [token](SharedGateway g, std::uint64_t at) -> boost::asio::awaitable<std::optional<std::uint64_t>> {
    // Swaps the export token's expiry for the given time and returns the old one, under write
    // access. Any other token found must have no expiry. Capturing the token is sound here because
    // the named lambda outlives both runs of its coroutine.
    auto writing = g->data_file_cache().write();
    auto held = co_await std::move(writing);
    std::optional<std::uint64_t> was;
    for (auto& [t, cached] : *held) {
      if (t == token) {
        was = cached.expires_at_ms;
        cached.expires_at_ms = at;
      } else {
        EXPECT_FALSE(cached.expires_at_ms);
      }
    }
    co_return was;
  };
  // The first call reads the real expiry and puts a fresh minute in its place, so the request
  // below still finds the token valid.
  const auto expiry = run(expire(gateway_, operations_media::now_ms() + 60000));
  ASSERT_TRUE(expiry);
  // With the readings before and after, the expiry must lie between before + 60000 and after +
  // 60000.
  EXPECT_GE(*expiry, before + 60000);
  EXPECT_LE(*expiry, after + 60000);
  EXPECT_EQ(get(url).status, 200u);
  // Expiry is moved into the past instead of waited for. It is compared with the wall clock of
  // now_ms, which the manual clock does not drive.
  run(expire(gateway_, operations_media::now_ms() - 1));
  const auto gone = get(url);
  // The first request after expiry answers 410 and drops the entry, so the second finds no token
  // at all and gets 404.
  EXPECT_EQ(gone.status, 410u);
  EXPECT_EQ(gone.body, "");
  EXPECT_EQ(get(url).status, 404u);
  // The sum stops at the largest value. Plain addition would wrap round to 59994, a time long
  // past, and the token would be expired at birth.
  EXPECT_EQ(export_expiry_ms(std::numeric_limits<std::uint64_t>::max() - 5), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(export_expiry_ms(0), 60000u);
}

TEST_F(DataFiles, ActiveTypesAreServedAsAttachments) {
  port_ = start();
  // HTML and SVG can carry script that a browser would run in the gateway's origin. They must come
  // back as a plain byte stream to be saved, while a PNG keeps its own type.
  store("page.html", "<script>alert(1)</script>");
  store("icon.svg", "<svg/>");
  store("Flight 01 (1).png", "png");
  connect(vehicle_options());
  list();
  // One stored file with the two headers expected for it; an empty disposition means the file may
  // be shown in place.
  struct Case {
    std::string file;
    std::string type;
    std::string disposition;
  };
  const std::vector<Case> cases = {
      {"page.html", "application/octet-stream", "attachment; filename=\"page.html\""},
      {"icon.svg", "application/octet-stream", "attachment; filename=\"icon.svg\""},
      {"Flight 01 (1).png", "image/png", ""},
  };
  for (const auto& c : cases) {
    const auto downloaded = post("download", file_body(sim_file_id(c.file)));
    ASSERT_EQ(downloaded.status, 200u) << downloaded.body;
    const auto served = get(ordered_json::parse(downloaded.body)["cachedUrl"]);
    EXPECT_EQ(served.status, 200u);
    EXPECT_EQ(served.header("Content-Type"), c.type) << c.file;
    EXPECT_EQ(served.header("Content-Disposition"), c.disposition) << c.file;
    // The sandbox policy is expected for the image too, not just for the types turned into
    // attachments.
    EXPECT_EQ(served.header("Content-Security-Policy"), "sandbox");
  }
}

TEST_F(DataFiles, CancelStopsARunningCopyAndPartialReadsFollowIt) {
  port_ = start();
  const std::string body = body_of(600000);
  store("big.pcd", body);
  auto o = vehicle_options();
  // The second chunk is held until the test lets it go.
  o.script = {{"MediaFileChunk", 9, SimBehaviour::answer, 0ms, 1}, {"MediaFileChunk", 9, SimBehaviour::answer, 3600s, 1}};
  connect(std::move(o));
  list();
  const std::string id = sim_file_id("big.pcd");
  // Before any download runs there is nothing to cancel. The file being listed makes no
  // difference.
  const auto idle = post("cancel", file_body(id));
  EXPECT_EQ(idle.status, 400u);
  EXPECT_EQ(idle.body, R"({"error":"data file has no active transfer"})");
  // An unknown vehicle gives the same text as an idle file, so the caller cannot tell the two
  // apart by the error.
  EXPECT_EQ(gateway_->cancel_data_file("c1::nobody", id), "data file has no active transfer");

  auto downloading = download_later(id);
  // The second chunk request shows that the first chunk has been taken in, while the held answer
  // keeps the transfer running for the steps below.
  ASSERT_TRUE(wait_until([&] { return seen("MediaFileChunk") == 2; }));
  // Asks for 1 GiB at most, far more than has arrived; the answer holds just the one chunk
  // received and says the end is not reached.
  const auto part = post("partial", {{"vehicleKey", kSimMediaVehicle}, {"fileId", id}, {"offset", 0}, {"maxBytes", 1 << 30}});
  ASSERT_EQ(part.status, 200u) << part.body;
  const auto snapshot = ordered_json::parse(part.body);
  EXPECT_EQ(snapshot["eof"], false);
  // Base64 turns each started group of 3 bytes into 4 characters: 262144 bytes make 87382 groups,
  // so 349528 characters.
  EXPECT_EQ(snapshot["dataBase64"].get<std::string>().size(), 349528u) << "262144 bytes";
  auto desktop_part = gateway_->read_data_file_partial({kSimMediaVehicle, id, 0, 10});
  ASSERT_TRUE(desktop_part.ok());
  // 10 bytes make 4 groups, so 16 characters with padding.
  EXPECT_EQ(desktop_part.value().data_base64.size(), 16u);

  // The extra point count, which the other cancel calls omit, must not get the request refused.
  const auto cancelled = post("cancel", {{"vehicleKey", kSimMediaVehicle}, {"fileId", id}, {"pointCloudTargetPoints", 5}});
  EXPECT_EQ(cancelled.status, 204u);
  EXPECT_EQ(cancelled.body, "");
  // Let go only after the cancel; released earlier, the copy could run to its end and leave
  // nothing to cancel. The waiting download is collected next.
  session_.vehicle->release_delayed();
  const auto ended = downloading.get();
  EXPECT_EQ(ended.status, 400u);
  EXPECT_EQ(ended.body, R"({"error":"data file transfer cancelled"})");
  // The ended transfer is no longer registered, so a second cancel is refused like the first idle
  // one.
  EXPECT_EQ(post("cancel", file_body(id)).status, 400u);
}

TEST_F(DataFiles, TheDesktopExportReplacesTheChosenFileThroughATemporaryFile) {
  port_ = start();
  const std::string body = body_of(300000);
  store("scan.ply", body);
  connect(vehicle_options());
  list();
  const std::string id = sim_file_id("scan.ply");
  const fs::path target = local_.path() / "mine.ply";
  testing::write_file(target, "old content");

  // The answer is queued before the operation, which takes it when it opens the dialog.
  dialogs_->dismiss();
  auto dismissed = run(gateway_->export_data_file_native({kSimMediaVehicle, id, std::nullopt}));
  ASSERT_TRUE(dismissed.ok()) << dismissed.error();
  // Closing the save dialog is a normal result with the state cancelled, not an error, and the
  // chosen-to-be file stays untouched.
  EXPECT_EQ(vantor::record::to_text(dismissed.value()),
            R"({"state":"cancelled","fileName":"scan.ply","path":null,"downloadUrl":null})");
  EXPECT_EQ(read_file(target), "old content");

  dialogs_->choose(target);
  auto saved = run(gateway_->export_data_file_native({kSimMediaVehicle, id, std::nullopt}));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value().state, "ready");
  EXPECT_EQ(saved.value().path, target.string());
  // The desktop export reports where it saved the file and offers no download URL.
  EXPECT_FALSE(saved.value().download_url);
  EXPECT_EQ(read_file(target), body);
  // Both calls suggested the file's own name. The record keeps growing, so the dismissed dialog is
  // counted as well.
  EXPECT_EQ(dialogs_->asked(), (std::vector<std::string>{"save:scan.ply", "save:scan.ply"}));

  // A copy that cannot be written leaves the old file as it was and no temporary file: the
  // temporary name beside a 240-byte name is longer than a file name may be.
  const fs::path kept = local_.path() / "kept" / (std::string(236, 'k') + ".ply");
  testing::write_file(kept, "kept");
  dialogs_->choose(kept);
  auto refused = run(gateway_->export_data_file_native({kSimMediaVehicle, id, std::nullopt}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "File name too long");
  EXPECT_EQ(read_file(kept), "kept");
  // The folder holds the old file alone, so the failed copy left nothing beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(kept.parent_path()), fs::directory_iterator()), 1);
  // A chosen name that is not valid text names its temporary file "media": the name itself
  // fits, though written with replacement characters it would be three times as long.
  const fs::path unnamed = local_.path() / "unnamed" / std::string(100, '\xff');
  testing::write_file(unnamed, "old");
  dialogs_->choose(unnamed);
  auto renamed = run(gateway_->export_data_file_native({kSimMediaVehicle, id, std::nullopt}));
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(read_file(unnamed), body);
  EXPECT_EQ(std::distance(fs::directory_iterator(unnamed.parent_path()), fs::directory_iterator()), 1);
  // Every export made a token of its own, none of them expiring.
  auto tokens = run([](SharedGateway g) -> boost::asio::awaitable<std::size_t> {
    auto reading = g->data_file_cache().read();
    auto held = co_await std::move(reading);
    for (const auto& [t, cached] : *held) EXPECT_FALSE(cached.expires_at_ms);
    co_return held->size();
  }(gateway_));
  // Four exports, four tokens: the dismissed and the refused one count too, since the vehicle's
  // file is cached whatever becomes of the save.
  EXPECT_EQ(tokens, 4u);
}

TEST_F(DataFiles, TheUploadDialogOffersPointCloudsOnly) {
  port_ = start();
  connect(vehicle_options());
  dialogs_->dismiss();
  // Unlike the export, a dismissed upload dialog is reported as an error, with the text cancelled.
  auto dismissed = run(gateway_->upload_data_file_native({kSimMediaVehicle}));
  ASSERT_FALSE(dismissed.ok());
  EXPECT_EQ(dismissed.error(), "cancelled");
  EXPECT_EQ(dialogs_->asked(), (std::vector<std::string>{"open:Point Cloud pcd ply las laz"}));
  const fs::path cloud = local_.path() / "cloud.pcd";
  testing::write_file(cloud, body_of(1000));
  dialogs_->choose(cloud);
  auto uploaded = run(gateway_->upload_data_file_native({kSimMediaVehicle}));
  ASSERT_TRUE(uploaded.ok()) << uploaded.error();
  // The vehicle files the upload under uploads/ with the local file's name, and the check below
  // reads it from the storage folder.
  EXPECT_EQ(uploaded.value().relative_path, "uploads/cloud.pcd");
  EXPECT_EQ(read_file(storage_.path() / "uploads" / "cloud.pcd"), body_of(1000));
}

// ---- the flight controller's logs

std::vector<std::uint8_t> log_bytes(std::size_t size) {
  // Seed 3 sets the log's bytes apart from the default seed used for data files.
  const std::string body = body_of(size, 3);
  return {body.begin(), body.end()};
}

// Adds a flight controller with one log, number 3, to the same vehicle. The log exchange and the
// data-file catalogue are separate here: a pull finds its file only if the test also stores one
// under fc_logs.
class FcLogs : public DataFiles {
 protected:
  SimVehicleOptions log_vehicle(std::vector<std::uint8_t> data) const {
    auto o = vehicle_options();
    o.fc_logs = {{3, 1'700'000'000, std::move(data)}};
    return o;
  }
  // The default id is the one log the vehicle has, and the destination is the operator's folder,
  // which exists.
  records::TessnetFcLogPullRequest pull_request(std::int32_t id = 3) const {
    return {kSimMediaVehicle, id, local_.path().string()};
  }
};

TEST_F(FcLogs, APullCopiesTheListedLogOverAnExistingFile) {
  const auto data = log_bytes(5000);
  connect(log_vehicle(data));
  // What the vehicle's pull leaves in its data storage.
  store("fc_logs/log_3.ulg", std::string(data.begin(), data.end()));
  store("fc_logs/other.bin", "x");
  testing::write_file(local_.path() / "log_3.ulg", "an older copy");
  // Runs on its own thread so that the wait below is bounded and can report how far the exchange
  // got.
  auto pulling = std::async(std::launch::async, [&] {
    return run(command_handlers_fc_log::tessnet_fc_log_pull(gateway_, pull_request()));
  });
  const bool finished = wait_until([&] { return pulling.wait_for(0s) == std::future_status::ready; });
  ASSERT_TRUE(finished) << seen("FcLogPullRequest") << " pulls, " << seen("MediaFileListRequest") << " listings, "
                        << seen("MediaFileOpen") << " opens";
  auto pulled = pulling.get();
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  const auto& result = pulled.value();
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.id, 3);
  EXPECT_EQ(result.file_name, "log_3.ulg");
  EXPECT_EQ(result.path, (local_.path() / "log_3.ulg").string());
  EXPECT_EQ(result.size_bytes, 5000u);
  const std::string copied = read_file(local_.path() / "log_3.ulg");
  EXPECT_EQ(copied, std::string(data.begin(), data.end()));
  EXPECT_EQ(std::distance(fs::directory_iterator(local_.path()), fs::directory_iterator()), 1) << "no temporary file";
  const auto listings = session_.seen("MediaFileListRequest");
  // The complete file is found by the first listing. A second one would need a pause, and the
  // clock stands still in this test.
  ASSERT_EQ(listings.size(), 1u);
  org::tessnet::media::v1::MediaFileListRequest asked;
  // decode returns an error value, so false means the message was read.
  ASSERT_FALSE(tessnet::profiles::decode(listings[0].payload, &asked));
  EXPECT_EQ(asked.storage_id(), "vantor-data");
  EXPECT_EQ(asked.path_prefix(), "fc_logs");
  EXPECT_EQ(asked.page_size(), 200u);
}

TEST_F(FcLogs, APullWhoseCatalogShowsOnlyAPartialFileGivesUpAfterEightListings) {
  const auto data = log_bytes(800);
  connect(log_vehicle(data));
  // The bytes are complete but the name still ends in .partial, so the pull must not take it for
  // the finished log.
  store("fc_logs/log_3.ulg.partial", std::string(data.begin(), data.end()));
  auto pulling = std::async(std::launch::async, [&] {
    return run(command_handlers_fc_log::tessnet_fc_log_pull(gateway_, pull_request()));
  });
  // Each pause between listings ends on the manual clock, moved only while no request waits.
  ASSERT_TRUE(wait_until([&] {
    if (pulling.wait_for(0s) == std::future_status::ready) return true;
    // The clock moves 50 ms at a time, and only after the pull was sent and with no media request
    // open. Moving it during a request could run out that request's own time limit instead of the
    // pause between listings.
    if (session_.pending_media() == 0 && seen("FcLogPullRequest") == 1) clock_.advance(50ms);
    return false;
  }));
  auto pulled = pulling.get();
  ASSERT_FALSE(pulled.ok());
  EXPECT_EQ(pulled.error(), "飞控日志已拉取，但文件目录尚未看到完整文件");
  EXPECT_EQ(seen("MediaFileListRequest"), 8u);
  // Nothing was opened: the partial file is passed over on its catalogue entry alone.
  EXPECT_EQ(seen("MediaFileOpen"), 0u);
}

TEST_F(FcLogs, APullIsRefusedLocallyOrByTheVehicle) {
  connect(log_vehicle(log_bytes(10)));
  auto negative = run(gateway_->fc_log_pull(pull_request(-1)));
  EXPECT_EQ(negative.error(), "飞控日志编号无效");
  // Both the number and the folder are wrong here and the folder is named, so it is checked first.
  auto nowhere = run(gateway_->fc_log_pull({kSimMediaVehicle, -1, (local_.path() / "missing").string()}));
  EXPECT_EQ(nowhere.error(), "保存目录不存在");
  EXPECT_EQ(seen("FcLogPullRequest"), 0u);
  // Log 9 passes the local checks and is turned down by the vehicle. That comes back as a result
  // with success false and the vehicle's message, not as an error.
  auto refused = run(gateway_->fc_log_pull(pull_request(9)));
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(vantor::record::to_text(refused.value()),
            R"({"success":false,"message":"unknown log","id":9,"fileName":"","path":null,"sizeBytes":0})");
}

TEST_F(FcLogs, ListAndReadRecordTheReadsProgress) {
  const auto data = log_bytes(4096);
  connect(log_vehicle(data));
  auto listed = run(command_handlers_fc_log::tessnet_fc_log_list(gateway_, kSimMediaVehicle));
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed.value().logs.size(), 1u);
  EXPECT_EQ(listed.value().logs[0].size_bytes, 4096u);
  // A log with no read recorded reports zero for both numbers.
  EXPECT_EQ(command_handlers_fc_log::tessnet_fc_log_progress(kSimMediaVehicle, 4).dump(), "[0,0]");
  // Asks for 100 bytes from 4090 of a 4096-byte log: only 6 are left, so the answer is short and
  // marked as the end.
  auto read = run(command_handlers_fc_log::tessnet_fc_log_read(gateway_, kSimMediaVehicle, 3, 4090, 100));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().offset, 4090u);
  EXPECT_EQ(read.value().data, std::vector<std::uint8_t>(data.begin() + 4090, data.end()));
  EXPECT_TRUE(read.value().eof);
  EXPECT_EQ(read.value().total_bytes, 4096u);
  const std::string text = vantor::record::to_text(read.value());
  EXPECT_TRUE(text.starts_with(R"({"offset":4090,"data":[)")) << text;
  EXPECT_TRUE(text.ends_with(R"(],"eof":true,"totalBytes":4096})")) << text;
  // The first number is where the read ended, 4090 + 6, and not the count of bytes returned; the
  // second is the log's size.
  EXPECT_EQ(command_handlers_fc_log::tessnet_fc_log_progress(kSimMediaVehicle, 3).dump(), "[4096,4096]");
  // A read of an unknown log is an error, where a pull of one is a result with success false.
  auto unknown = run(gateway_->fc_log_read(kSimMediaVehicle, 8, 0, 10));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown log");
}

TEST_F(FcLogs, SaveConflictsAndTheFolderPicker) {
  const auto bytes = [](std::string_view t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
  const std::string dir = local_.path().string();
  // No policy is given and no file of that name exists yet, so the save simply goes through.
  auto first = run(command_handlers_fc_log::tessnet_fc_log_save(gateway_, dir, "flight.ulg", bytes("one"), std::nullopt));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().status, fc_log_files::FcLogSaveStatus::saved);
  auto second = run(command_handlers_fc_log::tessnet_fc_log_save(gateway_, dir, "flight.ulg", bytes("two"),
                                                                 fc_log_files::FcLogSavePolicy::skip));
  // Skipping counts as success with a status of its own, and the check below shows the first
  // content still there.
  EXPECT_EQ(second.value().status, fc_log_files::FcLogSaveStatus::skipped);
  EXPECT_EQ(read_file(local_.path() / "flight.ulg"), "one");
  auto third = run(command_handlers_fc_log::tessnet_fc_log_save(gateway_, dir, "flight.ulg", bytes("three"),
                                                                fc_log_files::FcLogSavePolicy::replace));
  EXPECT_EQ(third.value().status, fc_log_files::FcLogSaveStatus::saved);
  EXPECT_EQ(read_file(local_.path() / "flight.ulg"), "three");
  // The console's form: the bytes as standard base64 text ("ULog" and three bytes).
  auto encoded = run(command_handlers_fc_log::tessnet_fc_log_save(gateway_, dir, "b64.ulg", "VUxvZwECAw==",
                                                                  std::nullopt));
  ASSERT_TRUE(encoded.ok()) << encoded.error();
  // The length is given because the bytes are data, not text: VUxv, ZwEC and Aw== decode to 3, 3
  // and 1 bytes.
  EXPECT_EQ(read_file(local_.path() / "b64.ulg"), std::string("ULog\x01\x02\x03", 7));
  // Each case breaks one rule: a character outside the base64 alphabet, numbers beyond 0 to 255 on
  // either side, and a JSON type that is neither text nor an array. None may leave a file behind.
  for (const auto& [name, data] : std::vector<std::pair<std::string, nlohmann::ordered_json>>{
           {"not base64", "VUxvZw=!"},
           {"a byte past 255", nlohmann::ordered_json::array({85, 256})},
           {"a negative byte", nlohmann::ordered_json::array({85, -1})},
           {"an object", nlohmann::ordered_json::object()}}) {
    auto refused = run(command_handlers_fc_log::tessnet_fc_log_save(gateway_, dir, "refused.ulg", data, std::nullopt));
    EXPECT_FALSE(refused.ok()) << name;
    EXPECT_FALSE(std::filesystem::exists(local_.path() / "refused.ulg")) << name;
  }
  // The name would climb out of the chosen folder, so it is refused as a file name.
  auto bad = run(command_handlers_fc_log::tessnet_fc_log_save(gateway_, dir, "../flight.ulg", bytes("x"), std::nullopt));
  EXPECT_EQ(bad.error(), "飞控日志文件名无效");
  // Returns only the names already in the folder: flight.ulg was saved above, a.ulg was not.
  auto clash = run(command_handlers_fc_log::tessnet_fc_log_conflicts(gateway_, dir, {"a.ulg", "flight.ulg"}));
  ASSERT_TRUE(clash.ok());
  EXPECT_EQ(clash.value(), std::vector<std::string>{"flight.ulg"});

  // The two answers are used in order, so the first picker call is dismissed and the second
  // returns the folder.
  dialogs_->dismiss();
  dialogs_->choose(local_.path());
  auto none = run(command_handlers_fc_log::tessnet_fc_log_pick_directory(gateway_));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().is_null());
  auto chosen = run(command_handlers_fc_log::tessnet_fc_log_pick_directory(gateway_));
  EXPECT_EQ(chosen.value(), dir);
  EXPECT_EQ(dialogs_->asked(), (std::vector<std::string>{"folder", "folder"}));
  // An existing file is not a folder, so it gets the text used for a missing one.
  EXPECT_EQ(command_handlers_fc_log::tessnet_fc_log_reveal_directory((local_.path() / "flight.ulg").string()),
            "保存目录不存在");
}

TEST(FcLogReadyMatch, TheFirstFinishedFileAtThePath) {
  using records::TessnetDataFileEntry;
  using records::TessnetDataFileEntryType;
  // Builds an entry with just the fields the match looks at; the ids tell the candidates apart in
  // the checks.
  auto entry = [](std::string id, std::string path, std::string name, std::uint64_t size,
                  TessnetDataFileEntryType type = TessnetDataFileEntryType::file) {
    TessnetDataFileEntry e;
    e.file_id = std::move(id);
    e.relative_path = std::move(path);
    e.name = std::move(name);
    e.size_bytes = size;
    e.entry_type = type;
    return e;
  };
  // The order matters, since the first match wins. The first three each miss on one point for a
  // wanted size of 10: the partial name, the directory type and the size of 9.
  const std::vector<TessnetDataFileEntry> entries = {
      entry("partial", "fc_logs/a.ulg", "a.ulg.partial", 10),
      entry("dir", "fc_logs/a.ulg", "a.ulg", 10, TessnetDataFileEntryType::directory),
      entry("short", "fc_logs/a.ulg", "a.ulg", 9),
      entry("slashes", "//fc_logs/a.ulg", "a.ulg", 10),
      entry("plain", "fc_logs/a.ulg", "a.ulg", 10),
  };
  using operations_fc_log::find_ready_log;
  // Leading slashes in the entry's path are ignored, so this one matches before the plain entry is
  // reached.
  EXPECT_EQ(find_ready_log(entries, "fc_logs/a.ulg", 10)->file_id, "slashes");
  // A wanted size of 0 accepts any size, which lets the 9-byte entry win.
  EXPECT_EQ(find_ready_log(entries, "fc_logs/a.ulg", 0)->file_id, "short");
  EXPECT_FALSE(find_ready_log(entries, "fc_logs/b.ulg", 0));
  EXPECT_FALSE(find_ready_log(entries, "FC_LOGS/a.ulg", 10));
  // Even with the size left open, a partial name and a directory never count as finished.
  EXPECT_FALSE(find_ready_log({entries[0], entries[1]}, "fc_logs/a.ulg", 0));
}

// Kibibytes of one line of /proc/self/status ("VmRSS", "VmHWM").
std::uint64_t status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a key from matching a longer one that starts the same. stoull skips the
    // blanks before the number and stops at the unit after it.
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

TEST_F(DataFiles, ALargeFileIsStreamedWithoutBeingHeldInMemory) {
  port_ = start();
  // 256 MiB, or 268435456 bytes, the number expected in Content-Length below.
  constexpr std::uint64_t kSize = 256ull << 20;
  const fs::path big = local_.path() / "big.bin";
  { std::ofstream(big, std::ios::binary).flush(); }
  fs::resize_file(big, kSize);  // sparse: reads give zeros without touching the disk
  const std::string token(48, 'a');
  // The entry is put straight into the token table, so no transfer from a vehicle takes part in
  // the measurement.
  run([](SharedGateway g, CachedDataFile entry, std::string t) -> boost::asio::awaitable<void> {
    auto writing = g->data_file_cache().write();
    auto held = co_await std::move(writing);
    held->emplace(std::move(t), std::move(entry));
  }(gateway_, CachedDataFile{std::nullopt, kSimMediaVehicle, "f", "", big, "application/octet-stream", "big.bin", kSize},
    token));
  // The peak is measured from here (clear_refs "5" resets it).
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = status_kib("VmRSS");
  // The server runs in this same process, so a client that collected the whole reply would add 256
  // MiB to the peak itself. A bare socket with one reused buffer avoids that.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port_});
  // Connection: close makes the server end the connection after the body, and that end is what
  // stops the read loop.
  const std::string head = "GET /api/v1/data-files/" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nConnection: close\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(head));
  std::vector<char> buffer(64 * 1024);
  std::uint64_t received = 0;
  std::string start_of_answer;
  boost::system::error_code ec;
  for (;;) {
    const std::size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
    // Keeps only the beginning of the answer, enough for the status line and headers.
    if (start_of_answer.size() < 512) start_of_answer.append(buffer.data(), std::min<std::size_t>(n, 512));
    received += n;
    if (ec) break;
  }
  EXPECT_TRUE(start_of_answer.starts_with("HTTP/1.1 200")) << start_of_answer.substr(0, 80);
  EXPECT_NE(start_of_answer.find("Content-Length: 268435456"), std::string::npos);
  // The count includes the response headers, so a complete answer is larger than the file.
  EXPECT_GT(received, kSize);
  const std::uint64_t peak = status_kib("VmHWM");
  // A whole-file read would add 256 MiB; the chunks and the socket buffers add little.
  EXPECT_LT(peak, before + 16 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
}

TEST(DataFilesWithoutWindow, DialogsThatAreMissingFailPlainly) {
  vantor::async::Executor executor(1, 1);
  // Created without options, so no dialogs were supplied.
  auto gateway = VantorGateway::create(executor);
  // Stands in for the fixture's run, which this plain test lacks. The promise is passed by
  // reference to a detached coroutine; that holds because this thread waits on the future before
  // leaving the lambda.
  auto run = [&]<class T>(boost::asio::awaitable<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(
        executor.executor(),
        [](boost::asio::awaitable<T> t, std::promise<T>& p) -> boost::asio::awaitable<void> {
          p.set_value(co_await std::move(t));
        }(std::move(task), promise),
        boost::asio::detached);
    return future.get();
  };
  // The vehicle is not connected either, yet the error names the dialogs, so their absence is
  // noticed first.
  EXPECT_EQ(run(gateway->upload_data_file_native({"c1::uav-1"})).error(), "file dialogs are not available");
  EXPECT_EQ(run(gateway->pick_fc_log_directory()).error(), "file dialogs are not available");
}

}  // namespace
}  // namespace vantor_gateway
