#pragma once

// The remote-shell routes: open (200, the session record), write (200, {"bytesWritten": n}),
// resize and close (204), each over the gateway operation its desktop command runs; an
// operation's text answers 400 {"error": text}. GET shell/events streams the output events
// of one connection (and, if asked, of one session) as server-sent events.

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::shell {

RouteHandler shell_open();
RouteHandler shell_write();
RouteHandler shell_resize();
RouteHandler shell_close();
boost::asio::awaitable<HttpResponse> shell_events(SharedGateway gateway, HttpRequest request, std::string);

}  // namespace vantor_gateway::http::shell
