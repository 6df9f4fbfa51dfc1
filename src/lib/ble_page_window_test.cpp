// The Bluetooth page itself in the "ble" window under Xvfb, on the real BLE worker and a
// simulated peripheral that offers two Wi-Fi networks: it finds the device, connects, lists the
// networks and provisions one, sending the password as typed (none when empty); reopened with
// a device connected it shows the provisioning pane and starts no scan. Its failures: a device
// whose firmware knows no Wi-Fi scan, a disconnect that takes the choice and the password with
// it, and a window closed while a connect is still running.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "app/shell/startup.hpp"
#include "async/executor.hpp"
#include "ble/central/simulated.hpp"
#include "ble/controller.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "lib/commands.hpp"
#include "lib/console_files.hpp"
#include "lib/forwarders.hpp"
#include "page_run.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "webview_host/block_on.hpp"

namespace vantor::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using webview_host::testing::HostHarness;
using webview_host::testing::test_window;

// Clicks the first button of the page whose text is `text`; false when there is none.
std::string click_button(const std::string& text) {
  return "const b = [...document.querySelectorAll('.gcs-ble-workbench button')].find((x) => x.textContent === " +
         ordered_json(text).dump() + " && !x.disabled); if (!b) return false; b.click(); return true;";
}

class BlePage : public ::testing::Test {
 protected:
  void SetUp() override {
    diagnostics::testing::LogCapture::instance();
    auto factory = [this](std::shared_ptr<ble::central::Clock> clock) -> std::shared_ptr<ble::central::Manager> {
      auto manager = std::make_shared<ble::central::SimulatedManager>();
      auto adapter = std::make_shared<ble::central::SimulatedAdapter>(clock);
      auto device = adapter->add_peripheral("simulated/kestrane-ab12");
      device->set_schedule({{200ms, std::string("kestrane-ab12"), std::int16_t{-52}}});
      device->device().networks = {{"FieldNet", "6", -40}, {"Workshop", "11", -71}};
      configure_device(*device);
      manager->add_adapter(adapter);
      std::lock_guard lock(mutex_);
      device_ = device;
      return manager;
    };
    controller_.emplace(ble::BleController::start(factory));
    gateway_ = vantor_gateway::VantorGateway::create(executor_, vantor_gateway::GatewayOptions{});
    webview_host::AppConfig config;
    config.program_executor = &executor_;
    config.files = &console_files();
    host_ = std::make_unique<HostHarness>(build_command_table(executor_).dispatcher(), std::vector{test_window("main")}, config,
                                          [this](webview_host::Application::Builder& builder) {
                                            builder.manage<vantor_gateway::SharedGateway>(gateway_);
                                            builder.manage<std::shared_ptr<startup::StartupClock>>(
                                                std::make_shared<startup::StartupClock>("run", 0, 0));
                                            builder.manage<ble::BleController>(*controller_);
                                          });
    start_ble_event_forwarder(host_->app());
    // The console's own page: ready once its bridge is chosen.
    ASSERT_TRUE(until("main", "return !!window.__VANTOR_CONSOLE__ && window.__VANTOR_CONSOLE__.kind === 'host';"))
        << "the console did not start in the window";
  }
  void TearDown() override { host_.reset(); }
  // A fixture's own firmware or faults, set before the device is first seen.
  virtual void configure_device(ble::central::SimulatedPeripheral&) {}

