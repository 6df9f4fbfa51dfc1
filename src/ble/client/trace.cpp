/*
 * Turns the client's traffic into trace events and the events into text for a terminal. Outgoing
 * bytes are masked when their event is made, incoming bytes are decoded into a raw event and a
 * summary, and a sink receives the events if one is set. Raw packets and assembled responses are
 * drawn as coloured boxes, the rest as single tagged lines. The box helpers share two widths and
 * measure in characters, so the borders line up only if every part of a row is counted the same
 * way.
 */
#include "ble/client/trace.hpp"

#include <cstdio>

#include "ble/protocol/json_numbers.hpp"
#include "record/record.hpp"
#include "text/utf8.hpp"
#include "text/ascii.hpp"

namespace vantor::ble::client {
namespace {

using Json = nlohmann::ordered_json;

// Characters between the two borders. The text width is two less because a row keeps one space on
// either side of its text; the two constants have to change together.
constexpr std::size_t kInnerWidth = 116;
constexpr std::size_t kTextWidth = 114;
// A string and not a char, since this character takes three bytes in UTF-8.
constexpr std::string_view kHorizontal = "\u2500";


// Counting lead bytes gives characters and not bytes: the three bytes of a horizontal line count
// as one.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) count += vantor::text::is_utf8_lead_byte(byte) ? 1 : 0;
    return count;
}

// The first `count` characters of the text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The counter moves on lead bytes only, and the cut falls just before the character after
        // the last wanted one, so a character is never split. With count 2, "abc" stops at index 2
        // and gives "ab". Shorter text comes back whole, as a view into the caller's text.
        if (vantor::text::is_utf8_lead_byte(text[i]) && seen++ == count) return text.substr(0, i);
    }
    return text;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}


// Compares the whole key without regard to case, so "PSK" matches but a longer key that merely
// contains it does not.
bool is_secret_key(std::string_view key) {
    const std::string lower = vantor::text::ascii_lower(key);
    return lower == "passphrase" || lower == "password" || lower == "pwd" || lower == "psk";
}

std::string packet_text(std::string_view bytes) { return "packet " + text::decode_utf8_lossy(bytes); }

// Puts the line break before each row, so the box text ends without one. Empty text still adds one
// blank row, because wrap_chars never returns an empty list.
void append_lines(std::string& out, std::string_view colour, std::string_view text) {
    for (const std::string& line : wrap_chars(text)) {
        out += '\n';
        out += trace_box_line(colour, line);
    }
}

std::string format_assembled(const AssembledResponse& event) {
    std::string out = trace_box_top(kMagenta, "[RX:assembled]");
    out += '\n';
    out += trace_box_line(kMagenta, "bytes  " + std::to_string(event.bytes.size()));
    out += '\n';
    out += trace_box_separator(kMagenta);
    auto parsed = record::parse_json(event.bytes);
    // Valid JSON is laid out with an indent of two. The replace handler matters because dump would
    // otherwise throw on a string with invalid UTF-8; text that does not parse is shown as it
    // came.
    const std::string body = parsed ? parsed.value().dump(2, ' ', false, Json::error_handler_t::replace)
                                    : text::decode_utf8_lossy(event.bytes);
    std::string_view rest = body;
    // Splits by hand so that blank lines survive: "a\n" gives "a" and then an empty row. A
    // carriage return is removed only in front of a line break, so one at the very end of the text
    // stays.
    for (;;) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        append_lines(out, kMagenta, line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    out += '\n';
    out += trace_box_bottom(kMagenta);
    return out;
}

// Puts one space before each part, so a tag without parts has no trailing space. The parts must be
// something a std::string can append.
template <class... Parts>
std::string one_line(std::string_view tag, const Parts&... parts) {
    std::string out(tag);
    ((out += ' ', out += parts), ...);
    return out;
}

}  // namespace

std::string_view transmit_kind_text(TransmitKind kind) {
    switch (kind) {
        case TransmitKind::request: return "request";
        case TransmitKind::chunk_ack: return "chunk-ack";
        // Leaves the switch so that the return below serves this case and also gives the function
        // a result for a value outside the enumeration.
        case TransmitKind::event_ack: break;
    }
    return "event-ack";
}

// Masking happens before the event exists, so sinks never see the original bytes. The size printed
// for a masked request is therefore that of the masked text.
RawTransmit RawTransmit::make(TransmitKind kind, std::string_view bytes) {
    auto [masked, redacted] = redacted_payload(bytes);
    return RawTransmit(kind, std::move(masked), redacted);
}

// An empty sink means that tracing is off. The event has been built by then, so this check saves
// the call but not the work of building it.
void emit(const TraceSink& sink, TraceEvent event) {
    if (sink) sink(std::move(event));
}

