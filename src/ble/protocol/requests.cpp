/*
 * Maps the typed commands to their wire names and "args" objects and back. Encoding goes from
 * CommandRequest through command_name and to_args_map into a WireCommandRequest, which the record
 * writer turns into text. Reading ends in from_wire, which finds the name in kCommandNames, then
 * checks the arguments with the shared readers and returns the first fault as a bad request. The
 * table, the variant in CommandPayload and the case numbers in from_wire share one order, so they
 * must be changed together.
 */
#include "ble/protocol/requests.hpp"

#include "ble/protocol/json_numbers.hpp"

#include <array>
#include <utility>

namespace vantor::ble::protocol {
namespace {

using Json = nlohmann::ordered_json;

// The position is the variant index: "wifi.provision" stands at 6, as WifiProvision does in
// CommandPayload. A name inserted in the middle shifts the later ones and needs the same move in
// the variant and in the cases of from_wire.
constexpr std::array<std::string_view, 9> kCommandNames = {
    "link.ack",         "link.heartbeat", "system.status",      "system.capabilities", "system.set_alias",
    "wifi.scan",        "wifi.provision", "wifi.profiles.list", "wifi.profiles.delete",
};

std::string argument_message(std::string_view key, std::string_view what) {
    std::string out = "argument '";
    out += key;
    out += "' must be ";
    out += what;
    return out;
}

std::string missing_argument(std::string_view key) {
    std::string out = "missing required argument '";
    out += key;
    out += '\'';
    return out;
}

// Returns a pointer into args, valid only while args lives and is unchanged. Null means the key is
// absent; a key holding JSON null gives a non-null pointer, so callers refuse it as a wrong type.
const Json* find(const record::JsonObject& args, std::string_view key) {
    const auto it = args.value.find(std::string(key));
    return it == args.value.end() ? nullptr : &*it;
}


Result<CommandPayload> refuse(std::string message) { return ProtocolError::bad_request(std::move(message)); }

// Checks ack_type, then response_seq, then chunk_index, and stops at the first fault, so the order
// decides which message the sender sees.
Result<CommandPayload> read_link_ack(const record::JsonObject& args) {
    auto ack_text = required_string_arg(args, "ack_type");
    if (!ack_text) return ack_text.error();
    LinkAck ack;
    if (ack_text.value() == "chunk") {
        ack.ack_type = AckType::chunk;
    } else if (ack_text.value() == "event") {
        ack.ack_type = AckType::event;
    } else {
        return refuse("argument 'ack_type' must be 'chunk' or 'event'");
    }
    const Json* seq = find(args, "response_seq");
    if (seq == nullptr) return refuse(missing_argument("response_seq"));
    // Accepts 0 up to 2^64 - 1 written as an integer; 1.0, -1 and "1" give none and are refused.
    const auto seq_value = as_unsigned(*seq);
    if (!seq_value) return refuse(argument_message("response_seq", "an integer"));
    ack.response_seq = *seq_value;
    if (const Json* index = find(args, "chunk_index"); index != nullptr) {
        ack.chunk_index = as_unsigned(*index);
        if (!ack.chunk_index) {
            // The wording depends on the type: -1 or 1.5 is a number and gets "a positive
            // integer", the string "2" gets "an integer".
            return refuse(argument_message("chunk_index", index->is_number() ? "a positive integer" : "an integer"));
        }
    }
    // Only a chunk acknowledgement needs an index, counted from 1. For an event an index is
    // optional and kept as sent, even 0.
    if (ack.ack_type == AckType::chunk) {
        if (!ack.chunk_index) return refuse("argument 'chunk_index' is required for chunk ACK");
        if (*ack.chunk_index == 0) return refuse("argument 'chunk_index' must be greater than 0");
    }
    return CommandPayload{ack};
}

}  // namespace

std::string default_version() { return std::string(kProtocolVersion); }

record::JsonObject default_args() { return {}; }

std::string_view CommandPayload::command_name() const { return kCommandNames[value.index()]; }

record::JsonObject CommandPayload::to_args_map() const {
    record::JsonObject out;
    Json& args = out.value;
    // Keys are written in the order they are assigned here. Commands without arguments match no
    // branch and add no keys.
    std::visit(
        [&](const auto& command) {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, LinkAck>) {
                args["ack_type"] = command.ack_type == AckType::chunk ? "chunk" : "event";
                args["response_seq"] = command.response_seq;
                if (command.chunk_index) args["chunk_index"] = *command.chunk_index;
            } else if constexpr (std::is_same_v<T, SystemSetAlias>) {
                args["alias"] = command.alias;
            } else if constexpr (std::is_same_v<T, WifiScan>) {
                // An unset optional is left out and not written as null, because from_wire refuses
                // a null string argument.
                if (command.ifname) args["ifname"] = *command.ifname;
            } else if constexpr (std::is_same_v<T, WifiProvision>) {
                args["ssid"] = command.ssid;
                if (command.pwd) args["pwd"] = *command.pwd;
            } else if constexpr (std::is_same_v<T, WifiProfilesDelete>) {
                args["uuids"] = command.uuids;
                // False is left out, and from_wire takes an absent "force" as false, so the value
                // survives the round trip.
                if (command.force) args["force"] = true;
            }
        },
        value);
    return out;
}

