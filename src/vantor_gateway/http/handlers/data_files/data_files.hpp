#pragma once

// The data-file routes: POST /tessnet/data-files/list, /download, /cancel, /export and
// /partial (the record in, the operation's record out, or {"error": text} with 400; cancel
// answers 204), and GET /data-files/{token}, which streams a cached copy to whoever holds
// its token.

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::data_files {

RouteHandler list();
RouteHandler download();
RouteHandler cancel();
RouteHandler export_file();
RouteHandler partial();
boost::asio::awaitable<HttpResponse> file(SharedGateway gateway, HttpRequest request, std::string token);

}  // namespace vantor_gateway::http::data_files
