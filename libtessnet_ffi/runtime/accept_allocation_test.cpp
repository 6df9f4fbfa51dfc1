// The accept thread running out of memory: whatever it was allocating (the sweep's list,
// the socket object of the next accept, the connection record), the allocation that fails
// costs at most the connection being taken, never the listener or the process.
//
// Its own executable: it replaces the global allocator, to fail allocations on one thread
// on demand. Sanitizers bring allocators of their own, so there it skips.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/testing/event_recorder.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSNET_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSNET_OWN_ALLOCATOR 0
#endif
#endif
#ifndef TESSNET_OWN_ALLOCATOR
#define TESSNET_OWN_ALLOCATOR 1
#endif

namespace {

// The thread whose next allocations fail, and how many of them.
std::atomic<std::thread::id> failing_thread{};
std::atomic<int> failures_left{0};

[[maybe_unused]] bool fails_here() noexcept {
    if (failures_left.load(std::memory_order_relaxed) <= 0) return false;
    if (failing_thread.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    return failures_left.fetch_sub(1) > 0;
}

}  // namespace

#if TESSNET_OWN_ALLOCATOR
void* operator new(std::size_t size) {
    if (fails_here()) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace tessnet::v2 {
namespace accept_allocation_test {

using testing::EventRecorder;
using testing::ScriptedPeer;
using namespace std::chrono_literals;

// The accept thread's next allocations fail, as many in a row as the case says: the
// connections it was taking are dropped, the listener takes the next ones, and the
// connection that was already there is served throughout.
class AcceptAllocation : public ::testing::TestWithParam<int> {};

TEST_P(AcceptAllocation, FailingAllocationsOnTheAcceptThreadCostOnlyTheConnectionBeingTaken) {
    if (!TESSNET_OWN_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
    Runtime runtime;
    RuntimeConfig config;
    config.endpoint_uid = "gcs-1";
    config.listen_port = 0;
    ASSERT_EQ(runtime.start(config), 0);
    std::atomic<std::thread::id> accept_thread{};
    const std::uint64_t probe = runtime.subscribe([&](const RuntimeEvent& e) {
        // Link-up events of accepted connections come from the accept thread.
        if (e.kind == RuntimeEventKind::peer_link && e.link_up) accept_thread.store(std::this_thread::get_id());
    });
    EventRecorder events(runtime);
    ScriptedPeer first = ScriptedPeer::connect(runtime.listening_port());
    ASSERT_TRUE(first.open_session(7));
    ASSERT_TRUE(testing::eventually([&] { return accept_thread.load() != std::thread::id{}; }));

    failing_thread.store(accept_thread.load());
    failures_left.store(GetParam());
    // It waits on the listener; the next connection wakes it into the failing allocations.
    std::vector<ScriptedPeer> later;
    for (int i = 0; i < 3; ++i) later.push_back(ScriptedPeer::connect(runtime.listening_port()));
    ASSERT_TRUE(testing::eventually([&] { return failures_left.load() <= 0; }))
        << "the accept thread allocated less than the case fails";
    ScriptedPeer last = ScriptedPeer::connect(runtime.listening_port());
    ASSERT_TRUE(last.open_session(8)) << "the listener stopped taking connections";
    EXPECT_TRUE(runtime.running());
    ASSERT_TRUE(first.send_envelope(testing::session_envelope(7, "still-served")));
    EXPECT_TRUE(events.wait_for(testing::message_event("still-served")));
    runtime.unsubscribe(probe);
}

INSTANTIATE_TEST_SUITE_P(Failures, AcceptAllocation, ::testing::Values(1, 2, 5, 20),
                         [](const auto& p) { return std::to_string(p.param) + "_in_a_row"; });

}  // namespace accept_allocation_test
}  // namespace tessnet::v2
