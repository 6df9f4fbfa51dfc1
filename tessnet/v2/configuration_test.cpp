// The twenty configuration messages against the shared golden vectors, and the limits
// and ranges of the configuration payload format.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "testsupport/golden.hpp"
#include "tessnet/v2/configuration.hpp"
#include "tessnet/v2/configuration_variants.hpp"

namespace tessnet::configuration_variants {
namespace {

using vantor::testing::golden;
namespace io = tessnet::configuration_codec_io;

// Pairs the name of a golden vector with the message its bytes must decode to.
template <class M>
using Examples = std::vector<std::pair<const char*, M>>;

// Declared without a general definition, so a message type used in the typed tests needs its own
// specialization or the build fails. Each specialization is matched to M through its return type.
template <class M>
Examples<M> examples();

const ConfigResourceDescriptor kNet{"net", "Network", "", true, true, false, true};
const ConfigVariantDescriptor kFieldVariant{"field", "Field", "r1", 1700000000500000000ull, false, true};

template <>
Examples<ConfigResourceListRequest> examples() {
    // The message has no fields, yet its payload is one zero byte, not an empty one.
    return {{"config.list_request", {}}};
}
template <>
Examples<ConfigResourceListResponse> examples() {
    return {{"config.list_response.one", {ConfigStatus::Ok, "", {kNet}}}};
}
template <>
Examples<ConfigResourceDescribeRequest> examples() {
    // An empty locale is left out of the payload: "net" alone takes 5 bytes (length 2, text 3),
    // and with "en" it takes 9.
    return {{"config.describe_request.net", {"net", ""}},
            {"config.describe_request.net_en", {"net", "en"}}};
}
template <>
Examples<ConfigResourceDescribeResponse> examples() {
    // The two fields complement each other: channel has both bounds, a choice and a default value,
    // while ssid has none of these but sets a pattern and the advanced flag. Together they cover
    // the present and absent forms of the optional parts.
    ConfigFieldSchema channel;
    channel.path = "wifi.channel";
    channel.title = "Channel";
    channel.value_type = ConfigValueType::Int64;
    channel.required = true;
    channel.minimum = 1.0;
    channel.maximum = 13.0;
    channel.choices = {{std::int64_t{6}, "six"}};
    channel.group_path = "wifi";
    channel.update_policy = ConfigUpdatePolicy::ComponentRestart;
    channel.default_value = std::int64_t{6};
    ConfigFieldSchema ssid;
    ssid.path = "wifi.ssid";
    ssid.title = "SSID";
    ssid.value_type = ConfigValueType::Text;
    ssid.validation_pattern = "^.{1,32}$";
    ssid.group_path = "wifi";
    ssid.update_policy = ConfigUpdatePolicy::Manual;
    ssid.advanced = true;
    return {{"config.describe_response.two_fields",
             {ConfigStatus::Ok, "", {"net", "Network", "", true, true, true, true}, {channel, ssid}}}};
}
template <>
Examples<ConfigResourceGetRequest> examples() {
    return {{"config.get_request.net", {"net", ""}}};
}
template <>
Examples<ConfigResourceGetResponse> examples() {
    // The first vector pins a response whose snapshot is entirely empty; the second fills every
    // text and both lists.
    return {{"config.get_response.ok_empty", {ConfigStatus::Ok, "", {}}},
            {"config.get_response.values",
             {ConfigStatus::Ok,
              "",
              {"net", "r7", "r7", "field", "field", {{"wifi.ssid", std::string("field")}}, {"wifi.ssid"}}}}};
}
template <>
Examples<ConfigResourcePatchRequest> examples() {
    return {{"config.patch_request.one", {"net", "", "r7", {{"wifi.channel", std::int64_t{11}}}, false}}};
}
template <>
Examples<ConfigResourcePatchResponse> examples() {
    // The second snapshot is the optional candidate, with a presence byte in front of it. It is
    // spelled out as ConfigSnapshot, while the snapshot before it is always present.
    return {{"config.patch_response.candidate",
             {ConfigStatus::Ok,
              "",
              {"net", "r8", "", "", "", {}, {}},
              ConfigSnapshot{"net", "r8c", "", "field", "", {}, {}},
              {{"wifi.ssid", "too_long", "at most 32 bytes"}},
              {ConfigRequirement::ComponentRestart, {"wifi"}, true}}}};
}
template <>
Examples<ConfigResourceApplyRequest> examples() {
    return {{"config.apply_request.net", {"net", "r8"}}};
}
template <>
Examples<ConfigResourceApplyResponse> examples() {
    // The first vector is compared with a default-constructed response, so changing a default
    // member value of that message breaks this test.
    return {{"config.apply_response.fresh", {}},
            {"config.apply_response.applied",
             {ConfigStatus::Ok, "", "r8", ConfigApplyOutcome::Applied,
              {ConfigRequirement::EndpointRestart, {"net"}, true}}}};
}
template <>
Examples<ConfigResourceVariantListRequest> examples() {
    return {{"config.variant_list_request.net", {"net"}}};
}
template <>
Examples<ConfigResourceVariantListResponse> examples() {
    // The active and mutable flags are opposite in the two variants, so swapping them in the codec
    // would show. The timestamps differ by 500000000 ns, half a second.
    return {{"config.variant_list_response.two",
             {ConfigStatus::Ok,
              "",
              "default",
              {{"default", "Default", "r1", 1700000000000000000ull, true, false},
               {"field", "Field", "r7", 1700000000500000000ull, false, true}}}}};
}
template <>
Examples<ConfigResourceVariantCreateRequest> examples() {
    return {{"config.variant_create_request.defaults", {"net", "field", ConfigVariantSource::Default, "r1"}}};
}
template <>
Examples<ConfigResourceVariantCreateResponse> examples() {
    return {{"config.variant_create_response.created", {ConfigStatus::Ok, "", kFieldVariant, {}}}};
}
template <>
Examples<ConfigResourceVariantSaveCurrentRequest> examples() {
    return {{"config.variant_save_current_request.field", {"net", "field", "r1", "r7"}}};
}
template <>
Examples<ConfigResourceVariantSaveCurrentResponse> examples() {
    // A failed request still carries a full descriptor and effects, both at their defaults; the
    // status does not shorten the payload. The default descriptor has mutable_variant set to true.
    return {{"config.variant_save_current_response.conflict",
             {ConfigStatus::Conflict, "revision changed", {}, {}}}};
}
template <>
Examples<ConfigResourceVariantActivateRequest> examples() {
    return {{"config.variant_activate_request.field", {"net", "field", "r7"}}};
}
template <>
Examples<ConfigResourceVariantActivateResponse> examples() {
    return {{"config.variant_activate_response.scheduled",
             {ConfigStatus::Ok, "", "r9", ConfigApplyOutcome::RestartScheduled,
              {ConfigRequirement::ComponentRestart, {"wifi"}, false}}}};
}
template <>
Examples<ConfigResourceVariantDeleteRequest> examples() {
    return {{"config.variant_delete_request.field", {"net", "field", "r9"}}};
}
template <>
Examples<ConfigResourceVariantDeleteResponse> examples() {
    // This response is only a status and a message, so the first vector is 3 bytes long: the code
    // and an empty text's length.
    return {{"config.variant_delete_response.empty", {ConfigStatus::Ok, ""}},
            {"config.variant_delete_response.not_found", {ConfigStatus::NotFound, "no such variant"}}};
}

// The fixture has no state; it only gives the typed suite a class to instantiate for each message.
template <class M>
class ConfigurationMessage : public ::testing::Test {};

using Messages = ::testing::Types<
    ConfigResourceListRequest, ConfigResourceListResponse, ConfigResourceDescribeRequest,
    ConfigResourceDescribeResponse, ConfigResourceGetRequest, ConfigResourceGetResponse,
    ConfigResourcePatchRequest, ConfigResourcePatchResponse, ConfigResourceApplyRequest,
    ConfigResourceApplyResponse, ConfigResourceVariantListRequest, ConfigResourceVariantListResponse,
    ConfigResourceVariantCreateRequest, ConfigResourceVariantCreateResponse,
    ConfigResourceVariantSaveCurrentRequest, ConfigResourceVariantSaveCurrentResponse,
    ConfigResourceVariantActivateRequest, ConfigResourceVariantActivateResponse,
    ConfigResourceVariantDeleteRequest, ConfigResourceVariantDeleteResponse>;
// A new message needs both an entry in Messages and a specialization of examples(); with the
// specialization alone its vectors are not run.
TYPED_TEST_SUITE(ConfigurationMessage, Messages);

// Checks both directions against the same bytes. The encoder gets the hand-written message, not
// the decoded one, so a decoding mistake cannot cancel out a matching encoding mistake.
TYPED_TEST(ConfigurationMessage, GoldenVectorsDecodeAndEncodeBackByteForByte) {
    static_assert(configuration_codec::ConfigurationPayload<TypeParam>);
    for (const auto& [name, message] : examples<TypeParam>()) {
        SCOPED_TRACE(name);
        const auto bytes = golden(name);
        auto decoded = TypeParam::decode(bytes);
        // Stops here on failure, because the next line dereferences the result.
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, message);
        auto encoded = configuration_codec::encode(message);
        ASSERT_TRUE(encoded) << encoded.error();
        EXPECT_EQ(*encoded, bytes);
    }
}

// Tries every length from 0 up to one byte short of the full payload, then the full payload with
// one byte added.
TYPED_TEST(ConfigurationMessage, TruncatedOrExtendedPayloadsFailWithCode6) {
    for (const auto& [name, message] : examples<TypeParam>()) {
        SCOPED_TRACE(name);
        auto bytes = golden(name);
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            // A prefix may decode only if it is a different message that encodes to exactly n
            // bytes. The 9-byte request for "net" with "en" cut at 5 bytes is such a case: it
            // reads as "net" with an empty locale.
            auto prefix = TypeParam::decode(configuration_codec::ByteSpan(bytes.data(), n));
            // A describe request without its locale is itself a complete request.
            if (prefix && *prefix != message && prefix->encode().value().size() == n) continue;
            ASSERT_FALSE(prefix) << "prefix of " << n;
            EXPECT_EQ(prefix.error().code, 6);
        }
        // The added byte is zero, which must be refused as trailing data even though zero is a
        // valid value for many fields.
        bytes.push_back(0);
        auto extended = TypeParam::decode(bytes);
        ASSERT_FALSE(extended);
        EXPECT_EQ(extended.error().code, 6);
    }
}

