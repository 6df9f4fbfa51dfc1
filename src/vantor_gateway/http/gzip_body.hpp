#pragma once

// The one compressed answer body the gateway sends: gzip at zlib's fastest level, for a
// large JSON answer whose client said it takes gzip. The bytes decode to the plain answer
// exactly; nothing else about the answer changes.

#include <optional>
#include <string>
#include <string_view>

namespace vantor_gateway::http {

// Whether an Accept-Encoding value admits gzip: "gzip" or "x-gzip" (or "*") listed with no
// quality or a quality above 0; names without regard to case. An absent header is no.
bool accepts_gzip(std::string_view accept_encoding);

// `plain` as one gzip member (level 1, the default window).
std::string gzip_fast(std::string_view plain);

// The plain bytes of one gzip member; none when `packed` is not one whole member or would
// decode past `limit` bytes.
std::optional<std::string> gunzip(std::string_view packed, std::size_t limit);

}  // namespace vantor_gateway::http
