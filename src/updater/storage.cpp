/*
 * Keeps the updater's files under one state folder: staged artifacts with their metadata, install
 * plans, and repair and rollback markers. A write first turns the release id into a checked file
 * name, then creates or checks the folders on the way, and only then writes the JSON record, so a
 * refused name leaves the disk untouched. Failures come back as text and not as exceptions raised
 * here. No state is held between calls; the state folder is passed in each time, usually as
 * updater_base_dir found it.
 */
#include "updater/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/errno_text.hpp"
#include "platform/known_folders.hpp"
#include "text/utf8.hpp"
#include "updater/environment.hpp"

namespace vantor::updater {
namespace {

namespace fs = std::filesystem;

// The fixed stamp of every plan and marker file; the install step relies on it as is.
constexpr std::string_view created_at = "1970-01-01T00:00:00.000Z";

// Written at download or staging and read back for its stagingPath alone. The artifact id is
// optional: without one the key is left out of the file and not written as null.
struct StagedMetadata {
    std::string release_id;
    std::string staging_path;
    std::string created_at;
    std::optional<std::string> artifact_id;
};

struct InstallPlan {
    std::string release_id;
    std::string artifact_path;
    bool restart_required = false;
    std::string install_strategy;
    std::string created_at;
};

struct RepairMarker {
    std::string release_id;
    std::string repair_strategy;
    std::string created_at;
};

struct RollbackMarker {
    std::string release_id;
    std::string reason;
    std::string created_at;
};

// The quoted names are the keys in the file, and the fields are written in the order given here;
// changing either changes the file format.
constexpr auto describe(record::type_tag<StagedMetadata>) {
    using R = StagedMetadata;
    using record::field;
    return record::record<R>("StagedMetadata", field("releaseId", &R::release_id),
                             field("stagingPath", &R::staging_path), field("createdAt", &R::created_at),
                             field("artifactId", &R::artifact_id).omitted_when_none());
}

constexpr auto describe(record::type_tag<InstallPlan>) {
    using R = InstallPlan;
    using record::field;
    return record::record<R>("InstallPlan", field("releaseId", &R::release_id),
                             field("artifactPath", &R::artifact_path),
                             field("restartRequired", &R::restart_required),
                             field("installStrategy", &R::install_strategy), field("createdAt", &R::created_at));
}

constexpr auto describe(record::type_tag<RepairMarker>) {
    using R = RepairMarker;
    using record::field;
    return record::record<R>("RepairMarker", field("releaseId", &R::release_id),
                             field("repairStrategy", &R::repair_strategy), field("createdAt", &R::created_at));
}

constexpr auto describe(record::type_tag<RollbackMarker>) {
    using R = RollbackMarker;
    using record::field;
    return record::record<R>("RollbackMarker", field("releaseId", &R::release_id), field("reason", &R::reason),
                             field("createdAt", &R::created_at));
}

using vantor::platform::errno_text;

// Backslash counts too, although it is an ordinary character in POSIX file names, so "..\x" is
// split and refused just like "../x".
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Release id + suffix as a file name of its own, refused before any folder is made.
Outcome<fs::path> release_file(const fs::path& folder, std::string_view release_id, std::string_view suffix) {
    // The check is made on the id and suffix together, as that is the name used on disk. The id
    // "a/b" gives "a/b.json" with two components, and "a/" gives "a/.json", also two; both are
    // refused.
    std::string name(release_id);
    name += suffix;
    if (!is_safe_relative_name(name, true)) return Outcome<fs::path>::failure("unsafe release id");
    return folder / name;
}

// The folders must come first: they are created or checked for ownership and mode before the
// record is written. On success the answer is the path of the file.
template <class T>
Outcome<fs::path> write_in_folder(const fs::path& state_dir, const fs::path& folder, const fs::path& path,
                                  const T& record) {
    if (auto failure = create_private_folders(state_dir, folder)) return Outcome<fs::path>::failure(*failure);
    if (auto failure = write_json(path, record)) return Outcome<fs::path>::failure(*failure);
    return path;
}

// Shared by the plan and both markers, which differ only in suffix and record and so can exist
// side by side for one release.
template <class T>
Outcome<fs::path> write_plan(const fs::path& state_dir, std::string_view release_id, std::string_view suffix,
                             const T& record) {
    const fs::path folder = updater_plan_dir(state_dir);
    auto path = release_file(folder, release_id, suffix);
    if (!path) return path;
    return write_in_folder(state_dir, folder, path.value(), record);
}

}  // namespace

// The configured folder wins and is used as it is; the folder name is appended only to the user's
// state home. Nothing is created here.
Outcome<fs::path> updater_base_dir() {
    if (auto configured = environment_text("VANTOR_UPDATER_STATE_DIR")) return fs::path(*configured);
    // The user's own state folder, never the shared temporary one, where another user
    // could plant a staged file or a plan before us.
    if (auto state_home = platform::user_state_home()) return *state_home / "vantor-gcs-native-updater";
    return Outcome<fs::path>::failure(
        "updater state folder unknown: set VANTOR_UPDATER_STATE_DIR, XDG_STATE_HOME or HOME");
}

// This and the next three only compute paths. All lie under "updater", so create_private_folders
// guards that one subtree.
fs::path updater_plan_dir(const fs::path& state_dir) { return state_dir / "updater" / "plans"; }

fs::path updater_staging_dir(const fs::path& state_dir) { return state_dir / "updater" / "staged"; }

fs::path updater_cache_path(const fs::path& state_dir) { return state_dir / "updater" / "last-manifest.json"; }

fs::path updater_artifact_dir(const fs::path& state_dir) { return updater_staging_dir(state_dir) / "artifacts"; }

namespace {

// An existing folder of the state folder's tree: ours and writable by us alone. The state
// folder itself may be reached through a symbolic link the user chose; below it none is
// followed.
std::optional<std::string> check_private_folder(const fs::path& folder, bool follow) {
    struct stat info {};
    // With lstat a symbolic link reports itself and not its target, so below the state folder a
    // link fails the next check as "not a folder".
    if ((follow ? ::stat(folder.c_str(), &info) : ::lstat(folder.c_str(), &info)) != 0) return errno_text(errno);
    // The name goes into an error text, so bytes that aren't UTF-8 are replaced here instead of
    // causing a second failure.
    const std::string name = text::decode_utf8_lossy(folder.string());
    if (!S_ISDIR(info.st_mode)) return "updater folder " + name + " is not a folder";
    if (info.st_uid != ::geteuid()) return "updater folder " + name + " belongs to another user";
    // Mode 0755 passes; 0775 is refused because of the group's write bit. Reading by others is
    // allowed.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "updater folder " + name + " is writable by other users";
    return std::nullopt;
}

}  // namespace

// Walks down the path and makes each missing folder. The folder must lie below state_dir, since
// the parts are told apart by depth alone. For the state folder /home/u/s, above is 4 ("/",
// "home", "u", "s"): parts 1 to 3 need only be folders, part 4 is checked through a link, and
// "updater" and what follows are checked without following one.
std::optional<std::string> create_private_folders(const fs::path& state_dir, const fs::path& folder) {
    // Folders above the state folder are the user's own business (a home folder, /tmp).
    std::size_t above = 0;
    // A trailing "/" yields an empty last part. It is left out both here and in the loop below, or
    // the two counts would drift apart.
    for (const fs::path& part : state_dir.lexically_normal()) above += !part.empty();
    fs::path prefix;
    std::size_t depth = 0;
    for (const fs::path& part : folder.lexically_normal()) {
        if (part.empty()) continue;
        prefix /= part;
        ++depth;
        // The root is counted in depth, because it was counted above, but there is nothing to
        // create.
        if (part == prefix.root_path()) continue;
        // Tried without looking first, so there is no gap between a check and the creation. A
        // folder made here needs no further check: it is ours, and the umask can only take rights
        // away from 0700.
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        // Saved at once, as later calls may overwrite errno.
        const int error = errno;
        if (error != EEXIST) return errno_text(error);
        if (depth >= above) {
            if (auto refused = check_private_folder(prefix, depth == above)) return refused;
            continue;
        }
        // Here stat follows links, so a home folder reached through one is fine; owner and mode
        // don't matter at this level.
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return errno_text(ENOTDIR);
    }
    return std::nullopt;
}

Outcome<fs::path> create_updater_staging_dir(const fs::path& state_dir) {
    fs::path folder = updater_staging_dir(state_dir);
    if (auto failure = create_private_folders(state_dir, folder)) return Outcome<fs::path>::failure(*failure);
    return folder;
}

// Accepts a relative name that stays below the folder it is joined to. With single it must be
// exactly one component, otherwise at least one: "pkg.zip" passes both ways, "sub/pkg.zip" only
// without single, and "." or an empty name neither way.
bool is_safe_relative_name(std::string_view name, bool single) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    if (is_separator(name.front())) return false;
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive) return false;
    std::size_t components = 0;
    std::size_t start = 0;
    // The bound includes name.size() so that the part after a trailing separator, an empty one, is
    // visited as well; start then becomes size + 1 and the loop ends.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
        if (part == "..") return false;
        if (part == "." && start == 0) return false;  // "./x" names the current folder first
        // Empty parts and later "." parts add no depth, so "a//b" and "a/./b" both count as two.
        if (!part.empty() && part != ".") ++components;
        start = end + 1;
    }
    return single ? components == 1 : components >= 1;
}

