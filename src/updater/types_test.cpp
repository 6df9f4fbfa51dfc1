/*
 * Tests how the updater's records and the server's manifest are read from JSON and written back.
 * Small inputs are spelled out in place, while larger ones come from one golden manifest text in
 * which a fragment is replaced before parsing. The cases cover defaults, the exact wording of
 * reading errors, absent optional fields and plan values that must come through unchanged.
 */
#include "updater/types.hpp"

#include <gtest/gtest.h>

#include "record/testing/read_paths.hpp"
#include "testsupport/golden.hpp"
#include "updater/manifest.hpp"

namespace vantor::updater {
namespace {

using record::testing::body_message;
using record::testing::parsed;

using ::vantor::testing::golden_text;

// Holds just the keys without a default. It leaves out runtimeMode, selectedDevices and
// capabilityFlags, which the first test expects to be filled in.
constexpr std::string_view minimal_request =
    R"({"appVersion":"1.2.3","platform":"linux","arch":"x86_64","channel":"stable","clientId":"c","fleetId":"f"})";

TEST(UpdateRecords, RequestDefaultsAndTheReadersTypeErrors) {
    const auto request = record::from_value<UpdateCheckRequest>(parsed(minimal_request));
    ASSERT_TRUE(request);
    EXPECT_EQ(request.value().runtime_mode, "desktop");
    EXPECT_TRUE(request.value().selected_devices.empty());
    EXPECT_TRUE(request.value().capability_flags.empty());

    // fleetId is present but null. A required text does not accept null, and the expected message
    // names both the argument and the command.
    auto payload = parsed(R"({"request":{"appVersion":"1","platform":"p","arch":"a","channel":"c","clientId":"c","fleetId":null}})");
    const auto refused = record::from_command<UpdateCheckRequest>("check_for_updates", "request", payload);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "invalid args `request` for command `check_for_updates`: invalid type: null, expected a string");

    // An absent board model and a null one read alike and are written back as null.
    const auto device = record::from_value<UpdateComponentState>(
        parsed(R"({"target":"uav","component":"fc","version":"4","boardModel":null})"));
    ASSERT_TRUE(device);
    EXPECT_EQ(record::to_text(device.value()),
              R"({"target":"uav","component":"fc","version":"4","boardModel":null,"bootloaderVersion":null,"capabilities":[]})");
}

TEST(UpdateRecords, ManifestFieldsRefusedByTheBodyReader) {
    const std::string server = golden_text("updater.manifest.server_text");
    // The manifest is pasted in as raw text instead of being built from a record. That way number
    // forms such as 12.0 and repeated keys reach the reader as written.
    auto envelope_of = [](std::string manifest) {
        return R"({"signature":"x","manifest":)" + manifest + "}";
    };
    // Works on a copy of the golden text, so cases do not affect one another, and changes the
    // first match only. The check names a fragment that the golden text no longer contains.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = server;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return envelope_of(text.replace(at, from.size(), to));
    };
    struct Case {
        std::string body;
        std::string_view message;
    };
    // Each case breaks one rule of the reader. 12.0 is refused for an integer although it has no
    // fraction, and 4294967296 is 2^32, one more than a u32 can hold.
    const Case cases[] = {
        {envelope_of(server), "accepted"},
        {replaced(R"("size": 1048576)", R"("size": 12.0)"), "invalid type: floating point `12.0`, expected u64"},
        {replaced(R"("size": 1048576)", R"("size": -1)"), "invalid value: integer `-1`, expected u64"},
        {replaced(R"("manifestVersion": 3)", R"("manifestVersion": 4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {replaced(R"("prechecks": ["battery"])", R"("other": 1)"), "missing field `prechecks`"},
        {replaced(R"("serverId": "update-1")", R"("serverId": "a", "serverId": "b")"), "duplicate field `serverId`"},
    };
    for (const Case& c : cases) EXPECT_EQ(body_message<ManifestEnvelope>(c.body), c.message) << c.message;
    // The full error text starts with the path to the fault, which the message compared above
    // leaves out. The first 33 characters end inside "field". cases[4] is the prechecks case, so
    // inserting a case before it means changing this index.
    EXPECT_EQ(record::from_body<ManifestEnvelope>(cases[4].body).error().text().substr(0, 33),
              "manifest.releases[0]: missing fie");
}

// The release omits the artifact and rollbackReleaseId keys, yet manifest_bytes must write both as
// null. Those bytes are what verify_package_signature checks the signature against, so this form
// must not drift.
TEST(UpdateRecords, ReleaseWithoutArtifactOrRollbackAndAnyPlanValue) {
    const auto envelope = record::from_body<ManifestEnvelope>(
        R"({"signature":"s","manifest":{"state":"none","checkedAt":"t","serverId":"s","releases":[)"
        R"({"releaseId":"r","target":"t","component":"c","version":"1","channel":"c","severity":"s",)"
        R"("notes":"n","rolloutReason":"r","compatibility":{"status":"s","reason":"r"},"prechecks":[]}]}})");
    ASSERT_TRUE(envelope) << envelope.error().text();
    const auto& release = envelope.value().manifest.releases.at(0);
    EXPECT_FALSE(release.artifact.has_value());
    EXPECT_FALSE(release.rollback_release_id.has_value());
    EXPECT_NE(manifest_bytes(envelope.value().manifest).find(R"("artifact":null,"prechecks":[],"rollbackReleaseId":null})"),
              std::string::npos);

    // Covers every kind of plan that could be altered on the way: null, a number, a text, nested
    // lists, an object whose keys are not in alphabetical order, and an integer of 30 digits that
    // no 64-bit type can hold.
    for (std::string_view plan : {"null", "7", "\"text\"", "[1,[2]]", R"({"b":1,"a":{"c":null}})",
                                  "123456789012345678901234567890"}) {
        std::string body = golden_text("updater.manifest.server_text");
        // The first "installPlan": null in the golden text has to be the fallback artifact's,
        // because the assertion below looks there.
        const std::string from = R"("installPlan": null)";
        body.replace(body.find(from), from.size(), "\"installPlan\": " + std::string(plan));
        const auto manifest = record::from_body<ServerManifest>(body);
        ASSERT_TRUE(manifest) << plan;
        const auto& fallback = *manifest.value().releases.at(0).artifact->fallback_full_artifact;
        EXPECT_EQ(record::to_text(fallback.install_plan), plan);
    }
}

}  // namespace
}  // namespace vantor::updater
