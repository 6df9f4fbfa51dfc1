// The frame formats of visual samples, one table of payloads and metadata per format.
#include "tessnet_monitor/runtime/visual_point_cloud.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace tessnet_monitor::runtime::visual_point_cloud {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Metadata = model::TopicMetadata;

// Low byte first, the order the checks read: 0x0102 is stored as 02 then 01.
void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Shifts of 0, 8, 16 and 24 give the four bytes low to high, whatever the byte order of the
// machine running the test.
void put_u32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Copying the bits keeps NaN and infinity as they are, which the cases with values that are not
// finite depend on.
void put_f32(Bytes& out, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    put_u32(out, bits);
}

// The defaults describe a float frame with no points that passes. Cases fill the fields by
// position, so {"TNPC", 2} changes the version and leaves the stride at 16; reordering the fields
// would change what the cases test.
struct Frame {
    const char* magic = "TNPC";
    std::uint16_t version = 1;
    std::uint16_t intensity_flag = 0;
    std::uint32_t count = 0;
    std::uint32_t stride = 16;
};

// Writes 4 + 2 + 2 + 4 + 4 = 16 bytes and checks none of the values, so a case can build a header
// that must be refused. The magic needs at least four characters, since four are copied.
Bytes header(const Frame& f) {
    Bytes out(f.magic, f.magic + 4);
    put_u16(out, f.version);
    put_u16(out, f.intensity_flag);
    put_u32(out, f.count);
    put_u32(out, f.stride);
    return out;
}

// The count is taken from the points and replaces one set in the frame. A case that needs a count
// the bytes do not back calls header directly.
Bytes float_cloud(std::vector<std::array<float, 4>> points, Frame f = {}) {
    f.count = static_cast<std::uint32_t>(points.size());
    Bytes out = header(f);
    for (const auto& p : points) {
        for (float v : p) put_f32(out, v);
    }
    return out;
}

TEST(FloatPointCloud, HeaderLengthAndEveryFloat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* label;
        Bytes payload;
        // Optional, so that an accepted frame of 0 points is told apart from a refused one.
        std::optional<std::uint32_t> count;
    };
    // One point makes a frame of 16 + 16 = 32 bytes, so these two copies hold 31 and 33.
    Bytes one_short = float_cloud({{1, 2, 3, 4}});
    one_short.pop_back();
    Bytes one_long = float_cloud({{1, 2, 3, 4}});
    one_long.push_back(0);
    // The cases for the version, the flag and the stride have no points and 16 bytes, so their
    // length agrees with their count and only the header field can refuse them. A count of
    // 0xFFFFFFFF asks for 68719476736 bytes where 16 are present.
    const Case cases[] = {
        {"no points in 16 bytes", float_cloud({}), 0u},
        {"two points", float_cloud({{1, 2, 3, 0.5F}, {-1, -2, -3, 0}}, {"TNPC", 1, 1}), 2u},
        {"NaN intensity with flag 0", float_cloud({{1, 2, 3, nan}}, {"TNPC", 1, 0}), std::nullopt},
        {"infinite z", float_cloud({{1, 2, inf, 0}}), std::nullopt},
        {"largest float", float_cloud({{std::numeric_limits<float>::max(), 0, 0, 0}}), 1u},
        {"short header", Bytes(15, 0), std::nullopt},
        {"other magic", float_cloud({}, {"TNP2"}), std::nullopt},
        {"version 2", float_cloud({}, {"TNPC", 2}), std::nullopt},
        {"intensity flag 2", float_cloud({}, {"TNPC", 1, 2}), std::nullopt},
        {"stride 12", float_cloud({}, {"TNPC", 1, 0, 0, 12}), std::nullopt},
        {"a byte short", one_short, std::nullopt},
        {"a byte over", one_long, std::nullopt},
        {"count beyond the bytes", header({"TNPC", 1, 0, 0xFFFFFFFFu}), std::nullopt},
    };
    // The cases share one line of code, so the label is what tells which of them failed.
    for (const auto& c : cases) EXPECT_EQ(valid_point_cloud(c.payload), c.count) << c.label;
}

