#pragma once

// The packet trace of the BLE link, for bench work on a terminal: every frame that goes in
// or out as an event, a printing sink that draws raw packets and joined responses as
// boxes, and the masking of pass phrases in requests. The desktop program sets no sink;
// without one no event is built.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ble/protocol/command_response.hpp"

namespace vantor::ble::client {

enum class TransmitKind { request, chunk_ack, event_ack };

// "request", "chunk-ack", "event-ack"
std::string_view transmit_kind_text(TransmitKind kind);

// Bytes written to the device. Built only through `make`, which masks pass phrases, so no
// secret of a request can reach a sink.
class RawTransmit {
public:
    static RawTransmit make(TransmitKind kind, std::string_view bytes);

    TransmitKind kind() const noexcept { return kind_; }
    const std::string& bytes() const noexcept { return bytes_; }
    bool redacted() const noexcept { return redacted_; }

private:
    RawTransmit(TransmitKind kind, std::string bytes, bool redacted)
        : kind_(kind), bytes_(std::move(bytes)), redacted_(redacted) {}

    TransmitKind kind_;
    std::string bytes_;
    bool redacted_;
};

struct QosTransmit {
    TransmitKind kind = TransmitKind::request;
    std::size_t bytes = 0;
    std::string write_mode;
};
struct QosTransmitFallback {
    TransmitKind kind = TransmitKind::request;
    std::string reason;
};
struct RawReceive {
    std::string bytes;
};
struct ReceivedChunk {
    std::string id;
    std::string mode;
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    std::size_t payload_bytes = 0;
};
struct ReceivedFrame {
    std::string id;
    std::optional<std::string> cmd;
    std::string code;
    std::string text;
    protocol::ResponsePhase phase = protocol::ResponsePhase::result;
    bool final = true;
};
struct AssembledResponse {
    std::string bytes;
};
struct ChunkAcknowledged {
    std::string id;
    std::uint64_t seq = 0;
    std::uint64_t chunk_index = 0;
    std::uint64_t chunk_total = 0;
};
struct EventAcknowledged {
    std::string id;
    std::uint64_t seq = 0;
};
struct Retry {
    std::string id;
    std::size_t attempt = 0;
    std::string error;
};

using TraceEvent = std::variant<RawTransmit, QosTransmit, QosTransmitFallback, RawReceive, ReceivedChunk,
                                ReceivedFrame, AssembledResponse, ChunkAcknowledged, EventAcknowledged, Retry>;

// Called on the session's task only; empty means no sink.
using TraceSink = std::function<void(TraceEvent)>;

void emit(const TraceSink& sink, TraceEvent event);

// The events of one notification: its raw bytes, then one chunk or frame line.
std::vector<TraceEvent> response_trace_events(std::string_view bytes);

std::string format_trace_event(const TraceEvent& event);

// Prints each event and a line feed on standard output, one whole event at a time.
TraceSink printing_callback();

// The request with every "passphrase", "password", "pwd" and "psk" member (any case) set to
// "***", and whether anything was replaced; bytes that are not JSON come back unchanged.
std::pair<std::string, bool> redacted_payload(std::string_view bytes);
bool redact_value(nlohmann::ordered_json& value);

// Box drawing; widths count Unicode characters, every line is 118 wide without colour.
inline constexpr std::string_view kGreen = "\x1b[32m";
inline constexpr std::string_view kBlue = "\x1b[34m";
inline constexpr std::string_view kMagenta = "\x1b[35m";
inline constexpr std::string_view kReset = "\x1b[0m";

std::string trace_box_top(std::string_view colour, std::string_view title);
std::string trace_box_line(std::string_view colour, std::string_view text);
std::string trace_box_separator(std::string_view colour);
std::string trace_box_bottom(std::string_view colour);
std::string format_bordered_packet_frame(std::string_view colour, std::string_view title,
                                         const std::vector<std::string>& lines, std::string_view packet_text);
// Segments of exactly 114 characters, the last holding the rest; "" gives one empty line.
std::vector<std::string> wrap_chars(std::string_view text);

}  // namespace vantor::ble::client
