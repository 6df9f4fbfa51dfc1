#pragma once

// Random valid messages of any descriptor, filled through reflection: for differential
// tests against the stock codec, fuzz sentinels and benchmarks. Values favour the edges
// (zero, extremes, NaN and infinities, multi-byte UTF-8, enum numbers without a name).

#include <google/protobuf/message.h>

#include <cstdint>
#include <random>

namespace tessnet::profiles::testing {

struct RandomMessageOptions {
    int max_depth = 3;     // sub-messages below this depth are left absent or empty
    int max_repeated = 3;  // elements per sequence
    // A singular floating-point -0.0 is the one value the stock encoder writes and the exact
    // one does not; left out unless asked for.
    bool negative_zero_scalars = false;
};

void fill_random(google::protobuf::Message& message, std::mt19937_64& rng,
                 const RandomMessageOptions& options = {});

}  // namespace tessnet::profiles::testing
