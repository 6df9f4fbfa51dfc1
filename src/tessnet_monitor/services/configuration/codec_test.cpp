// The configuration codec layer: request encoders, the legacy upgrade, the reply checks
// and their diagnostic texts, and the reply handler on crafted messages.
#include <gtest/gtest.h>

#include "tessnet/v2/configuration.hpp"
#include "tessnet/v2/configuration_variants.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/services/configuration/codec.hpp"
#include "tessnet_monitor/services/configuration/diagnostics.hpp"
#include "tessnet_monitor/services/configuration/legacy.hpp"
#include "tessnet_monitor/services/configuration/projection.hpp"

namespace tessnet_monitor::services::configuration {
namespace {

namespace wire = tessnet::configuration;
namespace variants = tessnet::configuration_variants;
using Bytes = std::vector<std::uint8_t>;
using model::ConfigurationLayout;

// Joins the parts in order. The total size is summed first, so the output never reallocates and
// the iterator carried from one copy to the next stays valid.
Bytes cat(std::initializer_list<Bytes> parts) {
    std::size_t size = 0;
    for (const auto& p : parts) size += p.size();
    Bytes out(size);
    auto at = out.begin();
    for (const auto& p : parts) at = std::copy(p.begin(), p.end(), at);
    return out;
}

// Builds a wire text by hand: a two-byte length, low byte first, then the characters. "res"
// becomes 3, 0, 'r', 'e', 's'.
Bytes text(std::string_view t) {
    Bytes out(2 + t.size());
    out[0] = static_cast<std::uint8_t>(t.size());
    out[1] = static_cast<std::uint8_t>(t.size() >> 8);
    std::copy(t.begin(), t.end(), out.begin() + 2);
    return out;
}

// A legacy snapshot of "res"/"var" with one int64 value (or the given value bytes).
Bytes legacy_snapshot(Bytes value = {2, 5, 0, 0, 0, 0, 0, 0, 0}) {
    // The order is the one Cursor::snapshot reads: five texts, a count of one, then the path "p"
    // and its value. The default value is tag 2 followed by eight bytes holding 5, low byte first.
    // No path list follows, since that is what the upgrade adds.
    return cat({text("res"), text("4"), text(""), text("var"), text(""), {1, 0}, text("p"), value});
}

// Builds a reply for the given operation. Without a type name it takes the one registered for the
// operation, so a test names a type only to depart from it. Session, source and peer agree with
// the fixture's connection "c1", and correlation 11 is the id its reply helper registers; changing
// one side means changing the other.
tessnet::v2::Message message(std::uint8_t operation, Bytes payload, std::string type_name = "") {
    tessnet::v2::Message m;
    m.operation = operation;
    const auto op = operation_of_reply(operation);
    m.type_ref = {"tessnet.core", type_name.empty() && op ? std::string(op->reply_type) : type_name, 2, 0};
    m.payload = std::move(payload);
    m.session_id = 7;
    m.correlation_id = 11;
    m.source_uid = "veh";
    m.peer_id = "tcp://127.0.0.1:1";
    return m;
}

// Checks the describe request by decoding it again for the current layout and by comparing raw
// bytes for the resource-only one.
TEST(ConfigurationCodec, DescribeLocaleAndLayout) {
    const auto spaces = wire::ConfigResourceDescribeRequest::decode((*codec::describe_for_layout("r", "   ", true)));
    EXPECT_EQ(spaces->locale, "zh-CN");
    const auto padded = wire::ConfigResourceDescribeRequest::decode((*codec::describe_for_layout("r", " en ", true)));
    EXPECT_EQ(padded->locale, " en ");
    EXPECT_EQ((*codec::describe_for_layout("res", "en", false)), text("res"));
    // An empty id still leaves its two length bytes, so the shortened payload is never empty.
    EXPECT_EQ((*codec::describe_for_layout("", "en", false)), (Bytes{0, 0}));
    EXPECT_EQ((*codec::list_request()).size(), 1u);
    // The encoder refuses a 2000-character id, which shows its error code passing through into the
    // text.
    EXPECT_EQ(codec::get_request(std::string(2000, 'x'), "").error(), "invalid configuration request: code=6");
}

// Encodes a record, decodes the bytes with the wire type and compares fields, so two fields
// swapped in a positional initializer would show up here.
TEST(ConfigurationCodec, VariantAndPatchRequestsCarryTheRecordsFields) {
    model::types::configuration::TessnetConfigPatchRequest patch{"c", "res", "v", "3", {}, true};
    // The monostate stands for a value to be unset and has to arrive as wire::Unset, not be
    // dropped from the updates.
    patch.updates.push_back({"a", {std::monostate{}}});
    const auto decoded = wire::ConfigResourcePatchRequest::decode((*codec::patch_request(patch))).value();
    EXPECT_EQ(decoded.updates.at(0).value, wire::ConfigValue(wire::Unset{}));
    EXPECT_TRUE(decoded.validate_only);
    model::types::configuration::TessnetConfigVariantCreateRequest create{
        "c", "res", "v", model::types::configuration::TessnetConfigVariantSource::active, "9"};
    EXPECT_EQ(variants::ConfigResourceVariantCreateRequest::decode((*codec::variant_create_request(create))).value(),
              (variants::ConfigResourceVariantCreateRequest{"res", "v", wire::ConfigVariantSource::Active, "9"}));
}

TEST(LegacyUpgrade, Cases) {
    // Every reply handled by the upgrade starts with a status byte and a message text; here both
    // are zero, three bytes in all.
    const Bytes head = cat({{0}, text("")});
    const Bytes get = cat({head, legacy_snapshot()});
    // The snapshot is the last part of a get reply, so the inserted empty list lands at the very
    // end and the rest must be unchanged.
    EXPECT_EQ(legacy::upgrade(6, get).value(), cat({get, {0, 0}})) << "two bytes of an empty path list";
    // One field schema in legacy order: three texts, four single bytes, eighteen bytes of bounds,
    // an empty pattern, no choices, the group "g", one policy byte and an empty unit.
    const Bytes schema = cat({text("p"), text("t"), text("d"), {2, 0, 0, 0}, Bytes(18, 0), text(""), {0, 0},
                              text("g"), {0}, text("")});
    // The count {2, 0} announces two schemas. Each gains two bytes in the upgrade, hence the four
    // extra bytes expected below.
    const Bytes describe = cat({head, text("res"), text(""), text(""), {1, 1, 0, 0}, {2, 0}, schema, schema});
    EXPECT_EQ(legacy::upgrade(4, describe)->size(), describe.size() + 4);
    // Size alone would not catch bytes inserted in the wrong place, so the current decoder has to
    // accept the result too.
    EXPECT_TRUE(wire::ConfigResourceDescribeResponse::decode(*legacy::upgrade(4, describe)));

    struct Refused {
        const char* what;
        std::uint8_t operation;
        Bytes payload;
    };
    // Each entry breaks one rule: no status byte, a value tag the legacy layout lacks, bytes left
    // over after a full read, a flag that is neither 0 nor 1, an operation with no legacy form,
    // and a text that claims five bytes but has one.
    const std::vector<Refused> refused{
        {"empty", 6, {}},
        {"unset value", 6, cat({head, legacy_snapshot({7})})},
        {"trailing byte", 6, cat({get, {0}})},
        {"candidate flag 2", 8, cat({head, legacy_snapshot(), {2}, {0, 0}, {0}, {0, 0}, {0}})},
        {"list reply", 2, cat({head, {0, 0}})},
        {"short text", 6, cat({head, {5, 0, 'a'}})},
    };
    for (const auto& r : refused) EXPECT_FALSE(legacy::upgrade(r.operation, r.payload)) << r.what;
    // Flag 1 brings a second snapshot, and each of the two gets its own empty path list. Were only
    // the first one extended, the decoder would lose its place in the second.
    const Bytes patch = cat({head, legacy_snapshot(), {1}, legacy_snapshot(), {0, 0}, {0}, {0, 0}, {0}});
    const auto upgraded = wire::ConfigResourcePatchResponse::decode(legacy::upgrade(8, patch).value());
    ASSERT_TRUE(upgraded);
    EXPECT_TRUE(upgraded->candidate);
}

// Covers the type check, the exact wording of both failure texts, and which layouts let a legacy
// get reply through.
TEST(ReplyChecks, TypeReferenceLayoutsAndTheDiagnosticText) {
    auto m = message(6, {});
    // An empty optional means a match, so EXPECT_FALSE here says that a different minor version is
    // accepted.
    m.type_ref.minor = 7;
    EXPECT_FALSE(diagnostics::validate_type_ref(m, "configuration.resource_get.response"));
    m.type_ref.ns = "other";
    EXPECT_EQ(*diagnostics::validate_type_ref(m, "configuration.resource_get.response"),
              "configuration response type mismatch: operation=6 expected=tessnet.core/2/"
              "configuration.resource_get.response received=other/2/configuration.resource_get.response "
              "session=7 correlation=11 source=veh");

    // The payload is empty, so the digest shown is the first sixteen hex digits of the well-known
    // SHA-256 of no input.
    EXPECT_EQ(diagnostics::decode_error(message(6, {}), "t", 6),
              "invalid Wire v2 configuration response: code=6 operation=6 type=t payload_bytes=0 "
              "payload_sha256=e3b0c44298fc1c14 session=7 correlation=11 source=veh");

    // The same legacy bytes are tried under all three layouts. Unverified accepts them through its
    // second, upgraded attempt, legacy upgrades them at once, and current refuses them because it
    // makes no second attempt.
    const Bytes legacy_get = cat({{0}, text(""), legacy_snapshot()});
    using Get = wire::ConfigResourceGetResponse;
    EXPECT_TRUE(diagnostics::decode_with_layout<Get>(message(6, legacy_get), ConfigurationLayout::unverified));
    EXPECT_TRUE(diagnostics::decode_with_layout<Get>(message(6, legacy_get), ConfigurationLayout::legacy));
    EXPECT_FALSE(diagnostics::decode_with_layout<Get>(message(6, legacy_get), ConfigurationLayout::current));
    const auto current_get = Get{wire::ConfigStatus::Ok, "", {}}.encode().value();
    // A reply already in the current layout passes on the first decode, so an unverified
    // connection never reaches the upgrade for it.
    EXPECT_TRUE(diagnostics::decode_with_layout<Get>(message(6, current_get), ConfigurationLayout::unverified));
    // Only a get reply is tried again when unverified. A list reply that fails reports the
    // decoder's own error straight away.
    const auto list = diagnostics::decode_with_layout<wire::ConfigResourceListResponse>(message(2, {9}),
                                                                                        ConfigurationLayout::unverified);
    ASSERT_FALSE(list);
    // Finding the text at position 0, with the search limited to position 0, is a starts-with
    // check; the digest after it is left open.
    EXPECT_EQ(list.error().rfind("invalid Wire v2 configuration response: code=6 operation=2 ", 0), 0u);
}

// The reply handler on one registered connection, fed crafted replies.
struct Projection : ::testing::Test {
    model::testing::ManualClock clock;
    // Built from the clock above, so the clock has to stay declared first: members are initialized
    // in declaration order.
    model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});