// Unlike a release id, an artifact's file name may contain subfolders. The path is only put
// together; neither the file nor its folder has to exist.
Outcome<fs::path> ensure_safe_staged_path(const fs::path& state_dir, std::string_view file_name) {
    if (!is_safe_relative_name(file_name, false)) return Outcome<fs::path>::failure("unsafe artifact file name");
    const fs::path name{std::string(file_name)};
    // A partial file's name: downloading one artifact would remove another that bore it.
    if (name.lexically_normal().filename().extension() == ".partial") {
        return Outcome<fs::path>::failure("unsafe artifact file name");
    }
    return updater_artifact_dir(state_dir) / name;
}

// Having nothing to remove is a success, so it can be called before a first attempt. As lstat
// doesn't follow links, a dangling link is found too, and unlink takes away the link and not its
// target.
std::optional<std::string> cleanup_partial_download(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    if (::unlink(path.c_str()) != 0) return errno_text(errno);
    return std::nullopt;
}

// The strict form, for paths that are stored and used again: a replaced character would name a
// different file, so such a path is an error.
Outcome<std::string> path_text(const fs::path& path) {
    std::string text = path.string();
    if (!text::is_valid_utf8(text)) return Outcome<std::string>::failure("path contains invalid UTF-8 characters");
    return text;
}

