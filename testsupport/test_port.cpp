#include "testsupport/test_port.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace vantor::testsupport {
namespace {

// Kept in step with the browser harness's freePort.
constexpr unsigned kSpan = 8192;
constexpr long kClaimPeriodS = 600;

unsigned ephemeral_low() {
  unsigned low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  return low;
}

std::string claims_folder() {
  const std::string folder = "/tmp/vantor-test-ports-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make " + folder);
  }
  return folder;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// True when this process now holds the claim on `port` for the current ten minutes. A claim
// is a file named for the port and its ten minutes, created exclusively; a claim of the ten
// minutes before or after also holds the port (so a claim lives ten to twenty minutes).
// Each claimant creates first and looks at the neighbours after: of two that claim across a
// boundary at once, at least one sees the other and gives way. Nothing is ever removed but
// claims three periods old, so no claimant can take away another's.
bool claim(const std::string& folder, unsigned port) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long period = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now).count() / kClaimPeriodS);
  const auto named = [&](long p) { return folder + "/" + std::to_string(port) + "-" + std::to_string(p); };
  ::unlink(named(period - 3).c_str());
  if (exists(named(period - 1))) return false;
  const int fd = ::open(named(period).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return !exists(named(period - 1)) && !exists(named(period + 1));
}

// Nothing holds `port` on any address (a bind to the wildcard address meets every holder).
bool free_everywhere(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

std::uint16_t claim_test_port() {
  const unsigned low = ephemeral_low();
  const unsigned span = std::min(kSpan, low > 1024 ? low - 1024 : 0u);
  if (span == 0) throw std::runtime_error("no ports below the ephemeral range");
  const unsigned first = low - span;
  const std::string folder = claims_folder();
  const unsigned offset = std::random_device{}() % span;
  for (unsigned i = 0; i < span; ++i) {
    const unsigned port = first + (offset + i) % span;
    // Looked at before it is claimed, so that a port in use uses up no claim.
    if (free_everywhere(port) && claim(folder, port)) return static_cast<std::uint16_t>(port);
  }
  throw std::runtime_error("every test port below " + std::to_string(low) + " is claimed or taken");
}

}  // namespace vantor::testsupport
