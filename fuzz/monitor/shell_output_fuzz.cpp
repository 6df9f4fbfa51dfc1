// Shell output samples with peer-chosen metadata: the metadata texts, stream uid and
// encoding are cut from the input at NUL bytes, the rest is the payload. Reading the
// metadata never fails, and a parsed number always spells back to its text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/broadcast/shell_records.hpp"
#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace {

using namespace tessnet_monitor::model;

std::string_view next_text(std::string_view& input) {
    const auto cut = input.find('\0');
    const std::string_view text = input.substr(0, cut);
    input.remove_prefix(cut == std::string_view::npos ? input.size() : cut + 1);
    return text;
}

// The digits of a number as it was written, without a "+" and leading zeros.
std::string canonical(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    if (text == "0") negative = false;
    return (negative ? "-" : "") + std::string(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto session_uid = next_text(input);
    const auto eof = next_text(input);
    const auto exit_code = next_text(input);
    const auto dropped = next_text(input);
    const auto stream_uid = next_text(input);
    const auto encoding = next_text(input);

    if (const auto code = shell_exit_code(exit_code); code && std::to_string(*code) != canonical(exit_code)) {
        std::abort();
    }
    if (const auto bytes = shell_dropped_bytes(dropped); bytes != 0 && std::to_string(bytes) != canonical(dropped)) {
        std::abort();
    }

    TessnetMonitorInner inner;
    ShellState shell;
    shell.session_uid = "sh-1";
    shell.output_stream_uid = "out";
    inner.shell_sessions.emplace("c1", std::move(shell));
    const ShellMetadata metadata{{"shell.session_uid", std::string(session_uid)},
                                 {"shell.eof", std::string(eof)},
                                 {"shell.exit_code", std::string(exit_code)},
                                 {"shell.dropped_bytes", std::string(dropped)}};
    const auto event = apply_shell_output(inner, "c1", stream_uid, encoding, metadata,
                                          std::vector<std::uint8_t>(input.begin(), input.end()));
    if (event) {
        const auto text = vantor::record::to_text(*event);
        if (!vantor::record::parse_json(text).ok()) std::abort();
    }
    return 0;
}
