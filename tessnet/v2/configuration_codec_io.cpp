/*
 * Writes and reads the pieces configuration messages are made of: scalars, length-prefixed texts,
 * tagged values and the records built from them. The Writer collects bytes and remembers a failure
 * in ok_, so calls can be chained and finish turns the failure into nullopt. The Reader moves
 * position_ through the payload and returns false on a field it refuses, which the && chains pass
 * up. Each write function has a read twin with the same field order and ranges, and the two must
 * change together. Most record readers fill their output as they go, so after a failure the output
 * must be dropped.
 */
#include "tessnet/v2/configuration_codec_io.hpp"

#include <bit>
#include <cmath>
#include <utility>

#include "text/utf8.hpp"

namespace tessnet::configuration_codec_io {

using tessnet::configuration::ConfigRequirement;
using tessnet::configuration::ConfigUpdatePolicy;
using tessnet::configuration::ConfigValueType;
using tessnet::configuration::Unset;

Writer& Writer::f64(double v) {
    // NaN and the infinities fail the payload, though the chain runs on until finish.
    if (!std::isfinite(v)) ok_ = false;
    // The exact bits are written, so -0.0 keeps its sign.
    return number(std::bit_cast<std::uint64_t>(v));
}

Writer& Writer::text(std::string_view v) {
    // The cast below keeps 16 bits, so a length of 65537 would be written as 1; kMaxText must
    // therefore not exceed 65535.
    if (v.size() > kMaxText) ok_ = false;
    // After any earlier failure the text is not copied, since finish discards the bytes anyway.
    if (!ok_) return *this;
    number(static_cast<std::uint16_t>(v.size()));
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    return *this;
}

// Callable only on an rvalue, because it moves the bytes out and leaves the Writer spent.
std::optional<Bytes> Writer::finish() && {
    if (!ok_) return std::nullopt;
    return std::move(bytes_);
}

bool Reader::i64(std::int64_t& out) noexcept {
    std::uint64_t v = 0;
    if (!number(v)) return false;
    // The same 64 bits taken as two's complement: all ones gives -1.
    out = static_cast<std::int64_t>(v);
    return true;
}

bool Reader::f64(double& out) noexcept {
    std::uint64_t bits = 0;
    // Checked first, which is why the result of number can be ignored below.
    if (remaining() < 8) return false;
    // Remembered so that a NaN or an infinity puts the position back and a refused read consumes
    // nothing.
    const std::size_t start = position_;
    number(bits);
    const double v = std::bit_cast<double>(bits);
    if (!std::isfinite(v)) {
        position_ = start;
        return false;
    }
    out = v;
    return true;
}

bool Reader::boolean(bool& out) noexcept {
    // Only 0 and 1 count as a boolean; a 2 is refused and stays unread.
    if (remaining() < 1 || data_[position_] > 1) return false;
    out = data_[position_++] == 1;
    return true;
}

bool Reader::text(std::string& out) {
    std::uint16_t n = 0;
    if (remaining() < 2) return false;
    const std::size_t start = position_;
    number(n);
    // With a length of 5 and three bytes left, the read fails and the position returns to before
    // the length.
    if (remaining() < n) {
        position_ = start;
        return false;
    }
    const ByteSpan bytes = data_.subspan(position_, n);
    // Malformed UTF-8 is refused here, not replaced with U+FFFD as in c_text.
    if (!vantor::text::is_valid_utf8(bytes)) {
        position_ = start;
        return false;
    }
    // Assigned after all the checks, so a failed read leaves out as it was.
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    position_ += n;
    return true;
}

namespace {

// An enumerated byte inside [low, high].
template <class Enum>
bool read_enum(Reader& r, Enum& out, std::uint8_t low, std::uint8_t high) {
    std::uint8_t b = 0;
    // The range is tested before the cast, so out never receives a code outside [low, high].
    if (!r.u8(b) || b < low || b > high) return false;
    out = static_cast<Enum>(b);
    return true;
}

// An enumerated value is written only when it is in range: a record holding a code the
// reader would refuse fails the payload instead.
template <class Enum>
void write_enum(Writer& w, Enum value, std::uint8_t low, std::uint8_t high) {
    const auto b = static_cast<std::uint8_t>(value);
    // The failure is only recorded; the byte still goes out, and finish then withholds the
    // payload.
    if (b < low || b > high) w.fail();
    w.u8(b);
}

// The bound of a schema: presence, then eight bytes that are always there and finite.
void write_bound(Writer& w, const std::optional<double>& bound) {
    // Nine bytes either way: a bound of 5.8 is a 1 and its bits, an absent one is a 0 and the bits
    // of 0.0.
    w.boolean(bound.has_value()).f64(bound.value_or(0.0));
}

bool read_bound(Reader& r, std::optional<double>& out) {
    bool present = false;
    double v = 0;
    // The number is read even when the flag is 0, to step over its eight bytes. An infinity there
    // fails the read although the bound is absent.
    if (!r.boolean(present) || !r.f64(v)) return false;
    out = present ? std::optional<double>(v) : std::nullopt;
    return true;
}

}  // namespace

void write_value(Writer& w, const ConfigValue& v) {
    // The tag is the variant index plus one, so the order of ConfigValue's alternatives is part of
    // the format: bool is 1, double is 3, Unset is 7. Reordering them would break the switch in
    // read_value.
    w.u8(static_cast<std::uint8_t>(v.index() + 1));
    // Unset matches none of the branches and so adds nothing after its tag.
    std::visit(
        [&w](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                w.boolean(x);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                w.i64(x);
            } else if constexpr (std::is_same_v<T, double>) {
                w.f64(x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                w.text(x);
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                w.texts(x);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                w.list(x, [](Writer& ww, double d) { ww.f64(d); });
            }
        },
        v);
}

// The tag picks the type to read. Each case reads into a local first, so out changes only when the
// whole value was good.
bool read_value(Reader& r, ConfigValue& out) {
    std::uint8_t tag = 0;
    if (!r.u8(tag)) return false;
    switch (tag) {
        case 1: {
            bool b = false;
            if (!r.boolean(b)) return false;
            out = b;
            return true;
        }
        case 2: {
            std::int64_t i = 0;
            if (!r.i64(i)) return false;
            out = i;
            return true;
        }
        case 3: {
            double d = 0;
            if (!r.f64(d)) return false;
            out = d;
            return true;
        }
        case 4: {
            std::string s;
            if (!r.text(s)) return false;
            out = std::move(s);
            return true;
        }
        case 5: {
            std::vector<std::string> list;
            if (!r.texts(list)) return false;
            out = std::move(list);
            return true;
        }
        case 6: {
            std::vector<double> list;
            // Elements go through f64, so one NaN refuses the whole list.
            if (!r.list(list, [](Reader& rr, double& d) { return rr.f64(d); })) return false;
            out = std::move(list);
            return true;
        }
        case 7:
            out = Unset{};
            return true;
        // Tags 0 and 8 upwards end the read: without a known type, the start of the next field
        // cannot be found.
        default:
            return false;
    }
}

void write_field_value(Writer& w, const ConfigFieldValue& v) {
    w.text(v.path);
    write_value(w, v.value);
}

// A bad value leaves out.path already overwritten.
bool read_field_value(Reader& r, ConfigFieldValue& out) {
    return r.text(out.path) && read_value(r, out.value);
}

void write_error(Writer& w, const ConfigFieldError& e) { w.text(e.path).text(e.code).text(e.message); }

bool read_error(Reader& r, ConfigFieldError& out) {
    return r.text(out.path) && r.text(out.code) && r.text(out.message);
}

void write_choice(Writer& w, const ConfigChoice& c) {
    write_value(w, c.value);
    w.text(c.label);
}

bool read_choice(Reader& r, ConfigChoice& out) { return read_value(r, out.value) && r.text(out.label); }

void write_schema(Writer& w, const ConfigFieldSchema& s) {
    w.text(s.path).text(s.title).text(s.description);
    // Here 0 is out of range, while the update policy further down starts at 0.
    write_enum(w, s.value_type, 1, 6);
    w.boolean(s.required).boolean(s.read_only).boolean(s.sensitive);
    write_bound(w, s.minimum);
    write_bound(w, s.maximum);
    w.text(s.validation_pattern).list(s.choices, write_choice).text(s.group_path);
    write_enum(w, s.update_policy, 0, 5);
    // The flag announces whether a tagged value follows; without a default the next byte is
    // already s.advanced.
    w.text(s.unit).boolean(s.default_value.has_value());
    if (s.default_value) write_value(w, *s.default_value);
    w.boolean(s.advanced);
}

bool read_schema(Reader& r, ConfigFieldSchema& out) {
    // Filled apart from out and moved at the end, so a schema that fails halfway leaves out
    // untouched.
    ConfigFieldSchema s;
    bool has_default = false;
    // && evaluates from left to right, which makes this chain the wire order; moving a term
    // changes the format.
    if (!(r.text(s.path) && r.text(s.title) && r.text(s.description) &&
          read_enum(r, s.value_type, 1, 6) && r.boolean(s.required) && r.boolean(s.read_only) &&
          r.boolean(s.sensitive) && read_bound(r, s.minimum) && read_bound(r, s.maximum) &&
          r.text(s.validation_pattern) && r.list(s.choices, read_choice) && r.text(s.group_path) &&
          read_enum(r, s.update_policy, 0, 5) && r.text(s.unit) && r.boolean(has_default))) {
        return false;
    }
    if (has_default) {
        ConfigValue v;
        if (!read_value(r, v)) return false;
        s.default_value = std::move(v);
    }
    // Comes after the optional default, so it cannot join the chain above.
    if (!r.boolean(s.advanced)) return false;
    out = std::move(s);
    return true;
}

// The four flags have the same type, so swapping two would still decode, only with wrong meanings;
// keep the order of read_descriptor.
void write_descriptor(Writer& w, const ConfigResourceDescriptor& d) {
    w.text(d.id).text(d.title).text(d.description).boolean(d.readable).boolean(d.writable)
        .boolean(d.apply_supported).boolean(d.variants_supported);
}

bool read_descriptor(Reader& r, ConfigResourceDescriptor& out) {
    return r.text(out.id) && r.text(out.title) && r.text(out.description) &&
           r.boolean(out.readable) && r.boolean(out.writable) && r.boolean(out.apply_supported) &&
           r.boolean(out.variants_supported);
}

// Five texts in a row have nothing to tell them apart but their order.
void write_snapshot(Writer& w, const ConfigSnapshot& s) {
    w.text(s.resource_id).text(s.revision).text(s.applied_revision).text(s.variant_id)
        .text(s.active_variant_id).list(s.values, write_field_value).texts(s.user_overridden_paths);
}

bool read_snapshot(Reader& r, ConfigSnapshot& out) {
    return r.text(out.resource_id) && r.text(out.revision) && r.text(out.applied_revision) &&
           r.text(out.variant_id) && r.text(out.active_variant_id) &&
           r.list(out.values, read_field_value) && r.texts(out.user_overridden_paths);
}

void write_variant(Writer& w, const ConfigVariantDescriptor& v) {
    // The time goes out as a full unsigned 64-bit number, which read_variant takes back with u64.
    w.text(v.id).text(v.title).text(v.revision).u64(v.modified_at_ns).boolean(v.active)
        .boolean(v.mutable_variant);
}

bool read_variant(Reader& r, ConfigVariantDescriptor& out) {
    return r.text(out.id) && r.text(out.title) && r.text(out.revision) &&
           r.u64(out.modified_at_ns) && r.boolean(out.active) && r.boolean(out.mutable_variant);
}

void write_effects(Writer& w, const ConfigEffects& e) {
    write_enum(w, e.requirement, 0, 4);
    w.texts(e.affected_components).boolean(e.reconnect_expected);
}

bool read_effects(Reader& r, ConfigEffects& out) {
    return read_enum(r, out.requirement, 0, 4) && r.texts(out.affected_components) &&
           r.boolean(out.reconnect_expected);
}

// The message is written for every status; an empty one still takes its two length bytes.
void write_status(Writer& w, ConfigStatus status, std::string_view message) {
    write_enum(w, status, 0, 8);
    w.text(message);
}

// 0 is refused, so a zeroed outcome fails the payload.
void write_outcome(Writer& w, ConfigApplyOutcome outcome) { write_enum(w, outcome, 1, 4); }

void write_variant_source(Writer& w, ConfigVariantSource source) { write_enum(w, source, 1, 2); }

bool read_status(Reader& r, ConfigStatus& status, std::string& message) {
    // A status of 9 stops the read before the message is touched.
    return read_enum(r, status, 0, 8) && r.text(message);
}

bool read_outcome(Reader& r, ConfigApplyOutcome& out) { return read_enum(r, out, 1, 4); }

// Only 1 and 2 are accepted.
bool read_variant_source(Reader& r, ConfigVariantSource& out) { return read_enum(r, out, 1, 2); }

}  // namespace tessnet::configuration_codec_io
