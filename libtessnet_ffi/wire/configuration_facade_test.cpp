// Typed suites over all twenty configuration messages: the golden vectors both ways,
// the refusal contract, the response status header, and the v2 facade agreeing with the
// message codecs byte for byte and result for result, and the texts a peer may send longer
// than this side writes.
#include "libtessnet_ffi/wire/configuration_facade.hpp"

#include <gtest/gtest.h>

#include "libtessnet_ffi/wire/configuration_examples_test.hpp"
#include "libtessnet_ffi/wire/payload_contract_test.hpp"
#include "testsupport/golden.hpp"

namespace tessnet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vantor::testing::golden;

// Turns the overloaded free functions into static members of one type, the form the typed suites
// take as TypeParam. The members sentinel and examples hide the namespace functions of the same
// name, hence the config_examples:: prefix; the template argument is spelled out because it
// appears only in the return type.
template <typename Message>
struct ConfigCodec {
    using Value = Message;
    static Bytes encode(const Message& m) { return encode_payload(m); }
    static bool decode(const Bytes& b, Message* out) { return decode_payload(b, out); }
    static Message sentinel() { return config_examples::sentinel<Message>(); }
    static config_examples::Examples<Message> examples() {
        return config_examples::examples<Message>();
    }
};

using ConfigResponseCodecs = ::testing::Types<
    ConfigCodec<ConfigResourceListResponse>, ConfigCodec<ConfigResourceDescribeResponse>,
    ConfigCodec<ConfigResourceGetResponse>, ConfigCodec<ConfigResourcePatchResponse>,
    ConfigCodec<ConfigResourceApplyResponse>, ConfigCodec<ConfigResourceVariantListResponse>,
    ConfigCodec<ConfigResourceVariantCreateResponse>,
    ConfigCodec<ConfigResourceVariantSaveCurrentResponse>,
    ConfigCodec<ConfigResourceVariantActivateResponse>,
    ConfigCodec<ConfigResourceVariantDeleteResponse>>;

// All twenty: the list request, which carries nothing but its reserved byte, and the rest.
using ConfigCodecs = ::testing::Types<
    ConfigCodec<ConfigResourceListRequest>, ConfigCodec<ConfigResourceListResponse>,
    ConfigCodec<ConfigResourceDescribeRequest>, ConfigCodec<ConfigResourceDescribeResponse>,
    ConfigCodec<ConfigResourceGetRequest>, ConfigCodec<ConfigResourceGetResponse>,
    ConfigCodec<ConfigResourcePatchRequest>, ConfigCodec<ConfigResourcePatchResponse>,
    ConfigCodec<ConfigResourceApplyRequest>, ConfigCodec<ConfigResourceApplyResponse>,
    ConfigCodec<ConfigResourceVariantListRequest>, ConfigCodec<ConfigResourceVariantListResponse>,
    ConfigCodec<ConfigResourceVariantCreateRequest>,
    ConfigCodec<ConfigResourceVariantCreateResponse>,
    ConfigCodec<ConfigResourceVariantSaveCurrentRequest>,
    ConfigCodec<ConfigResourceVariantSaveCurrentResponse>,
    ConfigCodec<ConfigResourceVariantActivateRequest>,
    ConfigCodec<ConfigResourceVariantActivateResponse>,
    ConfigCodec<ConfigResourceVariantDeleteRequest>,
    ConfigCodec<ConfigResourceVariantDeleteResponse>>;

// Runs the shared PayloadContract suite, which comes from its own header, once for each codec in
// the list.
INSTANTIATE_TYPED_TEST_SUITE_P(Configuration, PayloadContract, ConfigCodecs);

template <typename Codec>
class ConfigurationMessage : public ::testing::Test {};
TYPED_TEST_SUITE(ConfigurationMessage, ConfigCodecs);

// Compares the two entry points with each other, not with fixed results, so refusals must match as
// well as successes.
TYPED_TEST(ConfigurationMessage, FacadeAgreesWithTheMessageCodecs) {
    using Message = typename TypeParam::Value;
    for (const auto& [name, value] : TypeParam::examples()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(v2::encode(value), encode_payload(value));
        const Bytes bytes = golden(name);
        // One byte too many; the payload must end exactly where the message does.
        Bytes longer = bytes;
        longer.push_back(0);
        // Four inputs: the exact payload, one byte short, one byte over, and empty. Taking end() -
        // 1 needs a golden vector of at least one byte.
        for (const Bytes& input : {bytes, Bytes(bytes.begin(), bytes.end() - 1), longer, Bytes{}}) {
            // Both outputs start from equal sentinels, so the comparison also catches one side
            // changing its output on a refusal while the other does not.
            Message by_facade = TypeParam::sentinel();
            Message by_codec = TypeParam::sentinel();
            EXPECT_EQ(v2::decode(input, &by_facade), decode_payload(input, &by_codec));
            EXPECT_TRUE(by_facade == by_codec);
        }
        // The cast picks the overload, since a plain nullptr would fit every decode in v2.
        EXPECT_FALSE(v2::decode(bytes, static_cast<Message*>(nullptr)));
    }
}

template <typename Codec>
class ConfigurationResponse : public ::testing::Test {};
TYPED_TEST_SUITE(ConfigurationResponse, ConfigResponseCodecs);

