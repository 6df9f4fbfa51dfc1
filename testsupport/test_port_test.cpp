#include "testsupport/test_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

int bound_socket(const char* address, unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &at.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Claims made at once by many threads (as by many test processes) are all different, none
// of them a port the kernel could give another socket meanwhile, and each free on every
// address when handed out.
TEST(ClaimTestPort, ClaimsAtOnceAreDistinctOutsideTheEphemeralRangeAndFreeEverywhere) {
  unsigned low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  std::mutex mutex;
  std::vector<std::uint16_t> ports;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        const auto port = vantor::testsupport::claim_test_port();
        std::lock_guard lock(mutex);
        ports.push_back(port);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::uint16_t>(ports.begin(), ports.end()).size(), ports.size());
  for (const auto port : ports) {
    EXPECT_LT(port, low);
    EXPECT_GE(port, 1024);
  }
  // Each one free on every address: the wildcard bind meets a holder on any of them.
  for (const auto port : ports) {
    const int fd = bound_socket("0.0.0.0", port);
    EXPECT_GE(fd, 0) << port;
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
