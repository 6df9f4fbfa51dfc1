/*
 * Answers HTTP requests on a loopback socket from a background thread, recording each parsed
 * request before a handler decides the reply. The constructor opens the listener and a pipe, then
 * starts the thread, which accepts one client at a time, answers it and closes it. The waits for
 * incoming data also watch the pipe, so the byte the destructor writes ends them. The request list
 * is shared between that thread and callers, under a mutex.
 */
#include "testsupport/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vantor::testing {
namespace {

std::string reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Waits for the client socket or the stop pipe; false when stopping.
bool wait_readable(int client, int wake) {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    // The stop pipe wins when both are ready. A hang-up on the client counts as readable here, and
    // the recv that follows reports it.
    return (fds[1].revents & POLLIN) == 0;
}

// False when the client went away.
bool send_all(int client, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test process.
        const ssize_t n = ::send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed sin_port asks the kernel for a free port, so getsockname must follow bind to
    // learn which one it gave.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("loopback HTTP server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Nothing reads this byte back, so the pipe stays readable: if answer() returns early because
    // of it, the next wait in serve() sees it too.
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::serve() {
    for (;;) {
        if (!wait_readable(listener_, wake_[0])) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

void LoopbackHttpServer::answer(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!wait_readable(client, wake_[0])) return;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequestSeen request;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t space = first.find(' ');
    request.method = first.substr(0, space);
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the six characters from 4 give
    // "/a?b=1".
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    for (std::size_t at = line_end + 2; at < head.size();) {
        const std::size_t end = head.find("\r\n", at);
        // The empty line ends the headers; body bytes that came in the same read lie behind it and
        // are not recorded.
        if (end == at || end == std::string::npos) break;
        const std::string line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        request.headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
        at = end + 2;
    }
    {
        // The lock ends before the handler runs, so a handler that calls requests() does not
        // deadlock, and the request is already listed when the client sees its reply.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const HttpReply reply = handler_(request);
    const std::uint64_t length = reply.next_piece ? reply.content_length : reply.body.size();
    const std::string declared =
        reply.without_length ? std::string() : "\r\nContent-Length: " + std::to_string(length);
    send_all(client, "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + declared +
                         "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
    if (reply.stall_after_headers) {
        // Until the client closes (readable with nothing to read) or the server stops.
        while (wait_readable(client, wake_[0])) {
            if (::recv(client, buffer, sizeof buffer, 0) <= 0) return;
        }
        return;
    }
    if (reply.next_piece) {
        for (std::size_t index = 0;; ++index) {
            const std::string piece = reply.next_piece(index);
            if (piece.empty() || !send_all(client, piece)) return;
        }
    }
    send_all(client, reply.body);
}

}  // namespace vantor::testing
