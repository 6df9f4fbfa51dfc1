/*
 * Turns envelopes into framed bytes and back: an 80-byte header, a variable part of names and
 * extensions, the payload, and a 4-byte FNV-1a hash over all that precedes it. The encoding calls
 * meet in encode_at, which makes its checks before it touches the output buffer and then writes
 * the frame front to back. The decoding calls meet in decode_view_at, which checks the bytes and
 * returns views into them; decode then copies those views out through to_envelope. The writer and
 * the parser share the offset table and the order of the variable parts, so a layout change has to
 * be made on both sides.
 */
#include "libtessnet_ffi/wire/wire_codec.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <string_view>

namespace tessnet::v2 {
namespace {

// Fills bytes 0 to 3 of a frame, which is why the offsets below begin at 4.
constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'N', 'E', 'T'};

// Header offsets of the fields the codec reads back.
namespace off {
// Multi-byte fields do not all sit on their natural alignment (payload_length is at 10, session_id
// at 20), so they go through load_le and store_le rather than a struct laid over the bytes.
constexpr std::size_t version_major = 4;
constexpr std::size_t version_minor = 5;
constexpr std::size_t reserved16 = 6;
constexpr std::size_t header_length = 8;
constexpr std::size_t payload_length = 10;
constexpr std::size_t qos = 14;
constexpr std::size_t family = 15;
constexpr std::size_t operation = 16;
constexpr std::size_t header_revision = 18;
constexpr std::size_t session_id = 20;
constexpr std::size_t message_id = 28;
constexpr std::size_t correlation_id = 36;
constexpr std::size_t timestamp_ms = 44;
constexpr std::size_t ttl_ms = 52;
constexpr std::size_t reserved32 = 56;
constexpr std::size_t source_length = 60;
constexpr std::size_t channel_length = 62;
// A number of entries, not of bytes: the size of the target list is known only after walking it.
constexpr std::size_t target_count = 64;
constexpr std::size_t extensions_length = 66;
constexpr std::size_t type_ns_length = 68;
constexpr std::size_t type_name_length = 70;
// One byte wide, so byte 73 after it belongs to no field; the same holds for bytes 17, 78 and 79.
// They are written as zero and not looked at when decoding, though the hash covers them.
constexpr std::size_t target_kind = 72;
constexpr std::size_t type_major = 74;
constexpr std::size_t type_minor = 76;
}  // namespace off

// Payloads of these sizes are hashed as they are copied in, after the header on its own:
// below, the header's separate hash costs about what the copy saves (at 4 KiB, AVX2,
// measured); above, the frame no longer fits the core's cache beside its payload, and its
// stores go around the caches (fnv1a32_copy_uncached).
constexpr std::size_t kHashWhileCopyingMinBytes = 8192;
// Both bounds are inclusive: 8,192 and 262,144 bytes are hashed while copying, and 262,145 is the
// first size to go around the caches.
constexpr std::size_t kHashWhileCopyingMaxBytes = 262'144;

// Wall-clock time, which can step backwards when the system clock is set, so stamps are not
// guaranteed to grow from one frame to the next.
std::uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Broadcast goes with an empty uid list and every other kind with at least one valid uid.
// Duplicates are accepted. decode_view_at holds received frames to the same rule through kind_ok
// and its uid loop.
bool valid_target(const TargetSelector& target) {
    if (target.kind == TargetKind::broadcast) return target.uids.empty();
    if (target.uids.empty()) return false;
    for (const auto& uid : target.uids) {
        if (!valid_uid(uid)) return false;
    }
    return true;
}

// Copies nothing: the view lives as long as the bytes under it. The caller must have checked that
// n bytes are there.
std::string_view view_of(const std::uint8_t* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n};
}

// Leaves the frame view at its defaults, so a refused frame exposes no pointers into the input.
// `consumed` is 0 while the frame's extent is not established, and the full frame length
// afterwards.
FrameViewResult failure(ErrorCode code, std::uint64_t consumed) {
    FrameViewResult result;
    result.code = to_u16(code);
    result.consumed = consumed;
    return result;
}

}  // namespace

