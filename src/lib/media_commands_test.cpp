// The media-asset commands beside their routes (under Xvfb): each command invoked by the
// page through the real window bridge and its route on the running gateway, against the
// simulated vehicle's media service on 127.0.0.1; the export's dialog is scripted.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <regex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/shell/startup.hpp"
#include "ble/controller.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "lib/commands.hpp"
#include "lib/console_window_fixture.hpp"
#include "lib/testing/simulated_ble.hpp"
#include "page_run.hpp"
#include "platform/testing/scripted_dialogs.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/actions/media/testing/sim_media_session.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

using nlohmann::ordered_json;
using tessnet_monitor::actions::media::testing::kSimMediaVehicle;
using tessnet_monitor::actions::media::testing::SimMediaSession;
using console_testing::ConsoleBridges;
namespace bhttp = boost::beast::http;

// The host's test page in the window (the commands are invoked on its bridge), beside the
// monitor of the gateway in session with the simulated vehicle (`SimMediaSession`).
class MediaDoors : public ConsoleBridges {
 protected:
  // Set in the constructor because gtest builds the fixture before it calls SetUp, so both
  // switches already hold when ConsoleBridges::SetUp runs.
  MediaDoors() {
    vehicle_in_set_up_ = false;
    console_page_ = false;
  }
  // XDG_DATA_HOME comes first, so the gateway that the base fixture brings up finds the temporary
  // folder in its environment. The simulated vehicle joins last, since its session is built on
  // that gateway's monitor.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    ConsoleBridges::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function; without this check
    // gateway_ would be used after a failed start.
    if (HasFatalFailure()) return;
    session_ = std::make_unique<SimMediaSession>(gateway_->monitor());
    auto o = SimMediaSession::options();
    // The download and export below hand out this one asset: its 300000 bytes are compared with
    // the saved file, and its name comes back as the export's fileName.
    o.media.assets = {{"clip-1", 3, "video/mp4", std::string(300000, 'v'), 1'700'000'000'000'000'000, "cam-1",
                       "Flight 01 (1).mp4"}};
    ASSERT_EQ(session_->connect(std::move(o)), "");
  }
  // The session was made from the gateway's monitor, so it goes before the base fixture is torn
  // down.
  void TearDown() override {
    session_.reset();
    ConsoleBridges::TearDown();
  }
  // The gateway shares this object with the test, which scripts the next answer through dialogs_
  // and afterwards counts what was asked.
  void gateway_options(vantor_gateway::GatewayOptions& options) override { options.file_dialogs = dialogs_; }

  platform::testing::TempDir data_;
  std::shared_ptr<platform::testing::ScriptedDialogs> dialogs_ = std::make_shared<platform::testing::ScriptedDialogs>();
  std::unique_ptr<SimMediaSession> session_;
};

