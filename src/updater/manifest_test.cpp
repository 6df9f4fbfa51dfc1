/*
 * Checks the manifest rules against golden texts and hand-written cases, with no server and no
 * state folder. One envelope, parsed from the golden server text, feeds the form and mapping
 * tests, while one example request feeds the address and mapping tests. The age test passes its
 * own clock value, so its results do not depend on the day it runs.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "testsupport/golden.hpp"

namespace vantor::updater {
namespace {

using namespace std::chrono_literals;

using ::vantor::testing::golden_text;

// The unknown key "extra" shows that reading tolerates keys the record does not have. The check is
// an EXPECT because a gtest ASSERT cannot stand in a function that returns a value; on failure an
// empty envelope goes back, and `at(0)` in the tests then throws.
ManifestEnvelope golden_envelope() {
    const std::string body = R"({"manifest":)" + golden_text("updater.manifest.server_text") +
                             R"(,"signature":"ed25519:SIG","signatureAlgorithm":"ed25519","extra":1})";
    auto envelope = record::from_body<ManifestEnvelope>(body);
    EXPECT_TRUE(envelope) << envelope.error().text();
    return envelope ? envelope.value() : ManifestEnvelope{};
}

// No devices are selected here, so the address test can see the default device that takes their
// place. The space in the client id is there to be encoded.
UpdateCheckRequest example_request() {
    UpdateCheckRequest request;
    request.app_version = "1.2.3";
    request.platform = "windows";
    request.arch = "x86_64";
    request.channel = "stable";
    request.client_id = "client 7";
    request.fleet_id = "fleet-a";
    request.capability_flags = {"sha256", "package-signature"};
    return request;
}

TEST(ManifestForms, CompactBytesAndPrettyCacheMatchTheGoldenFiles) {
    const ManifestEnvelope envelope = golden_envelope();
    EXPECT_EQ(manifest_bytes(envelope.manifest), golden_text("updater.manifest.compact"));
    EXPECT_EQ(record::to_pretty_text(envelope), golden_text("updater.envelope.pretty"));
    // The cache reads back to the same record and the same bytes.
    auto again = record::from_body<ManifestEnvelope>(golden_text("updater.envelope.pretty"));
    // This must be an ASSERT, since the next line takes the value.
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), envelope);
    const auto& fallback = envelope.manifest.releases.at(0).artifact->fallback_full_artifact;
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->id, "a1-full");
    EXPECT_FALSE(fallback->fallback_full_artifact.has_value());
}

// A space becomes %20 and not "+", the comma between flags becomes %2C, and absent device fields
// are sent as null. With no device selected, one "gcs-desktop" entry carrying the app version
// 1.2.3 is sent.
TEST(CheckAddress, TheExampleQueryByteForByte) {
    const std::string url = build_update_check_url("http://127.0.0.1:8080", example_request());
    EXPECT_EQ(url,
              "http://127.0.0.1:8080/api/v1/updates/check?"
              "appVersion=1.2.3&platform=windows&arch=x86_64&channel=stable&clientId=client%207&fleetId=fleet-a&"
              "selectedDevices=%5B%7B%22target%22%3A%22gcs-desktop%22%2C%22component%22%3A%22gcs-desktop%22%2C%22"
              "version%22%3A%221.2.3%22%2C%22boardModel%22%3Anull%2C%22bootloaderVersion%22%3Anull%2C%22"
              "capabilities%22%3A%5B%5D%7D%5D&capabilityFlags=sha256%2Cpackage-signature");

    UpdateCheckRequest request = example_request();
    // A raw "&" would end the parameter early, so it has to arrive as %26. The trailing slash of
    // the address below must not double, and a selected device replaces the default one.
    request.client_id = "a&b";
    request.capability_flags.clear();
    request.selected_devices = {{"uav", "fc", "4.0", "b1", std::nullopt, {"x"}}};
    const std::string other = build_update_check_url("https://u.example/", request);
    EXPECT_NE(other.find("https://u.example/api/v1/updates/check?appVersion"), std::string::npos);
    EXPECT_NE(other.find("&clientId=a%26b&"), std::string::npos);
    EXPECT_NE(other.find("selectedDevices=%5B%7B%22target%22%3A%22uav%22"), std::string::npos);
    EXPECT_EQ(other.find("gcs-desktop"), std::string::npos);
    EXPECT_TRUE(other.ends_with("&capabilityFlags="));
    EXPECT_EQ(percent_encode("Az09-._~ /\xc3\xa9"), "Az09-._~%20%2F%C3%A9");
}

TEST(ReleaseMapping, CurrentVersionFromTheFirstMatchingDeviceElseTheApp) {
    const ManifestEnvelope envelope = golden_envelope();
    UpdateCheckRequest request = example_request();
    // Both devices match the second release, so the first one's 4.0.0 must win over 3.9.0. Neither
    // matches the desktop release, which falls back to the app version 1.2.3.
    request.selected_devices = {{"uav", "fc", "4.0.0", std::nullopt, std::nullopt, {}},
                                {"uav", "fc", "3.9.0", std::nullopt, std::nullopt, {}}};
    const UpdateReleaseInfo desktop = map_release(request, envelope.manifest.releases.at(0));
    const UpdateReleaseInfo vehicle = map_release(request, envelope.manifest.releases.at(1));
    EXPECT_EQ(desktop.current_version, "1.2.3");
    EXPECT_EQ(desktop.target_version, "1.3.0");
    EXPECT_EQ(desktop.compatibility_status, "compatible");
    EXPECT_EQ(desktop.artifact, envelope.manifest.releases.at(0).artifact);
    EXPECT_EQ(vehicle.current_version, "4.0.0");
    EXPECT_EQ(vehicle.compatibility_reason, "board");
    EXPECT_EQ(vehicle.rollback_release_id, "r0");

    EXPECT_TRUE(selected_release(envelope, "r2"));
    // The id is compared without trimming, hence the two spaces in the message.
    EXPECT_EQ(selected_release(envelope, " r2").error(), "release  r2 not found in cached manifest");
}

TEST(ManifestAge, RecentRfc3339TimesOnly) {
    ServerManifest manifest;
    const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 10h;
    struct Case {
        std::string_view checked_at;
        bool accepted;
    };
    // With now at 10:00Z, 12:04+02:00 is 10:04Z and lies within the five minutes ahead, and
    // 03:00:00.5-07:00 is half a second ahead. The pairs around 24 hours and five minutes pin both
    // limits as inclusive.
    const Case cases[] = {
        {"2026-12-15T10:00:00Z", true},        {"2026-12-14T10:00:00Z", true},
        {"2026-12-14T09:59:59.999Z", false},   {"2026-12-15T10:05:00Z", true},
        {"2026-12-15T10:05:01Z", false},       {"2026-12-15T12:04:00+02:00", true},
        {"2026-12-15t03:00:00.5-07:00", true}, {"2026-12-15 10:00:00Z", false},
        {"2026-12-15T10:00:00", false},        {"2026-02-30T10:00:00Z", false},
        {"2026-12-15T24:00:00Z", false},       {"yesterday", false},
    };
    for (const Case& c : cases) {
        manifest.checked_at = std::string(c.checked_at);
        const auto refused = check_manifest_age(manifest, now);
        EXPECT_EQ(!refused.has_value(), c.accepted) << c.checked_at;
        if (refused) {
            EXPECT_EQ(*refused, "manifest checkedAt out of range: " + manifest.checked_at);
        }
    }
}

}  // namespace
}  // namespace vantor::updater
