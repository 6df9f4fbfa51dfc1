#pragma once

// A bounded queue between a fast producer and a slow consumer that can show only the newest
// value of a thing: a vehicle's telemetry block, a stream's frame. A value pushed with a key
// replaces the one of the same key still waiting: the older is dropped and the newer takes
// the back of the line, so what the consumer takes is always a subsequence of what was
// pushed, and never an old value of a key whose newer one waits. Beyond either bound (count,
// bytes) the oldest waiting value goes; the one just pushed always stays. Both kinds of loss
// are counted. A value pushed unbounded (a call's answer) keeps its place in the line but is
// never replaced or dropped and counts against no bound: whoever makes those bounds them.
// No lock: one owner uses it (under its own lock, or on its own strand).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vantor::async {

struct LatestQueueLimits {
  std::size_t max_values = 1024;
  std::size_t max_bytes = std::size_t{16} << 20;  // one value larger than this still waits alone
};

template <class T>
class LatestQueue {
 public:
  explicit LatestQueue(LatestQueueLimits limits = {}) : limits_(limits) {}

  // `key` empty: every value of it counts. `bytes`: what the value keeps alive, against the
  // byte bound.
  void push(T value, std::string key = {}, std::size_t bytes = 0) {
    if (!key.empty()) {
      if (auto slot = latest_.find(key); slot != latest_.end()) {
        erase(slot->second);
        ++coalesced_;
      }
    }
    bytes_ += bytes;
    entries_.push_back({std::move(value), std::move(key), bytes, true});
    if (!entries_.back().key.empty()) latest_[entries_.back().key] = std::prev(entries_.end());
    auto oldest = entries_.begin();
    while (entries_.size() - unbounded_ > 1 &&
           (entries_.size() - unbounded_ > limits_.max_values || bytes_ > limits_.max_bytes)) {
      while (!oldest->bounded) ++oldest;
      erase(oldest++);
      ++dropped_;
    }
  }

  // Waits in line like any value, but is never replaced or dropped.
  void push_unbounded(T value) {
    ++unbounded_;
    entries_.push_back({std::move(value), {}, 0, false});
  }

  std::optional<T> pop() {
    if (entries_.empty()) return std::nullopt;
    auto front = entries_.begin();
    T value = std::move(front->value);
    erase(front);
    return value;
  }

  const T* front() const { return entries_.empty() ? nullptr : &entries_.front().value; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }
  // Values replaced by a newer one of their key, and values dropped at a bound.
  std::uint64_t coalesced() const { return coalesced_; }
  std::uint64_t dropped() const { return dropped_; }
  // Drops whatever waits, counted as neither.
  void clear() {
    entries_.clear();
    latest_.clear();
    bytes_ = 0;
    unbounded_ = 0;
  }

 private:
  struct Entry {
    T value;
    std::string key;
    std::size_t bytes = 0;
    bool bounded = true;
  };
  using List = std::list<Entry>;

  void erase(typename List::iterator at) {
    if (!at->key.empty()) {
      auto slot = latest_.find(at->key);
      if (slot != latest_.end() && slot->second == at) latest_.erase(slot);
    }
    bytes_ -= at->bytes;
    if (!at->bounded) --unbounded_;
    entries_.erase(at);
  }

  LatestQueueLimits limits_;
  List entries_;
  std::unordered_map<std::string, typename List::iterator> latest_;
  std::size_t bytes_ = 0;
  std::size_t unbounded_ = 0;
  std::uint64_t coalesced_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace vantor::async