  ordered_json invoke(const std::string& command) {
    auto report = host_->run_script("main", "try { return {resolved: await vantorHost.invoke(" + ordered_json(command).dump() +
                                                ")}; } catch (e) { return {rejected: String(e)}; }");
    EXPECT_TRUE(report.value("ok", false)) << report.dump();
    return report["value"];
  }
  ordered_json in_ble(const std::string& body) { return host_->run_script("ble", body, 30000).value("value", ordered_json()); }
  // Asks the page again until it answers true, for at most `limit`.
  bool until(const std::string& label, const std::string& body, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (host_->run_script(label, body, 5000).value("value", ordered_json()) == true) return true;
      host_->wait_until([] { return false; }, 50);
    }
    return false;
  }
  bool until_ble(const std::string& body, std::chrono::seconds limit = 120s) { return until("ble", body, limit); }
  std::string stage() { return in_ble("const s = document.querySelector('[data-testid=ble-stage]'); return s ? s.textContent : null;").dump(); }

  void open_page() {
    ASSERT_EQ(invoke("open_ble_workbench_window"), (ordered_json{{"resolved", nullptr}}));
    ASSERT_TRUE(until_ble("return !!document.querySelector('.gcs-ble-workbench');")) << "the page did not draw";
  }

  template <class T>
  T on_executor(boost::asio::awaitable<T> work) {
    auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
      co_return co_await std::move(inner);
    };
    return *webview_host::block_on(host_->app(), wrapped(std::move(work)));
  }

  // Finds the simulated device and connects to it from the page.
  void connect_from_page() {
    ASSERT_TRUE(until_ble("return [...document.querySelectorAll('.gcs-ble-workbench li')].some((li) => li.textContent.includes('kestrane-ab12'));"))
        << "the simulated device was not listed";
    ASSERT_TRUE(until_ble(click_button("连接"), 60s)) << stage();
    ASSERT_TRUE(until_ble("return !!document.querySelector('[data-testid=ble-provisioning]');")) << stage();
  }
  std::size_t requests_of(const std::string& cmd) {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& write : device_->writes()) count += write.bytes.find("\"cmd\":\"" + cmd + "\"") != std::string::npos ? 1 : 0;
    return count;
  }

  // The Wi-Fi provision request the device received, as its JSON text.
  std::string provision_request() {
    std::lock_guard lock(mutex_);
    std::string found;
    for (const auto& write : device_->writes()) {
      if (write.bytes.find("wifi.provision") != std::string::npos || write.bytes.find("ssid") != std::string::npos) found = write.bytes;
    }
    return found;
  }

  async::Executor executor_{2, 1};
  std::mutex mutex_;
  std::shared_ptr<ble::central::SimulatedPeripheral> device_;
  std::optional<ble::BleController> controller_;
  vantor_gateway::SharedGateway gateway_;
  std::unique_ptr<HostHarness> host_;
};

struct ProvisionCase {
  const char* name;
  const char* password;
  const char* sent;  // the password as it reaches the device ("pwd"), empty for none
};

class BlePageProvision : public BlePage, public ::testing::WithParamInterface<ProvisionCase> {};

TEST_P(BlePageProvision, FindsConnectsListsAndProvisions) {
  open_page();
  // No device connected and no scan running: the page scans at once.
  ASSERT_TRUE(until_ble("return [...document.querySelectorAll('.gcs-ble-workbench li')].some((li) => li.textContent.includes('kestrane-ab12'));"))
      << "the simulated device was not listed";
  ASSERT_TRUE(until_ble(click_button("连接"), 60s)) << stage();
  ASSERT_TRUE(until_ble("return document.querySelector('[data-testid=ble-stage]').textContent === '第 2 步：选择 Wi-Fi';"))
      << stage();
  ASSERT_TRUE(until_ble(click_button("扫描 Wi-Fi"), 60s)) << stage();
  ASSERT_TRUE(until_ble("return document.querySelectorAll('[role=listbox] [role=option]').length === 2;")) << stage();
  EXPECT_EQ(in_ble("return [...document.querySelectorAll('[role=listbox] [role=option]')].map((o) => o.textContent.includes('FieldNet'));"),
            ordered_json::parse("[true,false]"));
  ASSERT_EQ(in_ble("[...document.querySelectorAll('[role=listbox] [role=option]')][0].click(); return true;"), true);
  ASSERT_TRUE(until_ble("return document.querySelector('[data-testid=ble-stage]').textContent === '第 2 步：确认 Wi-Fi';"));
  const std::string typed = ordered_json(GetParam().password).dump();
  ASSERT_EQ(in_ble("const i = document.getElementById('connection-ble-wifi-password');"
                   "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, " + typed + ");"
                   "i.dispatchEvent(new Event('input', {bubbles: true})); return true;"),
            true);
  ASSERT_TRUE(until_ble(click_button("配置 FieldNet"), 60s)) << stage();
  ASSERT_TRUE(until_ble("return document.querySelector('[data-testid=ble-stage]').textContent === '第 3 步：完成';")) << stage();
  EXPECT_TRUE(until_ble("return document.body.textContent.includes('已提交 Wi-Fi 配置：FieldNet');", 10s));
  const std::string request = provision_request();
  EXPECT_NE(request.find("FieldNet"), std::string::npos) << request;
  if (std::string(GetParam().sent).empty()) {
    EXPECT_EQ(request.find("\"pwd\":\""), std::string::npos) << request;
  } else {
    EXPECT_NE(request.find(std::string("\"pwd\":") + GetParam().sent), std::string::npos) << request;
  }
}

