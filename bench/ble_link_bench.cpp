// A 4 KB "wifi.scan" answer over the simulated link at 15 ms per write and per
// notification, on the manual clock: the link time of the whole exchange (request, every
// chunk with its acknowledgement, the event acknowledgement) beside the 3 s cap of one
// attempt's wait, which it must stay well under. Wall time is the client's own cost.
#include <benchmark/benchmark.h>

#include "ble/client/session.hpp"
#include "ble/client/testing/sim_link.hpp"
#include "ble/protocol/chunking.hpp"

namespace {

using namespace vantor::ble;

void BM_WifiScanOverSimulatedLink(benchmark::State& state) {
    double link_ms = 0;
    double chunks = 0;
    for (auto _ : state) {
        client::testing::SimLink link;
        link.log = client::EventLog([](vantor::diagnostics::Level, const nlohmann::ordered_json&) {});
        link.device->set_delays(std::chrono::milliseconds(15), std::chrono::milliseconds(15));
        for (int i = 0; i < 70; ++i) {
            link.device->device().networks.push_back({"network-" + std::to_string(i), std::to_string(1 + i % 11), -40 - i});
        }
        auto session = link.run(client::BleSession::connect(link.device, "kestrane-ab12", -50, link.log));
        auto request = client::prepare_request({protocol::WifiScan{}}).value();
        const auto start = link.clock->now();
        auto answer = link.run(session->value()->send_request_reliably(request, 30));
        if (!answer || !*answer) state.SkipWithError("no answer");
        link_ms = std::chrono::duration<double, std::milli>(link.clock->now() - start).count();
        chunks = static_cast<double>(protocol::chunk_response(answer->value()).size());
    }
    state.counters["link_ms"] = link_ms;
    state.counters["cap_ms"] = 3000;
    state.counters["chunks"] = chunks;
}

}  // namespace

BENCHMARK(BM_WifiScanOverSimulatedLink)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
