// A LAN client's event socket, from an address that is not loopback: inside a private
// network namespace (only its loopback device, which also carries a documentation
// address), so the gateway sees a LAN peer and nothing leaves the machine.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "libtessnet_ffi/discovery/private_netns.hpp"
#include "vantor_gateway/testing/gateway_fixture.hpp"

namespace vantor_gateway {
namespace {

namespace websocket = boost::beast::websocket;
using boost::asio::ip::address_v4;
using boost::asio::ip::tcp;

// TEST-NET-1: never routed anywhere, and here only on the namespace's own loopback.
const address_v4 kLanAddress = boost::asio::ip::make_address_v4("192.0.2.10");

class LanEventSocket : public testing::GatewayFixture {
 protected:
  void SetUp() override {
    if (!tessnet::testing::private_netns_refusal().empty()) {
      GTEST_SKIP() << tessnet::testing::private_netns_refusal();
    }
    ASSERT_TRUE(tessnet::testing::private_netns_ip("addr replace 192.0.2.10/32 dev lo"));
    GatewayFixture::SetUp();
  }

  // The token of the running server, as the desktop status shows it in every LAN URL.
  std::string token() {
    const auto status = run(gateway_->status());
    EXPECT_FALSE(status.lan_urls.empty());
    if (status.lan_urls.empty()) return {};
    const std::string& url = status.lan_urls.front();
    return url.substr(url.find("#gatewayToken=") + 14);
  }

  using Socket = websocket::stream<tcp::socket>;

  // Opens the event socket from `from` to the gateway's address `to`.
  std::unique_ptr<Socket> open(address_v4 from, address_v4 to, std::uint16_t port, const std::string& target,
                               boost::system::error_code& ec) {
    auto ws = std::make_unique<Socket>(io_);
    auto& socket = ws->next_layer();
    socket.open(tcp::v4());
    socket.bind({from, 0});
    // A read that waits 20 s for nothing fails the test instead of hanging it.
    timeval limit{20, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket.connect({to, port}, ec);
    if (!ec) ws->handshake(to.to_string() + ":" + std::to_string(port), target, ec);
    return ws;
  }

  // True once `ws` reads the shell event sent after it.
  bool receives(Socket& ws, const std::string& marker, std::size_t clients) {
    TessnetShellOutputEvent e;
    e.connection_id = marker;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gateway_->shell_sender().send(e) < clients) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    // Events sent for the other client's sake may come first.
    for (;;) {
      boost::beast::flat_buffer buffer;
      boost::system::error_code ec;
      ws.read(buffer, ec);
      if (ec) return false;
      if (boost::beast::buffers_to_string(buffer.data()).find(marker) != std::string::npos) return true;
    }
  }

  static bool closed(Socket& ws) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (!ec) ws.read(buffer, ec);  // events sent before the close may still arrive
    return ec != boost::asio::error::would_block && ec != boost::asio::error::timed_out;
  }

