#pragma once

// The gateway's data-file token table: each verified cached copy published under a random
// download token, for GET /api/v1/data-files/{token}. Entries are cloned out under the
// table's lock, which is held only for one look-up, walk, insert or removal.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "async/async_rw_lock.hpp"

namespace vantor_gateway {

struct CachedDataFile {
  std::optional<std::uint64_t> expires_at_ms;  // none: never expires
  std::string vehicle_key;
  std::string file_id;
  std::string sha256_hex;
  std::filesystem::path path;  // the verified copy in the data-file cache folder
  std::string mime_type;
  std::string name;
  std::uint64_t size_bytes = 0;

  bool operator==(const CachedDataFile&) const = default;
};

// Token to entry, in the lexical order of the tokens.
using DataFileTable = std::map<std::string, CachedDataFile>;
using DataFileCache = vantor::async::AsyncRwLock<DataFileTable>;

// How long an export's second token answers.
inline constexpr std::uint64_t kDataFileExportLifetimeMs = 60000;
inline constexpr const char* kDataFilePathPrefix = "/api/v1/data-files/";

// `now` plus the export lifetime, saturating.
std::uint64_t export_expiry_ms(std::uint64_t now_ms);

}  // namespace vantor_gateway