// A header_count of 0xFFFFFFFF means "the same as count", so that value itself cannot be put in
// the header through this function. Another value makes the header disagree with the points that
// follow.
Bytes quantized(std::uint32_t count, std::uint16_t intensity_flag = 0, std::uint32_t header_count = 0xFFFFFFFFu) {
    Bytes out = header({"TNP2", 1, intensity_flag, header_count == 0xFFFFFFFFu ? count : header_count, 8});
    for (std::uint32_t i = 0; i < count; ++i) {
        // Three 16-bit values and two single bytes fill the 8-byte stride. The values are
        // arbitrary, because the check reads the header and the length but not the points.
        put_u16(out, static_cast<std::uint16_t>(i));
        put_u16(out, 0xFFFF);
        put_u16(out, 7);
        out.push_back(200);
        out.push_back(0xEE);  // not read
    }
    return out;
}

// Passes with a frame whose intensity flag is 0. The scale reaches 0.01 * 32768 = 327.68 from the
// origin, far inside a float's range. The count is passed as text so that a case can give a
// malformed one.
Metadata quantized_metadata(std::string count) {
    return {{"visual.point_count", std::move(count)},
            {"visual.quantization_scale_m", "0.01"},
            {"visual.origin_xyz", "[1.5, -2, 0]"}};
}

