/*
 * Reads and writes the session payloads that hold one text or a list of profiles. The list decoder
 * walks the payload in place, checks each entry and copies only the leading ones that fit the
 * caller's bounds. Results reach the caller only once the whole payload has been accepted.
 */
#include "libtessnet_ffi/wire/session_control.hpp"

#include <algorithm>
#include <string_view>

#include "libtessnet_ffi/wire/identifiers.hpp"

namespace tessnet::v2 {
namespace {

// A one-byte id, major and minor, and an empty label.
constexpr std::size_t kMinProfileEntryBytes = 2 + 1 + 2 + 2 + 2;

}  // namespace

Bytes encode_text(const std::string& text) {
    PayloadWriter w(2 + text.size());
    w.text(text);
    return std::move(w).finish();
}

// The text must fill the payload exactly; a byte left over refuses it.
bool decode_text(ByteSpan payload, std::string* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    std::string text;
    if (!r.text(text) || !r.at_end()) return false;
    *out = std::move(text);
    return true;
}

Bytes encode_profile_list(const std::vector<ProfileDescriptor>& profiles) {
    PayloadWriter w;
    w.list(profiles, [](PayloadWriter& out, const ProfileDescriptor& p) {
        // The id is checked while encoding, and a bad one fails the writer. A major of 0 is
        // checked only by the decoder.
        if (!valid_profile_id(p.id)) return out.fail();
        out.text(p.id).u16(p.major).u16(p.minor).text(p.label);
    });
    return std::move(w).finish();
}

bool decode_profile_list(ByteSpan payload, std::vector<ProfileDescriptor>* out) {
    std::size_t listed = 0;
    // The cast gives the largest `std::size_t`, so neither bound cuts the list short. `listed`
    // only satisfies the call and is dropped.
    return decode_profile_list(payload, static_cast<std::size_t>(-1), static_cast<std::size_t>(-1),
                               out, &listed);
}

bool decode_profile_list(ByteSpan payload, std::size_t keep_entries, std::size_t keep_bytes,
                         std::vector<ProfileDescriptor>* out, std::size_t* listed) {
    if (out == nullptr || listed == nullptr) return false;
    PayloadReader r(payload);
    std::size_t count = 0;
    // Each entry takes at least kMinProfileEntryBytes: a count the payload cannot hold is
    // refused before anything is reserved for it.
    if (!r.count(count) || count > r.remaining() / kMinProfileEntryBytes) return false;
    std::vector<ProfileDescriptor> profiles;
    // With 65535 entries announced and 32 to keep, room is made for 32 only.
    profiles.reserve(std::min(count, keep_entries));
    std::size_t kept_bytes = 0;
    // Once false it stays false, so the result is a prefix. With a byte bound of 50 and entries of
    // 3, 101 and 3 bytes, only the first is kept, though the third would fit.
    bool keeping = true;
    for (std::size_t i = 0; i < count; ++i) {
        // Looked at where it lies; copied only when it is kept.
        std::uint16_t id_length = 0;
        std::uint16_t major = 0;
        std::uint16_t minor = 0;
        std::uint16_t label_length = 0;
        if (!r.u16(id_length)) return false;
        const std::size_t id_at = r.position();
        if (!r.skip(id_length) || !r.u16(major) || !r.u16(minor) || !r.u16(label_length)) return false;
        const std::size_t label_at = r.position();
        if (!r.skip(label_length)) return false;
        // A view into the payload, so checking an entry that won't be kept allocates nothing.
        const std::string_view id(reinterpret_cast<const char*>(payload.data() + id_at), id_length);
        // Must come before the bounds are looked at, or a bad entry beyond them would pass.
        if (!valid_profile_id(id) || major == 0) return false;
        keeping = keeping && profiles.size() < keep_entries &&
                  kept_bytes + id_length + label_length <= keep_bytes;
        // The reader already stands behind this entry, so skipping the copy doesn't disturb the
        // next one.
        if (!keeping) continue;
        kept_bytes += id_length + label_length;
        profiles.push_back({std::string(id), major, minor,
                            std::string(reinterpret_cast<const char*>(payload.data() + label_at),
                                        label_length)});
    }
    // Neither `*out` nor `*listed` has been touched up to here, so a refusal leaves both
    // unchanged.
    if (!r.at_end()) return false;
    *out = std::move(profiles);
    *listed = count;
    return true;
}

}  // namespace tessnet::v2
