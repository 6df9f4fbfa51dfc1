#pragma once

// The program's executor: one io_context run by a few threads for the tasks, a separate
// pool for blocking calls, and a registry of the running tasks. A task is one coroutine;
// it ends by itself (a stop flag, a closed channel, a closed socket). A task that throws
// is caught here and reported through the panic hook with its name and the error, so a
// poisoned lock met inside a coroutine is recorded once, in one place.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace vantor::async {

// The names of the tasks still running; `wait_idle` waits for it to empty.
class TaskRegistry {
public:
    std::uint64_t enter(std::string name) {
        std::lock_guard lock(mutex_);
        running_.emplace(next_id_, std::move(name));
        return next_id_++;
    }
    void leave(std::uint64_t id) {
        {
            std::lock_guard lock(mutex_);
            running_.erase(id);
        }
        idle_.notify_all();
    }
    std::vector<std::string> running() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& [id, name] : running_) names.push_back(name);
        return names;
    }
    std::size_t count(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& [id, task] : running_) n += task == name ? 1 : 0;
        return n;
    }
    // True when every task ended within `timeout`.
    bool wait_idle(std::chrono::steady_clock::duration timeout) const {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, timeout, [&] { return running_.empty(); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::map<std::uint64_t, std::string> running_;
    std::uint64_t next_id_ = 1;
};

class Executor {
public:
    // Called with the task's name and what it threw.
    using PanicHook = std::function<void(const std::string& task, const std::string& what)>;

    explicit Executor(std::size_t task_threads = 2, std::size_t blocking_threads = 2, PanicHook panic = {})
        : work_(io_.get_executor()), blocking_(blocking_threads), panic_(std::move(panic)), lane_count_(task_threads) {
        for (std::size_t i = 0; i < task_threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }

    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Tasks still parked at this point are abandoned with the contexts: what is parked on
    // every context is dropped before any context goes, since work of one may hold an
    // object of another (a connection on a lane holds its server, whose listener waits on
    // the tasks' context).
    ~Executor() {
        shutdown();
        io_.drop_work();
        for (auto& lane : lanes_) lane->context.drop_work();
    }

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    TaskRegistry& tasks() { return tasks_; }

    // Lanes: io_contexts of their own, one thread each, for work that runs one step after
    // another and is best kept on one thread (a connection: on the shared context each of
    // its completions may go to another of the task threads, and each hand-over wakes
    // one). As many as the task threads, started by the first call; none once stopped.
    std::vector<boost::asio::any_io_executor> lanes() {
        std::lock_guard lock(lanes_mutex_);
        if (stopped_) return {};
        if (lanes_.empty()) {
            for (std::size_t i = 0; i < lane_count_; ++i) {
                auto& lane = *lanes_.emplace_back(std::make_unique<Lane>());
                lane.thread = std::thread([&lane] { lane.context.run(); });
            }
        }
        std::vector<boost::asio::any_io_executor> executors;
        for (const auto& lane : lanes_) executors.push_back(lane->context.get_executor());
        return executors;
    }

    // Starts `task` on the task threads under `name`.
    void spawn(std::string name, boost::asio::awaitable<void> task) {
        const std::uint64_t id = tasks_.enter(name);
        boost::asio::co_spawn(io_, std::move(task),
                              [this, id, name = std::move(name)](const std::exception_ptr& error) {
                                  if (error) report(name, error);
                                  tasks_.leave(id);
                              });
    }

    // Runs `call` on the blocking pool, never on a task thread.
    template <class F>
    void post_blocking(F&& call) {
        boost::asio::post(blocking_, std::forward<F>(call));
    }

    // Awaitable: runs `call` on the blocking pool and resumes the awaiting task on its own
    // executor with the result. The result type must be movable. (Not a coroutine itself:
    // nothing here owns a coroutine parameter.)
    template <class F>
    auto run_blocking(F call) {
        using R = std::invoke_result_t<F&>;
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
            [this](auto handler, F fn) {
                auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
                boost::asio::post(blocking_, [handler = std::move(handler), fn = std::move(fn),
                                              work = std::move(work)]() mutable {
                    R result = fn();
                    auto back = work.get_executor();
                    boost::asio::post(back, [handler = std::move(handler), result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                });
            },
            boost::asio::use_awaitable, std::move(call));
    }

    // Stops the task threads (parked tasks are dropped with their frames) and the pool.
    void shutdown() {
        if (stopped_.exchange(true)) return;
        io_.stop();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
        {
            std::lock_guard lock(lanes_mutex_);
            for (auto& lane : lanes_) lane->context.stop();
        }
        for (auto& lane : lanes_) {
            if (lane->thread.joinable()) lane->thread.join();
        }
        blocking_.join();
    }

private:
    void report(const std::string& name, const std::exception_ptr& error) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        if (panic_) panic_(name, what);
    }

    // An io_context whose parked work can be dropped ahead of its end.
    struct Context : boost::asio::io_context {
        using boost::asio::io_context::io_context;
        void drop_work() { shutdown(); }
    };

    Context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_;
    PanicHook panic_;
    TaskRegistry tasks_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopped_{false};

    struct Lane {
        Context context{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
        std::thread thread;
    };
    const std::size_t lane_count_;
    std::mutex lanes_mutex_;
    // Destroyed before the shared context: what a lane's parked work holds may belong to it.
    std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace vantor::async
