// The engine's probe records and the program's request records on every reading path
// (record_paths.hpp says what is checked).
#include <cstdint>
#include <string_view>

#include "fuzz/record/record_paths.hpp"
#include "record/testing/probe_records.hpp"
#include "tessnet_monitor/model/types/configuration/requests.hpp"
#include "tessnet_monitor/model/types/configuration/variant_requests.hpp"
#include "tessnet_monitor/model/types/endpoint_business/relocalization.hpp"
#include "tessnet_monitor/model/types/endpoint_business/startup_queue.hpp"
#include "tessnet_monitor/model/types/endpoint_business/team_mode.hpp"
#include "tessnet_monitor/model/types/operations/runtime_logs/runtime_logs.hpp"

using namespace vantor::record;
using fuzzing::check;

// Runs every listed record type over the same unsplit bytes. Since no byte selects the type,
// adding or moving a line leaves the meaning of saved inputs unchanged. The view borrows the
// caller's buffer without copying, so it must not be kept after the return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fuzzing::Input input(bytes);
    // A record type is covered here only if it has its own line; including its header is not
    // enough.
    check<tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest>(input);
    check<probe::CommandRequest>(input);
    check<probe::Command>(input);
    check<probe::Mission>(input);
    check<probe::MonitorConfig>(input);
    check<probe::StrictGoal>(input);
    check<probe::YawRequest>(input);
    check<probe::ConfigFieldValue>(input);
    check<probe::ConfigValue>(input);
    namespace configuration = tessnet_monitor::model::types::configuration;
    // The alias is declared inside the function, so lines that use it have to stay below it.
    check<configuration::TessnetConfigPatchRequest>(input);
    check<configuration::TessnetConfigApplyRequest>(input);
    check<configuration::TessnetConfigVariantCreateRequest>(input);
    namespace endpoint_business = tessnet_monitor::model::types::endpoint_business;
    check<endpoint_business::TessnetStartupQueueRequest>(input);
    check<endpoint_business::TessnetTeamModeRequest>(input);
    check<endpoint_business::TessnetRelocalizationSeedRequest>(input);
    // Returned whether the records were accepted or refused, since a refusal is an ordinary
    // outcome.
    return 0;
}
