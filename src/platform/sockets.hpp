#pragma once

// Sockets of the program are close-on-exec from birth: WebKit's helper processes and any
// program the station starts must not inherit the gateway's listener or a camera link.

#include <sys/socket.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <cerrno>

namespace vantor::platform {

// Opens `socket` (an asio socket or acceptor) for `protocol` with SOCK_CLOEXEC.
template <typename Socket, typename Protocol>
boost::system::error_code open_close_on_exec(Socket& socket, const Protocol& protocol) {
  boost::system::error_code ec;
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return {errno, boost::system::system_category()};
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

}  // namespace vantor::platform
