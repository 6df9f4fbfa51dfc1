#pragma once

// The process's resident memory now, for tests that watch memory come and go.

#include <fstream>
#include <string>

namespace vantor::platform::testing {

inline double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace vantor::platform::testing
