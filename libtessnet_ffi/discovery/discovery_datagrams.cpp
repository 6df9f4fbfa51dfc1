/*
 * Turns discovery queries and advertisements into sealed datagrams and back. Encoding checks its
 * input, lets Writer lay out the fields and appends the tag last; decoding checks length and tag
 * first, lets Reader parse into a local object and hands it over only when everything held. The
 * version selects the layout: 3 adds agent ids to the entities, 4 adds attributes. Each write
 * sequence has a read sequence with the same field order, and the two must change together.
 */
#include "libtessnet_ffi/discovery/discovery_datagrams.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "libtessnet_ffi/discovery/big_endian.hpp"
#include "libtessnet_ffi/discovery/discovery_tag.hpp"
#include "libtessnet_ffi/wire/identifiers.hpp"

namespace tessnet::v2 {
namespace {

// The decoder demands both numbers exactly, so changing either one cuts off peers that still use
// the old value.
constexpr std::uint8_t kProtocolMajor = 2;
constexpr std::uint8_t kProtocolMinor = 2;
// Room for the content alone; the tag is appended after Writer has finished.
constexpr std::size_t kQuerySealedBytes = kDiscoveryQueryBytes - kDiscoveryTagBytes;
constexpr std::size_t kMaxReplySealedBytes = kMaxDiscoveryReplyBytes - kDiscoveryTagBytes;

bool known_version(std::uint8_t version) noexcept { return version >= 2 && version <= 4; }

// Sizes are in bytes. A key must not be empty, a value may be.
bool valid_attributes(const TextMap& attributes) noexcept {
    if (attributes.size() > kMaxDiscoveryAttributes) return false;
    return std::all_of(attributes.begin(), attributes.end(), [](const auto& entry) {
        return !entry.first.empty() && entry.first.size() <= kMaxDiscoveryAttributeKeyBytes &&
               entry.second.size() <= kMaxDiscoveryAttributeValueBytes;
    });
}

bool valid_advertisement(const DiscoveryAdvertisement& ad) noexcept {
    if (!valid_uid(ad.endpoint_uid)) return false;
    if (ad.tcp_port == 0) return false;
    // List counts travel in one byte, so 255 is the most that can be written. Checking the sizes
    // first also bounds the loops below.
    if (ad.capabilities.size() > kMaxDiscoveryListEntries ||
        ad.profiles.size() > kMaxDiscoveryListEntries ||
        ad.entities.size() > kMaxDiscoveryListEntries ||
        ad.attributes.size() > kMaxDiscoveryAttributes) {
        return false;
    }
    if (!valid_attributes(ad.attributes)) return false;
    for (const auto& profile : ad.profiles) {
        if (!valid_profile_id(profile.id) || profile.major == 0) return false;
    }
    return std::all_of(ad.entities.begin(), ad.entities.end(), [](const auto& entity) {
        return valid_uid(entity.entity_uid) && valid_attributes(entity.attributes);
    });
}

// Latches the first refusal; also stops growing once the reply can no longer fit.
class Writer {
public:
    explicit Writer(std::size_t limit_bytes) : limit_bytes_(limit_bytes) {
        // Starts with 512 bytes at most, so a short reply does not take the full 8 KiB; longer
        // ones let the vector grow.
        out_.reserve(std::min<std::size_t>(limit_bytes, 512));
    }

    template <typename T>
    Writer& number(T value) {
        if (fits(sizeof(T))) append_be(out_, value);
        return *this;
    }

