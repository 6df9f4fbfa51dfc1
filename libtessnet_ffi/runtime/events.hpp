#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "libtessnet_ffi/runtime/runtime_event.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"

namespace tessnet::v2 {

// One registered callback and the calls of it now running, so that unsubscribe can wait
// for them to end.
struct Subscriber {
    explicit Subscriber(EventCallback cb) : callback(std::move(cb)) {}

    EventCallback callback;
    std::mutex calls_mutex;
    std::condition_variable calls_done;
    std::size_t calls_running = 0;
    bool removed = false;
};

// Hands the event to every subscriber, in turn, on the calling thread. Callers must not
// hold state_mutex. A subscriber removed before its turn is skipped.
void runtime_emit(Runtime::Impl* impl, const RuntimeEvent& event);

}  // namespace tessnet::v2