    // Puts one active connection into the state, with the same session, source and peer that
    // message() writes, so that crafted replies find it.
    Projection() {
        clock.set_wall_ms(5000);
        model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
            model::ConnectionContext c(clock.steady_now());
            c.connection_id = "c1";
            c.endpoint_uid = "veh";
            c.peer.id = "tcp://127.0.0.1:1";
            c.session_id = 7;
            c.state = model::ConnectionState::active;
            inner.connections.emplace("c1", std::move(c));
        });
    }

    // Gives the callback access to the inner state and returns its result by value. Assertions on
    // the state go inside the callback.
    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    // Registers a pending request under correlation 11 and feeds the reply.
    model::ReplyOr<model::Acknowledged> reply(std::uint8_t request_code, std::string resource, std::string variant,
                                              const tessnet::v2::Message& m) {
        // The sender goes into the pending request and the receiver stays here, which lets the
        // test see exactly what a waiting caller would get.
        auto [sender, receiver] = vantor::async::oneshot<model::ReplyOr<model::Acknowledged>>();
        locked([&](model::TessnetMonitorInner& inner) {
            // The key has to equal message()'s correlation id. Every call reuses it, so a leftover
            // entry is replaced. The expected reply code is the request code plus one: a get
            // request 5 waits for 6.
            inner.connections.at("c1").pending_configuration.insert_or_assign(
                11, model::PendingConfigurationRequest{resource, variant, std::move(sender),
                                                       static_cast<std::uint8_t>(request_code + 1)});
        });
        projection::process(*state, m);
        // The receiver is polled once without waiting, so the handler must complete the request
        // before process returns; otherwise the test sees "no completion".
        auto got = receiver.try_recv();
        if (!got.has_value()) return model::ReplyError{"no completion"};
        return std::move(*got.value);
    }
};