// An empty result can only mean refusal, since even the smallest frame has 84 bytes.
Bytes WireCodec::encode(const Envelope& envelope, bool fill) const {
    Bytes frame;
    if (!encode_into(envelope, envelope.payload, fill, &frame)) return {};
    return frame;
}

// The frame starts at the buffer's current end. `payload` must not point into `out`, because
// growing the buffer may move its storage before the payload is copied.
bool WireCodec::encode_into(const Envelope& envelope, ByteSpan payload, bool fill,
                            Bytes* out) const {
    return out != nullptr && encode_at(envelope, payload, fill, out, out->size());
}

bool WireCodec::encode_over(const Envelope& envelope, ByteSpan payload, bool fill,
                            Bytes* out) const {
    return out != nullptr && encode_at(envelope, payload, fill, out, 0);
}

// Every refusal comes before the resize, and that keeps the promise that a false return leaves
// `out` as it was. A new check belongs above that point too.
bool WireCodec::encode_at(const Envelope& envelope, ByteSpan payload, bool fill, Bytes* out,
                          std::size_t start) const {
    const Envelope& e = envelope;
    // The same three values decode_view_at insists on, so a frame that the decoder would answer
    // with protocol_mismatch is not produced.
    if (e.version_major != 2 || e.version_minor != 2 || e.header_revision != 2) return false;
    if (!valid_uid(e.source_uid)) return false;
    // The channel may be absent, unlike the source, and is then written with length 0.
    if (!e.channel.empty() && !valid_uid(e.channel)) return false;
    if (!valid_type_ref(e.type)) return false;
    if (payload.size() > kMaxPayloadBytes || e.target.uids.size() > kMaxWireCount) return false;
    if (!valid_target(e.target)) return false;

    // Summed in size_t so that large inputs cannot wrap. For a 5-byte source, a 5-byte channel, a
    // 19-byte namespace and an 11-byte name this gives 40; one 5-byte target adds 2 + 5, making
    // 47.
    std::size_t variable = e.source_uid.size() + e.channel.size() + e.extensions.size() +
                           e.type.ns.size() + e.type.name.size();
    for (const auto& uid : e.target.uids) variable += 2 + uid.size();
    // At most 65,455 bytes, so that 80 + variable still fits the 16-bit header_length. The same
    // bound makes the 16-bit casts of the separate lengths below exact, since each is a part of
    // this sum.
    if (variable > kMaxVariablePartBytes || e.extensions.size() > kMaxWireText) return false;

    // The working values of fill mode; the caller's envelope stays as it was.
    std::uint16_t header_length = e.header_length;
    std::uint32_t payload_length = e.payload_length;
    std::uint64_t timestamp_ms = e.timestamp_ms;
    std::uint64_t message_id = e.message_id;
    // Lengths stored in the envelope are overwritten here: 47 variable bytes and a 3-byte payload
    // give 127 and 3.
    if (fill) {
        header_length = static_cast<std::uint16_t>(kFrameHeaderBytes + variable);
        payload_length = static_cast<std::uint32_t>(payload.size());
        // Must come before the message id, which falls back to the timestamp. With both zero, the
        // two fields carry the same clock value; ids filled within one millisecond are equal.
        if (timestamp_ms == 0) timestamp_ms = now_ms();
        if (message_id == 0) message_id = timestamp_ms;
    }
    // Holds by construction after filling. Without fill, the envelope's own lengths have to match
    // what would be written, or the frame would describe itself wrongly.
    if (header_length != kFrameHeaderBytes + variable || payload_length != payload.size()) {
        return false;
    }

    Bytes& frame = *out;
    // Counted from the start of the frame, not of `out`: 127 + 3 puts the trailer at 130. Widening
    // first keeps the sum in size_t.
    const std::size_t trailer_offset = std::size_t{header_length} + payload_length;
    // One resize to the whole frame, then every byte is written in place; the fixed
    // header's reserved and padding bytes are cleared here, since the buffer may hold an
    // earlier frame.
    frame.resize(start + trailer_offset + kFrameTrailerBytes);
    // Taken after the resize, which may have moved the storage.
    std::uint8_t* h = frame.data() + start;
    std::memset(h, 0, kFrameHeaderBytes);
    std::copy(kMagic.begin(), kMagic.end(), h);
    h[off::version_major] = e.version_major;
    h[off::version_minor] = e.version_minor;
    store_le<std::uint16_t>(h + off::reserved16, e.reserved16);
    store_le<std::uint16_t>(h + off::header_length, header_length);
    store_le<std::uint32_t>(h + off::payload_length, payload_length);
    // Written without a range check; the limits on qos and family are applied when decoding.
    h[off::qos] = e.qos;
    h[off::family] = e.family;
    h[off::operation] = e.operation;
    store_le<std::uint16_t>(h + off::header_revision, e.header_revision);
    store_le<std::uint64_t>(h + off::session_id, e.session_id);
    store_le<std::uint64_t>(h + off::message_id, message_id);
    store_le<std::uint64_t>(h + off::correlation_id, e.correlation_id);
    store_le<std::uint64_t>(h + off::timestamp_ms, timestamp_ms);
    store_le<std::uint32_t>(h + off::ttl_ms, e.ttl_ms);
    store_le<std::uint32_t>(h + off::reserved32, e.reserved32);
    store_le<std::uint16_t>(h + off::source_length, static_cast<std::uint16_t>(e.source_uid.size()));
    store_le<std::uint16_t>(h + off::channel_length, static_cast<std::uint16_t>(e.channel.size()));
    store_le<std::uint16_t>(h + off::target_count, static_cast<std::uint16_t>(e.target.uids.size()));
    store_le<std::uint16_t>(h + off::extensions_length,
                            static_cast<std::uint16_t>(e.extensions.size()));
    store_le<std::uint16_t>(h + off::type_ns_length, static_cast<std::uint16_t>(e.type.ns.size()));
    store_le<std::uint16_t>(h + off::type_name_length,
                            static_cast<std::uint16_t>(e.type.name.size()));
    h[off::target_kind] = static_cast<std::uint8_t>(e.target.kind);
    store_le<std::uint16_t>(h + off::type_major, e.type.major);
    store_le<std::uint16_t>(h + off::type_minor, e.type.minor);

    // `at` moves through the variable part. The pieces carry no separators, so their order must
    // match the slicing in decode_view_at.
    std::uint8_t* at = h + kFrameHeaderBytes;
    const auto put = [&at](const void* bytes, std::size_t n) {
        // An empty container may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n != 0) std::memcpy(at, bytes, n);
        at += n;
    };
    put(e.source_uid.data(), e.source_uid.size());
    put(e.channel.data(), e.channel.size());
    for (const auto& uid : e.target.uids) {
        // Each target carries its own length, as the header holds just their number: "uav-1"
        // becomes 05 00 and then its five bytes.
        store_le<std::uint16_t>(at, static_cast<std::uint16_t>(uid.size()));
        at += 2;
        put(uid.data(), uid.size());
    }
    put(e.extensions.data(), e.extensions.size());
    put(e.type.ns.data(), e.type.ns.size());
    put(e.type.name.data(), e.type.name.size());
    // `at` has now reached h + header_length, because the length check above tied header_length to
    // these same pieces.
    std::uint32_t hash = 0;
    // FNV-1a runs byte by byte, so hashing the header and carrying that value into the payload
    // gives the same result as one run over both. The three branches therefore yield the same
    // trailer and differ in speed alone.
    if (payload.size() > kHashWhileCopyingMaxBytes) {
        // The source, likely still in this core's cache, is hashed piece by piece as it is
        // copied; the frame, which the send thread or the kernel last read on another core,
        // is written around the caches instead of fetched line by line first.
        hash = fnv1a32_copy_uncached(at, payload.data(), payload.size(), fnv1a32(h, header_length));
    } else if (payload.size() >= kHashWhileCopyingMinBytes) {
        // One pass over the payload's bytes rather than a copy and then a hash.
        hash = fnv1a32_copy(at, payload.data(), payload.size(), fnv1a32(h, header_length));
    } else {
        if (!payload.empty()) std::memcpy(at, payload.data(), payload.size());
        hash = fnv1a32(h, trailer_offset);
    }
    // The trailer lies outside the range it hashes.
    store_le<std::uint32_t>(h + trailer_offset, hash);
    return true;
}

