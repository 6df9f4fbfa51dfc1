/*
 * Hands lines from several producer threads to one reader. A sender and a receiver share ownership
 * of the queue, and their destructors tell it that an end has gone. When the last sender goes, the
 * reader still gets the lines left over and then an absent one; when the receiver goes, the queue
 * is emptied and later offers return false. One mutex guards all the state that changes.
 */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantor::session_log {

// A bounded multi-producer, single-consumer queue of lines. Offering never waits: a full
// queue, or one whose receiver has gone, drops the line.
class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity) : capacity_(capacity) {}

  bool try_push(std::string line) {
    {
      std::lock_guard lock(mutex_);
      // With a capacity of 2, a third line is refused until a pop makes room; a capacity of 0
      // refuses every line.
      if (!receiver_alive_ || lines_.size() >= capacity_) return false;
      lines_.push_back(std::move(line));
    }
    ready_.notify_one();
    return true;
  }

  // Blocks until a line arrives; absent once every sender has gone and the queue is empty.
  std::optional<std::string> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !lines_.empty() || senders_ == 0; });
    // The wait has ended, so an empty queue here means that no sender is left.
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    // Wakes a reader waiting on an empty queue, which would otherwise sleep on after the last
    // sender has gone.
    ready_.notify_all();
  }
  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  const std::size_t capacity_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

class LineSender {
 public:
  explicit LineSender(std::shared_ptr<LineQueue> queue) : queue_(std::move(queue)) {
    queue_->add_sender();
  }
  ~LineSender() { queue_->drop_sender(); }
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;

  bool try_send(std::string line) { return queue_->try_push(std::move(line)); }

 private:
  std::shared_ptr<LineQueue> queue_;
};

class LineReceiver {
 public:
  explicit LineReceiver(std::shared_ptr<LineQueue> queue) : queue_(std::move(queue)) {}
  ~LineReceiver() {
    // A move leaves queue_ null, so the emptied receiver must not close the queue its successor
    // reads.
    if (queue_) queue_->drop_receiver();
  }
  LineReceiver(LineReceiver&& other) noexcept = default;
  LineReceiver(const LineReceiver&) = delete;
  LineReceiver& operator=(const LineReceiver&) = delete;

  std::optional<std::string> receive() { return queue_->pop(); }

 private:
  std::shared_ptr<LineQueue> queue_;
};

struct LineChannel {
  std::unique_ptr<LineSender> sender;
  LineReceiver receiver;
};

inline LineChannel make_line_channel(std::size_t capacity) {
  auto queue = std::make_shared<LineQueue>(capacity);
  // The sender registers itself before the receiver is handed out, so a first receive() cannot
  // mistake a new channel for a finished one.
  return {std::make_unique<LineSender>(queue), LineReceiver(queue)};
}

}  // namespace vantor::session_log