// Checks the edge of the status range on payloads that are otherwise valid, then payloads cut off
// inside the header.
TYPED_TEST(ConfigurationResponse, StatusIsCheckedFirst) {
    using Message = typename TypeParam::Value;
    for (const auto& [name, value] : TypeParam::examples()) {
        SCOPED_TRACE(name);
        Bytes bytes = golden(name);
        // One past internal_error, which is 8, the highest status accepted. Only this byte
        // changes, so the refusal can come from nothing else.
        bytes[0] = 9;
        Message out = TypeParam::sentinel();
        EXPECT_FALSE(decode_payload(bytes, &out));
        // The rest of the payload still parses, because the status does not decide which body
        // fields follow.
        bytes[0] = 8;
        ASSERT_TRUE(decode_payload(bytes, &out));
        EXPECT_EQ(out.status, ConfigStatus::internal_error);
    }
    Message out = TypeParam::sentinel();
    EXPECT_FALSE(decode_payload(Bytes{0x09}, &out));
    EXPECT_FALSE(decode_payload(Bytes{0x00}, &out));  // no message text
    // Only half of the two-byte length that opens the message text.
    EXPECT_FALSE(decode_payload(Bytes{0x00, 0x00}, &out));
    // Checked once after the three refusals above; none of them may have touched out.
    EXPECT_TRUE(out == TypeParam::sentinel());
    // A response that nobody filled in must read as a failure, not as ok.
    EXPECT_EQ(Message{}.status, ConfigStatus::internal_error);
}

// The first text of a payload: a response's message, a request's resource id.
template <typename Message>
constexpr std::size_t first_text_offset() {
    // The requires expression brings its own parameter because this function takes no message to
    // probe. A response has its status byte ahead of the text, a request has nothing.
    if constexpr (requires(Message m) { m.status; }) {
        return 1;
    } else {
        return 0;
    }
}

// Must pick the same text that first_text_offset locates, or the edited message and the edited
// bytes would disagree. Returns a reference so that the test can assign through it.
template <typename Message>
std::string& first_text(Message& m) {
    if constexpr (requires { m.status; }) {
        return m.message;
    } else {
        return m.resource_id;
    }
}

template <typename Codec>
class ConfigurationText : public ::testing::Test {};
using ConfigTextCodecs = ::testing::Types<
    ConfigCodec<ConfigResourceDescribeRequest>, ConfigCodec<ConfigResourceGetRequest>,
    ConfigCodec<ConfigResourcePatchRequest>, ConfigCodec<ConfigResourceApplyRequest>,
    ConfigCodec<ConfigResourceVariantListRequest>, ConfigCodec<ConfigResourceVariantCreateRequest>,
    ConfigCodec<ConfigResourceVariantSaveCurrentRequest>,
    ConfigCodec<ConfigResourceVariantActivateRequest>,
    ConfigCodec<ConfigResourceVariantDeleteRequest>, ConfigCodec<ConfigResourceListResponse>,
    ConfigCodec<ConfigResourceDescribeResponse>, ConfigCodec<ConfigResourceGetResponse>,
    ConfigCodec<ConfigResourcePatchResponse>, ConfigCodec<ConfigResourceApplyResponse>,
    ConfigCodec<ConfigResourceVariantListResponse>,
    ConfigCodec<ConfigResourceVariantCreateResponse>,
    ConfigCodec<ConfigResourceVariantSaveCurrentResponse>,
    ConfigCodec<ConfigResourceVariantActivateResponse>,
    ConfigCodec<ConfigResourceVariantDeleteResponse>>;
// Nineteen types: the list request is left out because it carries no text.
TYPED_TEST_SUITE(ConfigurationText, ConfigTextCodecs);

// Our encoders stop at 1024 bytes a text; a peer's longer text still decodes.
TYPED_TEST(ConfigurationText, PeerTextsLongerThanOursDecode) {
    using Message = typename TypeParam::Value;
    constexpr std::size_t text_at = first_text_offset<Message>();
    for (const auto& [name, value] : TypeParam::examples()) {
        // 1025 is the first size over the limit, and 2000 lies well past it.
        for (const std::size_t size : {1025u, 2000u}) {
            SCOPED_TRACE(name);
            const std::string long_text(size, 'p');
            Message ours = value;
            first_text(ours) = long_text;
            EXPECT_TRUE(encode_payload(ours).empty());
            EXPECT_TRUE(v2::encode(ours).empty());

            // What a peer without our limit sends: the example with the longer text.
            const Bytes bytes = golden(name);
            // The length is little-endian: "net" starts with 03 00, giving 3.
            const std::size_t old_size = bytes[text_at] | (bytes[text_at + 1] << 8);
            // Keeps what precedes the text: the status byte of a response, or nothing for a
            // request.
            Bytes peer(bytes.begin(), bytes.begin() + text_at);
            // Low byte first: 1025 becomes 01 04 and 2000 becomes D0 07.
            peer.push_back(static_cast<std::uint8_t>(size));
            peer.push_back(static_cast<std::uint8_t>(size >> 8));
            peer.insert(peer.end(), long_text.begin(), long_text.end());
            // Skips the old length and text and keeps the remaining bytes. For a request naming
            // "net" that is from offset 0 + 2 + 3 = 5.
            peer.insert(peer.end(),
                        bytes.begin() + static_cast<std::ptrdiff_t>(text_at + 2 + old_size),
                        bytes.end());
            Message out;
            ASSERT_TRUE(decode_payload(peer, &out));
            // Equality with the edited example shows that the fields after the long text were
            // still read from the right place.
            EXPECT_TRUE(out == ours);
        }
    }
}

}  // namespace
}  // namespace tessnet