// On failure the envelope stays at its defaults, and only the code and the consumed count are
// passed on.
DecodeResult WireCodec::decode(const std::uint8_t* data, std::uint64_t available,
                               std::uint64_t /*receiver_ms: frames are never refused for age*/) const {
    const FrameViewResult view = decode_view(data, available);
    DecodeResult result;
    result.code = view.code;
    result.consumed = view.consumed;
    if (view.code == to_u16(ErrorCode::ok)) to_envelope(view.frame, &result.envelope, true);
    return result;
}

FrameViewResult WireCodec::decode_view(const std::uint8_t* data, std::uint64_t available) const {
    return decode_view_at(data, available, nullptr);
}

// The hash must cover header and payload without the trailer. It travels on as a pointer because
// any 32-bit value, 0 included, can be a real hash; null stands for "compute it here".
FrameViewResult WireCodec::decode_view(const std::uint8_t* data, std::uint64_t available,
                                       std::uint32_t hashed) const {
    return decode_view_at(data, available, &hashed);
}

// The order of the checks decides which code a frame with several faults gets: size, magic,
// version, lengths, field values, structure, and the hash last.
FrameViewResult WireCodec::decode_view_at(const std::uint8_t* data, std::uint64_t available,
                                          const std::uint32_t* hashed) const {
    // With 84 bytes present, every fixed header field can be read without further bounds checks.
    // Shorter input gets this code whatever its first bytes are.
    if (data == nullptr || available < kMinFrameBytes) return failure(ErrorCode::decode_error, 0);
    if (!has_magic(data, available)) return failure(ErrorCode::invalid_header, 0);
    if (data[off::version_major] != 2 || data[off::version_minor] != 2 ||
        load_le<std::uint16_t>(data + off::header_revision) != 2) {
        return failure(ErrorCode::protocol_mismatch, 0);
    }
    // Widened to 64 bits so that the sums below cannot wrap.
    const std::uint64_t header_length = load_le<std::uint16_t>(data + off::header_length);
    const std::uint64_t payload_length = load_le<std::uint32_t>(data + off::payload_length);
    // An incomplete frame and impossible lengths give the same result, with nothing consumed.
    if (header_length < kFrameHeaderBytes || payload_length > kMaxPayloadBytes ||
        available < header_length + payload_length + kFrameTrailerBytes) {
        return failure(ErrorCode::decode_error, 0);
    }
    const std::uint64_t frame_length = header_length + payload_length + kFrameTrailerBytes;
    // Hashed first, compared last: the checks below do not wait for the hash's long chain
    // and run beside it.
    const std::uint64_t trailer_at = header_length + payload_length;
    // The completeness check above makes these bytes readable. A hash passed in is used as it is,
    // not computed again.
    const std::uint32_t computed = hashed != nullptr ? *hashed : fnv1a32(data, trailer_at);

    const std::uint8_t qos = data[off::qos];
    const std::uint8_t family_value = data[off::family];
    const std::uint8_t kind = data[off::target_kind];
    // Also keeps the later cast to TargetKind within 1 to 4. From here on the frame's end is
    // known, so a refusal reports the whole length and the caller can step past it.
    if (qos < 1 || qos > 4 || family_value < 1 || family_value > 9 || kind < 1 || kind > 4) {
        return failure(ErrorCode::decode_error, frame_length);
    }

    // The variable part: the lengths in the header cover it exactly. Positions only grow,
    // so one check per read of memory keeps every read before header_length; every fault
    // found here is the same decode error, so the checks need not come one by one.
    const std::size_t source_n = load_le<std::uint16_t>(data + off::source_length);
    const std::size_t channel_n = load_le<std::uint16_t>(data + off::channel_length);
    const std::size_t target_count = load_le<std::uint16_t>(data + off::target_count);
    const std::size_t extensions_n = load_le<std::uint16_t>(data + off::extensions_length);
    const std::size_t type_ns_n = load_le<std::uint16_t>(data + off::type_ns_length);
    const std::size_t type_name_n = load_le<std::uint16_t>(data + off::type_name_length);
    // Cannot wrap, since header_length is at least 80 here.
    const std::size_t variable = header_length - kFrameHeaderBytes;
    const std::size_t targets_start = kFrameHeaderBytes + source_n + channel_n;
    // Has to precede the loop: with a start beyond header_length, the unsigned subtractions there
    // would wrap to huge values and let reads run past the header.
    if (source_n + channel_n > variable) return failure(ErrorCode::decode_error, frame_length);
    std::size_t pos = targets_start;
    // A large count costs no more than the header's length allows, because each round advances by
    // at least two bytes or returns.
    for (std::size_t i = 0; i < target_count; ++i) {
        if (header_length - pos < 2) return failure(ErrorCode::decode_error, frame_length);
        const std::size_t n = load_le<std::uint16_t>(data + pos);
        // The length is tested first, so valid_uid sees bytes inside the header only. Subtracting
        // 2 cannot wrap after the check above.
        if (header_length - pos - 2 < n || !valid_uid(view_of(data + pos + 2, n))) {
            return failure(ErrorCode::decode_error, frame_length);
        }
        pos += 2 + n;
    }
    const std::size_t targets_end = pos;
    // Equality refuses both an overrun and leftover bytes. With one 5-byte target after two 5-byte
    // names, pos is 97, and 127 - 97 = 30 must equal 0 + 19 + 11.
    if (header_length - pos != extensions_n + type_ns_n + type_name_n) {
        return failure(ErrorCode::decode_error, frame_length);
    }

    const std::string_view source = view_of(data + kFrameHeaderBytes, source_n);
    const std::string_view channel = view_of(data + kFrameHeaderBytes + source_n, channel_n);
    const std::string_view extensions = view_of(data + targets_end, extensions_n);
    const std::string_view type_ns = view_of(data + targets_end + extensions_n, type_ns_n);
    // Measured back from the header's end; thanks to the equality above this is also where the
    // namespace stops.
    const std::string_view type_name = view_of(data + header_length - type_name_n, type_name_n);
    const std::uint16_t type_major = load_le<std::uint16_t>(data + off::type_major);
    const bool type_ok = valid_type_ref(type_ns, type_major, type_name);
    // True when both sides agree: broadcast with no targets, or another kind with some.
    const bool kind_ok = (kind == static_cast<std::uint8_t>(TargetKind::broadcast)) == (target_count == 0);
    if (!valid_uid(source) || (!channel.empty() && !valid_uid(channel)) || !type_ok || !kind_ok) {
        return failure(ErrorCode::decode_error, frame_length);
    }

    const std::uint32_t trailer = load_le<std::uint32_t>(data + trailer_at);
    // A frame with both a structural fault and a wrong hash has already returned decode_error by
    // now.
    if (trailer != computed) return failure(ErrorCode::checksum_mismatch, frame_length);

    // Built in place as the one value returned, with no cleared copy first.
    return FrameViewResult{
        .code = to_u16(ErrorCode::ok),
        .consumed = frame_length,
        .frame = FrameView{
            .version_major = data[off::version_major],
            .version_minor = data[off::version_minor],
            .reserved16 = load_le<std::uint16_t>(data + off::reserved16),
            .header_length = static_cast<std::uint16_t>(header_length),
            .payload_length = static_cast<std::uint32_t>(payload_length),
            .qos = qos,
            .family = family_value,
            .operation = data[off::operation],
            .header_revision = load_le<std::uint16_t>(data + off::header_revision),
            .session_id = load_le<std::uint64_t>(data + off::session_id),
            .message_id = load_le<std::uint64_t>(data + off::message_id),
            .correlation_id = load_le<std::uint64_t>(data + off::correlation_id),
            .timestamp_ms = load_le<std::uint64_t>(data + off::timestamp_ms),
            .ttl_ms = load_le<std::uint32_t>(data + off::ttl_ms),
            .reserved32 = load_le<std::uint32_t>(data + off::reserved32),
            .checksum = trailer,
            .source_uid = source,
            .channel = channel,
            .target_kind = static_cast<TargetKind>(kind),
            .target_count = target_count,
            .target_block = ByteSpan(data + targets_start, targets_end - targets_start),
            .extensions = extensions,
            .type_ns = type_ns,
            .type_major = type_major,
            .type_minor = load_le<std::uint16_t>(data + off::type_minor),
            .type_name = type_name,
            .payload = ByteSpan(data + header_length, payload_length),
        },
    };
}

