// The same bytes through the body path and, once parsed, through the value path and the
// argument reader: every path accepts and refuses alike and reads the same record, and
// what is read writes back as text that reads to the same record again.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "record/body_source.hpp"
#include "record/record.hpp"
#include "record/testing/probe_records.hpp"
#include "tessnet_monitor/model/types/configuration/requests.hpp"
#include "tessnet_monitor/model/types/configuration/variant_requests.hpp"
#include "tessnet_monitor/model/types/endpoint_business/relocalization.hpp"
#include "tessnet_monitor/model/types/endpoint_business/startup_queue.hpp"
#include "tessnet_monitor/model/types/endpoint_business/team_mode.hpp"
#include "tessnet_monitor/model/types/operations/runtime_logs/runtime_logs.hpp"

namespace {

using namespace vantor::record;
using Json = nlohmann::ordered_json;

// A parsed value keeps the last of repeated keys, where the body path refuses the repeat.
bool has_repeated_keys(const Content& content) {
    for (std::size_t i = 0; i < content.entries.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (content.entries[j].key == content.entries[i].key) return true;
        }
        if (has_repeated_keys(content.entries[i].value)) return true;
    }
    for (const Content& item : content.items) {
        if (has_repeated_keys(item)) return true;
    }
    return false;
}

void require(bool condition) {
    if (!condition) std::abort();
}

template <class T>
void check(std::string_view bytes, const std::optional<Json>& parsed, bool repeated_keys) {
    auto by_body = from_body<T>(bytes);
    if (!parsed) {
        require(!by_body);  // nothing reads what is not JSON
        return;
    }
    if (by_body) {
        // What reads writes back, and what is written reads to the same record.
        const std::string text = to_text(by_body.value());
        require(value_text(to_value(by_body.value())) == text);
        auto again = from_body<T>(text);
        require(again && again.value() == by_body.value());
    }
    if (repeated_keys) return;
    auto by_value = from_value<T>(*parsed);
    require(by_value.ok() == by_body.ok());
    if (by_value) require(by_value.value() == by_body.value());
    Json payload = Json::object();
    payload["request"] = *parsed;
    auto by_argument = from_command<T>("fuzz", "request", payload);
    require(by_argument.ok() == by_value.ok());
    if (!by_argument) require(by_argument.error().text == "invalid args `request` for command `fuzz`: " +
                                                              by_value.error().message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<Json> parsed;
    if (auto value = parse_json(bytes)) parsed = std::move(value).value();
    bool repeated_keys = false;
    if (parsed) {
        BodySource source(bytes);
        Content content;
        require(source.capture(content) && source.finish());
        repeated_keys = has_repeated_keys(content);
    }
    check<tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest>(bytes, parsed,
                                                                                               repeated_keys);
    check<probe::CommandRequest>(bytes, parsed, repeated_keys);
    check<probe::Command>(bytes, parsed, repeated_keys);
    check<probe::Mission>(bytes, parsed, repeated_keys);
    check<probe::MonitorConfig>(bytes, parsed, repeated_keys);
    check<probe::StrictGoal>(bytes, parsed, repeated_keys);
    check<probe::YawRequest>(bytes, parsed, repeated_keys);
    check<probe::ConfigFieldValue>(bytes, parsed, repeated_keys);
    check<probe::ConfigValue>(bytes, parsed, repeated_keys);
    namespace configuration = tessnet_monitor::model::types::configuration;
    check<configuration::TessnetConfigPatchRequest>(bytes, parsed, repeated_keys);
    check<configuration::TessnetConfigApplyRequest>(bytes, parsed, repeated_keys);
    check<configuration::TessnetConfigVariantCreateRequest>(bytes, parsed, repeated_keys);
    namespace endpoint_business = tessnet_monitor::model::types::endpoint_business;
    check<endpoint_business::TessnetStartupQueueRequest>(bytes, parsed, repeated_keys);
    check<endpoint_business::TessnetTeamModeRequest>(bytes, parsed, repeated_keys);
    check<endpoint_business::TessnetRelocalizationSeedRequest>(bytes, parsed, repeated_keys);
    return 0;
}
