#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: one connection at a
// time on its own thread, one answer per connection, then the connection closes. Each
// request is recorded; the handler chooses the answer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::testing {

struct HttpRequestSeen {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpReply {
    int status = 200;
    std::string body;
    // Sends the headers (with the body's length) and then nothing, until the client
    // gives up or the server stops.
    bool stall_after_headers = false;
    // When set, the body is sent piece by piece instead of `body`: `next_piece(i)` gives
    // the i-th piece and an empty one ends it, after which the connection closes; the
    // headers declare `content_length`. It runs on the server's thread, so it may wait for
    // the test between pieces, and a large body is never held whole.
    std::function<std::string(std::size_t index)> next_piece{};
    std::uint64_t content_length = 0;
    // No Content-Length at all: the body ends when the server closes the connection, so a
    // client learns its size only by reading it (a body that may never end).
    bool without_length = false;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequestSeen&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    std::vector<HttpRequestSeen> requests() const;

private:
    void serve();
    void answer(int client);

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // a byte on this pipe stops the server
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<HttpRequestSeen> requests_;
    std::thread thread_;
};

}  // namespace vantor::testing
