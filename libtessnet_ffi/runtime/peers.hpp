#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"

namespace tessnet::v2 {

// A numeric IPv4 address (dotted quad); no name is ever resolved. The runtime listens
// and connects on IPv4 only, so IPv6 texts are refused as well.
std::optional<asio::ip::address_v4> parse_connect_address(std::string_view host);

// Connects within the limit (values below 1 ms count as 1 ms), waiting on the calling
// thread; the socket is left non-blocking. Zero on success, timed_out at the limit.
std::error_code connect_with_timeout(asio::ip::tcp::socket& socket,
                                     const asio::ip::tcp::endpoint& endpoint,
                                     std::int32_t timeout_ms);

// Starts the send thread, then the receive thread. When the connection was closed before
// (or the system refuses a thread) the end of the connection is reported at once instead.
void start_connection_threads(Runtime::Impl* impl,
                              const std::shared_ptr<RuntimeConnection>& connection);

// Clears `open`, wakes the send thread, closes the socket and joins both threads (not
// the calling one). Raises no event: the receive loop reports the link down.
void close_connection(const std::shared_ptr<RuntimeConnection>& connection);

}  // namespace tessnet::v2