TEST(ConfigurationLimits, TextListOf257FailsBothWaysAnd256Passes) {
    for (std::size_t n : {256u, 257u}) {
        SCOPED_TRACE(n);
        // The list sits inside a field value, so its failure has to carry through the value, the
        // field and the message to reach the result.
        ConfigResourcePatchRequest patch{"net", "", "r1", {{"list", std::vector<std::string>(n, "x")}}, false};
        auto encoded = patch.encode();
        // The limit is inclusive: 256 elements encode and 257 do not.
        EXPECT_EQ(encoded.has_value(), n == 256);
        if (!encoded) {
            EXPECT_EQ(encoded.error().code, 6);
        }
    }
    // The count 257 on the wire, with enough bytes behind it.
    configuration_codec::Bytes wire = {0x03, 0x00, 'n', 'e', 't', 0x00, 0x00, 0x00, 0x00,
                                       0x01, 0x00, 0x01, 0x00, 'l', 0x05, 0x01, 0x01};
    // Each element takes three bytes, a length of 1 and the letter x, so the refusal below comes
    // from the count and not from missing data.
    for (int i = 0; i < 257; ++i) wire.insert(wire.end(), {0x01, 0x00, 'x'});
    // The boolean that ends the patch request.
    wire.push_back(0x00);
    EXPECT_FALSE(ConfigResourcePatchRequest::decode(wire));
    // Offset 15 is the low byte of the list count, after "net" (5 bytes), two empty texts (4), the
    // field count (2), the path "l" (3) and the tag (1). Clearing it turns 0x0101 into 0x0100.
    wire[15] = 0x00;  // count 256
    // Removes the last three-byte element but keeps the closing boolean, so the data matches the
    // lowered count.
    wire.erase(wire.end() - 4, wire.end() - 1);
    EXPECT_TRUE(ConfigResourcePatchRequest::decode(wire));
}