// The lenient form, for display only; the result may not lead back to the file.
std::string display_path(const fs::path& path) { return text::decode_utf8_lossy(path.string()); }

// Reads until read() returns 0 and does not rely on a size asked for beforehand. A file of 150000
// bytes takes at least three rounds: twice 65536 and then 18928.
Outcome<std::string> read_text_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Outcome<std::string>::failure(errno_text(errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the call before it read anything, so it is simply repeated.
            if (errno == EINTR) continue;
            // Kept before close(), which may set errno itself.
            const int error = errno;
            ::close(fd);
            return Outcome<std::string>::failure(errno_text(error));
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the whole content, since a character may be split between two reads.
    if (!text::is_valid_utf8(content)) return Outcome<std::string>::failure("stream did not contain valid UTF-8");
    return content;
}

Outcome<fs::path> write_install_plan(const fs::path& state_dir, std::string_view release_id,
                                     const fs::path& staged_path, bool restart_required) {
    // Converted before anything is written, so a path that can't be stored leaves an earlier plan
    // as it was.
    auto artifact_path = path_text(staged_path);
    if (!artifact_path) return Outcome<fs::path>::failure(artifact_path.error());
    return write_plan(state_dir, release_id, ".install.json",
                      InstallPlan{std::string(release_id), std::move(artifact_path).value(), restart_required,
                                  "restart-swap", std::string(created_at)});
}

// True when a plan was removed and false when there was none. The folders are not created for
// this; a missing plans folder also gives ENOENT and so counts as no plan.
Outcome<bool> remove_install_plan(const fs::path& state_dir, std::string_view release_id) {
    auto path = release_file(updater_plan_dir(state_dir), release_id, ".install.json");
    if (!path) return Outcome<bool>::failure(path.error());
    if (::unlink(path.value().c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return Outcome<bool>::failure(errno_text(errno));
}

// Written from the release id alone; neither the manifest nor a staged file is looked at, and an
// earlier marker's path is used again.
Outcome<fs::path> write_repair_marker(const fs::path& state_dir, std::string_view release_id) {
    return write_plan(state_dir, release_id, ".repair.json",
                      RepairMarker{std::string(release_id), "fallback-full-artifact", std::string(created_at)});
}

Outcome<fs::path> write_rollback_marker(const fs::path& state_dir, std::string_view release_id,
                                        std::string_view reason) {
    return write_plan(state_dir, release_id, ".rollback.json",
                      RollbackMarker{std::string(release_id), std::string(reason), std::string(created_at)});
}

// Both public forms write the same "<id>.json", so the later call replaces the earlier one; that
// is how staging drops the artifact id the download had recorded. Name and path are checked before
// the folders are touched.
Outcome<fs::path> write_staged_metadata_body(const fs::path& state_dir, std::string_view release_id,
                                             const std::optional<std::string>& artifact_id,
                                             const fs::path& staged_path) {
    const fs::path folder = updater_staging_dir(state_dir);
    auto path = release_file(folder, release_id, ".json");
    if (!path) return path;
    auto staging_path = path_text(staged_path);
    if (!staging_path) return Outcome<fs::path>::failure(staging_path.error());
    return write_in_folder(state_dir, folder, path.value(),
                           StagedMetadata{std::string(release_id), std::move(staging_path).value(),
                                          std::string(created_at), artifact_id});
}

Outcome<fs::path> write_staged_metadata(const fs::path& state_dir, std::string_view release_id,
                                        const fs::path& staged_path) {
    return write_staged_metadata_body(state_dir, release_id, std::nullopt, staged_path);
}

Outcome<fs::path> write_staged_metadata_with_artifact(const fs::path& state_dir, std::string_view release_id,
                                                      std::string_view artifact_id, const fs::path& staged_path) {
    return write_staged_metadata_body(state_dir, release_id, std::string(artifact_id), staged_path);
}

// Works as the counterpart of the metadata writers, returning the stored path as text without
// checking that the file is there.
Outcome<std::string> read_staged_artifact_path(const fs::path& state_dir, std::string_view release_id) {
    const fs::path folder = updater_staging_dir(state_dir);
    auto path = release_file(folder, release_id, ".json");
    if (!path) return Outcome<std::string>::failure(path.error());
    // Done before reading too: a folder that belongs to another user or is writable by others is
    // refused, and its metadata is not read. As a side effect, missing folders are created, and
    // the read then reports the missing file.
    if (auto failure = create_private_folders(state_dir, folder)) return Outcome<std::string>::failure(*failure);
    auto content = read_text_file(path.value());
    if (!content) return content;
    auto value = record::parse_json(content.value());
    if (!value) return Outcome<std::string>::failure(value.error().text());
    const auto& json = value.value();
    // Valid JSON need not be an object; an array or a number takes the end() branch and gets the
    // same error as a missing or non-text stagingPath.
    const auto found = json.is_object() ? json.find("stagingPath") : json.end();
    if (found == json.end() || !found->is_string()) {
        return Outcome<std::string>::failure("staged metadata missing stagingPath");
    }
    return found->get<std::string>();
}

}  // namespace vantor::updater