  boost::asio::io_context io_;
};

TEST_F(LanEventSocket, ALanClientNeedsTheTokenAndLosesItsSocketWhenTheTokenChanges) {
  const auto port = start(true);
  boost::system::error_code ec;
  auto refused = open(kLanAddress, kLanAddress, port, "/api/v1/events", ec);
  EXPECT_EQ(ec, websocket::error::upgrade_declined) << "a LAN peer without the token is refused";

  const std::string first = token();
  ASSERT_EQ(first.size(), 32u);
  auto lan = open(kLanAddress, kLanAddress, port, "/api/v1/events?access_token=" + first, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto local = open(address_v4::loopback(), address_v4::loopback(), port, "/api/v1/events", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(receives(*lan, "before-restart", 2));
  EXPECT_TRUE(receives(*local, "before-restart", 2));

  // A restart makes a new token: the LAN socket ends, the loopback one goes on.
  ASSERT_TRUE(run(gateway_->start_http(config(port, true))).ok());
  EXPECT_NE(token(), first);
  EXPECT_TRUE(closed(*lan));
  EXPECT_TRUE(receives(*local, "after-restart", 1));
  EXPECT_EQ(gateway_->upgraded_sockets().size(), 1u);

  auto stale = open(kLanAddress, kLanAddress, port, "/api/v1/events?access_token=" + first, ec);
  EXPECT_EQ(ec, websocket::error::upgrade_declined) << "the old token opens nothing";
}

TEST_F(LanEventSocket, SwitchingLanAccessOffClosesTheLanSocket) {
  const auto port = start(true);
  boost::system::error_code ec;
  auto lan = open(kLanAddress, kLanAddress, port, "/api/v1/events?access_token=" + token(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(receives(*lan, "on", 1));
  ASSERT_TRUE(run(gateway_->start_http(config(port, false))).ok());
  EXPECT_TRUE(closed(*lan));
  EXPECT_EQ(gateway_->upgraded_sockets().size(), 0u);
}

// A restart that fails (here: LAN off on a port another socket holds) clears the token, so
// the LAN client's socket ends although no new server ever started.
TEST_F(LanEventSocket, AFailedRestartClosesTheLanSocket) {
  const auto port = start(true);
  boost::system::error_code ec;
  auto lan = open(kLanAddress, kLanAddress, port, "/api/v1/events?access_token=" + token(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(receives(*lan, "on", 1));
  tcp::acceptor squatter(io_, {address_v4::loopback(), 0});
  const auto taken = squatter.local_endpoint().port();
  EXPECT_FALSE(run(gateway_->start_http(config(taken, false))).ok());
  EXPECT_TRUE(closed(*lan));
  EXPECT_EQ(gateway_->upgraded_sockets().size(), 0u);
}

// One LAN address holds at most its share of the connections; a loopback caller still gets in.
class LanConnections : public LanEventSocket {
 protected:
  GatewayOptions options() override {
    GatewayOptions o;
    o.transport.max_per_lan_address = 4;
    o.transport.head = std::chrono::minutes(1);  // none of them times out meanwhile
    return o;
  }
};

TEST_F(LanConnections, OneLanAddressHoldsAtMostItsShare) {
  const auto port = start(true);
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (int i = 0; i < 12; ++i) {
    auto socket = std::make_unique<tcp::socket>(io_);
    socket->open(tcp::v4());
    socket->bind({kLanAddress, 0});
    socket->connect({kLanAddress, port});
    held.push_back(std::move(socket));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(gateway_->admitted_http_connections() == 12 && gateway_->open_http_connections() <= 4)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << gateway_->open_http_connections() << " open";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(request(port, boost::beast::http::verb::get, "/api/v1/gateway/status").status, 200u);
}

// Event sockets that never read cannot lock a LAN address out: the address holds at most
// its share of streams (here 2 of its 4 connections), and its browser still loads pages.
TEST_F(LanConnections, OneLanAddressHoldsAtMostItsShareOfEventSockets) {
  const auto port = start(true);
  const std::string access = token();
  std::vector<std::unique_ptr<Socket>> held;
  std::size_t refused = 0;
  for (int i = 0; i < 3; ++i) {
    boost::system::error_code ec;
    held.push_back(open(kLanAddress, kLanAddress, port, "/api/v1/events?access_token=" + access, ec));
    refused += ec ? 1 : 0;
  }
  EXPECT_EQ(refused, 1u);
  tcp::socket page(io_);
  page.open(tcp::v4());
  page.bind({kLanAddress, 0});
  page.connect({kLanAddress, port});
  const std::string host = kLanAddress.to_string() + ":" + std::to_string(port);
  const std::string get = "GET /api/v1/gateway/status?access_token=" + access + " HTTP/1.1\r\nHost: " + host +
                          "\r\nConnection: close\r\n\r\n";
  boost::asio::write(page, boost::asio::buffer(get));
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> answer;
  boost::beast::http::read(page, buffer, answer);
  EXPECT_EQ(answer.result_int(), 200u);
}

}  // namespace
}  // namespace vantor_gateway
