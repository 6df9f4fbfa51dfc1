#pragma once

// GET /media/{token}: one published media file, whole or one byte range, streamed in reads
// of at most 64 KiB (the rules it applies: media_ranges.hpp).

#include "vantor_gateway/http/handlers/media/media_ranges.hpp"
#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::media {

RouteHandler media_file();

}  // namespace vantor_gateway::http::media
