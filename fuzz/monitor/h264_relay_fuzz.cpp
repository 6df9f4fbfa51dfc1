// The relay's readers of camera input: the AVC configuration record and the access unit
// (length-prefixed NAL units) through the Annex B converter and the record encoder, and
// RTP times through the decode timeline.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "tessnet_monitor/runtime/media/h264_format.hpp"
#include "tessnet_monitor/runtime/media/timeline.hpp"

namespace media = tessnet_monitor::runtime::media_supervisor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t config_bytes = std::min<std::size_t>(data[0], size - 2);
    const bool with_sets = (data[1] & 1) != 0;
    const std::span<const std::uint8_t> config(data + 2, config_bytes);
    const std::span<const std::uint8_t> access_unit(data + 2 + config_bytes, size - 2 - config_bytes);

    auto payload = media::annex_b_payload(config, access_unit, with_sets);
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload)) {
        const std::size_t length = bytes->size();
        auto record = media::encode_record(std::move(*bytes), 33, -33, data[1]);
        const auto& shared = std::get<media::StreamRecord>(record);
        if (shared->size() != media::record_header_bytes + length) std::abort();
    }

    // The same bytes as RTP times in decode order, with and without SPS timing.
    media::H264Timeline timeline;
    const std::optional<std::uint32_t> nominal =
        (data[1] & 2) ? std::optional<std::uint32_t>(data[1] >> 2) : std::nullopt;
    for (std::size_t at = 2; at + 8 <= size; at += 8) {
        std::int64_t ticks = 0;
        std::memcpy(&ticks, data + at, sizeof ticks);
        auto step = timeline.next(ticks % (std::int64_t{1} << 40), 90000, nominal);
        if (const auto* ok = std::get_if<media::TimelineStep>(&step)) {
            if (ok->duration_ms < 1 || ok->duration_ms > 1000) std::abort();
            if (ok->composition_offset_ms < -10000 || ok->composition_offset_ms > 10000) std::abort();
        }
    }
    return 0;
}
