#pragma once

// GET /media/live/{token}: a live view's "VTH1" record stream to its one consumer, for as
// long as the relay feeds it and the client stays. A second consumer of the same token is
// refused (409, the relay's text in plain text); an unknown, expired or ended token is 404
// with no body.

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::media {

inline constexpr const char* kLiveStreamContentType = "application/vnd.vantor.h264-stream";

boost::asio::awaitable<HttpResponse> media_live_stream(SharedGateway gateway, HttpRequest request, std::string token);

}  // namespace vantor_gateway::http::media