// The order of steps matters: the same clip request is refused as unknown before any listing has
// succeeded and resolves after one, so the refusals run first.
TEST_F(MediaDoors, EachCommandAnswersAsItsRouteDoesButTheUrlsAndTheExport) {
  // One request body for download, cancel and export; a command takes it wrapped under "request",
  // a route takes it bare.
  const ordered_json clip = {{"vehicleKey", kSimMediaVehicle}, {"assetId", "clip-1"}};
  struct Row {
    std::string command;
    ordered_json args;
    std::string path;
    ordered_json body;
    std::string rejected;  // empty: both resolve
  };
  const Row rows[] = {
      {"tessnet_media_list_assets",
       {{"request", {{"vehicleKey", kSimMediaVehicle}, {"query", {{"pageSize", 20}, {"kinds", {"Photo"}}}}}}},
       "/tessnet/media/list",
       {{"vehicleKey", kSimMediaVehicle}, {"query", {{"pageSize", 20}, {"kinds", {"Photo"}}}}},
       "unsupported media asset kind: Photo"},
      {"tessnet_media_list_assets",
       {{"request", {{"vehicleKey", kSimMediaVehicle}, {"query", {{"pageSize", 101}}}}}},
       "/tessnet/media/list",
       {{"vehicleKey", kSimMediaVehicle}, {"query", {{"pageSize", 101}}}},
       "media asset list request is invalid"},
      {"tessnet_media_download_asset", {{"request", clip}}, "/tessnet/media/download", clip, "unknown media asset"},
      {"tessnet_media_cancel_transfer", {{"request", clip}}, "/tessnet/media/cancel", clip,
       "media asset has no active transfer"},
  };
  // EXPECT rather than ASSERT, so one differing row doesn't hide the others.
  for (const Row& row : rows) {
    EXPECT_EQ(invoke(row.command, row.args), (ordered_json{{"rejected", row.rejected}})) << row.command;
    EXPECT_EQ(route(row.path, row.body), (ordered_json{{"rejected", row.rejected}})) << row.path;
  }

  const auto listed = invoke("tessnet_media_list_assets",
                             {{"request", {{"vehicleKey", kSimMediaVehicle}, {"query", {{"pageSize", 20}}}}}});
  // The answer is const, and nlohmann's const operator[] must not be given a missing key, so the
  // key is checked first.
  ASSERT_TRUE(listed.contains("resolved")) << listed.dump();
  EXPECT_EQ(listed["resolved"], route("/tessnet/media/list", {{"vehicleKey", kSimMediaVehicle}, {"query", {{"pageSize", 20}}}})["resolved"]);

  // The desktop's cachedUrl is the loopback URL; the route's is the same path, relative.
  const auto cached = invoke("tessnet_media_download_asset", {{"request", clip}});
  ASSERT_TRUE(cached.contains("resolved")) << cached.dump();
  const std::string desktop_url = cached["resolved"]["cachedUrl"];
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  // Fatal, because the substr calls below cut at origin.size() and would throw on a shorter URL.
  ASSERT_EQ(desktop_url.substr(0, origin.size()), origin);
  // regex_match covers the whole remainder: 14 characters of path and 48 hex digits, 62 in all,
  // with no query or suffix.
  EXPECT_TRUE(std::regex_match(desktop_url.substr(origin.size()), std::regex("/api/v1/media/[0-9a-f]{48}")));
  const auto routed = route("/tessnet/media/download", clip);
  EXPECT_EQ(routed["resolved"]["cachedUrl"], desktop_url.substr(origin.size()));
  // The count covers the whole test so far: the refused downloads opened nothing, the command
  // opened once and the route not again.
  EXPECT_EQ(session_->seen("MediaAssetOpen").size(), 1u) << "the second caller reuses the copy";

  // The export: the dialog decides; the route hands out a link instead.
  dialogs_->dismiss();
  // A dismissed dialog is a resolved answer, not a rejection. Objects in ordered_json compare in
  // key order too, so the expected text must list its keys as the answer does.
  EXPECT_EQ(invoke("tessnet_media_export_asset", {{"request", clip}}),
            ordered_json::parse(R"({"resolved":{"state":"cancelled","fileName":"Flight 01 (1).mp4","path":null,"downloadUrl":null}})"));
  platform::testing::TempDir target;
  dialogs_->choose(target.path() / "clip.mp4");
  const auto saved = invoke("tessnet_media_export_asset", {{"request", clip}});
  EXPECT_EQ(saved["resolved"]["state"], "saved") << saved.dump();
  EXPECT_EQ(saved["resolved"]["path"], (target.path() / "clip.mp4").string());
  // Compares the content, so a truncated or empty file at the chosen path fails even though the
  // state says "saved".
  EXPECT_EQ(platform::testing::read_file(target.path() / "clip.mp4"), std::string(300000, 'v'));
  const auto link = route("/tessnet/media/export", clip);
  EXPECT_EQ(link["resolved"]["state"], "ready");
  EXPECT_NE(link["resolved"]["downloadUrl"], routed["resolved"]["cachedUrl"]);
  // Two native exports, one dismissed and one saved, make two dialogs; the route's export in
  // between must leave the count there.
  EXPECT_EQ(dialogs_->asked().size(), 2u) << "the route never opens a dialog";
}

}  // namespace
}  // namespace vantor::desktop
