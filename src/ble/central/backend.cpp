/*
 * Puts two managers behind one. Each adapter request goes to BlueZ first, and the simulated
 * manager answers only if the switch was on at construction and BlueZ gave an empty list. The
 * simulated adapter and its peripheral are built once, up front, so repeated requests reach the
 * same manager.
 */
#include "ble/central/backend.hpp"

#include <cstdlib>
#include <string_view>

#include "ble/central/bluez.hpp"
#include "ble/central/simulated.hpp"

namespace vantor::ble::central {
namespace {

class ChosenManager final : public Manager {
public:
    ChosenManager(Executor executor, BackendOptions options)
        : bluez_(executor, std::move(options.bus_address)) {
        if (!options.simulated_switch) return;
        auto clock = steady_clock(executor);
        auto adapter = std::make_shared<SimulatedAdapter>(clock);
        auto device = adapter->add_peripheral("simulated/" + SimulatedDeviceState{}.device_name);
        device->set_schedule({{std::chrono::milliseconds(200), device->device().device_name, std::int16_t{-52}}});
        simulated_.emplace();
        simulated_->add_adapter(std::move(adapter));
    }

    // Asked each time, so an adapter that comes later is used as soon as it shows.
    Task<Expected<std::vector<std::shared_ptr<Adapter>>>> adapters() override {
        auto found = co_await bluez_.adapters();
        // An error is passed on as it is; only a successful but empty answer can lead to the
        // simulated adapter.
        if (!found || !found.value().empty() || !simulated_) co_return found;
        co_return co_await simulated_->adapters();
    }

private:
    bluez::BluezManager bluez_;
    std::optional<SimulatedManager> simulated_;
};

}  // namespace

BackendOptions backend_options_from_environment() {
    BackendOptions options;
    const char* value = std::getenv(kSimulatedSwitch);
    // Only the exact text "1" counts: "true" and "01" leave the switch off. Null is tested first
    // because a string_view cannot be built from it.
    options.simulated_switch = value != nullptr && std::string_view(value) == "1";
    return options;
}

std::unique_ptr<Manager> make_manager(Executor executor, BackendOptions options) {
    return std::make_unique<ChosenManager>(std::move(executor), std::move(options));
}

}  // namespace vantor::ble::central