INSTANTIATE_TEST_SUITE_P(Passwords, BlePageProvision,
                         ::testing::Values(ProvisionCase{"Typed", "s3cret pass", "\"s3cret pass\""},
                                           ProvisionCase{"Empty", "", ""},
                                           ProvisionCase{"Blanks", "   ", "\"   \""}),
                         [](const ::testing::TestParamInfo<ProvisionCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(BlePage, ReopenedWithADeviceConnectedItShowsTheProvisioningPaneAndScansNothing) {
  auto scanning = on_executor(controller_->scan_start("kestrane", 3));
  ASSERT_TRUE(scanning) << scanning.error().text;
  auto status = controller_->subscribe();
  bool found = false;
  for (int i = 0; i < 100 && !found; ++i) {
    auto got = status.recv_for(10s);
    if (got.status == async::RecvStatus::closed) break;
    if (got) found = !(*got.value)->candidates.empty();
  }
  ASSERT_TRUE(found);
  auto connected = on_executor(controller_->connect("kestrane-ab12"));
  ASSERT_TRUE(connected) << connected.error().text;
  auto stopped = on_executor(controller_->scan_stop());
  ASSERT_TRUE(stopped) << stopped.error().text;

  open_page();
  ASSERT_TRUE(until_ble("return document.querySelector('[data-testid=ble-stage]').textContent === '第 2 步：选择 Wi-Fi';")) << stage();
  EXPECT_EQ(in_ble("return [...document.querySelectorAll('.gcs-ble-workbench button')].some((b) => b.textContent === '断开');"), true);
  auto now = on_executor(controller_->status());
  ASSERT_TRUE(now) << now.error().text;
  EXPECT_FALSE(now.value().scanning);
  EXPECT_EQ(now.value().connected_name, std::optional<std::string>("kestrane-ab12"));
}

class BlePageOlderFirmware : public BlePage {
  void configure_device(ble::central::SimulatedPeripheral& device) override { device.device().unknown_commands = {"wifi.scan"}; }
};

TEST_F(BlePageOlderFirmware, AWifiScanTheDeviceDoesNotKnowShowsTheUnsupportedTextAndARetry) {
  open_page();
  connect_from_page();
  ASSERT_TRUE(until_ble(click_button("扫描 Wi-Fi"), 60s)) << stage();
  const std::string alert = "const a = document.querySelector('[data-testid=ble-provisioning] .gcs-ble-error[data-operation=wifi-scan]');";
  ASSERT_TRUE(until_ble(alert + "return !!a && a.querySelector('p').textContent === '当前设备不支持通过蓝牙配置 Wi-Fi。';")) << stage();
  EXPECT_EQ(in_ble(alert + "return a.textContent.includes('unknown command');"), false) << "the device's own text stays out of the page";
  EXPECT_EQ(requests_of("wifi.scan"), 1u);
  ASSERT_EQ(in_ble(alert + "const b = a.querySelector('button'); if (b.textContent !== '重试') return b.textContent; b.click(); return true;"), true);
  std::size_t asked = 0;
  ASSERT_TRUE(host_->wait_until([&] { return (asked = requests_of("wifi.scan")) == 2; }, 60000)) << asked;
  ASSERT_TRUE(until_ble(alert + "return !!a && a.querySelector('p').textContent === '当前设备不支持通过蓝牙配置 Wi-Fi。';")) << stage();
}

TEST_F(BlePage, ADisconnectClearsTheChosenNetworkAndThePassword) {
  open_page();
  connect_from_page();
  ASSERT_TRUE(until_ble(click_button("扫描 Wi-Fi"), 60s)) << stage();
  ASSERT_TRUE(until_ble("return document.querySelectorAll('[role=listbox] [role=option]').length === 2;")) << stage();
  ASSERT_EQ(in_ble("[...document.querySelectorAll('[role=listbox] [role=option]')][0].click(); return true;"), true);
  ASSERT_TRUE(until_ble("return document.querySelector('[data-testid=ble-ssid]').textContent === 'FieldNet';"));
  ASSERT_EQ(in_ble("const i = document.getElementById('connection-ble-wifi-password');"
                   "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'kept-secret');"
                   "i.dispatchEvent(new Event('input', {bubbles: true})); return true;"),
            true);
  ASSERT_TRUE(until_ble("return document.getElementById('connection-ble-wifi-password').value === 'kept-secret';"));
  ASSERT_TRUE(until_ble(click_button("断开"), 60s)) << stage();
  ASSERT_TRUE(until_ble("return !document.querySelector('[data-testid=ble-provisioning]');")) << stage();
  auto after = on_executor(controller_->status());
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(after.value().connected_name, std::nullopt);

  connect_from_page();
  EXPECT_EQ(in_ble("return document.querySelector('[data-testid=ble-ssid]').textContent;"), "—");
  EXPECT_EQ(in_ble("return document.getElementById('connection-ble-wifi-password').value;"), "");
  EXPECT_EQ(in_ble("return document.body.textContent.includes('kept-secret');"), false);
}

// The connect takes long enough that the window is closed while it runs.
class BlePageSlowConnect : public BlePage {
  void configure_device(ble::central::SimulatedPeripheral& device) override { device.faults().connect_delay = 30s; }
};

TEST_F(BlePageSlowConnect, ClosingDuringAConnectDropsItsOutcomeAndLeavesTheDeviceDisconnected) {
  open_page();
  ASSERT_TRUE(until_ble("return [...document.querySelectorAll('.gcs-ble-workbench li')].some((li) => li.textContent.includes('kestrane-ab12'));"));
  ASSERT_TRUE(until_ble(click_button("连接"), 60s)) << stage();
  ASSERT_TRUE(until_ble("return [...document.querySelectorAll('.gcs-ble-workbench button')].some((b) => b.textContent === '正在连接…');"))
      << stage();
  ASSERT_EQ(in_ble("document.querySelector('.gcs-ble-workbench header button[aria-label=\"关闭\"]').click(); return true;"), true);
  ASSERT_TRUE(host_->wait_until([&] { return host_->app().window("ble") == nullptr; }, 60000)) << "the window stayed open";
  // Once the connect has come through, the session it made is closed again.
  ASSERT_TRUE(host_->wait_until([&] { return device_->connects() == 1; }, 90000)) << "the connect never completed";
  bool settled = false;
  for (int i = 0; i < 600 && !settled; ++i) {
    auto now = on_executor(controller_->status());
    ASSERT_TRUE(now) << now.error().text;
    settled = !now.value().connected_name && !now.value().connecting_name;
    if (!settled) host_->wait_until([] { return false; }, 100);
  }
  EXPECT_TRUE(settled) << "the connect's session outlived the closed window";
}

}  // namespace
}  // namespace vantor::desktop