TEST(ConfigurationLimits, TextsUpTo1024BytesAreWrittenAndLongerOnesReadFromPeers) {
    // The limit binds only the writer. Exactly 1024 bytes pass and 1025 are refused, while the
    // reader accepts a longer text as long as its bytes are in the payload.
    EXPECT_TRUE((ConfigResourceVariantListRequest{std::string(1024, 'a')}.encode()));
    auto refused = ConfigResourceVariantListRequest{std::string(1025, 'a')}.encode();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 6);
    // 0x07D0 in little-endian order.
    configuration_codec::Bytes wire = {0xD0, 0x07};  // 2000 bytes
    wire.insert(wire.end(), 2000, 'a');
    auto read = ConfigResourceVariantListRequest::decode(wire);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->resource_id.size(), 2000u);
}

TEST(ConfigurationValues, NonFiniteDoublesAreRefusedBothWays) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE((ConfigResourcePatchRequest{"r", "", "", {{"p", nan}}, false}.encode()));
    // The infinity comes second, after a finite element, so checking only the first element would
    // not be enough.
    EXPECT_FALSE((ConfigResourcePatchRequest{"r", "", "", {{"p", std::vector<double>{1.0, INFINITY}}}, false}
                      .encode()));
    ConfigFieldSchema schema;
    // Schema bounds follow the same finite rule as values, and the failure reaches the response
    // that contains the schema.
    schema.minimum = -INFINITY;
    EXPECT_FALSE((ConfigResourceDescribeResponse{ConfigStatus::Ok, "", {}, {schema}}.encode()));

    // Field value "p" with tag 3 and the bit pattern of a NaN.
    configuration_codec::Bytes wire = {0x01, 0x00, 'p', 0x03};
    const auto bits = std::bit_cast<std::uint64_t>(nan);
    // Appends the eight bytes lowest first, as the format stores numbers. The writer refuses a
    // NaN, so the payload has to be built by hand.
    for (int i = 0; i < 8; ++i) wire.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    io::Reader r(wire);
    ConfigFieldValue out;
    EXPECT_FALSE(io::read_field_value(r, out));

    // -0.0 keeps its sign bit through a round trip.
    auto minus_zero = golden("config.value.float64_list");
    io::Reader rz(minus_zero);
    ConfigValue value;
    ASSERT_TRUE(io::read_value(rz, value));
    // Looks at the sign bit directly because -0.0 == 0.0 is true, and an ordinary comparison would
    // miss a lost sign.
    ASSERT_TRUE(std::signbit(std::get<std::vector<double>>(value).at(1)));
}

