// The update panel of the settings dialog in the main window under Xvfb, on the host's real
// updater and a loopback update server: check, download, verify and stage a ground-station
// release and ask for the restart; the check names this machine's processor.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <memory>

#include "app/shell/startup.hpp"
#include "ble/controller.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "lib/commands.hpp"
#include "lib/console_files.hpp"
#include "lib/testing/simulated_ble.hpp"
#include "page_run.hpp"
#include "updater/testing/update_server.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::simulated_ble;
using webview_host::testing::HostHarness;
using webview_host::testing::test_window;

// The processor name an update server knows this machine by, from the kernel rather than
// the page: "arm64" for an ARM machine, else "x86_64".
std::string this_machine_arch() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  const std::string machine = names.machine;
  return machine == "aarch64" || machine.rfind("arm", 0) == 0 ? "arm64" : "x86_64";
}

class UpdatePanel : public updater::testing::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    check_at_now();  // the page checks again through the program, on the real clock
    diagnostics::testing::LogCapture::instance();
    gateway_ = vantor_gateway::VantorGateway::create(executor_, vantor_gateway::GatewayOptions{});
    webview_host::AppConfig config;
    config.program_executor = &executor_;
    config.files = &console_files();
    host_ = std::make_unique<HostHarness>(build_command_table(executor_).dispatcher(), std::vector{test_window("main")}, config,
                                          [this](webview_host::Application::Builder& builder) {
                                            builder.manage<vantor_gateway::SharedGateway>(gateway_);
                                            builder.manage<std::shared_ptr<startup::StartupClock>>(
                                                std::make_shared<startup::StartupClock>("run", 0, 0));
                                            builder.manage<ble::BleController>(ble::BleController::start(simulated_ble));
                                          });
    ASSERT_TRUE(until("return !!window.__VANTOR_CONSOLE__ && window.__VANTOR_CONSOLE__.kind === 'host';"))
        << "the console did not start in the window";
  }
  void TearDown() override { host_.reset(); }

  bool until(const std::string& body, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (host_->run_script("main", body, 5000).value("value", ordered_json()) == true) return true;
      host_->wait_until([] { return false; }, 50);
    }
    return false;
  }
  // Clicks the enabled button with this text, once the page offers it.
  bool click(const std::string& text) {
    return until("const b = [...document.querySelectorAll('button')].find((x) => x.textContent === " + ordered_json(text).dump() +
                 " && !x.disabled); if (!b) return false; b.click(); return true;");
  }
  bool panel_state(const std::string& state, std::chrono::seconds limit = 120s) {
    return until("const p = document.querySelector('.gcs-update-panel'); return !!p && p.dataset.state === " + ordered_json(state).dump() + ";", limit);
  }

  async::Executor executor_{2, 1};
  vantor_gateway::SharedGateway gateway_;
  std::unique_ptr<HostHarness> host_;
};

TEST_F(UpdatePanel, ChecksDownloadsVerifiesStagesAndAsksForTheRestart) {
  const std::string package(64 * 1024, 'p');
  serve("/files/gcs.zip", vantor::testing::HttpReply{200, package});
  publish({updater::testing::release_of("rel-window", updater::testing::artifact_of("a1", "gcs.zip", package, std::string("/files/gcs.zip")))});
  const auto checks_before = server_.requests().size();

  ASSERT_TRUE(until("const b = document.querySelector('[data-testid=settings-button]'); if (!b) return false; b.click(); return true;"));
  ASSERT_TRUE(click("关于"));
  ASSERT_TRUE(click("检查更新"));
  ASSERT_TRUE(until("const r = document.querySelector('[data-testid=update-release]'); return !!r && r.textContent === 'rel-window';", 60s))
      << host_->run_script("main", "const p = document.querySelector('.gcs-update-panel'); return p ? p.outerHTML : document.body.innerText.slice(0, 2000);").dump();
  // The host's own state for a release on offer; nothing blocks a ground-station release here.
  EXPECT_FALSE(panel_state("blocked", 1s));
  ASSERT_GT(server_.requests().size(), checks_before);
  const std::string target = server_.requests().back().target;
  EXPECT_NE(target.find("arch=" + this_machine_arch() + "&"), std::string::npos) << target;

  ASSERT_TRUE(click("下载"));
  ASSERT_TRUE(until("const p = document.querySelector('.gcs-update-panel progress'); return !!p && p.value === 100;"));
  ASSERT_TRUE(click("校验"));
  ASSERT_TRUE(panel_state("verified"));
  ASSERT_TRUE(click("预装"));
  ASSERT_TRUE(panel_state("staged"));
  EXPECT_TRUE(std::filesystem::exists(staged("gcs.zip")));
  ASSERT_TRUE(click("安装并重启"));
  ASSERT_TRUE(until("return !!document.querySelector('[data-testid=update-confirm]');"));
  EXPECT_TRUE(panel_state("staged"));  // the request waits for the operator's confirmation
}

}  // namespace
}  // namespace vantor::desktop