Result<CommandPayload> CommandPayload::from_wire(std::string_view cmd, const record::JsonObject& args) {
    // The match is exact and case-sensitive; running off the end of the table means the name is
    // unknown.
    std::size_t index = 0;
    while (index < kCommandNames.size() && kCommandNames[index] != cmd) ++index;
    // parse_error_response recognises this message by its "unknown command:" prefix.
    if (index == kCommandNames.size()) return refuse("unknown command: " + std::string(cmd));
    // Commands with arguments return from this switch and ignore keys they don't know. Indexes 1,
    // 2, 3 and 7 take no arguments and go on to the emptiness check below.
    switch (index) {
        case 0: return read_link_ack(args);
        case 4: {
            auto alias = required_string_arg(args, "alias");
            if (!alias) return alias.error();
            return CommandPayload{SystemSetAlias{std::move(alias).value()}};
        }
        case 5: {
            auto ifname = optional_string_arg(args, "ifname");
            if (!ifname) return ifname.error();
            return CommandPayload{WifiScan{std::move(ifname).value()}};
        }
        case 6: {
            auto ssid = required_string_arg(args, "ssid");
            if (!ssid) return ssid.error();
            auto pwd = optional_string_arg(args, "pwd");
            if (!pwd) return pwd.error();
            return CommandPayload{WifiProvision{std::move(ssid).value(), std::move(pwd).value()}};
        }
        case 8: {
            auto uuids = required_string_array_arg(args, "uuids");
            if (!uuids) return uuids.error();
            WifiProfilesDelete command{std::move(uuids).value(), false};
            if (const Json* force = find(args, "force"); force != nullptr) {
                if (!force->is_boolean()) return refuse(argument_message("force", "a boolean"));
                command.force = force->get<bool>();
            }
            return CommandPayload{std::move(command)};
        }
        default: break;
    }
    if (!args.value.empty()) return refuse("command '" + std::string(cmd) + "' does not accept args");
    switch (index) {
        case 1: return CommandPayload{LinkHeartbeat{}};
        case 2: return CommandPayload{SystemStatus{}};
        case 3: return CommandPayload{SystemCapabilities{}};
        // Only index 7 can arrive here.
        default: return CommandPayload{WifiProfilesList{}};
    }
}

CommandRequest CommandRequest::make(std::string id, CommandPayload payload) {
    return {std::move(id), std::move(payload), default_version()};
}

// Writes request.v as it stands, so a request built without make may carry a version that
// parse_request refuses.
std::string encode_request(const CommandRequest& request) {
    return record::to_text(WireCommandRequest{request.id, std::string(request.payload.command_name()),
                                              request.payload.to_args_map(), request.v});
}

Result<std::optional<std::string>> optional_string_arg(const record::JsonObject& args, std::string_view key) {
    const Json* value = find(args, key);
    // An absent key is a success holding none, unlike a value of the wrong type, which is an
    // error.
    if (value == nullptr) return std::optional<std::string>{};
    if (!value->is_string()) return ProtocolError::bad_request(argument_message(key, "a string"));
    return std::optional<std::string>{value->get<std::string>()};
}

Result<std::string> required_string_arg(const record::JsonObject& args, std::string_view key) {
    auto value = optional_string_arg(args, key);
    // A wrong type is reported before absence is considered, so 5 for "ssid" gives "must be a
    // string" and not "missing".
    if (!value) return value.error();
    if (!value.value()) return ProtocolError::bad_request(missing_argument(key));
    return std::move(*value.value());
}

Result<std::vector<std::string>> required_string_array_arg(const record::JsonObject& args,
                                                           std::string_view key) {
    const Json* value = find(args, key);
    if (value == nullptr) return ProtocolError::bad_request(missing_argument(key));
    std::vector<std::string> out;
    if (value->is_array()) {
        for (const Json& item : *value) {
            if (!item.is_string()) break;
            out.push_back(item.get<std::string>());
        }
        // The loop stops at the first item that isn't a string, so a shorter copy reveals a bad
        // item: ["a",1,"b"] yields 1 of 3 and is refused. An empty array gives 0 of 0 and is
        // accepted.
        if (out.size() == value->size()) return out;
    }
    return ProtocolError::bad_request(argument_message(key, "an array of strings"));
}

}  // namespace vantor::ble::protocol

VANTOR_RECORD_INSTANTIATE_READERS(vantor::ble::protocol::WireCommandRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor::ble::protocol::WireCommandRequest);
