// The monitor's two front doors side by side (under Xvfb): each desktop command invoked by
// the page through the real window bridge and its HTTP route on the running gateway give
// the same records and the same texts for the same vehicle state. Real peers on 127.0.0.1:
// the simulated vehicle and a discovery responder.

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
#include "lib/testing/http_call.hpp"
#include "lib/testing/vehicle_advertisement.hpp"
#include "lib/testing/simulated_ble.hpp"
#include "page_run.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "testsupport/test_port.hpp"

namespace vantor::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using console_testing::ConsoleBridges;
using testing::api_call;
namespace bhttp = boost::beast::http;

// Shared by the simulated vehicle, its discovery responder and config(), which have to agree for
// the vehicle to connect.
const std::string kFrontDoorsSecret = "front-doors-secret";

// What a caller reads from a snapshot that both doors must agree on; times and counters
// that move between two calls are left out, the milliseconds of a scan note blanked.
ordered_json projection(const ordered_json& s) {
  // Anything that is not a snapshot passes through whole and is compared in full.
  if (!s.is_object() || !s.contains("runtimeStatus")) return s;
  ordered_json p;
  p["runtimeStatus"] = s["runtimeStatus"];
  p["config"] = s["config"];
  p["lastError"] = s["lastError"];
  // A live connection's late replies may still write the note between the two calls.
  if (s["connections"].empty()) {
    // "312 ms" and "305 ms" both become "N ms". If only one side has a connection, the key is
    // missing from that side alone, but the connection lists differ then as well.
    p["lastNote"] = std::regex_replace(s["lastNote"].get<std::string>(), std::regex("[0-9]+ ms"), "N ms");
  }
  p["selectedVehicleKey"] = s["selectedVehicleKey"];
  ordered_json connections = ordered_json::array();
  // Only the id is kept, because a connection's state can change between the two calls.
  for (const auto& c : s["connections"]) connections.push_back(c["connectionId"]);
  p["connections"] = connections;
  ordered_json devices = ordered_json::array();
  // JSON arrays compare element by element, so both doors must also list the devices in the same
  // order.
  for (const auto& d : s["discoveredDevices"]) devices.push_back({d["id"], d["selected"]});
  p["discoveredDevices"] = devices;
  return p;
}

// The host's test page in the window (the commands are invoked on its bridge); the
// vehicle and a discovery responder for it started first, the monitor on the manual clock.
class FrontDoors : public ConsoleBridges {
 protected:
  // Set here and not in SetUp because gtest runs the constructor first, and the base SetUp already
  // needs both values.
  FrontDoors() {
    console_page_ = false;
    clock_.set_wall_ms(1'750'000'000'000);
  }
  void SetUp() override {
    ConsoleBridges::SetUp();
    // A fatal failure in the base SetUp only returns from that function. Without this check the
    // next line could dereference a vehicle that was never started.
    if (HasFatalFailure()) return;
    responder_ = testing::advertise(*vehicle_, kFrontDoorsSecret);
  }
  void TearDown() override {
    // The responder goes last, so it is still there while the base shuts down. After an early
    // return from SetUp it is null and the reset does nothing.
    ConsoleBridges::TearDown();
    responder_.reset();
  }
  tessnet_monitor::testing::SimVehicleOptions vehicle_options() override {
    tessnet_monitor::testing::SimVehicleOptions o;
    // The uid is the first part of the device and connection ids the tests build, "DOORS1@"
    // followed by address and port.
    o.endpoint_uid = "DOORS1";
    o.shared_secret = kFrontDoorsSecret;
    return o;
  }
  void gateway_options(vantor_gateway::GatewayOptions& options) override {
    options.monitor.clock = clock_.clock();
    // The table test scans once through each door, so a short window keeps both scans brief.
    options.discovery_scan.reply_window = 300ms;
  }

  // The gateway serving again, on the LAN too with `lan`: its port, 0 when it did not start.
  std::uint16_t start_http(bool lan) {
    auto serving = serve(0, lan);
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and do not compile
    // in a function that has a result.
    EXPECT_TRUE(serving.ok()) << (serving.ok() ? "" : serving.error());
    return serving.ok() ? serving.value().port : 0;
  }

