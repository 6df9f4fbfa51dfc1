#pragma once

// The one lock around the monitor state, and the only ways through it. Every user locks,
// reads or changes, and unlocks inside one plain call, so the lock can never be held across
// a co_await. Completions decided under the lock are sent after it is released, through the
// state's poster: a waiter that wakes and at once builds a snapshot must find the lock free.
//
// A holder that fails (throws) poisons the lock for good. with_monitor_state then stops
// every later caller with MonitorStatePoisoned ("tessnet monitor state poisoned"), which a
// task's top-level handler records as its fatal stop; try_with_monitor_state answers the
// gateway's way instead, with the error text "monitor state poisoned".

#include <functional>
#include <optional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/poisonable_mutex.hpp"
#include "tessnet_monitor/model/state/monitor_inner.hpp"
#include "tessnet_monitor/model/state/state_result.hpp"

namespace tessnet_monitor::model {

inline constexpr const char* monitor_state_poisoned_fatal_text = "tessnet monitor state poisoned";
inline constexpr const char* monitor_state_poisoned_error_text = "monitor state poisoned";

// The text a path stops with when it meets the poisoned monitor lock: most say
// "tessnet monitor state poisoned"; the localization and shell paths say "state", the
// endpoint-business and team reply steps "monitor state".
struct FatalText {
    const char* text;
};
inline constexpr FatalText kStateFatal{"state"};
inline constexpr FatalText kMonitorStateFatal{"monitor state"};

// The fatal stop of a task that met the poisoned monitor lock.
class MonitorStatePoisoned : public vantor::async::PoisonedError {
  public:
    explicit MonitorStatePoisoned(const char* text = monitor_state_poisoned_fatal_text) : PoisonedError(text) {}
};

[[noreturn]] void stop_on_poisoned_monitor_state(const char* text = monitor_state_poisoned_fatal_text);

// Runs one completion somewhere after the lock is released: on an executor, or, by
// default, on the releasing thread.
using CompletionPoster = std::function<void(std::function<void()>)>;

struct MonitorStateOptions {
    MonitorClock clock;
    CompletionPoster poster;                  // none: run on the releasing thread
    std::shared_ptr<H264LiveRelay> live_relay;  // the process's relay, made beside the state
};

class MonitorState {
  public:
    explicit MonitorState(MonitorStateOptions options = {});

    MonitorState(const MonitorState&) = delete;
    MonitorState& operator=(const MonitorState&) = delete;

    // Takes the lock briefly: never from inside a callable.
    bool is_poisoned() const { return inner_.is_poisoned(); }

  private:
    template <class F>
        requires MonitorStateCallable<F, TessnetMonitorInner>
    friend auto with_monitor_state(MonitorState& state, F&& fn);
    template <class F>
        requires MonitorStateCallable<F, TessnetMonitorInner>
    friend auto with_monitor_state(MonitorState& state, FatalText fatal, F&& fn);
    template <class F>
        requires MonitorStateCallable<F, TessnetMonitorInner>
    friend auto try_with_monitor_state(MonitorState& state, F&& fn);

    using Guard = vantor::async::PoisonableMutex<TessnetMonitorInner>::Guard;

    // Runs fn under the guard and hands the completions it queued to the poster once the
    // guard is gone. A failing fn poisons the lock; its completions are dropped unsent,
    // outside the lock, so their waiters see their requests closed.
    template <class F>
    auto run(Guard guard, F&& fn) {
        using R = std::invoke_result_t<F, TessnetMonitorInner&>;
        std::vector<DeferredCompletions::Action> ready;
        if constexpr (std::is_void_v<R>) {
            {
                Guard held = std::move(guard);
                invoke_holding(held, ready, std::forward<F>(fn));
            }
            post(std::move(ready));
        } else {
            std::optional<R> result;
            {
                Guard held = std::move(guard);
                result.emplace(invoke_holding(held, ready, std::forward<F>(fn)));
            }
            post(std::move(ready));
            return std::move(*result);
        }
    }

    template <class F>
    static decltype(auto) invoke_holding(Guard& held, std::vector<DeferredCompletions::Action>& ready, F&& fn) {
        struct TakeOnExit {
            Guard& held;
            std::vector<DeferredCompletions::Action>& ready;
            ~TakeOnExit() { ready = held->completions.take(); }
        } take_on_exit{held, ready};
        return std::invoke(std::forward<F>(fn), *held);
    }

    void post(std::vector<DeferredCompletions::Action> ready);

    vantor::async::PoisonableMutex<TessnetMonitorInner> inner_;
    CompletionPoster poster_;
};

using SharedMonitorState = std::shared_ptr<MonitorState>;

// The state with its defaults, once per process.
SharedMonitorState create_tessnet_monitor_state(MonitorStateOptions options = {});

// Locks, runs fn(TessnetMonitorInner&), unlocks, then posts the completions fn queued, and
// returns fn's result. Throws MonitorStatePoisoned when the lock is poisoned. A result that
// could still reach into the state (state_result.hpp) does not compile.
template <class F>
    requires MonitorStateCallable<F, TessnetMonitorInner>
auto with_monitor_state(MonitorState& state, F&& fn) {
    auto guard = state.inner_.try_lock_healthy();
    if (!guard) stop_on_poisoned_monitor_state();
    return state.run(std::move(*guard), std::forward<F>(fn));
}

// As with_monitor_state, stopping with the path's own text.
template <class F>
    requires MonitorStateCallable<F, TessnetMonitorInner>
auto with_monitor_state(MonitorState& state, FatalText fatal, F&& fn) {
    auto guard = state.inner_.try_lock_healthy();
    if (!guard) stop_on_poisoned_monitor_state(fatal.text);
    return state.run(std::move(*guard), std::forward<F>(fn));
}

// As with_monitor_state, but a poisoned lock gives ReplyError "monitor state poisoned";
// a void fn gives Acknowledged.
template <class F>
    requires MonitorStateCallable<F, TessnetMonitorInner>
auto try_with_monitor_state(MonitorState& state, F&& fn) {
    using R = std::invoke_result_t<F, TessnetMonitorInner&>;
    using Value = std::conditional_t<std::is_void_v<R>, Acknowledged, R>;
    auto guard = state.inner_.try_lock_healthy();
    if (!guard) return ReplyOr<Value>(ReplyError{monitor_state_poisoned_error_text});
    if constexpr (std::is_void_v<R>) {
        state.run(std::move(*guard), std::forward<F>(fn));
        return ReplyOr<Value>(Acknowledged{});
    } else {
        return ReplyOr<Value>(state.run(std::move(*guard), std::forward<F>(fn)));
    }
}

}  // namespace tessnet_monitor::model