    Writer& raw(std::string_view bytes) {
        if (fits(bytes.size())) out_.insert(out_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    Writer& text(std::string_view value) {
        // Refuses before the cast below can shorten the length. Once ok_ is false, fits() turns
        // down every later write, so no wrong prefix gets out.
        if (value.size() > kMaxWireText) ok_ = false;
        return number(static_cast<std::uint16_t>(value.size())).raw(value);
    }

    Writer& count(std::size_t n) {
        // Without this, 256 entries would be written as a count of 0.
        if (n > kMaxDiscoveryListEntries) ok_ = false;
        return number(static_cast<std::uint8_t>(n));
    }

    Writer& attributes(const TextMap& map) {
        if (!valid_attributes(map)) ok_ = false;
        count(map.size());
        for (const auto& [key, value] : map) text(key).text(value);
        return *this;
    }

    // Consumes the writer. An empty result means refused, never a partial datagram.
    Bytes finish() && { return ok_ ? std::move(out_) : Bytes{}; }

private:
    bool fits(std::size_t more) {
        // out_ never grows past the limit, so the subtraction cannot wrap, whereas adding more to
        // the size could overflow. With a limit of 14 and 12 bytes written, 2 more fit and 4 are
        // refused.
        if (ok_ && more > limit_bytes_ - out_.size()) ok_ = false;
        return ok_;
    }

    std::size_t limit_bytes_;
    Bytes out_;
    bool ok_ = true;
};

// Reads up to the tag and never past it.
class Reader {
public:
    // The limit must not exceed the datagram's size; both decoders check the length before they
    // build a reader.
    Reader(ByteSpan datagram, std::size_t limit) noexcept : data_(datagram.first(limit)) {}

    template <typename T>
    bool number(T& value) noexcept {
        if (remaining() < sizeof(T)) return false;
        value = load_be<T>(data_.data() + pos_);
        pos_ += sizeof(T);
        return true;
    }

    bool text(std::string& value) {
        std::uint16_t n = 0;
        // The length comes from the datagram, so it is compared with what is left before any text
        // is read: a length of 300 with 20 bytes remaining fails. After a failure the position may
        // have moved, and callers give up the whole datagram.
        if (!number(n) || remaining() < n) return false;
        value.assign(reinterpret_cast<const char*>(data_.data() + pos_), n);
        pos_ += n;
        return true;
    }

    bool attributes(TextMap& map) {
        std::uint8_t n = 0;
        if (!number(n) || n > kMaxDiscoveryAttributes) return false;
        map.clear();
        for (std::uint8_t i = 0; i < n; ++i) {
            std::string key;
            std::string value;
            if (!text(key) || key.empty() || key.size() > kMaxDiscoveryAttributeKeyBytes) {
                return false;
            }
            if (!text(value) || value.size() > kMaxDiscoveryAttributeValueBytes) return false;
            // A repeated key fails the datagram; otherwise the second value would be dropped
            // without notice.
            if (!map.emplace(std::move(key), std::move(value)).second) return false;
        }
        return true;
    }

    bool skip_magic(std::uint8_t& version, char kind) noexcept {
        if (remaining() < 4) return false;
        const auto* p = data_.data() + pos_;
        if (p[0] != 'T' || p[1] != 'N' || p[2] != kind || p[3] < '2' || p[3] > '4') return false;
        // Turns the digit into its number: '3' gives 3.
        version = static_cast<std::uint8_t>(p[3] - '0');
        pos_ += 4;
        return true;
    }

    bool at_limit() const noexcept { return pos_ == data_.size(); }

private:
    // pos_ moves only after a successful check, so it never passes the end and this cannot wrap.
    std::size_t remaining() const noexcept { return data_.size() - pos_; }

    ByteSpan data_;
    std::size_t pos_ = 0;
};

std::string magic(char kind, std::uint8_t version) {
    return {'T', 'N', kind, static_cast<char>('0' + version)};
}

void write_profiles(Writer& w, const std::vector<ProfileDescriptor>& profiles) {
    w.count(profiles.size());
    for (const auto& p : profiles) w.text(p.id).number(p.major).number(p.minor).text(p.label);
}

bool read_profiles(Reader& r, std::vector<ProfileDescriptor>& profiles) {
    std::uint8_t n = 0;
    if (!r.number(n)) return false;
    // The count is a single byte, so a datagram can make this allocate 255 entries at most.
    profiles.resize(n);
    for (auto& p : profiles) {
        if (!r.text(p.id) || !r.number(p.major) || !r.number(p.minor) || !r.text(p.label)) {
            return false;
        }
    }
    return true;
}

void write_entities(Writer& w, const std::vector<DiscoveryEntitySummary>& entities,
                    std::uint8_t version) {
    w.count(entities.size());
    for (const auto& e : entities) {
        w.text(e.entity_uid).text(e.agent_type).text(e.display_name).number(e.entity_kind);
        // Version 2 leaves out the agent id and versions 2 and 3 the attributes; readers of those
        // layouts keep the defaults.
        if (version >= 3) w.number(e.agent_id);
        if (version >= 4) w.attributes(e.attributes);
    }
}

bool read_entities(Reader& r, std::vector<DiscoveryEntitySummary>& entities,
                   std::uint8_t version) {
    std::uint8_t n = 0;
    if (!r.number(n)) return false;
    entities.resize(n);
    for (auto& e : entities) {
        if (!r.text(e.entity_uid) || !r.text(e.agent_type) || !r.text(e.display_name) ||
            !r.number(e.entity_kind) || e.entity_kind > kMaxDiscoveryEntityKind) {
            return false;
        }
        if (version >= 3 && !r.number(e.agent_id)) return false;
        if (version >= 4 && !r.attributes(e.attributes)) return false;
    }
    return true;
}

}  // namespace

bool discovery_advertisement_is_valid(const DiscoveryAdvertisement& advertisement) noexcept {
    return valid_advertisement(advertisement);
}

Bytes encode_discovery_query(const DiscoveryQuery& query, const std::string& key) {
    if (query.query_id == 0 || query.parameter == 0 || !known_version(query.version)) return {};
    // The content is always 14 bytes: 4 of magic, 8 of query id and 2 of parameter.
    Writer w(kQuerySealedBytes);
    w.raw(magic('Q', query.version)).number(query.query_id).number(query.parameter);
    auto datagram = std::move(w).finish();
    append_discovery_tag(datagram, key);
    return datagram;
}

bool decode_discovery_query(ByteSpan datagram, const std::string& key, DiscoveryQuery* out) {
    // The exact length makes a check for leftover bytes after parsing unnecessary.
    if (out == nullptr || datagram.size() != kDiscoveryQueryBytes) return false;
    // The tag comes before any parsing, so a datagram sealed with another key is dropped without
    // its fields being read.
    if (!discovery_tag_matches(datagram, key)) return false;
    Reader r(datagram, kQuerySealedBytes);
    DiscoveryQuery query;
    if (!r.skip_magic(query.version, 'Q')) return false;
    if (!r.number(query.query_id) || !r.number(query.parameter)) return false;
    if (query.query_id == 0 || query.parameter == 0) return false;
    *out = query;
    return true;
}

Bytes encode_discovery_reply(const DiscoveryQuery& query, const DiscoveryAdvertisement& ad,
                             const std::string& key) {
    if (query.query_id == 0 || !valid_advertisement(ad)) return {};
    // The version field always names the layout written, so that an odd query version
    // can never produce a reply its own decoder refuses.
    const std::uint8_t version = query.version == 3 ? 3 : query.version >= 4 ? 4 : 2;
    Writer w(kMaxReplySealedBytes);
    w.raw(magic('R', version)).number(query.query_id).number(kProtocolMajor).number(kProtocolMinor);
    // The version is sent twice, as the digit in the magic and as this 16-bit field, and the
    // decoder insists that they agree.
    w.number(static_cast<std::uint16_t>(version));
    w.text(ad.endpoint_uid).text(ad.display_name).number(ad.tcp_port);
    w.count(ad.capabilities.size());
    for (const auto& capability : ad.capabilities) w.text(capability);
    write_profiles(w, ad.profiles);
    if (version >= 4) w.attributes(ad.attributes);
    write_entities(w, ad.entities, version);
    w.number(ad.started_at_ms).number(ad.sequence);
    auto datagram = std::move(w).finish();
    // Must return before tagging: an empty buffer with a tag would no longer look like a refusal
    // to the caller.
    if (datagram.empty()) return {};
    append_discovery_tag(datagram, key);
    return datagram;
}

bool decode_discovery_reply(ByteSpan datagram, const std::string& key,
                            std::uint64_t expected_query_id, DiscoveryAdvertisement* out) {
    // The lower bound keeps the subtraction for the reader's limit from wrapping below zero.
    if (out == nullptr || datagram.size() < kDiscoveryTagBytes ||
        datagram.size() > kMaxDiscoveryReplyBytes) {
        return false;
    }
    if (!discovery_tag_matches(datagram, key)) return false;
    Reader r(datagram, datagram.size() - kDiscoveryTagBytes);
    DiscoveryAdvertisement ad;

    std::uint8_t version = 0;
    std::uint64_t query_id = 0;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint16_t version_field = 0;
    // Evaluated from left to right, so each value is compared only after it has been read. A reply
    // to a different query ends here.
    if (!r.skip_magic(version, 'R') || !r.number(query_id) || query_id != expected_query_id ||
        !r.number(major) || major != kProtocolMajor || !r.number(minor) ||
        minor != kProtocolMinor || !r.number(version_field) || version_field != version) {
        return false;
    }

    std::uint8_t capability_count = 0;
    if (!r.text(ad.endpoint_uid) || !r.text(ad.display_name) || !r.number(ad.tcp_port) ||
        !r.number(capability_count)) {
        return false;
    }
    ad.capabilities.resize(capability_count);
    for (auto& capability : ad.capabilities) {
        if (!r.text(capability)) return false;
    }
    if (!read_profiles(r, ad.profiles)) return false;
    if (version >= 4 && !r.attributes(ad.attributes)) return false;
    if (!read_entities(r, ad.entities, version)) return false;
    // Leftover bytes before the tag mean that the layout was not the expected one, so the reply is
    // refused.
    if (!r.number(ad.started_at_ms) || !r.number(ad.sequence) || !r.at_limit()) return false;
    // Parsing alone lets through a TCP port of 0, a profile major of 0 or a bad uid. The encoder
    // applies the same check.
    if (!valid_advertisement(ad)) return false;
    *out = std::move(ad);
    return true;
}

}  // namespace tessnet::v2
