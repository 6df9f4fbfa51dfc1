#include "libtessnet_ffi/wire/session_control.hpp"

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
        if (!valid_profile_id(p.id)) return out.fail();
        out.text(p.id).u16(p.major).u16(p.minor).text(p.label);
    });
    return std::move(w).finish();
}

bool decode_profile_list(ByteSpan payload, std::vector<ProfileDescriptor>* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    std::size_t count = 0;
    // Each entry takes at least kMinProfileEntryBytes: a count the payload cannot hold is
    // refused before anything is reserved for it.
    if (!r.count(count) || count > r.remaining() / kMinProfileEntryBytes) return false;
    std::vector<ProfileDescriptor> profiles;
    profiles.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ProfileDescriptor p;
        if (!r.text(p.id) || !r.u16(p.major) || !r.u16(p.minor) || !r.text(p.label)) return false;
        if (!valid_profile_id(p.id) || p.major == 0) return false;
        profiles.push_back(std::move(p));
    }
    if (!r.at_end()) return false;
    *out = std::move(profiles);
    return true;
}

}  // namespace tessnet::v2
