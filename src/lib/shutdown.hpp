#pragma once

// The orderly shutdown at exit: the monitor stopped (relay sources closed, the authority
// releases written before the library runtime goes, bounded), the live relay ended for
// good, then the HTTP server stopped (1 s, then aborted). Every wait is bounded.

#include <boost/asio/awaitable.hpp>

#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {

boost::asio::awaitable<void> shutdown(vantor_gateway::SharedGateway gateway);

}  // namespace vantor::desktop
