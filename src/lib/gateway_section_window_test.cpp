// The settings dialog's LAN access section in the desktop window (under Xvfb), on the real
// gateway and the host's settings save. The whole binary runs in a private network namespace
// (its main() sees to that): the gateway may listen on every interface and nothing leaves the
// machine. The switch restarts the gateway for the LAN and the addresses carry the access
// token; a gateway that did not start disables the switch and shows its last error.

#include <fstream>

#include <boost/asio/ip/tcp.hpp>

#include "lib/console_window_fixture.hpp"
#include "libtessnet_ffi/discovery/private_netns.hpp"

namespace vantor::desktop {
namespace {

using namespace console_testing;

// Any port will do inside the namespace: nothing else listens there. Each test has its own,
// so none waits for the one before to let its port go.
constexpr std::uint16_t kSwitchPort = 5175;
constexpr std::uint16_t kDownPort = 5176;

// No vehicle; each test serves and opens the window itself, on its own port.
class GatewaySectionWindow : public ConsoleBridges {
 protected:
  GatewaySectionWindow() {
    vehicle_in_set_up_ = false;
    window_in_set_up_ = false;
  }
  void SetUp() override {
    if (!tessnet::testing::private_netns_refusal().empty()) GTEST_SKIP() << tessnet::testing::private_netns_refusal();
    ASSERT_TRUE(tessnet::testing::private_netns_ip("addr replace 192.0.2.10/32 dev lo"));
    ConsoleBridges::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(settings_file().parent_path());
  }

  // Starts the gateway on the loopback (it may fail), then the window with the console.
  void start(std::uint16_t port, bool occupy_port) {
    std::ofstream(settings_file())
        << ordered_json{{"gatewayPort", port}, {"gatewayAllowLan", false}, {"lastSettingsSection", "Workspace"}}.dump();
    boost::asio::io_context context;
    std::optional<boost::asio::ip::tcp::acceptor> taken;
    if (occupy_port) {
      taken.emplace(context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }
    const bool started = serve(port).ok();
    ASSERT_EQ(started, !occupy_port);
    open_window();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(until("return !!window.__VANTOR_SHELL__ && window.__VANTOR_CONSOLE__ && window.__VANTOR_CONSOLE__.kind === 'host';"))
        << "the console did not start in the window";
    ASSERT_EQ(page("window.__VANTOR_SHELL__.store.getState().setSettingsDialogOpen(true); return true;"), true);
    ASSERT_TRUE(until("return !!document.querySelector('[data-section=Workspace] #settings-gateway-lan');"))
        << "the LAN section did not open";
  }

  ordered_json page(const std::string& body) { return host_->run_script("main", body, 30000).value("value", ordered_json()); }
  bool until(const std::string& body) {
    return host_->wait_until([&] { return host_->run_script("main", body, 2000).value("value", ordered_json()) == true; }, 60000);
  }
};

TEST_F(GatewaySectionWindow, TheSwitchRestartsTheGatewayForTheLanWithTokenAddresses) {
  start(kSwitchPort, false);
  ASSERT_EQ(page("return document.getElementById('settings-gateway-lan').disabled;"), false);
  // Once the first status is read the local row shows its address.
  const std::string local = run(gateway_->status()).local_url;
  EXPECT_TRUE(until("return document.querySelector('[data-testid=gateway-local] code').textContent === " + ordered_json(local).dump() + ";"))
      << local;
  ASSERT_EQ(page("document.getElementById('settings-gateway-lan').click(); return true;"), true);

  // The host saves the record and restarts the server on every interface; the section's
  // poll shows the new state with the LAN addresses.
  ASSERT_TRUE(until("return document.querySelectorAll('[data-testid=gateway-lan-url]').length > 0;"))
      << page("return document.querySelector('[data-section=Workspace]').textContent;").dump();
  const auto status = run(gateway_->status());
  EXPECT_TRUE(status.allow_lan);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.bind_address, "0.0.0.0");
  ASSERT_FALSE(status.lan_urls.empty());
  const ordered_json shown = page("return [...document.querySelectorAll('[data-testid=gateway-lan-url] code')].map((c) => c.textContent);");
  EXPECT_EQ(shown, ordered_json(status.lan_urls));
  for (const auto& url : status.lan_urls) {
    const auto at = url.find("#gatewayToken=");
    ASSERT_NE(at, std::string::npos) << url;
    EXPECT_GT(url.size(), at + 14) << "the token is missing: " << url;
  }
  EXPECT_EQ(page("return document.querySelector('[data-testid=gateway-state]').textContent;"), "局域网");
  // Copying a LAN link confirms it on the row, and the confirmation goes again.
  // An observer records the confirmation, however briefly the loop gets to look.
  ASSERT_EQ(page("const b = document.querySelector('[data-testid=gateway-lan-url] button'); window.__copiedSeen = false;"
                 "new MutationObserver(() => { if (b.textContent === '已复制') window.__copiedSeen = true; })"
                 ".observe(b, {childList: true, characterData: true, subtree: true}); b.click(); return true;"),
            true);
  EXPECT_TRUE(until("return window.__copiedSeen === true;"));
  EXPECT_TRUE(until("return document.querySelector('[data-testid=gateway-lan-url] button').textContent === '复制';"));
  const std::string saved = [&] {
    std::ifstream in(settings_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_TRUE(ordered_json::parse(saved, nullptr, false).value("gatewayAllowLan", false)) << saved;
}

TEST_F(GatewaySectionWindow, AGatewayThatDidNotStartDisablesTheSwitchAndShowsItsLastError) {
  start(kDownPort, true);
  ASSERT_TRUE(until("return !!document.querySelector('[data-testid=gateway-unavailable]');"));
  EXPECT_EQ(page("return document.getElementById('settings-gateway-lan').disabled;"), true);
  EXPECT_EQ(page("return document.querySelector('[data-testid=gateway-unavailable] strong').textContent;"), "Gateway 未运行");
  const auto status = run(gateway_->status());
  ASSERT_FALSE(status.running);
  ASSERT_TRUE(status.last_error.has_value());
  EXPECT_EQ(page("return document.querySelector('[data-testid=gateway-unavailable] p').textContent;"), *status.last_error);
}

}  // namespace
}  // namespace vantor::desktop
