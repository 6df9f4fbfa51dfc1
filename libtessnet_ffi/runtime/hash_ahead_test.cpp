#include "libtessnet_ffi/runtime/hash_ahead.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "libtessnet_ffi/wire/frame_hash.hpp"

namespace tessnet::v2 {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 0x9E3779B9u;
    for (auto& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

// Bytes made ready in uneven steps, moved twice on the way (as a growing buffer moves
// them), give the hash of the whole, and a run can follow a dropped one.
TEST(HashAhead, ReadyInStepsAndMovedOnTheWayGivesTheWholeHash) {
    const std::vector<std::uint8_t> bytes = pattern((1 << 20) + 77);
    const std::uint32_t expected = fnv1a32_chain(bytes.data(), bytes.size());
    HashAhead ahead;

    struct Case {
        const char* name;
        std::vector<std::size_t> steps;  // how many bytes are ready, one after another
        std::size_t move_at;             // the step after which the bytes move
    };
    const Case cases[] = {
        {"one step", {bytes.size()}, 0},
        {"the receive loop's reads", {8192, 270336, 532480, 794624, bytes.size()}, 2},
        {"single bytes, then the rest", {1, 2, 3, 4, 5, bytes.size()}, 3},
        {"steps that do not grow", {100'000, 100'000, 50, 700'000, bytes.size()}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> first = bytes;
        std::vector<std::uint8_t> second;
        ahead.begin(first.data(), first.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            ahead.ready(c.steps[i]);
            if (i == c.move_at) {
                ahead.pause();
                second = first;
                std::memset(first.data(), 0, first.size());
                ahead.moved(second.data());
            }
        }
        EXPECT_EQ(ahead.finish(), expected) << c.name;
        EXPECT_FALSE(ahead.running()) << c.name;
    }

    std::vector<std::uint8_t> dropped = bytes;
    ahead.begin(dropped.data(), dropped.size());
    ahead.ready(dropped.size() / 2);
    ahead.end();
    std::memset(dropped.data(), 0xFF, dropped.size());  // the helper is out of them
    const std::vector<std::uint8_t> small = pattern(300);
    ahead.begin(small.data(), small.size());
    ahead.ready(small.size());
    EXPECT_EQ(ahead.finish(), fnv1a32_chain(small.data(), small.size()));
}

TEST(HashAhead, GoesAwayInTheMiddleOfARun) {
    const std::vector<std::uint8_t> bytes = pattern(4 << 20);
    auto ahead = std::make_unique<HashAhead>();
    ahead->begin(bytes.data(), bytes.size());
    ahead->ready(bytes.size());
    ahead.reset();  // joins the helper, which may be in a step
    SUCCEED();
}

}  // namespace
}  // namespace tessnet::v2
