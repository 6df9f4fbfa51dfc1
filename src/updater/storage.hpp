#pragma once

// The updater's state folder and its files: the manifest cache, staged artifacts with a
// metadata file per release, install plans and repair and rollback markers. Every file is
// replaced whole (temporary file, flushed, renamed), in the pretty JSON form.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atomic_file.hpp"
#include "record/record.hpp"
#include "updater/outcome.hpp"

namespace vantor::updater {

// The folder every file lives under: VANTOR_UPDATER_STATE_DIR when set, else
// "vantor-gcs-native-updater" in the user's state folder. Fails only when neither that
// variable nor a home folder is known.
Outcome<std::filesystem::path> updater_base_dir();

std::filesystem::path updater_plan_dir(const std::filesystem::path& state_dir);     // updater/plans
std::filesystem::path updater_staging_dir(const std::filesystem::path& state_dir);  // updater/staged
// updater/staged/artifacts: downloaded files, apart from the releases' metadata files, so
// no artifact name can stand for one ("r1.json").
std::filesystem::path updater_artifact_dir(const std::filesystem::path& state_dir);
std::filesystem::path updater_cache_path(const std::filesystem::path& state_dir);   // updater/last-manifest.json

// Creates every missing folder of `folder`, each readable by this user only. The state
// folder and every folder below it down to `folder` that already exists must be a folder
// (below the state folder not a symbolic link), owned by this user and writable by no one
// else: another user must not be able to plant a staged file or a plan.
std::optional<std::string> create_private_folders(const std::filesystem::path& state_dir,
                                                  const std::filesystem::path& folder);
Outcome<std::filesystem::path> create_updater_staging_dir(const std::filesystem::path& state_dir);

// A relative name of plain components: no root, no drive prefix ("C:"), no "." first, no
// ".." anywhere, no NUL. "/" and "\" both separate; repeated separators and "." between
// names are dropped. `single` also asks for exactly one component (a file name formed
// from a release id).
bool is_safe_relative_name(std::string_view name, bool single);

// The artifact folder joined with an artifact's file name, or "unsafe artifact file name"
// (also for a name whose last component ends in ".partial", the form of a download's
// partial file).
Outcome<std::filesystem::path> ensure_safe_staged_path(const std::filesystem::path& state_dir,
                                                       std::string_view file_name);

// Removes a left-over file (a symbolic link itself, never its target); nothing when there
// is no such file or it cannot be looked at; the system's text when the removal fails.
std::optional<std::string> cleanup_partial_download(const std::filesystem::path& path);

// The path as text for a file's content; "path contains invalid UTF-8 characters" else.
Outcome<std::string> path_text(const std::filesystem::path& path);
// The path as text for a result shown to the console: bad bytes become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// A whole file as UTF-8 text; the system's text when it cannot be read.
Outcome<std::string> read_text_file(const std::filesystem::path& path);

// A record written in the pretty form over any earlier file of that name.
template <class T>
std::optional<std::string> write_json(const std::filesystem::path& path, const T& record) {
    return platform::write_file_atomically(path, record::to_pretty_text(record));
}

Outcome<std::filesystem::path> write_install_plan(const std::filesystem::path& state_dir, std::string_view release_id,
                                                  const std::filesystem::path& staged_path, bool restart_required);
// Removes the release's install plan: true when there was one, false when there was none.
Outcome<bool> remove_install_plan(const std::filesystem::path& state_dir, std::string_view release_id);
Outcome<std::filesystem::path> write_repair_marker(const std::filesystem::path& state_dir,
                                                   std::string_view release_id);
Outcome<std::filesystem::path> write_rollback_marker(const std::filesystem::path& state_dir,
                                                     std::string_view release_id, std::string_view reason);

// Release id + ".json" in the staging folder; "artifactId" last, only when given.
Outcome<std::filesystem::path> write_staged_metadata_body(const std::filesystem::path& state_dir,
                                                          std::string_view release_id,
                                                          const std::optional<std::string>& artifact_id,
                                                          const std::filesystem::path& staged_path);
Outcome<std::filesystem::path> write_staged_metadata(const std::filesystem::path& state_dir,
                                                     std::string_view release_id,
                                                     const std::filesystem::path& staged_path);
Outcome<std::filesystem::path> write_staged_metadata_with_artifact(const std::filesystem::path& state_dir,
                                                                   std::string_view release_id,
                                                                   std::string_view artifact_id,
                                                                   const std::filesystem::path& staged_path);

// The staged artifact path recorded for the release, as recorded (not checked to exist).
Outcome<std::string> read_staged_artifact_path(const std::filesystem::path& state_dir,
                                               std::string_view release_id);

}  // namespace vantor::updater