TEST(QuantizedPointCloud, HeaderLengthScaleOriginRangeIntensity) {
    constexpr auto kInt16 = kQuantizedPointCloud;
    struct Case {
        const char* label;
        Metadata metadata;
        Bytes payload;
        std::optional<std::uint32_t> count;
    };
    // Takes the metadata by value, so the shared base stays as it was and each case carries only
    // its own change. A key that is already there is replaced.
    auto with = [](Metadata m, const char* key, std::string value) {
        m[key] = std::move(value);
        return m;
    };
    // Also works on a copy, leaving the base with its key.
    auto without = [](Metadata m, const char* key) {
        m.erase(key);
        return m;
    };
    const Metadata three = quantized_metadata("3");
    // Three points make 16 + 24 = 40 bytes; this copy has 39.
    Bytes short_frame = quantized(3);
    short_frame.pop_back();
    // Adds the bounds that a frame with intensity flag 1 needs; the crossed and equal cases then
    // move only the lower one.
    Metadata bounded = with(with(three, "visual.intensity_min", "0"), "visual.intensity_max", "2.5");
    // The lone sign comes with a frame of 0 points, so reading "+" as 0 would wrongly pass. In the
    // case over two million both counts say 2000001, and the limit refuses it before the missing
    // points matter, which saves building a 16 MB payload.
    const Case cases[] = {
        {"three points", three, quantized(3), 3u},
        {"count with plus", quantized_metadata("+3"), quantized(3), 3u},
        {"no points", quantized_metadata("0"), quantized(0), 0u},
        {"header count differs", three, quantized(3, 0, 4), std::nullopt},
        {"over two million", quantized_metadata("2000001"), quantized(0, 0, 2000001), std::nullopt},
        {"lone sign", quantized_metadata("+"), quantized(0), std::nullopt},
        {"negative count", quantized_metadata("-1"), quantized(0), std::nullopt},
        {"no count", without(three, "visual.point_count"), quantized(3), std::nullopt},
        {"length short", three, short_frame, std::nullopt},
        {"zero scale", with(three, "visual.quantization_scale_m", "0"), quantized(3), std::nullopt},
        {"negative scale", with(three, "visual.quantization_scale_m", "-0.01"), quantized(3), std::nullopt},
        {"scale not a number", with(three, "visual.quantization_scale_m", "fine"), quantized(3), std::nullopt},
        {"no scale", without(three, "visual.quantization_scale_m"), quantized(3), std::nullopt},
        {"origin of two", with(three, "visual.origin_xyz", "[1, 2]"), quantized(3), std::nullopt},
        {"origin not finite", with(three, "visual.origin_xyz", "[1e999, 0, 0]"), quantized(3), std::nullopt},
        {"range beyond a float", with(three, "visual.quantization_scale_m", "1.1e34"), quantized(3), std::nullopt},
        {"range within a float", with(three, "visual.quantization_scale_m", "1e34"), quantized(3), 3u},
        {"intensity without bounds", three, quantized(3, 1), std::nullopt},
        {"intensity bounds", bounded, quantized(3, 1), 3u},
        {"intensity bounds crossed", with(bounded, "visual.intensity_min", "3"), quantized(3, 1), std::nullopt},
        {"intensity bounds equal", with(bounded, "visual.intensity_min", "2.5"), quantized(3, 1), 3u},
        {"float frame under the quantized type", three, float_cloud({{0, 0, 0, 0}}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_compressed(c.metadata, kInt16, c.payload), c.count) << c.label;
    // The same metadata and frame pass under the quantized type, so the unknown encoding alone
    // causes the refusal.
    EXPECT_EQ(validate_compressed(three, "application/vnd.tessnet.pointcloud.other;version=1", quantized(3)),
              std::nullopt);
}

TEST(DracoPointCloud, PrefixLengthAndIntensityAttribute) {
    // Six bytes hold the whole prefix and fail on length alone; seven is the shortest payload
    // accepted. The third one is long enough but differs in its fourth letter.
    const Bytes six = {'D', 'R', 'A', 'C', 'O', 1};
    const Bytes seven = {'D', 'R', 'A', 'C', 'O', 1, 2};
    const Bytes other = {'D', 'R', 'A', 'K', 'O', 1, 2};
    struct Case {
        const char* label;
        Metadata metadata;
        Bytes payload;
        std::optional<std::uint32_t> count;
    };
    // The expected 12 comes from the metadata, as the two bytes after the prefix are not
    // interpreted. In the last case the attribute "anything" would be refused if intensity_present
    // were "true".
    const Case cases[] = {
        {"seven bytes", {{"visual.point_count", "12"}}, seven, 12u},
        {"six bytes", {{"visual.point_count", "12"}}, six, std::nullopt},
        {"other prefix", {{"visual.point_count", "12"}}, other, std::nullopt},
        {"no count", {}, seven, std::nullopt},
        {"intensity without its attribute",
         {{"visual.point_count", "12"}, {"visual.intensity_present", "true"}}, seven, std::nullopt},
        {"intensity as generic float",
         {{"visual.point_count", "12"},
          {"visual.intensity_present", "true"},
          {"visual.draco.intensity_attribute", "generic_f32"}},
         seven, 12u},
        {"no intensity, attribute not looked at",
         {{"visual.point_count", "12"},
          {"visual.intensity_present", "false"},
          {"visual.draco.intensity_attribute", "anything"}},
         seven, 12u},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_compressed(c.metadata, kDracoPointCloud, c.payload), c.count) << c.label;
}

TEST(RawImage, ShapeAndRowsWithinThePayload) {
    struct Case {
        const char* label;
        Metadata metadata;
        std::size_t payload_bytes;
        bool valid;
    };
    // A step of 0 asks for 0 bytes, so even an empty payload holds the rows. In the overflow case
    // the payload size is the largest possible: with a 64-bit size_t the wrapped product, 2^64 -
    // 4294967295, would fit in it, so only the division guard can refuse the image.
    const Case cases[] = {
        {"rows fit", {{"visual.width", "4"}, {"visual.height", "2"}, {"visual.step", "12"}}, 24, true},
        {"one byte over", {{"visual.width", "4"}, {"visual.height", "2"}, {"visual.step", "12"}}, 23, false},
        {"step 0", {{"visual.width", "4"}, {"visual.height", "2"}, {"visual.step", "0"}}, 0, true},
        {"plus signs", {{"visual.width", "+4"}, {"visual.height", "+2"}, {"visual.step", "+12"}}, 24, true},
        {"zero width", {{"visual.width", "0"}, {"visual.height", "2"}, {"visual.step", "12"}}, 24, false},
        {"zero height", {{"visual.width", "4"}, {"visual.height", "0"}, {"visual.step", "12"}}, 24, false},
        {"no step", {{"visual.width", "4"}, {"visual.height", "2"}}, 24, false},
        {"step times height overflows",
         {{"visual.width", "4"}, {"visual.height", "4294967295"}, {"visual.step", "18446744073709551615"}},
         std::numeric_limits<std::size_t>::max(), false},
        {"width not a number", {{"visual.width", "4px"}, {"visual.height", "2"}, {"visual.step", "12"}}, 24, false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_image(c.metadata, c.payload_bytes).has_value(), c.valid) << c.label;
    const auto shape = valid_image({{"visual.width", "4"}, {"visual.height", "2"}, {"visual.step", "12"}}, 24);
    // Stops the test here when there is no shape, so the lines below do not read an empty
    // optional.
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->width, 4u);
    EXPECT_EQ(shape->height, 2u);
}

// The check asks for well-formed JSON, not for a "markers" key, which is why a bare 7 and a plain
// array pass.
TEST(MarkerArray, OneJsonValueAndBlanks) {
    auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    EXPECT_TRUE(valid_marker_array(bytes(R"({"markers":[{"id":1}]})")));
    EXPECT_TRUE(valid_marker_array(bytes("[1,2]\r\n\t ")));
    EXPECT_TRUE(valid_marker_array(bytes("7")));
    EXPECT_FALSE(valid_marker_array(bytes(R"({"markers":[]} x)")));
    EXPECT_FALSE(valid_marker_array(bytes("")));
    EXPECT_FALSE(valid_marker_array(bytes(R"({"markers":)")));
    // One level below and one above the limit of 128.
    EXPECT_TRUE(valid_marker_array(bytes(std::string(127, '[') + std::string(127, ']'))));
    EXPECT_FALSE(valid_marker_array(bytes(std::string(129, '[') + std::string(129, ']'))));
}

TEST(VectorMetadata, ExactLengthOfFiniteNumbers) {
    // "text" is valid JSON with a string among its numbers, and "loose" has the numbers without
    // the brackets; neither counts as a vector.
    const Metadata m = {{"three", "[1, 2.5, -3]"}, {"text", "[1, \"2\", 3]"}, {"loose", "1, 2, 3"}};
    // These values are exact in binary, so comparing the doubles for equality is sound.
    EXPECT_EQ(vector_metadata(m, "three", 3), (std::vector<double>{1, 2.5, -3}));
    EXPECT_EQ(vector_metadata(m, "three", 4), std::nullopt);
    EXPECT_EQ(vector_metadata(m, "text", 3), std::nullopt);
    EXPECT_EQ(vector_metadata(m, "loose", 3), std::nullopt);
    EXPECT_EQ(vector_metadata(m, "missing", 3), std::nullopt);
}

TEST(FrameCheck, EachKindByItsFormat) {
    // A named variable, because the check keeps a reference to it; a temporary would be gone by
    // the first call. The single row of 6 bytes matches the six-byte payload below exactly.
    const Metadata image = {{"visual.width", "2"}, {"visual.height", "1"}, {"visual.step", "6"}};
    const auto check_image = frame_check(image);
    const Bytes six(6, 1);
    const auto shape = check_image(model::VisualKind::image, "application/vnd.tessnet.image.raw;version=1", six);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->width, 2u);
    EXPECT_EQ(shape->point_count, std::nullopt);
    // Five bytes, one short of the row.
    EXPECT_FALSE(check_image(model::VisualKind::image, "application/vnd.tessnet.image.raw;version=1", Bytes(5, 1)));

    // Empty metadata shows that the float cloud and the marker array are judged by their bytes
    // alone.
    const Metadata none;
    const auto check = frame_check(none);
    const auto cloud = check(model::VisualKind::point_cloud, kFloatPointCloud, float_cloud({}));
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->point_count, 0u);
    // The missing "visual.point_count" refuses this one before its magic is compared.
    EXPECT_FALSE(check(model::VisualKind::point_cloud, kQuantizedPointCloud, float_cloud({})));
    // The encoding is not looked at for marker arrays, so an empty one does no harm.
    EXPECT_TRUE(check(model::VisualKind::marker_array, "", Bytes{'{', '}'}));
    EXPECT_FALSE(check(model::VisualKind::marker_array, "", Bytes{'{'}));
}

}  // namespace
}  // namespace tessnet_monitor::runtime::visual_point_cloud
