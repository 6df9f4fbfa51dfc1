// Which discovery replies the station accepts, read by its own reader: the station asks
// less of a reply than the library's decoder does (any TCP port, any entity uid, profile
// and entity-kind byte) and more (every text valid UTF-8).
#include <array>
#include <optional>

#include "tessnet_monitor/discovery/wire.hpp"
#include "text/utf8.hpp"

namespace tessnet_monitor::discovery {

namespace {

constexpr std::size_t kTagBytes = 8;
constexpr std::size_t kHeaderBytes = 16;  // magic, nonce, the two protocol bytes, version
constexpr std::size_t kMaxAttributes = 32;
constexpr std::size_t kMaxAttributeKeyBytes = 64;
constexpr std::size_t kMaxAttributeValueBytes = 512;

// Big-endian, the inverse of the shift loops in encode_query. It reads eight bytes without a
// length check, so the caller must have made sure they are there.
std::uint64_t load_u64(std::span<const std::uint8_t> bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
    return v;
}

// A cursor over the reply's content; every read checks its bytes lie inside.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool at_end() const { return at_ == bytes_.size(); }

    template <class T>
    bool number(T& out) {
        // at_ never passes the end, so the subtraction cannot wrap. On failure neither the cursor
        // nor out changes.
        if (bytes_.size() - at_ < sizeof(T)) return false;
        T v = 0;
        // Most significant byte first: 02 EE read as a 16-bit number gives 750. The cast brings
        // the promoted shift result back to T.
        for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | bytes_[at_ + i]);
        at_ += sizeof(T);
        out = v;
        return true;
    }

    // A two-byte length, then that many bytes; length 0 gives an empty text. A failure after the
    // length leaves the cursor past the length, so a reader that has failed must be given up, as
    // decode_reply does.
    bool text(std::string& out) {
        std::uint16_t length = 0;
        if (!number(length) || bytes_.size() - at_ < length) return false;
        const auto view = bytes_.subspan(at_, length);
        if (!vantor::text::is_valid_utf8(view)) return false;
        out.assign(view.begin(), view.end());
        at_ += length;
        return true;
    }

    // A one-byte count, then that many items; the first failing item fails the list.
    template <class Item>
    bool list(std::vector<Item>& out, bool (*read)(Reader&, Item&, std::uint8_t), std::uint8_t version) {
        std::uint8_t count = 0;
        if (!number(count)) return false;
        // The count is one byte, so a datagram can make this allocate at most 255 items before
        // their content is read. When an item fails, out keeps the items filled so far.
        out.resize(count);
        for (Item& item : out) {
            if (!read(*this, item, version)) return false;
        }
        return true;
    }

