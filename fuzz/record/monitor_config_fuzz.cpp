// The monitor configuration that starts the monitor, on every reading path
// (record_paths.hpp says what is checked): HTTP bodies and desktop command arguments.
#include <cstdint>
#include <string_view>

#include "fuzz/record/record_paths.hpp"
#include "tessnet_monitor/model/config/monitor_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantor::record::fuzzing::check;
    const vantor::record::fuzzing::Input input(std::string_view(reinterpret_cast<const char*>(data), size));
    check<tessnet_monitor::model::TessnetMonitorConfig>(input);
    return 0;
}