// Gives exactly two events: the raw bytes first, then one reading of them as a parse error, a
// chunk or a complete frame.
std::vector<TraceEvent> response_trace_events(std::string_view bytes) {
    std::vector<TraceEvent> events;
    events.emplace_back(RawReceive{std::string(bytes)});
    auto parsed = protocol::parse_response(bytes);
    if (!parsed) {
        // A parse failure takes the shape of a final frame with a marker for its id, so sinks need
        // no separate event type for it.
        events.emplace_back(ReceivedFrame{"<parse-error>", std::nullopt, "BAD_JSON", parsed.error().text(),
                                          protocol::ResponsePhase::result, true});
        return events;
    }
    const protocol::CommandResponse& response = parsed.value();
    if (response.data) {
        const Json& data = response.data->value;
        // find returns end() when the data is not an object, so data of another kind falls through
        // to the ordinary frame.
        const auto chunk = data.find("chunk");
        if (chunk != data.end() && chunk->is_object()) {
            const Json& meta = *chunk;
            // Starts from placeholders and overwrites what is present with the right type, so a
            // chunk with broken metadata still gets its line, for example with index 0/0.
            ReceivedChunk line{response.id, "<missing>", 0, 0, 0};
            if (const auto mode = meta.find("mode"); mode != meta.end() && mode->is_string()) {
                line.mode = mode->get<std::string>();
            }
            if (const auto index = meta.find("index"); index != meta.end()) line.index = protocol::as_unsigned(*index).value_or(0);
            if (const auto total = meta.find("total"); total != meta.end()) line.total = protocol::as_unsigned(*total).value_or(0);
            if (const auto payload = meta.find("payload"); payload != meta.end() && payload->is_string()) {
                // Measures the decoded string, so an escaped quote counts as one byte and the
                // figure can be smaller than the space the payload takes in the packet.
                line.payload_bytes = payload->get_ref<const std::string&>().size();
            }
            events.emplace_back(std::move(line));
            return events;
        }
    }
    events.emplace_back(
        ReceivedFrame{response.id, response.cmd, response.code, response.text, response.phase, response.final});
    return events;
}

std::string format_trace_event(const TraceEvent& event) {
    // The branches are chosen at compile time. The last one takes whatever is left, so a new event
    // type needs its own branch before it, or must have id, attempt and error to compile.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, RawTransmit>) {
                return format_bordered_packet_frame(
                    kGreen, "[TX:raw]",
                    {"kind     " + std::string(transmit_kind_text(e.kind())),
                     "bytes    " + std::to_string(e.bytes().size()),
                     std::string("redacted ") + (e.redacted() ? "true" : "false")},
                    packet_text(e.bytes()));
            } else if constexpr (std::is_same_v<E, QosTransmit>) {
                return one_line("[QOS:tx]", "kind=" + std::string(transmit_kind_text(e.kind)),
                                "bytes=" + std::to_string(e.bytes), "write=" + e.write_mode);
            } else if constexpr (std::is_same_v<E, QosTransmitFallback>) {
                return one_line("[QOS:tx]", "kind=" + std::string(transmit_kind_text(e.kind)),
                                std::string("fallback=without-response"), "reason=" + e.reason);
            } else if constexpr (std::is_same_v<E, RawReceive>) {
                return format_bordered_packet_frame(kBlue, "[RX:raw]", {"bytes  " + std::to_string(e.bytes.size())},
                                                    packet_text(e.bytes));
            } else if constexpr (std::is_same_v<E, ReceivedChunk>) {
                return one_line("[RX:chunk]", "id=" + e.id, "mode=" + e.mode,
                                "index=" + std::to_string(e.index) + "/" + std::to_string(e.total),
                                "payload_bytes=" + std::to_string(e.payload_bytes));
            } else if constexpr (std::is_same_v<E, ReceivedFrame>) {
                return one_line("[RX:frame]", "id=" + e.id, "cmd=" + e.cmd.value_or("<missing>"), "code=" + e.code,
                                "phase=" + std::string(protocol::phase_label(e.phase)),
                                std::string("final=") + (e.final ? "true" : "false"), "text=" + e.text);
            } else if constexpr (std::is_same_v<E, AssembledResponse>) {
                return format_assembled(e);
            } else if constexpr (std::is_same_v<E, ChunkAcknowledged>) {
                return one_line("[QOS:ack]", "id=" + e.id, "seq=" + std::to_string(e.seq),
                                "chunk=" + std::to_string(e.chunk_index) + "/" + std::to_string(e.chunk_total));
            } else if constexpr (std::is_same_v<E, EventAcknowledged>) {
                return one_line("[QOS:event-ack]", "id=" + e.id, "seq=" + std::to_string(e.seq));
            } else {
                return one_line("[QOS:retry]", "id=" + e.id, "attempt=" + std::to_string(e.attempt),
                                "error=" + e.error);
            }
        },
        event);
}

