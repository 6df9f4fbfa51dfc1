/*
 * Pins the exact text the packet trace draws, from raw bytes to finished boxes and single lines.
 * Notifications go through response_trace_events and its events through format_trace_event, while
 * other events are built by hand, so both the parsing and the drawing are covered. Three small
 * helpers strip colour, count characters and split lines, which lets the geometry checks work on
 * what a terminal would show. The masking cases check the JSON rewriting on its own and then
 * through RawTransmit::make.
 */
#include "ble/client/trace.hpp"

#include <gtest/gtest.h>

namespace vantor::ble::client {
namespace {

// The visible text: colour sequences removed.
std::string plain(std::string text) {
    // Cuts from an escape byte through the next 'm', so "\x1b[34m" loses all five bytes; a
    // sequence with another ending would take visible text along.
    for (std::size_t at = text.find('\x1b'); at != std::string::npos; at = text.find('\x1b')) {
        text.erase(at, text.find('m', at) - at + 1);
    }
    return text;
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 only continuation bytes
// have. A box corner takes three bytes but counts as one character.
std::size_t chars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); ; end = text.find('\n', start)) {
        out.push_back(text.substr(start, end - start));
        // The last piece has no line feed after it. It is stored before the loop ends, so a text
        // without any line feed gives one line.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

TEST(BleTrace, NonJsonNotification) {
    const auto events = response_trace_events("hello");
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<RawReceive>(events[0]));
    const std::string box = format_trace_event(events[0]);
    EXPECT_EQ(box.substr(0, 5), "\x1b[34m");
    EXPECT_EQ(plain(box), std::string("\u256d [RX:raw] ") + [] {
        std::string s;
        // The title line has to come to 118: corner, space, eight characters of title, space, 106
        // dashes, corner.
        for (int i = 0; i < 106; ++i) s += "\u2500";
        return s;
    }() + "\u256e\n\u2502 bytes  5" + std::string(107, ' ') + "\u2502\n\u2502 packet hello" + std::string(103, ' ') +
                          "\u2502\n\u2570" + [] {
                              std::string s;
                              for (int i = 0; i < 116; ++i) s += "\u2500";
                              return s;
                          }() + "\u256f");
    // Bytes that are not JSON still give a frame line, with placeholders for the fields and the
    // parser's message as the text.
    EXPECT_EQ(format_trace_event(events[1]),
              "[RX:frame] id=<parse-error> cmd=<missing> code=BAD_JSON phase=Result final=true "
              "text=Bad JSON: expected value at line 1 column 1");
}

TEST(BleTrace, ChunkAndFrameLines) {
    auto chunk = response_trace_events(R"({"id":"c","ok":true,"code":"OK","text":"","data":{"chunk":{"index":2}}})");
    ASSERT_EQ(chunk.size(), 2u);
    // A chunk without mode, total and payload is still traced as a chunk: the mode reads <missing>
    // and the numbers fall back to 0.
    EXPECT_EQ(format_trace_event(chunk[1]), "[RX:chunk] id=c mode=<missing> index=2/0 payload_bytes=0");
    auto full = response_trace_events(
        R"({"id":"c","ok":true,"code":"OK","text":"","data":{"chunk":{"mode":"response_json","index":1,"total":3,"payload":"\u00e9"}}})");
    // The payload size is taken after JSON decoding: the six-character escape becomes one
    // character of two UTF-8 bytes, hence 2.
    EXPECT_EQ(format_trace_event(full[1]), "[RX:chunk] id=c mode=response_json index=1/3 payload_bytes=2");
    auto frame = response_trace_events(R"({"id":"f","cmd":"wifi.scan","phase":"progress","final":false,"ok":true,"code":"OK","text":"half"})");
    EXPECT_EQ(format_trace_event(frame[1]),
              "[RX:frame] id=f cmd=wifi.scan code=OK phase=Progress final=false text=half");
    EXPECT_EQ(format_trace_event(ChunkAcknowledged{"c", 1, 2, 3}), "[QOS:ack] id=c seq=1 chunk=2/3");
    EXPECT_EQ(format_trace_event(EventAcknowledged{"c", 4}), "[QOS:event-ack] id=c seq=4");
    EXPECT_EQ(format_trace_event(Retry{"c", 2, "Timed out"}), "[QOS:retry] id=c attempt=2 error=Timed out");
    EXPECT_EQ(format_trace_event(QosTransmit{TransmitKind::chunk_ack, 90, "with-response"}),
              "[QOS:tx] kind=chunk-ack bytes=90 write=with-response");
    EXPECT_EQ(format_trace_event(QosTransmitFallback{TransmitKind::request, "refused"}),
              "[QOS:tx] kind=request fallback=without-response reason=refused");
}

TEST(BleTrace, RedactionInPlace) {
    const auto [masked, redacted] = redacted_payload(
        R"({"id":"r","cmd":"wifi.provision","args":{"ssid":"lab","PWD":"secret","nested":{"Password":{"x":1}}},"v":"1"})");
    EXPECT_TRUE(redacted);
    // Keys keep their spelling and order, and a secret that is an object is replaced whole, not
    // searched.
    EXPECT_EQ(masked,
              R"({"id":"r","cmd":"wifi.provision","args":{"ssid":"lab","PWD":"***","nested":{"Password":"***"}},"v":"1"})");
    const auto [list, list_redacted] = redacted_payload(R"([{"psk":"a"},{"psk":"b"}])");
    EXPECT_TRUE(list_redacted);
    EXPECT_EQ(list, R"([{"psk":"***"},{"psk":"***"}])");
    const std::string already = R"({"pwd":"***"})";
    // A value that is already "***" does not count as a replacement, so the flag stays false.
    EXPECT_EQ(redacted_payload(already), std::make_pair(already, false));
    EXPECT_EQ(redacted_payload("not json pwd"), std::make_pair(std::string("not json pwd"), false));

    // A request can reach a sink only masked.
    const RawTransmit tx = RawTransmit::make(TransmitKind::request, R"({"args":{"ssid":"a","pwd":"hunter2"}})");
    EXPECT_TRUE(tx.redacted());
    EXPECT_EQ(format_trace_event(tx).find("hunter2"), std::string::npos);
    EXPECT_NE(plain(format_trace_event(tx)).find("\u2502 redacted true "), std::string::npos);
}

TEST(BleTrace, BoxGeometry) {
    EXPECT_EQ(wrap_chars(std::string(114, 'a')).size(), 1u);
    EXPECT_EQ(wrap_chars(std::string(115, 'a')).size(), 2u);
    EXPECT_EQ(wrap_chars("").size(), 1u);
    // "packet " and 221 characters fill exactly two content lines.
    const std::string box = format_trace_event(RawReceive{std::string(221, 'x')});
    const auto lines = lines_of(plain(box));
    ASSERT_EQ(lines.size(), 5u);  // top, bytes, two packet lines, bottom
    for (const std::string& line : lines) EXPECT_EQ(chars(line), 118u) << line;

    const std::string title(130, 't');
    EXPECT_EQ(chars(plain(trace_box_top(kGreen, title))), 118u);
    // 114 is the longest title that fits: two corners and two spaces make up the other four
    // characters, leaving no room for a dash.
    EXPECT_EQ(chars(plain(trace_box_top(kGreen, std::string(114, 't')))), 118u);
    EXPECT_EQ(chars(plain(trace_box_line(kGreen, std::string(300, 'y')))), 118u);

    const std::string assembled = format_trace_event(AssembledResponse{R"({"id":"a","data":{"k":[1]}})"});
    const auto assembled_lines = lines_of(plain(assembled));
    ASSERT_GE(assembled_lines.size(), 5u);
    // Here substr counts bytes: three for the box character and eight for " packet ".
    EXPECT_EQ(assembled_lines[2].substr(0, 11), "\u251c packet ");
    EXPECT_NE(assembled_lines[4].find("  \"id\": \"a\","), std::string::npos);
    for (const std::string& line : assembled_lines) EXPECT_EQ(chars(line), 118u) << line;
}

}  // namespace
}  // namespace vantor::ble::client