// Reads and writes single values without a message around them, then tries bytes that are not a
// value.
TEST(ConfigurationValues, TagsAndSharedRecordVectors) {
    struct Case {
        const char* name;
        ConfigValue value;
    };
    for (const auto& c : {Case{"config.value.unset", Unset{}},
                          Case{"config.value.empty_text_list", std::vector<std::string>{}},
                          Case{"config.value.float64_list", std::vector<double>{1.5, -0.0}}}) {
        SCOPED_TRACE(c.name);
        const auto bytes = golden(c.name);
        io::Reader r(bytes);
        ConfigValue v;
        ASSERT_TRUE(io::read_value(r, v));
        // The value must use up its whole vector; a successful read alone would not reveal
        // leftover bytes.
        EXPECT_TRUE(r.at_end());
        EXPECT_EQ(v, c.value);
        io::Writer w;
        io::write_value(w, c.value);
        // finish() can only be called on an rvalue, hence the move. Comparing bytes also catches a
        // lost sign on -0.0, which the value comparison above cannot.
        EXPECT_EQ(std::move(w).finish(), golden(c.name));
    }
    // Valid tags run from 1 to 7, so these are the neighbours on both sides and the largest byte.
    for (std::uint8_t tag : {0, 8, 255}) {
        const configuration_codec::Bytes wire = {tag};
        io::Reader r(wire);
        ConfigValue v;
        EXPECT_FALSE(io::read_value(r, v)) << int(tag);
    }
    // Tag 1 announces a boolean, whose byte must be 0 or 1; 2 is not taken as true.
    const configuration_codec::Bytes bad_bool = {0x01, 0x02};
    io::Reader rb(bad_bool);
    ConfigValue v;
    EXPECT_FALSE(io::read_value(rb, v));
    const auto field_bytes = golden("config.field_value.a_int64_1");
    io::Reader rf(field_bytes);
    ConfigFieldValue fv;
    ASSERT_TRUE(io::read_field_value(rf, fv));
    EXPECT_EQ(fv, (ConfigFieldValue{"a", std::int64_t{1}}));
}

TEST(ConfigurationSchema, AbsentBoundsAndValueTypes) {
    ConfigFieldSchema schema;
    schema.path = "p";
    io::Writer w;
    // Writes the schema on its own, so the offsets below count from its first byte.
    io::write_schema(w, schema);
    auto bytes = std::move(w).finish().value();
    // path "p", empty title and description, then type 4 and three flags: the minimum's
    // presence byte sits at offset 11, its eight placeholder bytes behind it.
    ASSERT_EQ(bytes[11], 0);
    // An absent bound still occupies eight bytes, all zero, so the fields after it do not move.
    EXPECT_EQ(configuration_codec::Bytes(bytes.begin() + 12, bytes.begin() + 20),
              configuration_codec::Bytes(8, 0));
    // Succeeds only if the schema is valid and nothing is left over.
    auto read = [](const configuration_codec::Bytes& b) {
        io::Reader r(b);
        ConfigFieldSchema s;
        return io::read_schema(r, s) && r.at_end();
    };
    EXPECT_TRUE(read(bytes));
    auto inf_placeholder = bytes;
    const auto inf = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
    // The presence byte stays 0, yet the infinity must be refused: the placeholder is checked as a
    // double even when the bound is absent.
    for (int i = 0; i < 8; ++i) inf_placeholder[12 + i] = static_cast<std::uint8_t>(inf >> (8 * i));
    EXPECT_FALSE(read(inf_placeholder));
    for (std::uint8_t type : {0, 7}) {
        auto bad_type = bytes;
        // Offset 7 is the type byte, after the path (3 bytes) and two empty texts (2 each). Type 7
        // is valid as a value tag, Unset, but not as a field type.
        bad_type[7] = type;
        EXPECT_FALSE(read(bad_type)) << int(type);
    }
}

