// The pull request on every reading path, and the local name of a pulled log from any
// reported path: never empty, never a separator, never a way out of the folder.
#include <cstdint>
#include <string_view>

#include "fuzz/record/record_paths.hpp"
#include "tessnet_monitor/model/types/fc_logs/fc_log_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace media = tessnet_monitor::model::types::media;
    using vantor::record::fuzzing::require;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    vantor::record::fuzzing::check<media::TessnetFcLogPullRequest>(vantor::record::fuzzing::Input(bytes));
    if (const auto name = media::pulled_log_file_name(bytes)) {
        require(name->size() >= 4 && name->ends_with(".ulg"));
        require(name->find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
        require(bytes.ends_with(*name));
    }
    return 0;
}
