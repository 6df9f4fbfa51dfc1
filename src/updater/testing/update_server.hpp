#pragma once

// A state folder of its own, a loopback update server that answers the check with a
// manifest signed by the openssl command and serves artifacts by path, and the settings
// that point the updater at both. Unknown paths answer 404.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sha256.hpp"
#include "platform/testing/temp_dir.hpp"
#include "testsupport/http_server.hpp"
#include "updater/manifest.hpp"
#include "updater/operations.hpp"
#include "updater/storage.hpp"
#include "updater/testing/openssl_signer.hpp"

namespace vantor::updater::testing {

using vantor::platform::sha256_hex;

// An artifact whose digest is that of `content`.
inline UpdateArtifactInfo artifact_of(std::string id, std::string file_name, const std::string& content,
                                      std::optional<std::string> download_url) {
    UpdateArtifactInfo artifact;
    artifact.id = std::move(id);
    artifact.file_name = std::move(file_name);
    artifact.size = content.size();
    artifact.sha256 = sha256_hex(content);
    artifact.signature = "pkg-sig-" + artifact.id;
    artifact.download_url = std::move(download_url);
    artifact.package_type = "full";
    artifact.patch_algorithm = "none";
    artifact.min_updater_version = "1.0.0";
    return artifact;
}

inline ServerReleaseInfo release_of(std::string id, std::optional<UpdateArtifactInfo> artifact) {
    return ServerReleaseInfo{std::move(id), "gcs-desktop", "gcs-desktop", "1.3.0", "stable", "recommended", "",
                             "", {"compatible", "ok"}, std::move(artifact), {}, std::nullopt};
}

class UpdateServerTest : public ::testing::Test {
protected:
    using Route = std::function<vantor::testing::HttpReply()>;

    // The "checkedAt" of every published manifest, and the time the check runs at.
    static constexpr std::string_view checked_at_text = "2026-12-15T10:00:00Z";
    static std::chrono::system_clock::time_point checked_at() {
        using namespace std::chrono;
        return sys_days(year(2026) / 12 / 15) + hours(10);
    }

    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "VANTOR_UPDATER_MANIFEST_SIGNING_KEY"}) {
            ::unsetenv(name);
        }
        ::setenv("VANTOR_UPDATER_STATE_DIR", state().c_str(), 1);
        ::setenv("VANTOR_UPDATER_MANIFEST_PUBLIC_KEY", signer_.public_key().c_str(), 1);
        ::setenv("VANTOR_UPDATE_SERVER_URL", server_.base_url().c_str(), 1);
    }

    const std::filesystem::path& state() const { return state_.path(); }
    std::filesystem::path staged(std::string_view name) const { return updater_artifact_dir(state()) / name; }
    // A release's staged metadata, beside (not among) the artifacts.
    std::filesystem::path metadata_file(std::string_view release_id) const {
        return updater_staging_dir(state()) / (std::string(release_id) + ".json");
    }
    std::filesystem::path plan(std::string_view name) const { return updater_plan_dir(state()) / name; }

    void serve(const std::string& path, vantor::testing::HttpReply reply) {
        serve_with(path, [reply] { return reply; });
    }
    void serve_with(const std::string& path, Route route) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }

    // For a test whose later checks run on the real clock (the program's own): manifests are
    // then published as checked now, and `publish` checks at now.
    void check_at_now() {
        const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm utc{};
        ::gmtime_r(&seconds, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
        check_text_ = text;
        check_time_ = now;
    }

    // Signs a manifest of these releases, answers the check with it and runs the check.
    void publish(std::vector<ServerReleaseInfo> releases) {
        const auto result = offer(std::move(releases));
        ASSERT_TRUE(result) << result.error();
    }

    // The same with the check's outcome: the manifest checked at `checked_at` (default: the
    // published time), signed with `sign` (default: the Ed25519 key).
    Outcome<UpdateCheckResult> offer(std::vector<ServerReleaseInfo> releases,
                                     std::optional<std::string> checked_at = std::nullopt,
                                     std::function<std::string(const std::string&)> sign = {}) {
        ServerManifest manifest{3, "update-available", checked_at.value_or(check_text_), "update-1", std::nullopt,
                                std::move(releases)};
        const std::string bytes = manifest_bytes(manifest);
        const ManifestEnvelope envelope{manifest, sign ? sign(bytes) : signer_.ed25519(bytes), "ed25519"};
        {
            std::lock_guard lock(mutex_);
            check_answer_ = record::to_text(envelope);
        }
        UpdateCheckRequest request;
        request.app_version = "1.2.3";
        request.platform = "linux";
        request.arch = "x86_64";
        request.channel = channel_;
        request.client_id = "client";
        request.fleet_id = "fleet";
        return check_for_updates(request, check_time_);
    }

    // The paths the server was asked for, the checks left out.
    std::vector<std::string> artifact_requests() const {
        std::vector<std::string> paths;
        for (const auto& seen : server_.requests()) {
            if (!is_check(seen.target)) paths.push_back(seen.target);
        }
        return paths;
    }

    OpensslSigner signer_;
    // The channel the checks ask for.
    std::string channel_ = "stable";

private:
    static bool is_check(const std::string& target) {
        return target.substr(0, target.find('?')).ends_with("/api/v1/updates/check");
    }

    std::string check_text_{checked_at_text};
    std::chrono::system_clock::time_point check_time_ = checked_at();
    platform::testing::TempDir state_;
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::string check_answer_;

protected:
    vantor::testing::LoopbackHttpServer server_{[this](const vantor::testing::HttpRequestSeen& seen) {
        Route route;
        {
            std::lock_guard lock(mutex_);
            if (is_check(seen.target)) return vantor::testing::HttpReply{200, check_answer_};
            const auto found = routes_.find(seen.target);
            if (found == routes_.end()) return vantor::testing::HttpReply{404, "not here"};
            route = found->second;
        }
        return route();  // outside the lock: a route may wait for the test
    }};
};

}  // namespace vantor::updater::testing
