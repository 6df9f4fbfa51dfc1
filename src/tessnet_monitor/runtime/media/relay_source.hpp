#pragma once

// One relayed camera stream: its bootstrap record for late consumers, the mailbox that
// buffers records for its one consumer, its task slot, last error and metrics, each behind
// its own lock (taken one at a time; a status read takes the error lock inside the metrics
// lock), and the atomics and notifications that tie the relay task, the consumer and the
// closer together. Shared by the relay's registry, the relay task, the consumer stream and
// operations in flight.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/poisonable_mutex.hpp"
#include "tessnet_monitor/runtime/media/frame_mailbox.hpp"
#include "tessnet_monitor/runtime/media/metrics.hpp"
#include "tessnet_monitor/runtime/media/relay_clock.hpp"
#include "tessnet_monitor/runtime/media/relay_task.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

// Called with the reason once an abandoned consumer's grace time has run out.
using ReleaseCallback = std::function<void(std::string reason)>;

inline constexpr const char* mailbox_poisoned_text = "H264 mailbox poisoned";
inline constexpr const char* bootstrap_poisoned_text = "H264 relay bootstrap poisoned";
inline constexpr const char* task_poisoned_text = "H264 relay task poisoned";
inline constexpr const char* error_poisoned_text = "H264 relay error poisoned";
inline constexpr const char* metrics_poisoned_text = "H264 relay metrics poisoned";

// What a source keeps of the records after its latest key frame, for a consumer that comes
// late: at most this many, and this many bytes (10 s of a 4 Mbit/s camera at 30 frames a
// second is 300 records and 5 MB).
inline constexpr std::size_t kBootstrapFollowersLimit = 900;
inline constexpr std::size_t kBootstrapFollowerBytesLimit = 16u << 20;

class RelaySource {
  public:
    RelaySource(const boost::asio::any_io_executor& executor, std::shared_ptr<RelayClock> clock, std::string token,
                ReleaseCallback release);
    ~RelaySource();
    RelaySource(const RelaySource&) = delete;
    RelaySource& operator=(const RelaySource&) = delete;

    const std::string& token() const noexcept { return token_; }
    const ReleaseCallback& release_callback() const noexcept { return release_; }
    const std::shared_ptr<RelayClock>& clock() const noexcept { return clock_; }

    // The relay task's side.
    // Queues for the consumer (none active: discarded) and wakes it.
    void publish_record(StreamRecord record);
    void mark_frame(const std::optional<ReadyVideo>& ready);
    void mark_loss(std::uint16_t lost_packets);
    void mark_reconnect();
    void mark_failed();
    // Sets finished (for good) and wakes every waiter.
    void mark_finished();
    void set_bootstrap(StreamRecord record);
    void set_error(std::string text);  // stored through `rtsp::redact_rtsp_url`
    std::optional<std::string> last_error() const;

    // The stop signal: set by a close; the relay task reads or awaits it.
    void request_stop();
    bool is_cancelled() const noexcept { return stop_.load(); }
    // Completes once a stop is requested (at once when it was); cancellable.
    boost::asio::awaitable<void> cancelled();

    // The consumer's side.
    bool is_finished() const noexcept { return finished_.load(); }
    bool consumer_active() const noexcept { return consumer_active_.load(); }
    // Claims the one consumer place: false when it is taken.
    bool claim_consumer() noexcept;
    void release_consumer() noexcept { consumer_active_.store(false); }
    // The new consumer's generation.
    std::uint64_t next_generation() noexcept { return generation_.fetch_add(1) + 1; }
    std::uint64_t generation() const noexcept { return generation_.load(); }
    std::optional<StreamRecord> bootstrap() const;
    // Empties the mailbox for a new consumer and hands out what it starts from: the bootstrap
    // record and every record published after it (none before the first key frame), so its
    // decoder has every picture the live records refer to. When more followed than a source
    // keeps (`kBootstrapFollowersLimit`, `kBootstrapFollowerBytesLimit`), only the bootstrap,
    // and the mailbox skips to the next key frame; see `FrameMailbox::reset_after_bootstrap`.
    std::vector<StreamRecord> start_consumer();
    std::optional<StreamRecord> pop_record();
    // Completes when a record was queued or a wake-up was given since the last wait, or
    // when the source finishes; cancellable.
    boost::asio::awaitable<void> wait_for_record_or_finish();
    // Wakes the consumer without finishing.
    void wake();

    // The task slot.
    void set_task(RelayTaskHandle task);
    std::optional<RelayTaskHandle> take_task();

    H264LiveSessionStatus status() const;

  private:
    struct Notifications;

    std::string token_;
    ReleaseCallback release_;
    std::shared_ptr<RelayClock> clock_;
    std::unique_ptr<Notifications> notifications_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> consumer_active_{false};
    std::atomic<std::uint64_t> generation_{0};
    // The latest key-frame record and the records published after it, while they fit;
    // `overflowed` once they did not (they are then let go).
    struct Bootstrap {
        std::optional<StreamRecord> record;
        std::vector<StreamRecord> followers;
        std::size_t follower_bytes = 0;
        bool overflowed = false;
    };
    mutable vantor::async::PoisonableMutex<Bootstrap> bootstrap_{bootstrap_poisoned_text};
    vantor::async::PoisonableMutex<FrameMailbox> mailbox_{mailbox_poisoned_text};
    vantor::async::PoisonableMutex<std::optional<RelayTaskHandle>> task_{task_poisoned_text};
    mutable vantor::async::PoisonableMutex<std::optional<std::string>> error_{error_poisoned_text};
    mutable vantor::async::PoisonableMutex<RelayMetrics> metrics_;
};

}  // namespace tessnet_monitor::runtime::media_supervisor