// Follows one resource through list, get, activate, apply and delete. The steps build on each
// other: the list fills the directory and the get stores the snapshot that the later replies
// change.
TEST_F(Projection, VariantActivateApplyAndDelete) {
    using V = wire::ConfigVariantDescriptor;
    // The listing starts with "v1" active, so the activation of "v2" has to change both entries as
    // well as the directory's active id.
    variants::ConfigResourceVariantListResponse listing{wire::ConfigStatus::Ok, "", "v1",
                                                        {V{"v1", "", "1", 0, true, true}, V{"v2", "", "1", 0, false, true}}};
    reply(11, "res", "", message(12, listing.encode().value()));
    wire::ConfigResourceGetResponse get{wire::ConfigStatus::Ok, "", {}};
    get.snapshot.resource_id = "res";
    get.snapshot.variant_id = "v2";
    // Stores a snapshot for "v2". Without it the activation would have no stored snapshot to mark
    // with the applied revision "r9".
    reply(5, "res", "v2", message(6, get.encode().value()));
    variants::ConfigResourceVariantActivateResponse activated{wire::ConfigStatus::Ok, "", "r9",
                                                              wire::ConfigApplyOutcome::Applied, {}};
    EXPECT_TRUE(std::holds_alternative<model::Acknowledged>(reply(17, "res", "v2", message(18, activated.encode().value()))));
    locked([](model::TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at("c1");
        const auto& directory = c.configuration_variant_directories.at("res");
        EXPECT_EQ(directory.active_variant_id, "v2");
        EXPECT_FALSE(directory.variants[0].active);
        EXPECT_TRUE(directory.variants[1].active);
        // Snapshots are keyed by resource id, the byte 0x1F and variant id. The literal works
        // because 'v' is not a hex digit; a variant starting with a digit or a to f would be read
        // into the escape and needs a split literal.
        EXPECT_EQ(c.configuration_snapshots.at("res\x1Fv2").applied_revision, "r9");
        EXPECT_EQ(c.configuration_outcome, "applied");
        EXPECT_EQ(c.configuration_layout, ConfigurationLayout::current);
    });
    wire::ConfigResourceApplyResponse applied{wire::ConfigStatus::Ok, "", "r10", wire::ConfigApplyOutcome::RestartScheduled, {}};
    // The apply reply names no variant, and the request is registered with an empty one.
    reply(9, "res", "", message(10, applied.encode().value()));
    variants::ConfigResourceVariantDeleteResponse deleted{wire::ConfigStatus::Ok, ""};
    reply(19, "res", "v2", message(20, deleted.encode().value()));
    locked([](model::TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at("c1");
        EXPECT_EQ(c.configuration_variant_directories.at("res").variants.size(), 1u);
        EXPECT_EQ(c.configuration_snapshots.count("res\x1Fv2"), 0u) << "the applied revision went to it first";
        EXPECT_EQ(c.configuration_outcome, "restartScheduled");
        // The status ends in a colon and a space because the reply's own message, which would
        // follow, is empty.
        EXPECT_EQ(c.configuration_status, "variant-delete ok: ");
    });
}

