/*
 * Converts a CommandResponse to and from JSON bytes, using the field description in the header for
 * both directions, so a field added there is read and written without a change here. The reader
 * and writer templates are instantiated once at the end.
 */
#include "ble/protocol/command_response.hpp"

namespace vantor::ble::protocol {

std::string_view phase_label(ResponsePhase phase) {
    switch (phase) {
        case ResponsePhase::accepted: return "Accepted";
        case ResponsePhase::progress: return "Progress";
        case ResponsePhase::result: break;
    }
    // Reached through the break for result, and also by a value outside the three enumerators, so
    // each path returns a label.
    return "Result";
}

Result<CommandResponse> parse_response(std::string_view bytes) {
    auto read = record::from_body<CommandResponse>(bytes);
    if (!read) return ProtocolError::bad_json(read.error().positioned_message());
    return std::move(read).value();
}

std::string encode_response(const CommandResponse& response) { return record::to_text(response); }

void append_response(std::string& out, const CommandResponse& response) { record::append_text(out, response); }

}  // namespace vantor::ble::protocol

VANTOR_RECORD_INSTANTIATE_READERS(vantor::ble::protocol::CommandResponse);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor::ble::protocol::CommandResponse);
