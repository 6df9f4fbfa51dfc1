#pragma once

// Sockets of the library are made close-on-exec at birth: a program that starts another
// process (a browser engine's helper, a shell command) must not hand it the listener or a
// vehicle link, which would then outlive the runtime and answer for it.

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

// asio's own category, so that callers' tests against asio::error values (would_block)
// hold for these errors too.
#include <asio/error.hpp>

namespace tessnet::v2 {

// Opens `socket` (an asio socket or acceptor) for IPv4 with SOCK_CLOEXEC.
template <typename Socket, typename Protocol>
void open_close_on_exec(Socket& socket, const Protocol& protocol, std::error_code& ec) {
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec = std::error_code(errno, asio::error::get_system_category());
        return;
    }
    socket.assign(protocol, fd, ec);
    if (ec) ::close(fd);
}

// Accepts one connection from the non-blocking `acceptor` into `socket`, close-on-exec.
template <typename Acceptor, typename Socket>
void accept_close_on_exec(Acceptor& acceptor, Socket& socket, std::error_code& ec) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        ec = std::error_code(errno, asio::error::get_system_category());
        return;
    }
    socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
    if (ec) ::close(fd);
}

}  // namespace tessnet::v2
