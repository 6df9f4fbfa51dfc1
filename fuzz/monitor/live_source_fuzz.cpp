// The RTSP address a vehicle reports for a live view. An accepted address is an rtsp URL
// with a host and no credentials left in it, reads back as itself, and its split-off user
// name and password are UTF-8; checking its host never fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessnet_monitor/actions/media/live_source.hpp"
#include "text/utf8.hpp"

namespace media = tessnet_monitor::actions::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parsed = media::parse_rtsp_source(input);
    const auto* source = std::get_if<media::RtspSource>(&parsed);
    if (source == nullptr) return 0;
    if (source->url.rfind("rtsp://", 0) != 0 || source->host.empty()) std::abort();
    if (!vantor::text::is_valid_utf8(source->username) || !vantor::text::is_valid_utf8(source->password)) std::abort();
    const auto again = media::parse_rtsp_source(source->url);
    const auto* reread = std::get_if<media::RtspSource>(&again);
    if (reread == nullptr || reread->url != source->url || !reread->username.empty() || !reread->password.empty()) {
        std::abort();
    }
    (void)media::rtsp_host_is_vehicle(*source, "127.0.0.1");
    (void)media::rtsp_host_is_vehicle(*source, source->host);
    return 0;
}
