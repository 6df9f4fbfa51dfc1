/*
 * Turns the RTP packets of one H.264 stream into access units. `push` gathers NAL units in `unit_`
 * under one RTP timestamp, and `finish_unit` hands the buffer out when the marker or a new
 * timestamp ends the unit, or discards it when it was torn. Parameter sets, from the description
 * or in band, go through `take_parameter_set`, which stores them and rebuilds the stream's
 * parameters once an SPS and a PPS are both known. The loss count and the changed-parameters flag
 * outlive a dropped unit, so the next one delivered carries them.
 */
#include "tessnet_monitor/runtime/media/rtsp/h264_depacketizer.hpp"

#include <algorithm>

#include "text/base64.hpp"

namespace tessnet_monitor::runtime::rtsp {
namespace {

constexpr std::uint8_t nal_idr = 5;
constexpr std::uint8_t nal_sps = 7;
constexpr std::uint8_t nal_pps = 8;
constexpr std::uint8_t nal_stap_a = 24;
constexpr std::uint8_t nal_fu_a = 28;

// Overwrites four bytes already present in `out`, most significant first; a length of 0x0102
// becomes 00 00 01 02.
void put_length(std::vector<std::uint8_t>& out, std::size_t at, std::size_t length) {
    out[at] = static_cast<std::uint8_t>(length >> 24);
    out[at + 1] = static_cast<std::uint8_t>(length >> 16);
    out[at + 2] = static_cast<std::uint8_t>(length >> 8);
    out[at + 3] = static_cast<std::uint8_t>(length);
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Parameter sets are looked at; every other NAL unit only passes through.
bool is_parameter_set(std::uint8_t nal_header) noexcept {
    const std::uint8_t type = nal_header & 0x1F;
    return type == nal_sps || type == nal_pps;
}

}  // namespace

std::string H264Depacketizer::set_parameter_sets(std::string_view sprop) {
    while (!sprop.empty()) {
        const std::size_t comma = sprop.find(',');
        const std::string_view item = sprop.substr(0, comma);
        // Moves past the item before looking at it, so an empty item (as in "a,,b") is skipped and
        // the loop still ends.
        sprop = comma == std::string_view::npos ? std::string_view{} : sprop.substr(comma + 1);
        if (item.empty()) continue;
        const auto nal = vantor::text::base64_decode(item);
        if (!nal) return "invalid H.264 sprop-parameter-sets";
        if (auto error = take_parameter_set(*nal); !error.empty()) return error;
    }
    return {};
}

// Accepts any NAL unit and ignores all but SPS and PPS. The bytes are copied, so `nal` may point
// into `unit_`.
std::string H264Depacketizer::take_parameter_set(std::span<const std::uint8_t> nal) {
    if (nal.empty()) return {};
    const std::uint8_t type = nal[0] & 0x1F;
    if (type != nal_sps && type != nal_pps) return {};
    if (nal.size() > max_parameter_set_bytes) return "H.264 parameter set too large";
    if (type == nal_sps) {
        // Cameras may repeat their sets before each IDR; identical bytes must not raise
        // `parameters_changed_` again.
        if (std::equal(nal.begin(), nal.end(), sps_.begin(), sps_.end())) return {};
        // Parsed before it is stored, so a refused SPS leaves the earlier one in place.
        if (auto parsed = parse_sps(nal); std::holds_alternative<std::string>(parsed)) {
            return std::get<std::string>(parsed);
        }
        sps_.assign(nal.begin(), nal.end());
    } else {
        const auto id = pps_id(nal);
        if (!id) return "invalid H.264 PPS";
        auto found = pps_.find(*id);
        if (found != pps_.end() && std::equal(nal.begin(), nal.end(), found->second.begin(), found->second.end())) {
            return {};
        }
        // The limit applies to new ids only: a known id can still be replaced when the map is
        // full.
        if (found == pps_.end() && pps_.size() >= max_pps_count) return "too many H.264 PPS";
        pps_[*id].assign(nal.begin(), nal.end());
    }
    return rebuild_parameters();
}

std::string H264Depacketizer::rebuild_parameters() {
    // One half alone is no error; the parameters stay as they were until the other half arrives.
    if (sps_.empty() || pps_.empty()) return {};
    auto parsed = parse_sps(sps_);
    if (std::holds_alternative<std::string>(parsed)) return std::get<std::string>(parsed);
    const SpsInfo& info = std::get<SpsInfo>(parsed);
    std::vector<std::vector<std::uint8_t>> pps_list;
    // The map is walked by ascending id, so the record's PPS order does not depend on the order of
    // arrival.
    for (const auto& [id, pps] : pps_) pps_list.push_back(pps);
    parameters_.video = true;
    parameters_.codec = codec_string(info);
    parameters_.width = info.width;
    parameters_.height = info.height;
    parameters_.frame_rate = info.frame_rate;
    parameters_.decoder_config = decoder_configuration_record(info, sps_, pps_list);
    parameters_changed_ = true;
    return {};
}

// Appends one whole NAL unit behind its length. A parameter set stays in the unit's data as well
// as updating the stream's parameters.
std::string H264Depacketizer::add_nal(std::span<const std::uint8_t> nal) {
    if (nal.empty()) return {};
    // Checked before anything is appended, so a refused NAL unit leaves `unit_` unchanged.
    if (unit_.size() + 4 + nal.size() > max_access_unit_bytes) return "H.264 access unit too large";
    const std::uint8_t length[4] = {static_cast<std::uint8_t>(nal.size() >> 24), static_cast<std::uint8_t>(nal.size() >> 16),
                                    static_cast<std::uint8_t>(nal.size() >> 8), static_cast<std::uint8_t>(nal.size())};
    append(unit_, length);
    append(unit_, nal);
    if ((nal[0] & 0x1F) == nal_idr) unit_random_access_ = true;
    return is_parameter_set(nal[0]) ? take_parameter_set(nal) : std::string{};
}

// Forgets the unit but keeps the buffer's capacity. `pending_lost_` and `parameters_changed_` are
// left alone on purpose: they belong to the next unit handed out.
void H264Depacketizer::drop_unit() noexcept {
    unit_.clear();
    unit_timestamp_.reset();
    unit_random_access_ = false;
    unit_broken_ = false;
    in_fragment_ = false;
}

// Ends the unit in progress, adding it to `out` only if it is whole and not empty. Either way no
// unit is in progress afterwards.
void H264Depacketizer::finish_unit(std::vector<AccessUnit>& out) {
    // A fragment still open when the unit ends lost its end: the unit is torn.
    if (in_fragment_) unit_broken_ = true;
    if (!unit_broken_ && !unit_.empty() && unit_timestamp_) {
        AccessUnit unit;
        unit.timestamp = *unit_timestamp_;
        // Saturates instead of wrapping: 70000 lost packets are reported as 65535.
        unit.lost_packets = static_cast<std::uint16_t>(std::min<std::uint32_t>(pending_lost_, 0xFFFF));
        // While no SPS and PPS pair is known the flag stays pending, and the first unit after that
        // carries it.
        unit.new_parameters = parameters_changed_ && parameters_.video;
        unit.random_access = unit_random_access_;
        unit.data = std::move(unit_);
        if (unit.new_parameters) parameters_changed_ = false;
        pending_lost_ = 0;
        // Read before the unit is moved into `out`, as `unit.data` cannot be relied on afterwards.
        const std::size_t last_size = unit.data.size();
        out.push_back(std::move(unit));
        drop_unit();
        // The unit went out with its storage: the next one, likely of a similar size, gets
        // a buffer of an earlier unit, or one allocation instead of growing packet by packet.
        if (store_) unit_ = store_->take();
        if (unit_.capacity() < last_size) unit_.reserve(last_size);
        return;
    }
    drop_unit();
}

std::string H264Depacketizer::push(const RtpPacket& packet, std::uint16_t lost_packets, std::vector<AccessUnit>& out) {
    if (lost_packets != 0) {
        pending_lost_ += lost_packets;
        // The unit in progress misses packets: drop it, but keep its time so the rest of
        // it (same timestamp) is not taken for a new unit.
        if (unit_timestamp_) {
            // Copied out because `drop_unit` resets the timestamp.
            const std::uint32_t torn = *unit_timestamp_;
            drop_unit();
            if (torn == packet.timestamp) {
                unit_timestamp_ = torn;
                unit_broken_ = true;
            }
        }
    }
    // Must come before the payload is read: a new timestamp ends the previous unit even when its
    // marker packet was lost or never sent.
    if (unit_timestamp_ && *unit_timestamp_ != packet.timestamp) finish_unit(out);
    if (!unit_timestamp_) unit_timestamp_ = packet.timestamp;

    const auto payload = packet.payload;
    std::string error;
    if (!payload.empty() && !unit_broken_) {
        const std::uint8_t type = payload[0] & 0x1F;
        if (in_fragment_ && type != nal_fu_a) {
            // The open fragment never got its end: the unit is torn.
            unit_broken_ = true;
        } else if (type >= 1 && type <= 23) {
            error = add_nal(payload);
        } else if (type == nal_stap_a) {
            // Skips the STAP-A header, then reads pairs of a 2-byte size and a NAL unit. For 78 00
            // 02 AA BB, the size at 1 is 2, the NAL unit starts at 3, and the loop ends at 5.
            std::size_t at = 1;
            while (error.empty() && at + 2 <= payload.size()) {
                const std::size_t size = (std::size_t{payload[at]} << 8) | payload[at + 1];
                at += 2;
                // The loop condition keeps `at` within the payload, so the subtraction cannot
                // wrap.
                if (size > payload.size() - at) {
                    unit_broken_ = true;
                    break;
                }
                error = add_nal(payload.subspan(at, size));
                at += size;
            }
        } else if (type == nal_fu_a && payload.size() >= 2) {
            const bool start = (payload[1] & 0x80) != 0;
            const bool end = (payload[1] & 0x40) != 0;
            const auto body = payload.subspan(2);
            if (start) {
                if (in_fragment_) unit_broken_ = true;  // the previous fragment never ended
                if (unit_.size() + 5 + body.size() > max_access_unit_bytes) return "H.264 access unit too large";
                // An offset, not a pointer, since later appends may move the buffer.
                fragment_start_ = unit_.size();
                // Its length once the end is here, then the NAL header the FU-A split in two.
                const std::uint8_t head[5] = {0, 0, 0, 0, static_cast<std::uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F))};
                // The header takes its top three bits from the first payload byte and its type
                // from the second: 7C 85 gives 0x60 | 5 = 0x65, an IDR slice.
                append(unit_, head);
                append(unit_, body);
                in_fragment_ = true;
            } else if (in_fragment_) {
                if (unit_.size() + body.size() > max_access_unit_bytes) return "H.264 access unit too large";
                append(unit_, body);
            } else {
                unit_broken_ = true;  // a fragment without its start
            }
            // Not an else of the start case: one packet with both bits set opens and closes its
            // fragment here.
            if (end && in_fragment_) {
                in_fragment_ = false;
                // The 4 prefix bytes are not counted, the rebuilt header is. A start body of 3
                // bytes and an end body of 2 at offset 0 make 10 bytes in `unit_`, so the length
                // is 6. It is at least 1, so `nal[0]` exists.
                const std::size_t length = unit_.size() - fragment_start_ - 4;
                put_length(unit_, fragment_start_, length);
                const std::span<const std::uint8_t> nal(unit_.data() + fragment_start_ + 4, length);
                if ((nal[0] & 0x1F) == nal_idr) unit_random_access_ = true;
                if (is_parameter_set(nal[0])) error = take_parameter_set(nal);
            }
        }
        // STAP-B, MTAP and FU-B belong to the interleaved mode, which is not offered.
    }
    // Units that were completed earlier in this call stay in `out`.
    if (!error.empty()) {
        drop_unit();
        return error;
    }
    if (packet.marker) finish_unit(out);
    return {};
}

}  // namespace tessnet_monitor::runtime::rtsp