TEST(ConfigurationMessages, EdgeCasesOfTheMessageLayouts) {
    using Bytes = configuration_codec::Bytes;
    // The single byte may hold a value other than zero when read, but there must be exactly one;
    // the encoder writes 0.
    EXPECT_TRUE(ConfigResourceListRequest::decode(Bytes{0x05}));
    EXPECT_FALSE(ConfigResourceListRequest::decode(Bytes{}));
    EXPECT_FALSE(ConfigResourceListRequest::decode(Bytes{0x00, 0x00}));
    EXPECT_EQ(ConfigResourceListRequest{}.encode().value(), Bytes{0x00});

    auto no_locale = golden("config.describe_request.net");
    auto with_empty_locale = no_locale;
    // Adds an explicit empty locale, a zero length in two bytes. It decodes to the same message as
    // the short form, so two payloads map to one request.
    with_empty_locale.insert(with_empty_locale.end(), {0x00, 0x00});
    EXPECT_EQ(ConfigResourceDescribeRequest::decode(with_empty_locale).value(),
              (ConfigResourceDescribeRequest{"net", ""}));
    auto stray = no_locale;
    // One byte is neither an absent locale nor a complete length.
    stray.push_back(0x00);
    EXPECT_FALSE(ConfigResourceDescribeRequest::decode(stray));

    auto patch = golden("config.patch_response.candidate");
    // Offset 22 follows the status (1), an empty message (2), "net" (5), "r8" (4), three empty
    // texts (6) and two empty lists (4). Presence is strict: only 0 or 1 is accepted.
    patch[22] = 0x02;  // the candidate's presence byte
    EXPECT_FALSE(ConfigResourcePatchResponse::decode(patch));

    auto apply = golden("config.apply_response.applied");
    for (std::uint8_t outcome : {0, 5}) {
        // Offset 7 follows the status (1), an empty message (2) and "r8" (4). The values 0 and 5
        // lie just outside the valid outcomes 1 to 4.
        apply[7] = outcome;
        EXPECT_FALSE(ConfigResourceApplyResponse::decode(apply)) << int(outcome);
    }
    // Failed, the highest valid outcome, proves that the refusals above come from the value and
    // not from the edited payload.
    apply[7] = 4;
    EXPECT_TRUE(ConfigResourceApplyResponse::decode(apply));

    auto create = golden("config.variant_create_request.defaults");
    for (std::uint8_t source : {0, 3}) {
        // Offset 12 follows "net" (5 bytes) and "field" (7). Only 1 and 2 name a source.
        create[12] = source;
        EXPECT_FALSE(ConfigResourceVariantCreateRequest::decode(create)) << int(source);
    }
    // The writer checks the range as well, since a cast can put a number into the enum that no
    // enumerator has.
    EXPECT_FALSE((ConfigResourceVariantCreateRequest{"net", "v", static_cast<ConfigVariantSource>(3), ""}
                      .encode()));

    // The shortest valid response: status Ok and an empty message.
    EXPECT_TRUE(ConfigResourceVariantDeleteResponse::decode(Bytes{0x00, 0x00, 0x00}));
    EXPECT_FALSE(ConfigResourceVariantDeleteResponse::decode(Bytes{0x00, 0x00}));
    // Status 9 is one past InternalError, the highest code, which the next line accepts.
    EXPECT_FALSE(ConfigResourceVariantDeleteResponse::decode(Bytes{0x09, 0x00, 0x00}));
    EXPECT_TRUE(ConfigResourceVariantDeleteResponse::decode(Bytes{0x08, 0x00, 0x00}));

    // Texts inside payloads are strict UTF-8.
    EXPECT_FALSE(ConfigResourceVariantListRequest::decode(Bytes{0x02, 0x00, 0xC3, 0x28}));
}

}  // namespace
}  // namespace tessnet::configuration_variants
