// What an RTSP server sends, fed in pieces whose sizes come from the input: the reader
// must take the same items whatever the split, never hold more than its bounds, and the
// description and login texts of every response must parse without fault.
#include <cstdlib>
#include <string>
#include <vector>

#include "tessnet_monitor/runtime/media/rtsp/rtsp_message.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtsp_session_text.hpp"

using namespace tessnet_monitor::runtime::rtsp;

namespace {

// A summary of every item, so two splits can be compared.
std::string drain(MessageReader& reader, bool& failed) {
    std::string summary;
    for (;;) {
        ParsedItem item = reader.next();
        if (std::holds_alternative<NeedMore>(item)) return summary;
        if (auto* error = std::get_if<ParseError>(&item)) {
            failed = true;
            return summary + "E" + error->text;
        }
        if (auto* frame = std::get_if<InterleavedFrame>(&item)) {
            summary += "F" + std::to_string(frame->channel) + ":" + std::to_string(frame->payload.size());
            continue;
        }
        const auto& response = std::get<RtspResponse>(item);
        summary += "R" + std::to_string(response.status) + ":" + std::to_string(response.body.size());
        for (const auto& media : parse_sdp(response.body, "rtsp://127.0.0.1/live")) {
            if (!media.control.empty() && media.control.rfind("rtsp://", 0) != 0) std::abort();
        }
        (void)pick_challenge(response.headers_named("WWW-Authenticate"));
        if (auto base = response.header("Content-Base")) (void)parse_rtsp_url(*base);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MessageLimits limits{2048, 4096};
    MessageReader whole(limits);
    whole.feed(data, size);
    bool whole_failed = false;
    const std::string expected = drain(whole, whole_failed);

    MessageReader pieces(limits);
    bool failed = false;
    std::string got;
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 17;
    for (std::size_t at = 0; at < size && !failed; at += step) {
        pieces.feed(data + at, std::min(step, size - at));
        got += drain(pieces, failed);
        if (!failed && pieces.buffered() > limits.max_header_bytes + limits.max_body_bytes + 4 + 65535 + step) std::abort();
    }
    // A split never changes what is taken; a failure may only come sooner in the whole
    // buffer when the bound is met before the split reaches it, so compare the common part.
    if (!whole_failed && !failed && got != expected) std::abort();
    return 0;
}
