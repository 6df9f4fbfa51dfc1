/*
 * Supplies the two time sources of the layer and the loop that drives the manual one. The real
 * clock waits on executor timers; the manual clock keeps calls sorted by deadline and hands them
 * to the executor when time is moved. The driving loop first runs whatever is ready and moves time
 * on after that, so work due now comes before later deadlines.
 */
#include "ble/central/clock.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vantor::ble::central {
namespace {

class SteadyTimer final : public ClockTimer {
public:
    explicit SteadyTimer(const Executor& executor) : timer_(executor) {}
    void cancel() override { timer_.cancel(); }
    boost::asio::steady_timer timer_;
};

class SteadyClock final : public Clock {
public:
    explicit SteadyClock(Executor executor) : executor_(std::move(executor)) {}
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    Executor executor() const override { return executor_; }
    std::shared_ptr<ClockTimer> at(TimePoint deadline, std::function<void()> fire) override {
        auto timer = std::make_shared<SteadyTimer>(executor_);
        timer->timer_.expires_at(deadline);
        // The lambda does not hold the timer: a caller that drops the returned handle destroys it,
        // and the aborted wait then skips `fire`.
        timer->timer_.async_wait([fire = std::move(fire)](const boost::system::error_code& ec) {
            if (!ec) fire();
        });
        return timer;
    }

private:
    Executor executor_;
};

}  // namespace

std::optional<TimePoint> Clock::deadline_after_s(std::uint64_t seconds) const {
    const TimePoint start = now();
    // Rounded down to whole seconds: with 9.9 s of room, 9 passes and 10 gives none.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max() - start).count();
    if (seconds > static_cast<std::uint64_t>(room)) return std::nullopt;
    return start + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

std::shared_ptr<Clock> steady_clock(Executor executor) { return std::make_shared<SteadyClock>(std::move(executor)); }

struct ManualClock::Entry final : ClockTimer {
    std::function<void()> fire;
    bool cancelled = false;
    void cancel() override {
        cancelled = true;
        // Frees the captures now; the entry itself stays in `pending_` until time reaches it.
        fire = nullptr;
    }
};

std::shared_ptr<ClockTimer> ManualClock::at(TimePoint deadline, std::function<void()> fire) {
    auto entry = std::make_shared<Entry>();
    entry->fire = std::move(fire);
    pending_.emplace(deadline, entry);
    return entry;
}

bool ManualClock::advance_to_next() {
    while (!pending_.empty() && pending_.begin()->second->cancelled) pending_.erase(pending_.begin());
    if (pending_.empty()) return false;
    // A deadline already past is still posted, but time never runs backwards.
    if (pending_.begin()->first > now_) now_ = pending_.begin()->first;
    while (!pending_.empty() && pending_.begin()->first <= now_) {
        std::shared_ptr<Entry> entry = pending_.begin()->second;
        pending_.erase(pending_.begin());
        if (!entry->cancelled && entry->fire) boost::asio::post(executor_, std::move(entry->fire));
    }
    return true;
}

bool run_until(boost::asio::io_context& context, ManualClock& clock, const std::function<bool()>& done) {
    for (;;) {
        // A context that ran out of work stays stopped, and `poll` would run nothing without this.
        context.restart();
        const std::size_t ran = context.poll();
        if (done()) return true;
        if (ran == 0 && !clock.advance_to_next()) return false;
    }
}

}  // namespace vantor::ble::central