TraceSink printing_callback() {
    return [](TraceEvent event) {
        std::string text = format_trace_event(event);
        text += '\n';
        // One write per event: stdio's own lock keeps two events from interleaving.
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Flushing per event makes the trace appear at once even when standard output goes to a
        // pipe or a file and is fully buffered.
        std::fflush(stdout);
    };
}

// Masks secrets in place at any depth of objects and arrays, and reports whether it changed
// something.
bool redact_value(Json& value) {
    bool replaced = false;
    if (value.is_object()) {
        for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
            if (is_secret_key(key)) {
                // A value that is already masked does not count as a change, so masking the same
                // payload again reports false.
                if (member.is_string() && member.get_ref<const std::string&>() == "***") continue;
                // The whole member is replaced whatever its type, so an object or array under such
                // a key needs no further descent.
                member = "***";
                replaced = true;
            } else {
                // The recursive call has to stand on the left: the other way round, the first
                // replacement would short-circuit it and leave later members unmasked.
                replaced = redact_value(member) || replaced;
            }
        }
    } else if (value.is_array()) {
        for (Json& element : value) replaced = redact_value(element) || replaced;
    }
    return replaced;
}

// Returns the original bytes, spacing included, unless something was replaced; only then is the
// JSON written out anew. {"psk":"abc"} becomes {"psk":"***"} with true, while bytes that are not
// JSON come back as they are with false.
std::pair<std::string, bool> redacted_payload(std::string_view bytes) {
    auto parsed = record::parse_json(bytes);
    if (!parsed) return {std::string(bytes), false};
    Json value = std::move(parsed).value();
    if (!redact_value(value)) return {std::string(bytes), false};
    return {record::value_text(value), true};
}

std::string trace_box_top(std::string_view colour, std::string_view title) {
    std::string padded(1, ' ');
    padded += title;
    padded += ' ';
    std::string out(colour);
    out += "\u256d";
    const std::size_t width = char_count(padded);
    // A title that fills the row is cut to it, which also keeps the subtraction below from
    // wrapping around. "[TX:raw]" with its two spaces takes 10 characters and leaves 106 for the
    // line.
    if (width >= kInnerWidth) {
        out += first_chars(padded, kInnerWidth);
    } else {
        out += padded;
        out += repeated(kHorizontal, kInnerWidth - width);
    }
    out += "\u256e";
    out += kReset;
    return out;
}

// Colours the borders only: the colour is reset after the left one and set again for the right.
// Longer text is cut, so callers that must show all of it wrap it first.
std::string trace_box_line(std::string_view colour, std::string_view text) {
    const std::string_view shown = first_chars(text, kTextWidth);
    std::string out(colour);
    out += "\u2502";
    out += kReset;
    out += ' ';
    out += shown;
    // The text was cut to the width above, so this unsigned difference cannot go below zero.
    out.append(kTextWidth - char_count(shown), ' ');
    out += ' ';
    out += colour;
    out += "\u2502";
    out += kReset;
    return out;
}

std::string trace_box_separator(std::string_view colour) {
    std::string out(colour);
    out += "\u251c packet ";
    // The word with its two spaces takes 8 of the 116 characters.
    out += repeated(kHorizontal, kInnerWidth - 8);
    out += "\u2524";
    out += kReset;
    return out;
}

std::string trace_box_bottom(std::string_view colour) {
    std::string out(colour);
    out += "\u2570";
    out += repeated(kHorizontal, kInnerWidth);
    out += "\u256f";
    out += kReset;
    return out;
}

// The heading lines go straight into rows and are cut when too long, while the packet text is
// wrapped over as many rows as it needs.
std::string format_bordered_packet_frame(std::string_view colour, std::string_view title,
                                         const std::vector<std::string>& lines, std::string_view packet_text) {
    std::string out = trace_box_top(colour, title);
    for (const std::string& line : lines) {
        out += '\n';
        out += trace_box_line(colour, line);
    }
    append_lines(out, colour, packet_text);
    out += '\n';
    out += trace_box_bottom(colour);
    return out;
}

std::vector<std::string> wrap_chars(std::string_view text) {
    std::vector<std::string> lines;
    // The test comes last so that empty text still gives one empty line. 250 characters give lines
    // of 114, 114 and 22; a segment of non-empty text is never empty, so the loop ends.
    do {
        const std::string_view segment = first_chars(text, kTextWidth);
        lines.emplace_back(segment);
        text.remove_prefix(segment.size());
    } while (!text.empty());
    return lines;
}

}  // namespace vantor::ble::client
