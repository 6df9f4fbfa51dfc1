#include "diagnostics/repeat_limiter.hpp"

#include <algorithm>

namespace vantor::diagnostics {

RepeatLimiter::RepeatLimiter(std::size_t lines_in_full, Clock::duration interval, std::size_t max_keys)
    : lines_in_full_(lines_in_full), interval_(interval), max_keys_(std::max<std::size_t>(max_keys, 1)) {}

RepeatLimiter::Verdict RepeatLimiter::admit(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    if (entries_.size() >= max_keys_) {
      entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.last_seen < b.second.last_seen;
      }));
    }
    found = entries_.emplace(key, Entry{lines_in_full_, 0, now, now}).first;
  }
  Entry& e = found->second;
  if (e.left_out == 0 && now - e.last_seen >= interval_) e.full_left = lines_in_full_;
  e.last_seen = now;
  if (e.full_left > 0) {
    --e.full_left;
    e.last_written = now;
    return {true, 0};
  }
  if (now - e.last_written >= interval_) {
    e.last_written = now;
    return {true, std::exchange(e.left_out, 0)};
  }
  ++e.left_out;
  return {false, 0};
}

}  // namespace vantor::diagnostics
