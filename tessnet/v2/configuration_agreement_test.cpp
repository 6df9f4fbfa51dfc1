// The program's configuration codec and the library's agree byte for byte on all twenty
// messages: over the shared golden vectors both ways, and on rich values the program
// builds.
#include <gtest/gtest.h>

#include "tessnet/v2/configuration.hpp"
#include "tessnet/v2/configuration_variants.hpp"
#include "tessnet/v2/testing/library_codecs.hpp"
#include "testsupport/golden.hpp"

namespace tessnet::configuration_variants {
namespace {

using tessnet_testing::library_reencode;
using vantor::testing::golden_with_prefix;

// Decodes and encodes again with the program's codec. A refusal in either step gives nullopt, so
// the result compares directly with what library_reencode returns.
template <class M>
std::optional<Bytes> program_reencode(ByteSpan bytes) {
    auto message = M::decode(bytes);
    if (!message) return std::nullopt;
    auto out = message->encode();
    if (!out) return std::nullopt;
    return std::move(*out);
}

// Sends each golden vector under the prefix through both codecs, in both orders, and returns how
// many vectors there were. The checks are EXPECTs, so one bad vector does not hide the ones after
// it.
template <class M>
std::size_t agree_on_vectors(const char* kind, const char* prefix) {
    std::size_t vectors = 0;
    for (const auto& [name, bytes] : golden_with_prefix(prefix)) {
        SCOPED_TRACE(name);
        // Counted before the checks, so a result of 0 means that no vector matched the prefix, not
        // that all of them failed.
        ++vectors;
        auto from_library = library_reencode(kind, bytes);
        EXPECT_TRUE(from_library) << "the library refuses its own vector";
        // The EXPECT above only records the failure; without this line the next one would
        // dereference an empty result.
        if (!from_library) continue;
        // The program must return exactly what the library wrote. The comparison is with the
        // library's output and not with the vector, so a vector that does not encode back to
        // itself is no failure for that reason alone.
        EXPECT_EQ(program_reencode<M>(*from_library), from_library);
        auto from_program = program_reencode<M>(bytes);
        EXPECT_TRUE(from_program);
        if (!from_program) continue;
        // The other direction: the library reads the program's bytes and must write the same ones.
        EXPECT_EQ(library_reencode(kind, *from_program), from_program);
    }
    return vectors;
}

TEST(ConfigurationAgreement, EveryMessageOverTheSharedVectorsBothWays) {
    struct Row {
        const char* kind;
        const char* prefix;
        // A plain function pointer hides the message type, so instances of the template for
        // different messages fit in one array.
        std::size_t (*agree)(const char*, const char*);
    };
// The same token picks the template and, through #M, the kind string, so a row cannot test one
// message under another's name.
#define ROW(M, prefix) Row{#M, prefix, agree_on_vectors<M>}
    const Row rows[] = {
        ROW(ConfigResourceListRequest, "config.list_request"),
        ROW(ConfigResourceListResponse, "config.list_response."),
        ROW(ConfigResourceDescribeRequest, "config.describe_request."),
        ROW(ConfigResourceDescribeResponse, "config.describe_response."),
        ROW(ConfigResourceGetRequest, "config.get_request."),
        ROW(ConfigResourceGetResponse, "config.get_response."),
        ROW(ConfigResourcePatchRequest, "config.patch_request."),
        ROW(ConfigResourcePatchResponse, "config.patch_response."),
        ROW(ConfigResourceApplyRequest, "config.apply_request."),
        ROW(ConfigResourceApplyResponse, "config.apply_response."),
        ROW(ConfigResourceVariantListRequest, "config.variant_list_request."),
        ROW(ConfigResourceVariantListResponse, "config.variant_list_response."),
        ROW(ConfigResourceVariantCreateRequest, "config.variant_create_request."),
        ROW(ConfigResourceVariantCreateResponse, "config.variant_create_response."),
        ROW(ConfigResourceVariantSaveCurrentRequest, "config.variant_save_current_request."),
        ROW(ConfigResourceVariantSaveCurrentResponse, "config.variant_save_current_response."),
        ROW(ConfigResourceVariantActivateRequest, "config.variant_activate_request."),
        ROW(ConfigResourceVariantActivateResponse, "config.variant_activate_response."),
        ROW(ConfigResourceVariantDeleteRequest, "config.variant_delete_request."),
        ROW(ConfigResourceVariantDeleteResponse, "config.variant_delete_response."),
    };
#undef ROW
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // With no matching vector the loop inside agree checks nothing and would pass, so a
        // mistyped prefix has to fail here.
        EXPECT_GE(row.agree(row.kind, row.prefix), 1u) << "no shared vector for " << row.kind;
    }
}

// Holds each of the seven kinds of value, several at awkward limits. -9007199254740993 is -(2^53 +
// 1), which a double cannot hold exactly; -0.0 differs from 0.0 only in its sign bit; 1e-310 is
// subnormal, and -1.7976931348623157e308 is the lowest finite double.
ConfigSnapshot rich_snapshot() {
    return {"net",
            "r8",
            "r7",
            "field",
            "default",
            {{"b", true},
             {"i", std::int64_t{-9007199254740993}},
             {"d", -0.0},
             {"t", std::string(1024, 't')},
             {"tl", std::vector<std::string>(256, "x")},
             {"dl", std::vector<double>{1e-310, -1.7976931348623157e308, 0.1}},
             {"u", Unset{}}},
            {"b", "i"}};
}

TEST(ConfigurationAgreement, RichProgramValuesReachTheLibraryIntact) {
    ConfigFieldSchema schema;
    schema.path = "wifi.band";
    schema.value_type = ConfigValueType::DoubleList;
    schema.sensitive = true;
    // Only the maximum is set, so one schema covers both a present and an absent bound.
    schema.maximum = 5.8;
    // Each choice carries its own value tag, here 3 for the double and 7 for Unset.
    schema.choices = {{2.4, "2.4 GHz"}, {Unset{}, "auto"}};
    schema.update_policy = ConfigUpdatePolicy::RebuildRequired;
    schema.default_value = std::vector<double>{2.4};
    const ConfigResourceDescribeResponse describe{
        ConfigStatus::UnsafeState, "vehicle armed", {"net", "Network", "Wi-Fi", true, false, true, false},
        {schema, ConfigFieldSchema{}}};
    // The second snapshot is the candidate, which takes the optional branch. 256 errors do not fit
    // an eight-bit count, which would wrap to 0.
    const ConfigResourcePatchResponse patch{
        ConfigStatus::Ok, "", rich_snapshot(), rich_snapshot(),
        std::vector<ConfigFieldError>(256, {"p", "c", "m"}),
        {ConfigRequirement::Manual, {"a", "b"}, true}};
    const ConfigResourcePatchRequest patch_request{"net", "v", "r1", rich_snapshot().values, true};
    // ~0ull sets all 64 bits of the time, so a detour through a signed or floating type would
    // show.
    const ConfigResourceVariantListResponse variants{
        ConfigStatus::Ok, "", "a",
        std::vector<ConfigVariantDescriptor>(256, {"v", "V", "r", ~0ull, true, false})};

    struct Case {
        const char* kind;
        // Keeps the Result and not the bytes, so a failed encode is reported in the loop under its
        // kind.
        Result<Bytes> bytes;
    };
    const Case cases[] = {
        {"ConfigResourceDescribeResponse", describe.encode()},
        {"ConfigResourcePatchResponse", patch.encode()},
        {"ConfigResourcePatchRequest", patch_request.encode()},
        {"ConfigResourceVariantListResponse", variants.encode()},
        {"ConfigResourceDescribeRequest", ConfigResourceDescribeRequest{"net", "zh-CN"}.encode()},
        {"ConfigResourceVariantCreateRequest",
         ConfigResourceVariantCreateRequest{"net", "v2", ConfigVariantSource::Active, "r3"}.encode()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // An ASSERT, because the next line dereferences the Result.
        ASSERT_TRUE(c.bytes);
        // Comparing bytes also catches what value equality would miss, such as a lost sign on
        // -0.0.
        EXPECT_EQ(library_reencode(c.kind, *c.bytes), *c.bytes);
    }
}

}  // namespace
}  // namespace tessnet::configuration_variants
