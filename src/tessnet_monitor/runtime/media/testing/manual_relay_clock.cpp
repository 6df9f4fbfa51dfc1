/*
 * Simulated time is a plain value that moves when advance adds to it. sleep_until parks its waiter
 * in a map ordered by deadline, and one of three paths takes it out: advance resumes it with true,
 * a cancellation resumes it with false, and abandon_sleepers destroys it. One mutex guards the
 * time and the map. Whichever path removes an entry under that lock owns it from then on, so a
 * waiter is not resumed twice.
 */
#include "tessnet_monitor/runtime/media/testing/manual_relay_clock.hpp"

#include <functional>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessnet_monitor::runtime::media_supervisor::testing {

struct ManualRelayClock::Sleeper {
    std::function<void(bool)> resume;  // posts the waiter's continuation; run once
};

ManualRelayClock::Instant ManualRelayClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualRelayClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

std::optional<ManualRelayClock::Instant> ManualRelayClock::next_deadline() const {
    std::lock_guard lock(mutex_);
    if (sleepers_.empty()) return std::nullopt;
    return sleepers_.begin()->first;
}

boost::asio::awaitable<bool> ManualRelayClock::sleep_until(Instant deadline) {
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
        [this, deadline](auto handler) {
            // Executor and slot are read here because the handler is moved away a few lines below.
            auto executor = boost::asio::get_associated_executor(handler);
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            // The guard counts as outstanding work on the executor while the waiter is parked.
            auto work = std::make_shared<decltype(boost::asio::make_work_guard(executor))>(
                boost::asio::make_work_guard(executor));
            // std::function needs a copyable callable, so the move-only handler sits behind a
            // shared pointer.
            auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
            auto sleeper = std::make_shared<Sleeper>();
            sleeper->resume = [work, shared_handler](bool reached) {
                boost::asio::post(work->get_executor(), [work, shared_handler, reached]() mutable {
                    // The slot is cleared before the coroutine goes on, so a late cancellation
                    // cannot reach this finished wait.
                    auto bound = boost::asio::get_associated_cancellation_slot(*shared_handler);
                    if (bound.is_connected()) bound.clear();
                    std::move (*shared_handler)(reached);
                });
            };
            std::unique_lock lock(mutex_);
            // A deadline equal to now counts as reached. The waiter skips the map but is still
            // posted, not run inline.
            if (deadline <= now_) {
                lock.unlock();
                sleeper->resume(true);
                return;
            }
            sleepers_.emplace(deadline, sleeper);
            if (slot.is_connected()) {
                // A weak pointer lets abandon_sleepers destroy the waiter while the slot still
                // holds this callback.
                std::weak_ptr<Sleeper> weak = sleeper;
                slot.assign([this, weak](boost::asio::cancellation_type) {
                    std::shared_ptr<Sleeper> found;
                    {
                        std::lock_guard inner(mutex_);
                        // Deadlines may be shared, so the search goes by identity. If advance took
                        // the sleeper first, nothing is found and nothing is resumed.
                        for (auto at = sleepers_.begin(); at != sleepers_.end(); ++at) {
                            if (at->second == weak.lock()) {
                                found = at->second;
                                sleepers_.erase(at);
                                break;
                            }
                        }
                    }
                    if (found) found->resume(false);
                });
            }
        },
        boost::asio::use_awaitable);
}

void ManualRelayClock::advance(std::chrono::steady_clock::duration by) {
    std::vector<std::shared_ptr<Sleeper>> due;
    {
        std::lock_guard lock(mutex_);
        now_ += by;
        // With sleepers due in 10, 20 and 30 ms, advancing by 20 ms takes the first two, earliest
        // first.
        while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
            due.push_back(std::move(sleepers_.begin()->second));
            sleepers_.erase(sleepers_.begin());
        }
    }
    for (auto& sleeper : due) sleeper->resume(true);
}

void ManualRelayClock::abandon_sleepers() {
    std::multimap<Instant, std::shared_ptr<Sleeper>> abandoned;
    {
        std::lock_guard lock(mutex_);
        // A cancellation raised during the destruction then searches the emptied map and resumes
        // nothing.
        abandoned.swap(sleepers_);
    }
    // Outside the lock: the destroyed coroutines may drop the last owner of this clock's
    // users, and a cancellation they run on the way takes the lock.
    abandoned.clear();
}

}  // namespace tessnet_monitor::runtime::media_supervisor::testing
