#pragma once

// One HTTP request to the gateway on 127.0.0.1, on a connection of its own: how the command
// tests reach a command's route beside the command itself.

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace vantor::desktop::testing {

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
  boost::beast::http::fields headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
};

// `target` is the whole path with its query; the Origin header goes only when one is given.
// A HEAD answer is read without its body.
inline HttpAnswer http_call(std::uint16_t port, boost::beast::http::verb method, const std::string& target,
                            const std::string& body = {}, const std::string& origin = {}) {
  namespace bhttp = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  bhttp::request<bhttp::string_body> req{method, target, 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  if (method == bhttp::verb::post) req.set(bhttp::field::content_type, "application/json");
  if (!origin.empty()) req.set(bhttp::field::origin, origin);
  req.body() = body;
  req.prepare_payload();
  bhttp::write(socket, req);
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(method == bhttp::verb::head);
  bhttp::read(socket, buffer, parser);
  return {parser.get().result_int(), parser.get().body(), parser.get().base()};
}

struct JsonAnswer {
  unsigned status = 0;
  nlohmann::ordered_json body;
};

// A route under /api/v1 whose every answer is JSON.
inline JsonAnswer api_call(std::uint16_t port, boost::beast::http::verb method, const std::string& path,
                           const std::string& body) {
  auto answer = http_call(port, method, "/api/v1" + path, body);
  return {answer.status, nlohmann::ordered_json::parse(answer.body)};
}

}  // namespace vantor::desktop::testing