// `out` must not be null. The target walk has no bounds checks of its own, so the view should come
// from a successful decode or be default-built, with no targets. Strings are copied, so the
// envelope may outlive the frame's bytes.
void to_envelope(const FrameView& f, Envelope* out, bool with_payload) {
    Envelope& e = *out;
    e.version_major = f.version_major;
    e.version_minor = f.version_minor;
    e.reserved16 = f.reserved16;
    e.header_length = f.header_length;
    e.payload_length = f.payload_length;
    e.qos = f.qos;
    e.family = f.family;
    e.operation = f.operation;
    e.header_revision = f.header_revision;
    e.session_id = f.session_id;
    e.message_id = f.message_id;
    e.correlation_id = f.correlation_id;
    e.timestamp_ms = f.timestamp_ms;
    e.ttl_ms = f.ttl_ms;
    e.reserved32 = f.reserved32;
    e.source_uid.assign(f.source_uid);
    e.channel.assign(f.channel);
    e.target.kind = f.target_kind;
    // Sized before the walk, which assigns by index; surplus entries from an earlier frame are
    // dropped and the remaining strings can reuse their storage.
    e.target.uids.resize(f.target_count);
    std::size_t i = 0;
    f.for_each_target([&](std::string_view uid) { e.target.uids[i++].assign(uid); });
    e.extensions.assign(f.extensions.begin(), f.extensions.end());
    e.type.ns.assign(f.type_ns);
    e.type.major = f.type_major;
    e.type.minor = f.type_minor;
    e.type.name.assign(f.type_name);
    if (with_payload) {
        e.payload.assign(f.payload.begin(), f.payload.end());
    } else {
        e.payload.clear();
    }
    // The trailer as received. encode_at does not read this field but computes the hash anew.
    e.checksum = f.checksum;
}

// Needs just four bytes, so it can be asked long before there is enough input to decode.
bool WireCodec::has_magic(const std::uint8_t* data, std::uint64_t size) noexcept {
    return data != nullptr && size >= kMagic.size() &&
           std::equal(kMagic.begin(), kMagic.end(), data);
}

// Null gives the FNV-1a basis, which is the hash of no bytes, whatever `size` says.
std::uint32_t WireCodec::checksum(const std::uint8_t* data, std::uint64_t size) noexcept {
    return data == nullptr ? kFnv1a32Basis : fnv1a32(data, size);
}

}  // namespace tessnet::v2