// Checks that each fault reaches the waiting caller as an error text, and that replies with no
// caller to tell are noted in last_error instead.
TEST_F(Projection, FaultsOfTheReplyReachTheWaiter) {
    wire::ConfigResourceGetResponse other{wire::ConfigStatus::Ok, "", {}};
    other.snapshot.resource_id = "elsewhere";
    // Type and status are good here; only the resource id in the snapshot differs from the "res"
    // that was asked for.
    EXPECT_EQ(std::get<model::ReplyError>(reply(5, "res", "", message(6, other.encode().value()))).text,
              "configuration get response resource does not match request");
    wire::ConfigResourceGetResponse missing{wire::ConfigStatus::NotFound, "gone", {}};
    EXPECT_EQ(std::get<model::ReplyError>(reply(5, "res", "", message(6, missing.encode().value()))).text,
              "configuration notFound: gone");
    // Request code 1 waits for reply 2, but a get reply with code 6 arrives under the same
    // correlation id.
    EXPECT_EQ(std::get<model::ReplyError>(reply(1, "", "", message(6, missing.encode().value()))).text,
              "configuration response operation mismatch: expected 2, received 6");
    locked([](model::TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at("c1");
        // The refused reply carries a default snapshot whose ids are both empty, so its key is the
        // separator alone.
        EXPECT_EQ(c.configuration_snapshots.count(std::string("\x1F")), 1u) << "a refusal's snapshot is kept";
        EXPECT_EQ(c.configuration_status, "configuration error: configuration response operation mismatch: "
                                          "expected 2, received 6");
        EXPECT_EQ(c.configuration_layout, ConfigurationLayout::unverified) << "only a good get settles it";
    });
    projection::process(*state, message(2, {}));  // nothing pending under 11 any more
    locked([](model::TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.last_error, "configuration response has no pending request connection=c1 correlation=11");
    });
    // Session and correlation stay the same; changing the source is enough for the reply to match
    // no connection.
    auto stranger = message(2, {});
    stranger.source_uid = "nobody";
    projection::process(*state, stranger);
    locked([](model::TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.last_error, "unmatched configuration response session=7 source=nobody");
    });
}

