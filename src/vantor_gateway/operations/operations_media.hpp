#pragma once

// The gateway's media token table and the names a cached asset is offered under.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vantor_gateway::operations_media {

// One published copy of a verified cached asset, under its download token. The gateway owns
// the entries; readers clone them and let go of the table before touching the file.
struct CachedMediaFile {
  std::optional<std::uint64_t> expires_at_ms;  // none: never expires (the caching's entries)
  std::string vehicle_key;
  std::string asset_id;
  std::string sha256_hex;
  std::string path;       // the verified copy in the media cache folder
  std::string mime_type;  // as the vehicle declared it
  std::string file_name;  // already passed through sanitize_file_name
  std::uint64_t size_bytes = 0;
  bool as_attachment = false;  // the export's short-lived entries

  bool operator==(const CachedMediaFile&) const = default;
};

// Token to entry, in the tokens' byte order.
using MediaCacheTable = std::map<std::string, CachedMediaFile>;

// How long an export's download link lives.
inline constexpr std::uint64_t kExportLifetimeMs = 60000;

// The stored download name of an asset: characters a file system or a header would choke
// on become "_", blanks and dots go from both ends, at most 120 characters, "media" when
// nothing is left, and, when it has no dot at all, the extension of its content type (".jpg"
// for "image/jpeg", ".mp4" for "video/mp4", ...; ".png" for a type not known).
std::string sanitize_file_name(const std::string& name, const std::string& mime_type);

// The token at the end of a published URL ("/api/v1/media/<token>"), or none.
std::optional<std::string> token_of_url(const std::optional<std::string>& url);

// A loopback URL of the gateway made relative to its origin ("http://127.0.0.1:P/x" gives
// "/x"), for HTTP callers that reached the gateway at another address.
std::string relative_to_origin(const std::string& url);

}  // namespace vantor_gateway::operations_media
