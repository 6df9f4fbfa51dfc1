#include <cstdlib>

#include "fuzz/payload_fuzz.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"

using namespace tessnet::v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_payload<std::vector<ProfileDescriptor>>(
        data, size, {ProfileDescriptor{"s", 1, 1, "s"}},
        [](ByteSpan b, std::vector<ProfileDescriptor>* out) { return decode_profile_list(b, out); },
        [](const std::vector<ProfileDescriptor>& v) { return encode_profile_list(v); });

    // The bounded reading agrees with the whole one: the same verdict, the count of the
    // whole list, and a prefix of it within the bounds.
    const ByteSpan payload(data, size);
    std::vector<ProfileDescriptor> whole;
    const bool whole_ok = decode_profile_list(payload, &whole);
    for (const auto& [entries, bytes] : {std::pair<std::size_t, std::size_t>{0, 0}, {3, 8}, {32, 16'384}}) {
        std::vector<ProfileDescriptor> kept{ProfileDescriptor{"untouched", 1, 0, ""}};
        std::size_t listed = 12345;
        const bool ok = decode_profile_list(payload, entries, bytes, &kept, &listed);
        if (ok != whole_ok) std::abort();
        if (!ok) {
            if (kept.size() != 1 || kept.front().id != "untouched" || listed != 12345) std::abort();
            continue;
        }
        if (listed != whole.size() || kept.size() > entries || kept.size() > whole.size()) std::abort();
        std::size_t kept_bytes = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!(kept[i] == whole[i])) std::abort();
            kept_bytes += kept[i].id.size() + kept[i].label.size();
        }
        if (kept_bytes > bytes) std::abort();
        // The prefix stops only where the next entry would not fit.
        if (kept.size() < whole.size() && kept.size() < entries &&
            kept_bytes + whole[kept.size()].id.size() + whole[kept.size()].label.size() <= bytes) {
            std::abort();
        }
    }
    return 0;
}
