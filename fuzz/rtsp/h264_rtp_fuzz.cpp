// RTP packets of a camera into the H.264 depacketiser: the input is a list of packets,
// each behind a 16-bit length. Every unit handed out must be well formed (4-byte lengths
// that add up), parameters must describe a bounded picture, and every NAL unit goes
// through the SPS reader too.
#include <cstdlib>
#include <vector>

#include "tessnet_monitor/runtime/media/rtsp/h264_depacketizer.hpp"
#include "tessnet_monitor/runtime/media/rtsp/h264_sps.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtp_packet.hpp"

using namespace tessnet_monitor::runtime::rtsp;

namespace {

void check_unit(const AccessUnit& unit) {
    std::size_t at = 0;
    while (at < unit.data.size()) {
        if (unit.data.size() - at < 4) std::abort();
        const std::size_t length = (std::size_t{unit.data[at]} << 24) | (std::size_t{unit.data[at + 1]} << 16) |
                                   (std::size_t{unit.data[at + 2]} << 8) | unit.data[at + 3];
        at += 4;
        if (length == 0 || unit.data.size() - at < length) std::abort();
        const auto nal = std::span(unit.data).subspan(at, length);
        if (auto parsed = parse_sps(nal); std::holds_alternative<SpsInfo>(parsed)) {
            const auto& info = std::get<SpsInfo>(parsed);
            if (info.width == 0 || info.height == 0 || info.width > 16384 || info.height > 32768) std::abort();
            (void)codec_string(info);
        }
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    H264Depacketizer depacketizer;
    RtpSequence sequence;
    std::vector<AccessUnit> out;
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        const std::size_t take = std::min(length, size - at);
        const auto packet = parse_rtp(std::span(data + at, take));
        at += take;
        if (!packet) continue;
        const auto lost = sequence.accept(packet->ssrc, packet->sequence);
        if (!lost) continue;
        (void)sequence.extend(packet->timestamp);
        out.clear();
        if (!depacketizer.push(*packet, *lost, out).empty()) break;
        for (const auto& unit : out) check_unit(unit);
        const auto& params = depacketizer.parameters();
        if (params.video && (params.width == 0 || params.height == 0 || params.decoder_config.size() < 7)) std::abort();
    }
    return 0;
}
