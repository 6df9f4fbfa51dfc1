// The discovery cache file's reader: any text either reads as a cache or as none, and a
// cache that reads is written back to a text that reads as the same cache.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessnet_monitor/discovery/cache.hpp"

namespace cache = tessnet_monitor::discovery::cache;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = cache::parse(text);
    if (!parsed) return 0;
    if (parsed->version != 1) std::abort();
    if (cache::parse(vantor::record::to_text(*parsed)) != parsed) std::abort();
    return 0;
}
