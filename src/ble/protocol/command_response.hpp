#pragma once

// Responses of the BLE command protocol: the record, its JSON form, and the typed reading
// of its "data".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ble/protocol/errors.hpp"
#include "ble/protocol/requests.hpp"
#include "record/record.hpp"

namespace vantor::ble::protocol {

enum class ResponsePhase { accepted, progress, result };

constexpr auto describe(record::type_tag<ResponsePhase>) {
    return record::enumeration<ResponsePhase>("ResponsePhase", "accepted", "progress", "result");
}

// "Accepted", "Progress", "Result": the phase as logs and traces show it.
std::string_view phase_label(ResponsePhase phase);

struct CommandResponse {
    std::string id;
    std::optional<std::string> cmd;
    ResponsePhase phase = ResponsePhase::result;
    std::uint64_t seq = 1;
    bool final = true;
    bool ok = false;
    std::string code;
    std::string text;
    std::optional<record::JsonObject> data;  // keys in the order read or inserted
    std::string v = default_version();

    // The data as record T, read from a copy on the value path; BadRequest when absent or
    // unreadable ("response data is missing", or the reader's message without position).
    template <class T>
    Result<T> decode_data() const;

    bool operator==(const CommandResponse&) const = default;
};

constexpr auto describe(record::type_tag<CommandResponse>) {
    using R = CommandResponse;
    using record::field;
    return record::record<R>("CommandResponse", field("id", &R::id), field("cmd", &R::cmd).omitted_when_none(),
                             field("phase", &R::phase).or_default(ResponsePhase::result),
                             field("seq", &R::seq).or_default(std::uint64_t{1}),
                             field("final", &R::final).or_default(true), field("ok", &R::ok),
                             field("code", &R::code), field("text", &R::text),
                             field("data", &R::data).omitted_when_none(),
                             field("v", &R::v).or_default([] { return default_version(); }));
}

// One response read from its bytes; any version is accepted. Faults are BadJson with the
// reader's message and " at line L column C".
Result<CommandResponse> parse_response(std::string_view bytes);

// One compact JSON object, keys "id", "cmd", "phase", "seq", "final", "ok", "code", "text",
// "data", "v"; an absent "cmd" or "data" is left out.
std::string encode_response(const CommandResponse& response);
void append_response(std::string& out, const CommandResponse& response);

template <class T>
Result<T> CommandResponse::decode_data() const {
    if (!data) return ProtocolError::bad_request("response data is missing");
    auto read = record::from_value<T>(data->value);
    if (!read) return ProtocolError::bad_request(read.error().message);
    return std::move(read).value();
}

}  // namespace vantor::ble::protocol

VANTOR_RECORD_EXTERN_READERS(vantor::ble::protocol::CommandResponse);
VANTOR_RECORD_EXTERN_WRITERS(vantor::ble::protocol::CommandResponse);
