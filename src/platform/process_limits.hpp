#pragma once

// Process-wide set-up for a program that serves many connections: called once at start-up,
// before any thread.

#include <cstdint>

namespace vantor::platform {

// Raises the soft limit of open descriptors to the hard one (the usual soft limit, 1024, is
// soon used up by connections, files and vehicle links together). Returns the soft limit
// in force afterwards.
std::uint64_t raise_descriptor_limit();

// Large allocations (request bodies among them) are always mapped on their own, so that
// each goes back to the system when it is freed; the allocator's default raises that
// threshold after a few frees, after which such memory stays in the heap for good.
void return_large_allocations();

}  // namespace vantor::platform
