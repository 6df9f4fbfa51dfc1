/*
 * Gives each test its own gateway and temporary folder, and a plain HTTP client to talk to it.
 * Set-up writes the web files before it creates the gateway; a test then calls start for a port
 * and passes that to request. The client blocks the test's thread while the gateway works on the
 * executor. Tear-down runs in the reverse order: stop the server, release the gateway, delete the
 * files.
 */
#pragma once

// A gateway on a real executor with a web root in a temporary folder, and a blocking
// HTTP and WebSocket client over 127.0.0.1.

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "async/executor.hpp"
#include "testsupport/deliver.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor_gateway::testing {

namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;

// A status of 0 means that no complete response was read.
struct Reply {
  unsigned status = 0;
  std::string body;
  bhttp::fields headers;
  // Beast matches field names without regard to case. An absent field and an empty one both give
  // an empty string.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
};

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // function returns.
  std::ofstream(path, std::ios::binary) << text;
}

class GatewayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("gateway-test-" + std::to_string(rd()) + std::to_string(rd()));
    web_root_ = root_ / "web";
    write_file(web_root_ / "index.html", "<html>console</html>");
    write_file(web_root_ / "assets" / "app.js", "console.log(1)");
    // Lies beside the web root, not in it, so a reply holding "outside" shows that a path left the
    // root.
    write_file(root_ / "secret.txt", "outside");
    // Called from set-up and not from a constructor, so a derived class's options() is the one
    // used.
    gateway_ = VantorGateway::create(executor_, options());
  }
  // Also after a derived set-up that skipped or failed before this one ran: nothing to stop.
  void TearDown() override {
    if (gateway_) run(gateway_->stop_http());
    gateway_.reset();
    if (root_.empty()) return;
    std::error_code ec;
    // With the error_code overload, a file that cannot be removed does not throw out of the
    // tear-down.
    fs::remove_all(root_, ec);
  }
  virtual GatewayOptions options() { return {}; }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return vantor::testing::run_on(executor_.executor(), std::move(task));
  }

  // Port 0 lets the system choose a free port; start returns the port really bound.
  GatewayConfig config(std::uint16_t port = 0, bool lan = false) const {
    return GatewayConfig{StaticWebRoot{web_root_}, std::nullopt, port, lan};
  }
  // A failed start records a non-fatal failure and returns 0, so the test body goes on.
  std::uint16_t start(bool lan = false) {
    auto started = run(gateway_->start_http(config(0, lan)));
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    return started.ok() ? started.value().port : 0;
  }

  // One request on a new connection; Host is 127.0.0.1:port unless given.
  Reply request(std::uint16_t port, bhttp::verb method, const std::string& target,
                std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {},
                bool body_json = true) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    bhttp::request<bhttp::string_body> req{method, target, 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    if (body_json && method != bhttp::verb::get && method != bhttp::verb::head) {
      req.set(bhttp::field::content_type, "application/json");
    }
    // set replaces a field of the same name, so the caller's headers win over the Host and
    // Content-Type defaults.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    // Must follow the body's assignment, since Content-Length is computed from it.
    req.prepare_payload();
    boost::system::error_code ec;
    // A server that refuses the body may answer and close before it is all written.
    bhttp::write(socket, req, ec);
    boost::beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD response may state a Content-Length but carries no body; without the skip the read
    // would wait for those bytes.
    parser.skip(method == bhttp::verb::head);
    // The read overwrites the write's error, so an early answer still counts.
    bhttp::read(socket, buffer, parser, ec);
    Reply r;
    if (ec) return r;
    r.status = parser.get().result_int();
    r.body = parser.get().body();
    r.headers = parser.get().base();
    return r;
  }

  static bool listening(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    return !ec;
  }

  // Declared before gateway_, hence destroyed after it.
  vantor::async::Executor executor_{2, 1};
  fs::path root_;
  fs::path web_root_;
  SharedGateway gateway_;
};

}  // namespace vantor_gateway::testing
