/*
 * Shows which failures poison the guarded value and which do not. A guard compares the
 * uncaught-exception count at its creation with the one at its destruction, so the tests throw
 * inside a guard's scope, poison by hand, and lock while another exception is already unwinding.
 * Most guards are temporaries that unlock at the end of their statement, because one thread must
 * not lock the std::mutex twice.
 */
#include "async/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace vantor::async {
namespace {

TEST(PoisonableMutex, AHolderThatFailsPoisonsItForGood) {
    PoisonableMutex<int> state("tessnet monitor state poisoned", 1);
    EXPECT_THROW(
        {
            auto guard = state.lock();
            *guard = 2;
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);
    EXPECT_TRUE(state.is_poisoned());
    try {
        (void)state.lock();
        FAIL() << "a poisoned mutex was handed out";
    } catch (const PoisonedError& e) {
        EXPECT_STREQ(e.what(), "tessnet monitor state poisoned");
    }
    EXPECT_FALSE(state.try_lock_healthy());
    // The 2 written before the throw is still there: poison marks the value but does not roll it
    // back.
    EXPECT_EQ(*state.lock_ignoring_poison(), 2);
    EXPECT_TRUE(state.is_poisoned()) << "poisoning does not wear off";
}

TEST(PoisonableMutex, HealthyUseAndExplicitPoison) {
    PoisonableMutex<std::vector<int>> list("list poisoned");
    list.lock()->push_back(1);
    {
        auto guard = list.try_lock_healthy();
        ASSERT_TRUE(guard);
        EXPECT_EQ((*guard)->size(), 1u);
    }
    EXPECT_FALSE(list.is_poisoned());
    list.lock().poison();
    EXPECT_THROW((void)list.lock(), PoisonedError);
}

struct LocksWhileUnwinding {
    PoisonableMutex<int>* mutex;
    // The guard starts with an uncaught count of 1 and ends with 1; only a rise poisons.
    ~LocksWhileUnwinding() { *mutex->lock() += 1; }
};

TEST(PoisonableMutex, LockTakenDuringUnrelatedUnwindingDoesNotPoison) {
    PoisonableMutex<int> counter("counter poisoned", 0);
    try {
        LocksWhileUnwinding l{&counter};
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(counter.is_poisoned());
    EXPECT_EQ(*counter.lock(), 1);
}

TEST(PoisonableMutex, SerialisesThreads) {
    PoisonableMutex<long> counter("counter poisoned", 0L);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 5000; ++i) *counter.lock() += 1;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(*counter.lock(), 20000L);
}

}  // namespace
}  // namespace vantor::async
