#pragma once

// Requests of the BLE command protocol: the nine commands with their typed arguments, the
// argument checks both ends apply, and the request's JSON form.
//
//   auto bytes = encode_request(CommandRequest::make("r1", {WifiProvision{"lab", "pw"}}));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ble/protocol/errors.hpp"
#include "record/record.hpp"

namespace vantor::ble::protocol {

inline constexpr std::string_view kProtocolVersion = "KestraneBT-V2.1.0";

std::string default_version();
record::JsonObject default_args();

enum class AckType { chunk, event };

struct LinkAck {
    AckType ack_type = AckType::event;
    std::uint64_t response_seq = 0;
    std::optional<std::uint64_t> chunk_index;  // 1-based, chunk acknowledgements only
    bool operator==(const LinkAck&) const = default;
};
struct LinkHeartbeat {
    bool operator==(const LinkHeartbeat&) const = default;
};
struct SystemStatus {
    bool operator==(const SystemStatus&) const = default;
};
struct SystemCapabilities {
    bool operator==(const SystemCapabilities&) const = default;
};
struct SystemSetAlias {
    std::string alias;
    bool operator==(const SystemSetAlias&) const = default;
};
struct WifiScan {
    std::optional<std::string> ifname;
    bool operator==(const WifiScan&) const = default;
};
struct WifiProvision {
    std::string ssid;
    std::optional<std::string> pwd;
    bool operator==(const WifiProvision&) const = default;
};
struct WifiProfilesList {
    bool operator==(const WifiProfilesList&) const = default;
};
struct WifiProfilesDelete {
    std::vector<std::string> uuids;
    bool force = false;
    bool operator==(const WifiProfilesDelete&) const = default;
};

// One command with its arguments; the variant's position selects the command name.
struct CommandPayload {
    std::variant<LinkAck, LinkHeartbeat, SystemStatus, SystemCapabilities, SystemSetAlias, WifiScan,
                 WifiProvision, WifiProfilesList, WifiProfilesDelete>
        value;

    // "link.ack", "system.status", ...
    std::string_view command_name() const;
    // The "args" object, keys in the command's fixed order.
    record::JsonObject to_args_map() const;
    // Checks the name and the arguments; every fault is a BadRequest, the first one wins.
    static Result<CommandPayload> from_wire(std::string_view cmd, const record::JsonObject& args);

    bool operator==(const CommandPayload&) const = default;
};

struct CommandRequest {
    std::string id;
    CommandPayload payload;
    std::string v;

    // A request of the current protocol version.
    static CommandRequest make(std::string id, CommandPayload payload);

    bool operator==(const CommandRequest&) const = default;
};

// A request as it stands in JSON, before its command and arguments are checked.
struct WireCommandRequest {
    std::string id;
    std::string cmd;
    record::JsonObject args;
    std::string v;
    bool operator==(const WireCommandRequest&) const = default;
};

constexpr auto describe(record::type_tag<WireCommandRequest>) {
    using R = WireCommandRequest;
    using record::field;
    return record::record<R>("WireCommandRequest", field("id", &R::id), field("cmd", &R::cmd),
                             field("args", &R::args).or_default([] { return default_args(); }),
                             field("v", &R::v).or_default([] { return default_version(); }));
}

// One compact JSON object: "id", "cmd", "args" (always, {} when empty), "v". The engine's
// writers cannot fail, so neither can this.
std::string encode_request(const CommandRequest& request);

// Argument readers; their faults are the BadRequest messages of the protocol.
Result<std::optional<std::string>> optional_string_arg(const record::JsonObject& args, std::string_view key);
Result<std::string> required_string_arg(const record::JsonObject& args, std::string_view key);
Result<std::vector<std::string>> required_string_array_arg(const record::JsonObject& args,
                                                           std::string_view key);

}  // namespace vantor::ble::protocol

VANTOR_RECORD_EXTERN_READERS(vantor::ble::protocol::WireCommandRequest);
VANTOR_RECORD_EXTERN_WRITERS(vantor::ble::protocol::WireCommandRequest);
