// The LAN switch saved in the desktop window: the gateway then listens on every interface, so
// the test runs inside a private network namespace (only its loopback; see
// private_netns_main.cpp) and nothing can reach it or be answered from outside the machine.
#include "libtessnet_ffi/discovery/private_netns.hpp"
#include "lib/console_window_fixture.hpp"

namespace vantor::desktop {
namespace {

using namespace console_testing;

class ConsoleLanWindow : public ConsoleBridges {
 protected:
  void SetUp() override {
    if (!tessnet::testing::private_netns_refusal().empty()) {
      GTEST_SKIP() << tessnet::testing::private_netns_refusal();
    }
    // A documentation address on the namespace's loopback, so the gateway lists a LAN address.
    ASSERT_TRUE(tessnet::testing::private_netns_ip("addr replace 192.0.2.10/32 dev lo"));
    ConsoleBridges::SetUp();
  }
};

// The token every LAN address carries; empty when none is listed.
std::string lan_token(const vantor_gateway::GatewayStatus& status) {
  if (status.lan_urls.empty()) return {};
  const std::string& url = status.lan_urls.front();
  const auto at = url.find("#gatewayToken=");
  return at == std::string::npos ? std::string() : url.substr(at + 14);
}

TEST_F(ConsoleLanWindow, TheLanSwitchRestartsTheGatewayOnceOnTheSamePortAndAViewPreferenceKeepsItsToken) {
  const auto before = gateway_starts();
  // The port the gateway serves on and the switch in one save: one restart, every interface.
  const auto lan = change_preferences("s.setGatewayPort(" + std::to_string(port_) + "); s.setGatewayAllowLan(true);");
  EXPECT_EQ(lan.value("gatewayAllowLan", false), true) << lan.dump();
  // The save is answered first; the restart follows it.
  ASSERT_TRUE(diagnostics::testing::LogCapture::instance().wait_tracing_event(
      "gateway.start.requested", {{"allow_lan", true}}, std::chrono::seconds(60)));
  EXPECT_EQ(gateway_starts(), before + 1);
  const auto switched = run(gateway_->status());
  EXPECT_TRUE(switched.running) << switched.last_error.value_or("");
  EXPECT_EQ(switched.bind_address, "0.0.0.0");
  EXPECT_EQ(switched.port, port_);
  EXPECT_FALSE(switched.last_error.has_value()) << *switched.last_error;
  EXPECT_EQ(switched.lan_urls.size(), 1U);
  const std::string token = lan_token(switched);
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(stored_settings().value("gatewayAllowLan", false), true);

  // A view preference afterwards restarts nothing: LAN browsers stay logged in.
  const auto scaled = change_preferences("s.setUiScalePercent(120);");
  EXPECT_EQ(scaled.value("uiScalePercent", 0), 120) << scaled.dump();
  EXPECT_EQ(gateway_starts(), before + 1);
  const auto kept = run(gateway_->status());
  EXPECT_EQ(kept.bind_address, "0.0.0.0");
  EXPECT_EQ(lan_token(kept), token);
  const auto stored = stored_settings();
  EXPECT_EQ(stored.value("uiScalePercent", 0), 120);
  EXPECT_EQ(stored.value("gatewayAllowLan", false), true);
}

}  // namespace
}  // namespace vantor::desktop