// Sends two patch replies for one resource, the first with a candidate and the second refused with
// a field error, then calls upsert_variant directly on the connection.
TEST_F(Projection, PatchCandidatesAndVariantUpserts) {
    wire::ConfigResourcePatchResponse patched;
    patched.status = wire::ConfigStatus::Ok;
    patched.snapshot.resource_id = "res";
    patched.candidate = patched.snapshot;
    reply(7, "res", "", message(8, patched.encode().value()));
    // The first reply stored a candidate, so the check for an empty map below proves removal and
    // not merely that nothing was ever stored.
    patched.candidate.reset();
    patched.errors = {{"p", "invalid_value", "bad"}};
    patched.status = wire::ConfigStatus::Invalid;
    reply(7, "res", "", message(8, patched.encode().value()));
    locked([](model::TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at("c1");
        EXPECT_TRUE(c.configuration_candidate_snapshots.empty()) << "a reply without a candidate removes it";
        EXPECT_EQ(c.configuration_errors.size(), 1u);
        EXPECT_EQ(c.configuration_status, "patch invalid: ");
    });

    using V = wire::ConfigVariantDescriptor;
    locked([](model::TessnetMonitorInner& inner) {
        auto& c = inner.connections.at("c1");
        // No variant list has arrived in this test, so the first upsert also has to create the
        // directory for "res". Its active id stays empty, since inserting a variant does not
        // activate it.
        projection::upsert_variant(c, "res", V{"v1", "one", "1", 0, false, true});
        projection::upsert_variant(c, "res", V{"v2", "two", "1", 0, false, true});
        projection::upsert_variant(c, "res", V{"v1", "one again", "2", 0, false, true});
        const auto& list = c.configuration_variant_directories.at("res").variants;
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].id, "v2");
        EXPECT_EQ(list[1].title, "one again") << "an existing id moves to the end with its new contents";
        EXPECT_EQ(c.configuration_variant_directories.at("res").active_variant_id, "");
    });
}

}  // namespace
}  // namespace tessnet_monitor::services::configuration
