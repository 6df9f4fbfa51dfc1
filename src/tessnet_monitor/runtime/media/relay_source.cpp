#include "tessnet_monitor/runtime/media/relay_source.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessnet_monitor/runtime/media/rtsp/rtsp_session_text.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

namespace asio = boost::asio;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A frame channel of one slot keeps one wake-up given while nobody waits; the finish and
// stop channels are closed once, which wakes every waiter then and later.
struct RelaySource::Notifications {
    explicit Notifications(const asio::any_io_executor& executor)
        : frame(executor, 1), finish(executor, 0), stop(executor, 0) {}
    Channel frame;
    Channel finish;
    Channel stop;
};

RelaySource::RelaySource(const asio::any_io_executor& executor, std::shared_ptr<RelayClock> clock, std::string token,
                         ReleaseCallback release)
    : token_(std::move(token)),
      release_(std::move(release)),
      clock_(std::move(clock)),
      notifications_(std::make_unique<Notifications>(executor)),
      metrics_(metrics_poisoned_text, new_relay_metrics(clock_->now())) {}

RelaySource::~RelaySource() = default;

void RelaySource::publish_record(StreamRecord record) {
    {
        auto bootstrap = bootstrap_.lock();
        if (bootstrap->record && bootstrap->record->get() != record.get() && !bootstrap->overflowed) {
            if (bootstrap->followers.size() < kBootstrapFollowersLimit &&
                bootstrap->follower_bytes + record->size() <= kBootstrapFollowerBytesLimit) {
                bootstrap->followers.push_back(record);
                bootstrap->follower_bytes += record->size();
            } else {
                bootstrap->overflowed = true;
                bootstrap->followers = {};
                bootstrap->follower_bytes = 0;
            }
        }
    }
    if (!consumer_active_.load()) return;
    const std::uint64_t dropped = mailbox_.lock()->push(std::move(record));
    if (dropped > 0) record_queue_drops(*metrics_.lock(), dropped);
    wake();
}

void RelaySource::mark_frame(const std::optional<ReadyVideo>& ready) {
    const Instant now = clock_->now();
    record_frame(*metrics_.lock(), ready, now);
}

void RelaySource::mark_loss(std::uint16_t lost_packets) { record_loss(*metrics_.lock(), lost_packets); }

void RelaySource::mark_reconnect() { record_reconnect(*metrics_.lock()); }

void RelaySource::mark_failed() { metrics_.lock()->state = "failed"; }

void RelaySource::mark_finished() {
    finished_.store(true);
    wake();
    notifications_->finish.close();
}

void RelaySource::set_bootstrap(StreamRecord record) {
    Bootstrap fresh;
    fresh.record = std::move(record);
    Bootstrap old = std::exchange(*bootstrap_.lock(), std::move(fresh));  // freed outside the lock
}

void RelaySource::set_error(std::string text) { *error_.lock() = rtsp::redact_rtsp_url(std::move(text)); }

std::optional<std::string> RelaySource::last_error() const { return *error_.lock(); }

void RelaySource::request_stop() {
    stop_.store(true);
    notifications_->stop.close();
}

asio::awaitable<void> RelaySource::cancelled() {
    // The stop channel is only ever closed; a receive that ends otherwise while this wait is
    // not itself being cancelled is waited again, so a race against a step never reports
    // a stop that did not happen.
    while (!stop_.load()) {
        co_await notifications_->stop.async_receive(asio::as_tuple(asio::use_awaitable));
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
}

bool RelaySource::claim_consumer() noexcept {
    bool expected = false;
    return consumer_active_.compare_exchange_strong(expected, true);
}

std::optional<StreamRecord> RelaySource::bootstrap() const { return bootstrap_.lock()->record; }

std::vector<StreamRecord> RelaySource::start_consumer() {
    // Both under the mailbox lock (then the bootstrap lock; the relay task never holds both):
    // a record published meanwhile is either among the followers handed out here or queued
    // after the reset, never lost in between. Only the last one handed out can be pushed
    // again (the task publishes one record at a time): the mailbox leaves it out once.
    auto mailbox = mailbox_.lock();
    std::vector<StreamRecord> handed;
    bool overflowed = false;
    {
        const auto bootstrap = bootstrap_.lock();
        if (bootstrap->record) {
            overflowed = bootstrap->overflowed;
            handed.reserve(1 + bootstrap->followers.size());
            handed.push_back(*bootstrap->record);
            handed.insert(handed.end(), bootstrap->followers.begin(), bootstrap->followers.end());
        }
    }
    mailbox->reset_after_bootstrap(handed.empty() ? std::nullopt : std::optional<StreamRecord>(handed.back()),
                                   overflowed);
    return handed;
}

std::optional<StreamRecord> RelaySource::pop_record() { return mailbox_.lock()->pop(); }

asio::awaitable<void> RelaySource::wait_for_record_or_finish() {
    using namespace asio::experimental::awaitable_operators;
    // Nothing between the caller's last look and this wait is missed: the frame channel
    // keeps the wake-up of a record queued meanwhile, and a closed finish channel answers
    // at once.
    co_await (notifications_->frame.async_receive(asio::as_tuple(asio::use_awaitable)) ||
              notifications_->finish.async_receive(asio::as_tuple(asio::use_awaitable)));
}

void RelaySource::wake() { notifications_->frame.try_send(boost::system::error_code{}); }

void RelaySource::set_task(RelayTaskHandle task) { *task_.lock() = std::move(task); }

std::optional<RelayTaskHandle> RelaySource::take_task() { return std::exchange(*task_.lock(), std::nullopt); }

H264LiveSessionStatus RelaySource::status() const {
    H264LiveSessionStatus status;
    status.read_at = clock_->now();
    {
        auto metrics = metrics_.lock();
        status.metrics = *metrics;
        status.metrics.last_error = *error_.lock();
    }
    status.metrics.consumer_active = consumer_active_.load();
    return status;
}

}  // namespace tessnet_monitor::runtime::media_supervisor