    // Collects into a local map and replaces out only once every pair has passed, so a failed read
    // leaves out as it was.
    bool attributes(std::map<std::string, std::string>& out) {
        std::uint8_t count = 0;
        if (!number(count) || count > kMaxAttributes) return false;
        std::map<std::string, std::string> read;
        for (std::uint8_t i = 0; i < count; ++i) {
            std::string key;
            std::string value;
            if (!text(key) || !text(value)) return false;
            // The limits count UTF-8 bytes, not characters. An empty value is allowed, an empty
            // key is not.
            if (key.empty() || key.size() > kMaxAttributeKeyBytes || value.size() > kMaxAttributeValueBytes) return false;
            // emplace reports false for a key already present, so a repeated key rejects the whole
            // reply rather than letting one value win.
            if (!read.emplace(std::move(key), std::move(value)).second) return false;
        }
        out = std::move(read);
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The unused version parameter gives this the function type that Reader::list expects.
bool read_capability(Reader& r, std::string& out, std::uint8_t) { return r.text(out); }

// Profile id, major, minor and label: checked for shape, not kept.
struct Profile {};
bool read_profile(Reader& r, Profile&, std::uint8_t) {
    std::string id;
    std::string label;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    // The || and && chains in these readers run left to right and stop at the first failure, so
    // the order of the operands is the order of the fields on the wire.
    return r.text(id) && r.number(major) && r.number(minor) && r.text(label);
}

bool read_entity(Reader& r, model::DiscoveryEntity& e, std::uint8_t version) {
    std::uint8_t kind = 0;  // present, its value not kept
    if (!r.text(e.entity_uid) || !r.text(e.agent_type) || !r.text(e.display_name) || !r.number(kind)) return false;
    // Version 2 entities end after the kind byte, version 3 adds agent_id, and version 4 adds
    // attributes after that. Fields a version lacks keep their defaults.
    if (version >= 3 && !r.number(e.agent_id)) return false;
    return version < 4 || r.attributes(e.attributes);
}

}  // namespace

std::uint64_t tag(std::string_view key, std::span<const std::uint8_t> covered) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto feed = [&hash](std::uint8_t byte) {
        // XOR before multiply is what makes this the 1a variant; the product wraps modulo 2^64, as
        // unsigned arithmetic defines.
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    for (char c : key) feed(static_cast<std::uint8_t>(c));
    for (std::uint8_t b : covered) feed(b);
    return hash;
}

std::vector<std::uint8_t> encode_query(std::uint64_t nonce, std::uint16_t field, std::uint8_t version,
                                       std::string_view key) {
    if (version < 2 || version > 4) return {};
    std::vector<std::uint8_t> out{'T', 'N', 'Q', static_cast<std::uint8_t>('0' + version)};
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(nonce >> shift));
    out.push_back(static_cast<std::uint8_t>(field >> 8));
    out.push_back(static_cast<std::uint8_t>(field));
    // Computed while out holds only its first 14 bytes (4 of magic, 8 of nonce, 2 of field), so
    // the tag covers all that precedes it and not itself.
    const std::uint64_t sealed = tag(key, out);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sealed >> shift));
    return out;
}

std::optional<model::DiscoveryReply> decode_reply(std::span<const std::uint8_t> datagram, std::string_view key,
                                                  std::uint64_t nonce) {
    // The tag first: nothing of an unauthenticated datagram is looked at.
    if (datagram.size() < kTagBytes) return std::nullopt;
    // The length check above keeps first and last within the datagram. The tag covers everything
    // before the final eight bytes.
    const auto content = datagram.first(datagram.size() - kTagBytes);
    if (load_u64(datagram.last(kTagBytes)) != tag(key, content)) return std::nullopt;
    if (datagram.size() <= 11 || datagram[0] != 'T' || datagram[1] != 'N' || datagram[2] != 'R' || datagram[3] < '2' ||
        datagram[3] > '4') {
        return std::nullopt;
    }
    const auto version = static_cast<std::uint8_t>(datagram[3] - '0');
    // The size test must stay first: load_u64 needs content up to byte 11 and the last comparison
    // reads byte 15. The version travels twice and both must agree, so a magic ending in '3' needs
    // content[15] equal to 3.
    if (content.size() < kHeaderBytes || load_u64(content.subspan(4)) != nonce || content[12] != 2 ||
        content[13] != 2 || content[14] != 0 || content[15] != version) {
        return std::nullopt;
    }

    Reader r(content.subspan(kHeaderBytes));
    model::DiscoveryReply reply;
    reply.reply_version = version;
    // Read only to move the cursor past the profiles to the fields behind them; the list is then
    // dropped.
    std::vector<Profile> profiles;
    if (!r.text(reply.endpoint_uid) || !valid_endpoint_uid(reply.endpoint_uid) || !r.text(reply.display_name) ||
        !r.number(reply.tcp_port) || !r.list(reply.capabilities, read_capability, version) ||
        !r.list(profiles, read_profile, version)) {
        return std::nullopt;
    }
    // Reply-level attributes exist only in version 4 and sit between the profiles and the
    // entities, so this read cannot move.
    if (version == 4 && !r.attributes(reply.attributes)) return std::nullopt;
    if (!r.list(reply.entities, read_entity, version) || !r.number(reply.started_at_ms) || !r.number(reply.sequence) ||
        !r.at_end()) {
        return std::nullopt;
    }
    return reply;
}

}  // namespace tessnet_monitor::discovery
