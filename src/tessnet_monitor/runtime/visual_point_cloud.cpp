/*
 * Checks a visual sample's payload against its header, its metadata and its own length, and yields
 * the point count or image size found, or an empty optional on refusal. frame_check picks the
 * check by kind. For point clouds it sends the float encoding to valid_point_cloud and the rest to
 * validate_compressed, which refuses encodings it does not know. The two binary point formats
 * share one 16-byte little-endian header, and their length is matched against its count before any
 * point data is read. No state is kept between calls.
 */
#include "tessnet_monitor/runtime/visual_point_cloud.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "record/record.hpp"
#include "tessnet_monitor/model/decimal.hpp"
#include "tessnet_monitor/model/topics/topic_catalog.hpp"

namespace tessnet_monitor::runtime::visual_point_cloud {

namespace {

constexpr std::string_view kFloatMagic = "TNPC";
constexpr std::string_view kQuantizedMagic = "TNP2";
constexpr std::string_view kDracoMagic = "DRACO";
constexpr std::size_t kMinDracoBytes = 7;
// The eight exponent bits of an IEEE 754 single, without the sign and the 23 fraction bits.
constexpr std::uint32_t kExponentBits = 0x7F800000u;
// A double below this rounds to a finite float (the largest float plus half its step).
constexpr double kFloatFiniteBound = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
// The largest magnitude an int16 reaches (at -32768), so this times the scale is the farthest a
// point can lie from the origin on one axis.
constexpr double kQuantizedSteps = 32768.0;

std::uint16_t u16_le(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32_le(const std::uint8_t* p) noexcept {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Header {
    std::uint16_t version = 0;
    std::uint16_t intensity_flag = 0;
    std::uint32_t point_count = 0;
    std::uint32_t stride = 0;
};

// The size test comes first because the compare and the reads below touch bytes 0 to 15. The
// fields start at offset 4, so a magic passed here must be four characters long.
std::optional<Header> header(std::span<const std::uint8_t> payload, std::string_view magic) {
    if (payload.size() < kHeaderBytes) return std::nullopt;
    if (std::memcmp(payload.data(), magic.data(), magic.size()) != 0) return std::nullopt;
    const std::uint8_t* p = payload.data();
    return Header{u16_le(p + 4), u16_le(p + 6), u32_le(p + 8), u32_le(p + 12)};
}

bool header_fits(const Header& h, std::uint32_t stride) noexcept {
    return h.version == 1 && h.intensity_flag <= 1 && h.stride == stride;
}

// 64-bit arithmetic: a u32 count times 16 plus 16 cannot overflow it.
bool length_fits(std::size_t payload_bytes, std::uint32_t count, std::size_t point_bytes) noexcept {
    // Equality, not a lower bound: three 8-byte points need exactly 40 bytes, and 39 or 41 are
    // both refused.
    return static_cast<std::uint64_t>(payload_bytes) ==
           kHeaderBytes + static_cast<std::uint64_t>(count) * point_bytes;
}

template <class T>
std::optional<T> decimal_metadata(const model::TopicMetadata& metadata, std::string_view key) {
    // A missing key and a text that does not parse give the same empty result, so callers need one
    // test for both.
    const auto value = model::metadata_value(metadata, key);
    if (!value) return std::nullopt;
    return unsigned_decimal<T>(*value);
}

std::optional<double> finite_number(const model::TopicMetadata& metadata, std::string_view key) {
    const auto value = model::metadata_value(metadata, key);
    if (!value || value->empty()) return std::nullopt;
    double number = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
    // from_chars stops at the first character it cannot use, so the end test is what refuses
    // "1.5m". It also accepts "inf" and "nan", which the finite test then refuses.
    if (error != std::errc() || end != value->data() + value->size() || !std::isfinite(number)) return std::nullopt;
    return number;
}

bool quantized_frame_valid(const model::TopicMetadata& metadata, std::span<const std::uint8_t> payload,
                           std::uint32_t point_count) {
    const auto h = header(payload, kQuantizedMagic);
    if (!h || !header_fits(*h, kQuantizedPointBytes) || h->point_count != point_count) return false;
    if (!length_fits(payload.size(), h->point_count, kQuantizedPointBytes)) return false;
    const auto scale = finite_number(metadata, "visual.quantization_scale_m");
    if (!scale || !(*scale > 0)) return false;
    const auto origin = vector_metadata(metadata, "visual.origin_xyz", 3);
    if (!origin) return false;
    for (const double axis : *origin) {
        // Both ends of each axis must still fit a float. A scale of 1e34 reaches about 3.28e38 and
        // passes near the origin; 1.1e34 reaches about 3.60e38 and fails. Should the product
        // overflow to infinity, the comparison is false and the frame is refused.
        if (!(std::abs(axis) + kQuantizedSteps * *scale < kFloatFiniteBound)) return false;
    }
    // The bounds are looked at only when the flag is 1. Equal bounds are allowed.
    if (h->intensity_flag == 1) {
        const auto low = finite_number(metadata, "visual.intensity_min");
        const auto high = finite_number(metadata, "visual.intensity_max");
        if (!low || !high || *low > *high) return false;
    }
    return true;
}

bool draco_valid(const model::TopicMetadata& metadata, std::span<const std::uint8_t> payload) {
    if (payload.size() < kMinDracoBytes) return false;
    if (std::memcmp(payload.data(), kDracoMagic.data(), kDracoMagic.size()) != 0) return false;
    // An absent key does not equal "true", so the attribute is then not required.
    if (model::metadata_value(metadata, "visual.intensity_present") == "true") {
        return model::metadata_value(metadata, "visual.draco.intensity_attribute") == "generic_f32";
    }
    return true;
}

}  // namespace

std::optional<std::uint32_t> valid_point_cloud(std::span<const std::uint8_t> payload) {
    const auto h = header(payload, kFloatMagic);
    if (!h || !header_fits(*h, kFloatPointBytes)) return std::nullopt;
    if (!length_fits(payload.size(), h->point_count, kFloatPointBytes)) return std::nullopt;
    // A float is not finite exactly when its exponent bits are all set; one pass with no
    // early exit lets the compiler take the words several at a time.
    const std::uint8_t* p = payload.data() + kHeaderBytes;
    // The length check has passed, so this division is exact: four words a point, and none for an
    // empty cloud.
    const std::size_t words = (payload.size() - kHeaderBytes) / 4;
    std::uint32_t not_finite = 0;
    for (std::size_t i = 0; i < words; ++i) {
        not_finite |= static_cast<std::uint32_t>((u32_le(p + 4 * i) & kExponentBits) == kExponentBits);
    }
    if (not_finite != 0) return std::nullopt;
    return h->point_count;
}

std::optional<std::uint32_t> validate_compressed(const model::TopicMetadata& metadata, std::string_view encoding,
                                                 std::span<const std::uint8_t> payload) {
    const auto count = decimal_metadata<std::uint32_t>(metadata, "visual.point_count");
    // The limit is applied before the payload is looked at. For Draco the returned count is the
    // metadata's own figure, as the compressed data is not decoded.
    if (!count || *count > kMaxMetadataPointCount) return std::nullopt;
    if (encoding == kQuantizedPointCloud) {
        if (!quantized_frame_valid(metadata, payload, *count)) return std::nullopt;
    } else if (encoding == kDracoPointCloud) {
        if (!draco_valid(metadata, payload)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return count;
}

std::optional<ImageShape> valid_image(const model::TopicMetadata& metadata, std::size_t payload_bytes) {
    const auto width = decimal_metadata<std::uint32_t>(metadata, "visual.width");
    const auto height = decimal_metadata<std::uint32_t>(metadata, "visual.height");
    const auto step = decimal_metadata<std::uint64_t>(metadata, "visual.step");
    if (!width || !height || !step || *width == 0 || *height == 0) return std::nullopt;
    // Dividing first keeps the product below from wrapping. The height is already known not to be
    // 0.
    if (*step > std::numeric_limits<std::uint64_t>::max() / *height) return std::nullopt;
    // Bytes beyond the last row are allowed: a step of 12 and a height of 2 need 24 bytes or more.
    if (*step * *height > payload_bytes) return std::nullopt;
    return ImageShape{*width, *height};
}

bool valid_marker_array(std::span<const std::uint8_t> payload) {
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    // Only the success of the parse counts; the parsed value is dropped.
    return static_cast<bool>(vantor::record::parse_json(text));
}

model::VisualFrameCheck frame_check(const model::TopicMetadata& metadata) {
    return [&metadata](model::VisualKind kind, std::string_view encoding,
                       std::span<const std::uint8_t> payload) -> std::optional<model::VisualFrameShape> {
        switch (kind) {
            case model::VisualKind::image: {
                const auto shape = valid_image(metadata, payload.size());
                if (!shape) return std::nullopt;
                return model::VisualFrameShape{std::nullopt, shape->width, shape->height};
            }
            case model::VisualKind::marker_array:
                if (!valid_marker_array(payload)) return std::nullopt;
                // An empty shape is still a present optional, which is how a valid marker array
                // differs from a refused one.
                return model::VisualFrameShape{};
            case model::VisualKind::point_cloud: {
                const auto count = encoding == kFloatPointCloud ? valid_point_cloud(payload)
                                                                : validate_compressed(metadata, encoding, payload);
                // This tests presence, not the number, so a cloud of 0 points is accepted.
                if (!count) return std::nullopt;
                return model::VisualFrameShape{*count, std::nullopt, std::nullopt};
            }
        }
        return std::nullopt;
    };
}

}  // namespace tessnet_monitor::runtime::visual_point_cloud
