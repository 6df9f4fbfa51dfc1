// A client's wait for its events, every way it ends, with the ring's value released once:
// under AddressSanitizer (label memory-faults) a value destroyed twice on resumption fails here.
#include "vantor_gateway/http/events/client_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace vantor_gateway::http::events {
namespace {

using tessnet_monitor::model::TessnetShellOutputEvent;
using Events = ClientEvents<std::shared_ptr<const TessnetShellOutputEvent>>;
using Woke = Events::Woke;

std::shared_ptr<const TessnetShellOutputEvent> line(const char* session) {
  return std::make_shared<const TessnetShellOutputEvent>(TessnetShellOutputEvent{"c1", session, {}, false, {}, 0});
}

TEST(ClientEventsWait, ARingADeadlineAndACloseEachEndTheWaitOnce) {
  auto manual = std::make_shared<vantor::async::ManualSteadyClock>();
  vantor::async::WaitClock clock = manual;
  Events events(std::make_shared<StreamLosses>(), "test", clock);
  boost::asio::io_context io;
  std::vector<Woke> woke;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (int round = 0; round < 50; ++round) {
          // Rung while waiting with a deadline, then without one.
          woke.push_back(co_await events.wait_until(vantor::async::clock_now(clock) + std::chrono::seconds(5)));
          while (events.pop()) {
          }
          woke.push_back(co_await events.wait());
          while (events.pop()) {
          }
        }
        // The deadline passes with nothing pushed.
        woke.push_back(co_await events.wait_until(vantor::async::clock_now(clock) + std::chrono::seconds(1)));
        // Closed while waiting.
        woke.push_back(co_await events.wait());
      },
      boost::asio::detached);
  const auto settle = [&] {
    io.restart();
    io.poll();
  };
  settle();
  for (int round = 0; round < 50; ++round) {
    events.push(line("a"), *line("a"));
    settle();
    events.push(line("b"), *line("b"));
    settle();
  }
  manual->advance(std::chrono::seconds(2));
  settle();
  events.close();
  settle();
  ASSERT_EQ(woke.size(), 102u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(woke[i], Woke::pushed) << i;
  EXPECT_EQ(woke[100], Woke::deadline);
  EXPECT_EQ(woke[101], Woke::pushed);
}

}  // namespace
}  // namespace vantor_gateway::http::events
