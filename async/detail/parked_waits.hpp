#pragma once

// Parked waits belong to the execution context whose executor they complete on, not to the
// channel they wait on. A channel holds only a handle; the handler, its coroutine frame and
// its work guard live in a cell that the context's ParkedWaits service knows. Destroying the
// context (its shutdown) destroys every wait still parked there, and a channel that closes
// later finds an empty cell: nothing is posted to a context that is gone.

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include "async/detail/waiter.hpp"

namespace vantor::async::detail {

class ParkedWait {
public:
    virtual ~ParkedWait() = default;
    // Destroys what the wait holds without running it.
    virtual void abandon() noexcept = 0;
};

class ParkedWaits final : public boost::asio::execution_context::service {
public:
    inline static boost::asio::execution_context::id id;

    explicit ParkedWaits(boost::asio::execution_context& context)
        : boost::asio::execution_context::service(context) {}

    void add(std::shared_ptr<ParkedWait> wait) {
        std::lock_guard lock(mutex_);
        ParkedWait* key = wait.get();
        waits_.emplace(key, std::move(wait));
    }

    void remove(ParkedWait* wait) {
        std::lock_guard lock(mutex_);
        waits_.erase(wait);
    }

private:
    // Runs while the context is destroyed, before its scheduler is: the abandoned handlers
    // may still give back work and destroy their timers.
    void shutdown() override {
        std::vector<std::shared_ptr<ParkedWait>> waits;
        {
            std::lock_guard lock(mutex_);
            waits.reserve(waits_.size());
            for (auto& [key, wait] : waits_) waits.push_back(std::move(wait));
            waits_.clear();
        }
        for (const auto& wait : waits) wait->abandon();
    }

    std::mutex mutex_;
    std::unordered_map<ParkedWait*, std::shared_ptr<ParkedWait>> waits_;
};

// The wait itself, owned by the cell while it is parked.
template <class Result>
class ParkedCell final : public ParkedWait {
public:
    ParkedCell(ParkedWaits& owner, std::unique_ptr<Waiter<Result>> waiter)
        : owner_(&owner), waiter_(std::move(waiter)) {}

    // The wait, for completing it; null once taken or abandoned. Deregisters under the
    // cell's lock, so an owner that has not abandoned the cell yet is still alive.
    std::unique_ptr<Waiter<Result>> take() {
        std::lock_guard lock(mutex_);
        if (owner_ != nullptr) std::exchange(owner_, nullptr)->remove(this);
        return std::move(waiter_);
    }

    void abandon() noexcept override {
        std::unique_ptr<Waiter<Result>> waiter;
        {
            std::lock_guard lock(mutex_);
            owner_ = nullptr;
            waiter = std::move(waiter_);
        }
        // Destroyed outside the lock: the frame it ends may leave the channel and reach
        // this cell again.
    }

private:
    std::mutex mutex_;
    ParkedWaits* owner_;
    std::unique_ptr<Waiter<Result>> waiter_;
};

// What the channel parks: a handle on the cell.
template <class Result>
class CellHandle final : public Waiter<Result> {
public:
    explicit CellHandle(std::shared_ptr<ParkedCell<Result>> cell) : cell_(std::move(cell)) {}
    ~CellHandle() override { cell_->take(); }

    void complete(Result result) override {
        if (auto waiter = cell_->take()) waiter->complete(std::move(result));
    }

private:
    std::shared_ptr<ParkedCell<Result>> cell_;
};

template <class Executor>
boost::asio::execution_context& context_of(const Executor& executor) {
    if constexpr (boost::asio::execution::is_executor<Executor>::value) {
        return boost::asio::query(executor, boost::asio::execution::context);
    } else {
        return executor.context();
    }
}

// Hands the wait to the context of `executor` and returns what the channel parks.
template <class Result, class Executor>
std::unique_ptr<Waiter<Result>> park_in_context(const Executor& executor,
                                                std::unique_ptr<Waiter<Result>> waiter) {
    auto& owner = boost::asio::use_service<ParkedWaits>(context_of(executor));
    auto cell = std::make_shared<ParkedCell<Result>>(owner, std::move(waiter));
    owner.add(cell);
    return std::make_unique<CellHandle<Result>>(std::move(cell));
}

}  // namespace vantor::async::detail
