// The program's core payload codecs and the library's agree byte for byte: over every
// shared golden vector, the library re-encodes what the program wrote, and the program
// reads and re-writes exactly what the library wrote.
#include <gtest/gtest.h>

#include <functional>

#include "tessnet/v2/testing/library_codecs.hpp"
#include "testsupport/golden.hpp"
#include "tessnet_monitor/protocol/authority_protocol.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::protocol {
namespace {

using tessnet_testing::library_reencode;
using vantor::testing::golden;
using vantor::testing::golden_with_prefix;

// The program's decode and encode of one payload kind, joined: the program's canonical
// bytes for a payload, or nothing when its decoder refuses.
using ProgramReencode = std::function<std::optional<Bytes>(ByteSpan)>;

template <class Decode, class Encode>
ProgramReencode program(Decode decode, Encode encode) {
    return [decode, encode](ByteSpan bytes) -> std::optional<Bytes> {
        auto value = decode(bytes);
        if (!value) return std::nullopt;
        auto out = encode(*value);
        if (!out) return std::nullopt;
        return std::move(*out);
    };
}

struct Kind {
    const char* library_kind;
    std::vector<const char*> prefixes;
    ProgramReencode reencode;
};

std::vector<Kind> kinds() {
    return {
        {"directory", {"entity.directory."}, program(decode_directory, encode_directory)},
        {"attach_request",
         {"entity.attach_request."},
         program(decode_attachment_request,
                 [](const AttachmentRequest& a) { return encode_attachment_request(a.revision, a.entity_uids); })},
        {"attach_response", {"entity.attach_response."}, program(decode_attachment_response, encode_attachment_response)},
        {"authority_request",
         {"authority.request.", "program.authority.request."},
         program(decode_authority_request,
                 [](const AuthorityRequest& a) { return encode_authority_request(a.scope, a.lease_ms, a.flag); })},
        {"stream_catalog", {"stream.catalog."}, program(decode_stream_catalog, encode_stream_catalog)},
        {"stream_subscription",
         {"stream.subscription."},
         program(decode_stream_subscription,
                 [](const StreamSubscription& s) {
                     return encode_stream_subscription(s.stream_uid, s.max_rate_hz, s.max_payload_bytes);
                 })},
        {"stream_status",
         {"stream.status."},
         program(decode_stream_subscription_status, encode_stream_subscription_status)},
        {"stream_sample", {"stream.sample."}, program(decode_stream_sample, encode_stream_sample)},
        {"action_update", {"action.update."}, program(decode_action_update, encode_action_update)},
    };
}

TEST(CorePayloadAgreement, BothCodecsReadAndWriteTheSameBytes) {
    std::size_t vectors = 0;
    for (const Kind& kind : kinds()) {
        for (const char* prefix : kind.prefixes) {
            for (const auto& [name, bytes] : golden_with_prefix(prefix)) {
                SCOPED_TRACE(name);
                ++vectors;
                // Library writes, program reads and writes back the same bytes.
                auto from_library = library_reencode(kind.library_kind, bytes);
                ASSERT_TRUE(from_library) << "the library refuses its own vector";
                auto program_again = kind.reencode(*from_library);
                ASSERT_TRUE(program_again);
                EXPECT_EQ(*program_again, *from_library);
                // Program writes, library reads and writes back the same bytes.
                auto from_program = kind.reencode(bytes);
                ASSERT_TRUE(from_program);
                auto library_again = library_reencode(kind.library_kind, *from_program);
                ASSERT_TRUE(library_again);
                EXPECT_EQ(*library_again, *from_program);
            }
        }
    }
    EXPECT_GE(vectors, 14u) << "shared golden vectors went missing";
}

TEST(CorePayloadAgreement, ValuesBuiltByTheProgramReachTheLibraryIntact) {
    const StreamSample sample{"cam-1", "application/octet-stream", {{"z", "1"}, {"a", ""}}, 1ull << 40,
                              1700000000123456789ull, Bytes(3000, 0xAB)};
    const StreamCatalog catalog{"rev-9",
                                {{"imu", {"org.tessnet.telemetry", "Imu", 1, 3}, "protobuf", {}},
                                 {"cloud", {"com.kestrane.vantor", "PointCloud", 2, 0}, "x", {{"k", "v"}}}}};
    const StreamSubscriptionStatus status{false, true, "imu", 0.25f, 1024, "\xE6\x97\xA0"};
    const ActionUpdate action{7, 65535, 100, std::string(300, 'd')};
    struct Case {
        const char* kind;
        Encoded bytes;
    };
    const Case cases[] = {
        {"stream_sample", encode_stream_sample(sample)},
        {"stream_catalog", encode_stream_catalog(catalog)},
        {"stream_status", encode_stream_subscription_status(status)},
        {"action_update", encode_action_update(action)},
        {"attach_request", encode_attachment_request("r-12", {"uav-1"})},
        {"stream_subscription", encode_stream_subscription("imu", 50.0f, 1u << 20)},
        {"authority_request", encode_authority_request("org.tessnet.mobility", kAuthorityLeaseMs, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(c.bytes);
        auto again = library_reencode(c.kind, *c.bytes);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *c.bytes);
    }
}

// Where the program reads more leniently than the library, on purpose: uids need not be
// identifiers, a repeated map key keeps its later value, any availability byte is read.
TEST(CorePayloadAgreement, TheProgramReadsWhatTheLibraryRefuses) {
    const Bytes repeated = golden("program.entity.directory.repeated_key");
    EXPECT_FALSE(library_reencode("directory", repeated));
    EXPECT_TRUE(decode_directory(repeated));
    const Bytes spaced = golden("program.stream.status.spaced_uid");
    EXPECT_FALSE(library_reencode("stream_status", spaced));
    EXPECT_TRUE(decode_stream_subscription_status(spaced));
}

}  // namespace
}  // namespace tessnet_monitor::protocol
