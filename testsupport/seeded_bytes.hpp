#pragma once

// A fixed pseudo-random body for the transfer tests: a digest checked over it covers every
// byte, and each test's own seed gives it the same bytes on every run.

#include <cstddef>
#include <random>
#include <string>

namespace vantor::testing {

inline std::string seeded_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xff);
  return out;
}

}  // namespace vantor::testing
