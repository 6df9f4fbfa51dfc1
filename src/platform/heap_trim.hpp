#pragma once

// Freed memory goes back to the system after a burst (a flood of events, many connections
// ending at once): the allocator keeps the pages a burst once took, and a heap that only
// grows holds them for good. Each trim walks the whole heap, so the process trims at most
// once a second, whoever asks.

#include <cstdint>

namespace vantor::platform {

// Trims now unless a trim ran less than a second ago; true when it trimmed.
bool trim_heap_if_due();
// The milliseconds until a trim is due again (0 when it is due now).
std::int64_t heap_trim_due_in_ms();
// Trims run so far in this process.
std::uint64_t heap_trims();

}  // namespace vantor::platform
