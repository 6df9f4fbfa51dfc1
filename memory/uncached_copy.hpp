#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantor::memory {

// Copies `size` bytes with stores that go around the caches. For large copies into memory
// another core has just read (a pooled frame the send thread wrote out, a shared mapping a
// web process read the last event from): ordinary stores first fetch every line back from
// that core, which on processors whose cores do not share their caches closely costs ten
// times the copy itself. The stores are ordered before the call returns, so whoever is
// handed the memory next sees them.
inline void copy_uncached(void* destination, const void* source, std::size_t size) noexcept {
  auto* to = static_cast<std::uint8_t*>(destination);
  const auto* from = static_cast<const std::uint8_t*>(source);
#if defined(__SSE2__)
  constexpr std::size_t kLine = 64;
  // Whole lines only: a line written in part would be fetched first after all. Short copies
  // are left to memcpy.
  if (size >= 4 * kLine) {
    const std::size_t head = (kLine - reinterpret_cast<std::uintptr_t>(to) % kLine) % kLine;
    std::memcpy(to, from, head);
    to += head;
    from += head;
    size -= head;
    for (; size >= kLine; size -= kLine, to += kLine, from += kLine) {
      for (std::size_t at = 0; at < kLine; at += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
      }
    }
    _mm_sfence();
  }
#endif
  if (size != 0) std::memcpy(to, from, size);
}

}  // namespace vantor::memory