  // The two parameters are what the rows vary: listen port 0 leaves the choice to the system, and
  // a port already taken makes the start fail.
  static ordered_json config(std::uint32_t agent_id, std::uint16_t listen_port) {
    return {{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", 9696}, {"udpBindPort", 0},
            {"udpTargetPort", 9697}, {"tcpListenPort", listen_port}, {"groundStationAgentId", agent_id},
            {"agentId", 1}, {"nodeName", "doors"}, {"sharedSecret", kFrontDoorsSecret}};
  }

  std::unique_ptr<tessnet_monitor::discovery::testing::Responder> responder_;
};

TEST_F(FrontDoors, EachCommandAndItsRouteGiveTheSameRecordsAndTexts) {
  boost::asio::io_context io;
  // Binding to port 0 gets a free port from the system, and the acceptor holds it until the test
  // ends, so a start that asks for `busy` cannot listen there. Nothing asynchronous is used, so
  // `io` never has to run.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::any(), 0});
  const std::uint16_t busy = taken.local_endpoint().port();
  const std::string device = "DOORS1@127.0.0.1:" + std::to_string(vehicle_->port());
  // A connection to the vehicle carries the same id as its discovered device, which lets a later
  // row disconnect it.
  const std::string connection = device;
  // The address is padded with spaces on purpose of the comparison: both doors have to treat them
  // alike.
  const ordered_json endpoint = {{"remoteIp", " 127.0.0.1  "}, {"remoteTcpPort", vehicle_->port()}};
  struct Row {
    std::string command;
    ordered_json args;
    bhttp::verb method;
    std::string path;
    ordered_json body;  // null: none
  };
  // The order matters, as state carries over from row to row: connect is tried before any start,
  // the device is selected after the scan that finds it, and the real connection is dropped after
  // the rows that open it. The last rows meet the busy port and then stop the monitor.
  const std::vector<Row> rows = {
      {"tessnet_monitor_defaults", ordered_json::object(), bhttp::verb::get, "/tessnet/defaults", nullptr},
      {"tessnet_monitor_snapshot", ordered_json::object(), bhttp::verb::get, "/tessnet/snapshot", nullptr},
      {"tessnet_monitor_connect", ordered_json::object(), bhttp::verb::post, "/tessnet/connect", nullptr},
      {"tessnet_monitor_start", {{"config", config(0, 0)}}, bhttp::verb::post, "/tessnet/start", config(0, 0)},
      {"tessnet_monitor_start_discovery", ordered_json::object(), bhttp::verb::post, "/tessnet/discovery/start", nullptr},
      {"tessnet_monitor_select_vehicle", {{"vehicleKey", "nobody::uav"}}, bhttp::verb::post, "/tessnet/vehicles/select",
       {{"vehicleKey", "nobody::uav"}}},
      {"tessnet_monitor_select_discovered_device", {{"deviceId", "nope"}}, bhttp::verb::post,
       "/tessnet/discovered/select", {{"deviceId", "nope"}}},
      {"tessnet_monitor_connect_discovered", {{"deviceId", "nope"}}, bhttp::verb::post, "/tessnet/connect/discovered",
       {{"deviceId", "nope"}}},
      {"tessnet_monitor_select_discovered_device", {{"deviceId", device}}, bhttp::verb::post,
       "/tessnet/discovered/select", {{"deviceId", device}}},
      {"tessnet_monitor_connect_endpoint", endpoint, bhttp::verb::post, "/tessnet/connect/endpoint", endpoint},
      {"tessnet_monitor_connect_discovered", {{"deviceId", device}}, bhttp::verb::post, "/tessnet/connect/discovered",
       {{"deviceId", device}}},
      {"tessnet_monitor_retry_clock", {{"connectionId", "nobody"}}, bhttp::verb::post, "/tessnet/clock/retry",
       {{"connectionId", "nobody"}}},
      {"tessnet_monitor_disconnect", {{"connectionId", "nobody"}}, bhttp::verb::post, "/tessnet/disconnect",
       {{"connectionId", "nobody"}}},
      {"tessnet_monitor_disconnect", {{"connectionId", connection}}, bhttp::verb::post, "/tessnet/disconnect",
       {{"connectionId", connection}}},
      {"tessnet_monitor_start", {{"config", config(5, busy)}}, bhttp::verb::post, "/tessnet/start", config(5, busy)},
      {"tessnet_monitor_stop", ordered_json::object(), bhttp::verb::post, "/tessnet/stop", nullptr},
  };
  for (const auto& row : rows) {
    // The command runs first and the route second on the same gateway, so the route meets the
    // state the command left. A row therefore also needs its call to give the same answer when
    // repeated.
    auto by_command = invoke(row.command, row.args);
    // A null body is sent as empty text; dump() would turn it into the four letters "null".
    auto by_route = route(row.method, row.path, row.body.is_null() ? "" : row.body.dump());
    if (by_command.contains("resolved") && by_route.contains("resolved")) {
      EXPECT_EQ(projection(by_command["resolved"]), projection(by_route["resolved"])) << row.command;
    } else {
      // Reached when at least one door rejects. Two rejections must match in full, text included,
      // and a rejection against a result fails because the keys differ.
      EXPECT_EQ(by_command, by_route) << row.command;
    }
  }
  // The texts the rows above met, as both doors give them.
  EXPECT_EQ(invoke("tessnet_monitor_select_vehicle", {{"vehicleKey", "nobody::uav"}})["rejected"],
            "unknown TessNet entity: nobody::uav");
  auto taken_start = invoke("tessnet_monitor_start", {{"config", config(5, busy)}});
  // regex_match has to cover the whole text: some message, then the bracketed code at its very
  // end. If the start resolved instead, the default "" fails the match without throwing.
  EXPECT_TRUE(std::regex_match(taken_start.value("rejected", ""), std::regex(".+（Wire v2 错误码 [0-9]+）")))
      << taken_start.dump();
  // Follows the failed start directly, so it also shows that a start refused over its port does
  // not block the next one.
  auto started = invoke("tessnet_monitor_start", {{"config", config(0, 0)}});
  ASSERT_TRUE(started.contains("resolved")) << started.dump();
  EXPECT_EQ(started["resolved"]["runtimeStatus"], "RUNNING");
  EXPECT_FALSE(started["resolved"]["config"].contains("sharedSecret"));
  EXPECT_TRUE(diagnostics::testing::LogCapture::instance().wait_tracing_event("tessnet.runtime.started",
                                                                               {{"endpoint_uid", "gcs:1"}}));
  // The lambda takes a TessnetMonitorConfig, so a bare 5 is turned down while the argument is
  // read, and the text names both argument and command.
  EXPECT_EQ(invoke("tessnet_monitor_start", {{"config", 5}})["rejected"],
            "invalid args `config` for command `tessnet_monitor_start`: invalid type: integer `5`, expected struct "
            "TessnetMonitorConfig");
}

TEST_F(FrontDoors, TheStatusCommandKeepsTheTokenAndConfigureMovesThePort) {
  // Serves again with the LAN allowed, and port_ follows so that the HTTP calls below reach the
  // new listener.
  port_ = start_http(true);
  auto by_command = invoke("vantor_gateway_status", ordered_json::object());
  ASSERT_TRUE(by_command.contains("resolved")) << by_command.dump();
  auto by_route = api_call(port_, bhttp::verb::get, "/gateway/status", "");
  const auto& lan = by_command["resolved"]["lanUrls"];
  // On a machine without a LAN address the test stops here. The size check after it keeps the
  // indexing in the loop within both lists.
  ASSERT_FALSE(lan.empty()) << "this machine has a LAN address";
  ASSERT_EQ(lan.size(), by_route.body["lanUrls"].size());
  for (std::size_t i = 0; i < lan.size(); ++i) {
    const std::string url = lan[i];
    const auto cut = url.find("#");
    ASSERT_NE(cut, std::string::npos);
    // `cut` is the index of "#". The 15 characters from cut - 1 are the slash, "#", the 12 letters
    // of gatewayToken and "=", so the token starts at cut + 14 and a longer url means it is not
    // empty. The route's url ends just before "#", without the token.
    EXPECT_EQ(url.substr(cut - 1, 15), "/#gatewayToken=");
    EXPECT_GT(url.size(), cut + 14);
    EXPECT_EQ(by_route.body["lanUrls"][i], url.substr(0, cut));
  }

  boost::asio::io_context io;
  // A port claimed in advance, unlike 0, is known before the call and can be compared with the
  // answer.
  const std::uint16_t moved = vantor::testsupport::claim_test_port();
  auto configured = invoke("vantor_gateway_configure", {{"update", {{"allowLan", false}, {"port", moved}}}});
  ASSERT_TRUE(configured.contains("resolved")) << configured.dump();
  EXPECT_EQ(configured["resolved"]["port"], moved);
  EXPECT_EQ(configured["resolved"]["running"], true);
  EXPECT_TRUE(configured["resolved"]["lanUrls"].empty());
  EXPECT_EQ(api_call(moved, bhttp::verb::get, "/gateway/status", "").body["port"], moved);
  boost::asio::ip::tcp::socket old(io);
  boost::system::error_code ec;
  // The error_code overload reports the refused connection in `ec`, where the other overload would
  // throw.
  old.connect({boost::asio::ip::address_v4::loopback(), port_}, ec);
  EXPECT_TRUE(ec) << "the old port is closed";
  port_ = moved;
  // Even a caller that only wants to move the port has to send `allowLan`.
  EXPECT_EQ(invoke("vantor_gateway_configure", {{"update", {{"port", 1}}}})["rejected"],
            "invalid args `update` for command `vantor_gateway_configure`: missing field `allowLan`");
}

// The console sends no secret (""): through either door that is the deployment's own, so a
// vehicle on the default secret connects; a named secret is kept, so the vehicle on that
// one connects.
TEST_F(FrontDoors, AnEmptySharedSecretIsTheDefaultOneAndANamedOneIsKept) {
  tessnet_monitor::testing::SimVehicleOptions o;
  o.endpoint_uid = "PLAIN1";  // the default secret
  auto started = tessnet_monitor::testing::SimVehicle::start(std::move(o));
  ASSERT_TRUE(started) << started.error();
  std::unique_ptr<tessnet_monitor::testing::SimVehicle> plain = std::move(*started);

  // Missing keys fall back to empty values, so an incomplete record counts as not active.
  auto active = [&](const ordered_json& snapshot, const std::string& connection) {
    for (const auto& c : snapshot.value("connections", ordered_json::array())) {
      if (c.value("connectionId", "") == connection && c.value("state", "") == "ACTIVE") return true;
    }
    return false;
  };
  // Only start and connect differ by door; the snapshot polls and the stop go through the command
  // in both rounds.
  struct Door {
    std::string name;
    std::function<ordered_json(const ordered_json&)> start;
    std::function<ordered_json(const ordered_json&)> connect;
  };
  const std::vector<Door> doors = {
      {"command", [&](const ordered_json& c) { return invoke("tessnet_monitor_start", {{"config", c}}); },
       [&](const ordered_json& e) { return invoke("tessnet_monitor_connect_endpoint", e); }},
      {"route", [&](const ordered_json& c) { return route(bhttp::verb::post, "/tessnet/start", c.dump()); },
       [&](const ordered_json& e) { return route(bhttp::verb::post, "/tessnet/connect/endpoint", e.dump()); }},
  };
  struct Case {
    std::string secret;
    std::uint16_t port;
    std::string uid;
  };
  // Each secret is paired with the vehicle that holds it, so two doors and two cases make four
  // separate starts.
  const std::vector<Case> cases = {{"", plain->port(), "PLAIN1"}, {kFrontDoorsSecret, vehicle_->port(), "DOORS1"}};
  for (const auto& door : doors) {
    for (const auto& c : cases) {
      // The four rounds share the same assertions, and the trace tells which one failed.
      SCOPED_TRACE(door.name + " with secret \"" + c.secret + "\"");
      ordered_json cfg = config(0, 0);
      cfg["sharedSecret"] = c.secret;
      auto start = door.start(cfg);
      ASSERT_TRUE(start.contains("resolved")) << start.dump();
      EXPECT_FALSE(start["resolved"]["config"].contains("sharedSecret"));
      auto connected = door.connect({{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", c.port}});
      ASSERT_TRUE(connected.contains("resolved")) << connected.dump();
      const std::string connection = c.uid + "@127.0.0.1:" + std::to_string(c.port);
      // A resolved connect does not yet mean an ACTIVE connection, so the snapshot is polled for
      // up to 20 seconds.
      EXPECT_TRUE(host_->wait_until([&] {
        return active(invoke("tessnet_monitor_snapshot", ordered_json::object())["resolved"], connection);
      }, 20000)) << connection;
      // Ends the round's connection. The second door expects the same connection ids as the first,
      // so one left over could satisfy its wait without a new connection.
      ASSERT_TRUE(invoke("tessnet_monitor_stop", ordered_json::object()).contains("resolved"));
    }
  }
}

}  // namespace
}  // namespace vantor::desktop
