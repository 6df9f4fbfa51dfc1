#include "platform/process_limits.hpp"

#include <malloc.h>
#include <sys/resource.h>

namespace vantor::platform {

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void return_large_allocations() {
  // Fixing the threshold (at the default's starting value) turns its raising off.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace vantor::platform
