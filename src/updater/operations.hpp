#pragma once

// The update operations the desktop commands call. Each is one blocking call that works
// from the environment and the state folder's files; nothing is kept in memory.

#include <chrono>
#include <string>
#include <string_view>

#include "updater/artifact.hpp"
#include "updater/outcome.hpp"
#include "updater/types.hpp"

namespace vantor::updater {

// VANTOR_UPDATE_SERVER_URL, trimmed and without trailing "/"; "http://" or "https://".
Outcome<std::string> update_server_url();

// Asks the server, accepts only a manifest whose signature verifies and whose "checkedAt"
// is recent, keeps it as the manifest cache and maps its releases. A failure leaves the
// cache as it was. Blocks for at most 2.5 s to connect and 5 s in all.
Outcome<UpdateCheckResult> check_for_updates(const UpdateCheckRequest& request);
// The same against a given time, for the age check.
Outcome<UpdateCheckResult> check_for_updates(const UpdateCheckRequest& request,
                                             std::chrono::system_clock::time_point now);

// Every operation below that takes a release id first refuses a blank one ("release id is
// required") and otherwise uses it as given, blanks included, for the lookup and file names.

// Downloads the cached manifest's artifact of the release (or its full fallback) into the
// staging folder. Blocks for the whole transfer.
Outcome<DownloadUpdateResult> download_update(std::string_view release_id, const DownloadLimits& limits = {});

// Re-checks the release's staged file: its digest against the cached manifest and the
// package signature. Answers false for a mismatch; fails only when an input is missing.
Outcome<VerifyUpdateResult> verify_update(std::string_view release_id);

// Rewrites the staged metadata without the artifact id and writes the install plan.
Outcome<DownloadUpdateResult> stage_update(std::string_view release_id);

// Writes the install plan for the staged file; the install happens at the next restart.
Outcome<InstallUpdateResult> install_update(std::string_view release_id);

Outcome<RollbackUpdateResult> rollback_update(std::string_view release_id);
Outcome<RepairUpdateResult> repair_update(std::string_view release_id);

// Removes the release's install plan, so the next restart installs nothing: "cancelled"
// true when a plan was removed, false when there was none.
Outcome<CancelBeforeFlashResult> cancel_before_flash(std::string_view release_id);

// The plans folder, whether or not it exists; no path when the state folder is unknown.
ExportUpdateLogsResult export_update_logs();

}  // namespace vantor::updater
