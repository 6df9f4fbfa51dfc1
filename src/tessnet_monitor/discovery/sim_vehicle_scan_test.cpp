// The LAN scan against the simulated vehicle program over loopback: the vehicle answers with
// the real library's replies, the station reads them with its own rules. The scan sends to
// 127.0.0.1 only (the target override), so nothing leaves the machine.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "diagnostics/testing/log_capture.hpp"
#include "tessnet_monitor/model/config/monitor_config.hpp"
#include "tessnet_monitor/discovery/lan_scan.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"

const char* discovery_sim_vehicle_program();

namespace tessnet_monitor::discovery {
namespace {

using namespace std::chrono_literals;
using runtime::rtsp::testing::ServerProcess;
using vantor::diagnostics::testing::LogCapture;

// The vehicle's UDP port, from its "discovery on udp port N" line.
std::uint16_t discovery_port_of(ServerProcess& vehicle) {
    constexpr std::string_view prefix = "discovery on udp port ";
    while (auto line = vehicle.read_line_within(10s)) {
        if (line->starts_with(prefix)) return static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
    }
    return 0;
}

std::vector<vantor::diagnostics::testing::LogLine> scans_completed() {
    std::vector<vantor::diagnostics::testing::LogLine> out;
    for (auto& line : LogCapture::instance().tracing_lines()) {
        if (line["fields"].value("event", "") == "tessnet.discovery.scan_completed") out.push_back(std::move(line));
    }
    return out;
}

// The `count`-th scan summary of this process, once the writer has it.
std::optional<vantor::diagnostics::testing::LogLine> last_scan_completed(std::size_t count) {
    for (int i = 0; i < 100; ++i) {
        auto lines = scans_completed();
        if (lines.size() >= count) return lines[count - 1];
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

struct ScanEnv {
    explicit ScanEnv(std::uint16_t port) {
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", std::to_string(port).c_str(), 1);
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", "", 1);
    }
    ~ScanEnv() {
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT");
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
    }
};

// The vehicle as tests and operators start it, with the default secret on both sides and
// with another one, finds its endpoint at every reply version (the highest kept).
TEST(SimVehicleScan, TheScanFindsTheSimulatedVehicle) {
    LogCapture::instance();
    const struct {
        std::vector<std::string> secret_args;
        std::string secret;
    } cases[] = {
        {{}, model::build_tessnet_monitor_defaults().shared_secret},
        {{"--secret", "scan-test-secret"}, "scan-test-secret"},
    };
    std::size_t seen_scans = scans_completed().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        std::vector<std::string> args{"--port", "0", "--discovery-port", "0"};
        args.insert(args.end(), c.secret_args.begin(), c.secret_args.end());
        ServerProcess vehicle(discovery_sim_vehicle_program(), args);
        const std::uint16_t port = discovery_port_of(vehicle);
        ASSERT_NE(port, 0);
        ScanEnv env(port);
        ScanEnvironment environment;
        environment.interfaces = [] { return std::vector<Ipv4Interface>{}; };
        environment.reply_window = 400ms;
        auto replies = scan("", c.secret, environment);
        ASSERT_TRUE(replies) << replies.error();
        const auto completed = last_scan_completed(seen_scans + 1);
        ASSERT_TRUE(completed);
        ++seen_scans;
        EXPECT_EQ((*completed)["fields"]["rejected_replies"], 0);
        ASSERT_EQ(replies->size(), 1U);
        const auto& found = replies->front();
        EXPECT_EQ(found.reply.tcp_port, vehicle.port());
        EXPECT_EQ(found.reply.reply_version, 4);
        EXPECT_EQ(found.reply.display_name, "vantor-sim-vehicle");
        EXPECT_EQ(found.source_ip, "127.0.0.1");
        EXPECT_EQ(found.source_port, port);
        ASSERT_FALSE(found.reply.entities.empty());
        EXPECT_EQ(found.reply.entities.front().entity_uid, "uav-1");
    }
}

}  // namespace
}  // namespace tessnet_monitor::discovery
