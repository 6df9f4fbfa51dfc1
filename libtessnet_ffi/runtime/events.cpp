#include "libtessnet_ffi/runtime/events.hpp"

#include <vector>

namespace tessnet::v2 {
namespace {

// The subscribers whose callbacks run on this thread right now, innermost last: a
// subscriber that unsubscribes itself must not wait for its own call.
thread_local std::vector<const Subscriber*> calls_on_this_thread;

class RunningCall {
public:
    explicit RunningCall(Subscriber& s) : s_(s) { calls_on_this_thread.push_back(&s_); }
    ~RunningCall() {
        calls_on_this_thread.pop_back();
        std::lock_guard lock(s_.calls_mutex);
        --s_.calls_running;
        s_.calls_done.notify_all();
    }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

private:
    Subscriber& s_;
};

bool begin_call(Subscriber& s) {
    std::lock_guard lock(s.calls_mutex);
    if (s.removed) return false;
    ++s.calls_running;
    return true;
}

}  // namespace

void runtime_emit(Runtime::Impl* impl, const RuntimeEvent& event) {
    std::vector<std::shared_ptr<Subscriber>> snapshot;
    {
        std::lock_guard lock(impl->state_mutex);
        if (impl->subscribers.empty()) return;
        snapshot.reserve(impl->subscribers.size());
        for (const auto& [id, subscriber] : impl->subscribers) snapshot.push_back(subscriber);
    }
    for (const auto& subscriber : snapshot) {
        if (!begin_call(*subscriber)) continue;
        RunningCall call(*subscriber);
        subscriber->callback(event);
    }
}

std::uint64_t Runtime::subscribe(EventCallback callback) {
    if (!callback) return 0;
    auto subscriber = std::make_shared<Subscriber>(std::move(callback));
    std::lock_guard lock(impl_->state_mutex);
    const std::uint64_t id = impl_->next_subscription_id++;
    impl_->subscribers.emplace(id, std::move(subscriber));
    return id;
}

void Runtime::unsubscribe(std::uint64_t subscription_id) {
    std::shared_ptr<Subscriber> subscriber;
    {
        std::lock_guard lock(impl_->state_mutex);
        auto it = impl_->subscribers.find(subscription_id);
        if (it == impl_->subscribers.end()) return;
        subscriber = std::move(it->second);
        impl_->subscribers.erase(it);
    }
    std::unique_lock lock(subscriber->calls_mutex);
    subscriber->removed = true;
    // From inside a callback it never waits: two callbacks on two threads that remove each
    // other would otherwise wait for each other for ever. No call starts after this point
    // either way; only a call already running on another thread may still be finishing.
    if (!calls_on_this_thread.empty()) return;
    subscriber->calls_done.wait(lock, [&] { return subscriber->calls_running == 0; });
}

}  // namespace tessnet::v2
