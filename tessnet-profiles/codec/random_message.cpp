/*
 * Fills a message of any type with random content by walking its descriptor. Values lean towards
 * edge cases such as extremes, NaN and unnamed enum numbers, and sub-messages are filled
 * recursively down to a depth limit. Random choices draw from the caller's generator, so the
 * number and order of draws determine the result. Values on which the exact and the stock encoder
 * differ, such as -0.0 in plain scalars and default map entries, are kept out or made optional.
 */
#include "tessnet-profiles/codec/random_message.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tessnet::profiles::testing {
namespace {

namespace pb = google::protobuf;

// One filling run. It borrows the generator and the options, so both must outlive it.
class Filler {
  public:
    Filler(std::mt19937_64& rng, const RandomMessageOptions& options)
        : rng_(rng), options_(options) {}

    void message(pb::Message& m, int depth) {
        const pb::Descriptor& d = *m.GetDescriptor();
        for (int i = 0; i < d.oneof_decl_count(); ++i) {
            const pb::OneofDescriptor& oneof = *d.oneof_decl(i);
            // One extra outcome stands for leaving the oneof unset: with three members the draw is
            // 0 to 3, and 3 sets nothing.
            const auto choice = below(static_cast<std::uint64_t>(oneof.field_count()) + 1);
            if (choice < static_cast<std::uint64_t>(oneof.field_count())) {
                singular(m, *oneof.field(static_cast<int>(choice)), depth);
            }
        }
        for (int i = 0; i < d.field_count(); ++i) {
            const pb::FieldDescriptor& f = *d.field(i);
            // Oneof members were settled above; setting another one here would replace the choice
            // already made. Of the remaining fields about 40 percent are skipped and stay as they
            // were.
            if (f.real_containing_oneof() != nullptr || chance(40)) continue;
            if (f.is_map()) {
                map_entry(m, f, depth);
            } else if (f.is_repeated()) {
                // The count runs from 0 to max_repeated inclusive, so a sequence that was not
                // skipped can still be empty.
                const auto count = below(static_cast<std::uint64_t>(options_.max_repeated) + 1);
                for (std::uint64_t n = 0; n < count; ++n) add(m, f, depth);
            } else {
                singular(m, f, depth);
            }
        }
    }

  private:
    // Result lies in 0 to bound - 1. A zero bound gives 0 without drawing, which avoids a division
    // by zero.
    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : rng_() % bound; }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

    template <typename T>
    T integer() {
        using L = std::numeric_limits<T>;
        // For int32 these are 0, 1, 2147483647, -2147483648 and 715827882. For unsigned types the
        // minimum is 0 again, so zero comes up twice as often as the other edges.
        const std::array<T, 5> edges = {T{0}, T{1}, L::max(), L::min(),
                                        static_cast<T>(L::max() / 3)};
        if (chance(50)) return edges[below(edges.size())];
        return static_cast<T>(rng_());
    }

    template <typename Float>
    Float floating(bool negative_zero_allowed) {
        using L = std::numeric_limits<Float>;
        const std::array<Float, 9> edges = {Float(0),       Float(1.5),      Float(-2.25),
                                            L::max(),       L::denorm_min(), L::lowest(),
                                            L::quiet_NaN(), L::infinity(),   -L::infinity()};
        // When no edge is taken, a whole number from -1000000 to 1000000 is scaled by a power of
        // two from -20 to 19, giving both fractions and large values.
        Float value =
            chance(60) ? edges[below(edges.size())]
                       : static_cast<Float>(std::ldexp(static_cast<double>(rng_() % 2000001) - 1e6,
                                                       static_cast<int>(below(40)) - 20));
        // Replaces whatever was chosen above. The draw happens only if -0.0 is allowed, so
        // switching the option also shifts the random values that follow.
        if (negative_zero_allowed && chance(10)) value = -Float(0);
        // Zero compares equal with either sign, so the sign bit is needed to tell -0.0 apart.
        if (!negative_zero_allowed && value == 0 && std::signbit(value)) value = Float(0);
        return value;
    }

    std::string text() {
        // Each piece is a complete UTF-8 character of one to four bytes, so any sequence of them
        // is valid UTF-8, as proto3 string fields require. Cutting or joining by single bytes
        // would break that.
        static const std::array<std::string_view, 8> pieces = {
            "a", "Z", "0", "-", " ", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
        std::string out;
        const auto count = below(12);
        for (std::uint64_t i = 0; i < count; ++i) out += pieces[below(pieces.size())];
        return out;
    }

    // Up to 23 bytes of any value, zero included; bytes fields have no encoding to respect.
    std::string bytes() {
        std::string out(below(24), '\0');
        for (char& c : out) c = static_cast<char>(rng_());
        return out;
    }

    int enum_number(const pb::EnumDescriptor& type) {
        if (chance(75))
            return type
                .value(static_cast<int>(below(static_cast<std::uint64_t>(type.value_count()))))
                ->number();
        // A quarter of the draws ignore the declared values, since open enums must also carry
        // numbers without a name, negative ones included.
        return integer<std::int32_t>();
    }

    void singular(pb::Message& m, const pb::FieldDescriptor& f, int depth) {
        const pb::Reflection& r = *m.GetReflection();
        // Outside a oneof the exact encoder drops -0.0 while the stock one writes it, so plain
        // scalars hold it only on request. A oneof member is written whatever its value.
        const bool negative_zero =
            options_.negative_zero_scalars || f.real_containing_oneof() != nullptr;
        switch (f.cpp_type()) {
            case pb::FieldDescriptor::CPPTYPE_INT32:
                r.SetInt32(&m, &f, integer<std::int32_t>());
                break;
            case pb::FieldDescriptor::CPPTYPE_INT64:
                r.SetInt64(&m, &f, integer<std::int64_t>());
                break;
            case pb::FieldDescriptor::CPPTYPE_UINT32:
                r.SetUInt32(&m, &f, integer<std::uint32_t>());
                break;
            case pb::FieldDescriptor::CPPTYPE_UINT64:
                r.SetUInt64(&m, &f, integer<std::uint64_t>());
                break;
            case pb::FieldDescriptor::CPPTYPE_DOUBLE:
                r.SetDouble(&m, &f, floating<double>(negative_zero));
                break;
            case pb::FieldDescriptor::CPPTYPE_FLOAT:
                r.SetFloat(&m, &f, floating<float>(negative_zero));
                break;
            case pb::FieldDescriptor::CPPTYPE_BOOL:
                r.SetBool(&m, &f, chance(50));
                break;
            case pb::FieldDescriptor::CPPTYPE_ENUM:
                r.SetEnumValue(&m, &f, enum_number(*f.enum_type()));
                break;
            case pb::FieldDescriptor::CPPTYPE_STRING:
                r.SetString(&m, &f, f.type() == pb::FieldDescriptor::TYPE_BYTES ? bytes() : text());
                break;
            case pb::FieldDescriptor::CPPTYPE_MESSAGE: {
                pb::Message* sub = r.MutableMessage(&m, &f);
                // The sub-message is present even when the limit stops the filling. With max_depth
                // 2 the root and two levels below it are filled, and a message on the third level
                // stays empty. This also ends the recursion for types that contain themselves.
                if (depth < options_.max_depth) message(*sub, depth + 1);
                break;
            }
        }
    }

    // Appends one element. It parallels singular(), and a field kind added to one belongs in the
    // other too.
    void add(pb::Message& m, const pb::FieldDescriptor& f, int depth) {
        const pb::Reflection& r = *m.GetReflection();
        switch (f.cpp_type()) {
            case pb::FieldDescriptor::CPPTYPE_INT32:
                r.AddInt32(&m, &f, integer<std::int32_t>());
                break;
            case pb::FieldDescriptor::CPPTYPE_INT64:
                r.AddInt64(&m, &f, integer<std::int64_t>());
                break;
            case pb::FieldDescriptor::CPPTYPE_UINT32:
                r.AddUInt32(&m, &f, integer<std::uint32_t>());
                break;
            case pb::FieldDescriptor::CPPTYPE_UINT64:
                r.AddUInt64(&m, &f, integer<std::uint64_t>());
                break;
            case pb::FieldDescriptor::CPPTYPE_DOUBLE:
                // Elements of a sequence are written whatever their value, so -0.0 needs no option
                // here.
                r.AddDouble(&m, &f, floating<double>(true));
                break;
            case pb::FieldDescriptor::CPPTYPE_FLOAT:
                r.AddFloat(&m, &f, floating<float>(true));
                break;
            case pb::FieldDescriptor::CPPTYPE_BOOL:
                r.AddBool(&m, &f, chance(50));
                break;
            case pb::FieldDescriptor::CPPTYPE_ENUM:
                r.AddEnumValue(&m, &f, enum_number(*f.enum_type()));
                break;
            case pb::FieldDescriptor::CPPTYPE_STRING:
                r.AddString(&m, &f, f.type() == pb::FieldDescriptor::TYPE_BYTES ? bytes() : text());
                break;
            case pb::FieldDescriptor::CPPTYPE_MESSAGE: {
                pb::Message* sub = r.AddMessage(&m, &f);
                if (depth < options_.max_depth) message(*sub, depth + 1);
                break;
            }
        }
    }

    // At most one entry, with a key and a value that differ from their defaults: the stock
    // encoder writes map entries in hash order and always with both fields.
    void map_entry(pb::Message& m, const pb::FieldDescriptor& f, int depth) {
        pb::Message* entry = m.GetReflection()->AddMessage(&m, &f);
        const pb::Descriptor& d = *entry->GetDescriptor();
        // Key and value are redrawn together until neither is default. A bool key alone fails half
        // the time, hence the repeated attempts and the bound on them.
        for (int attempt = 0; attempt < 16; ++attempt) {
            // Removes the last attempt's values; otherwise a sub-message value would keep its old
            // fields and gather more.
            entry->Clear();
            singular(*entry, *d.map_key(), depth);
            singular(*entry, *d.map_value(), depth);
            if (!holds_default(*entry, *d.map_key()) && !holds_default(*entry, *d.map_value())) {
                return;
            }
        }
        // After 16 failed attempts the entry is taken out again, so the map stays empty rather
        // than holding a default key or value.
        m.GetReflection()->RemoveLast(&m, &f);
    }

    static bool holds_default(const pb::Message& m, const pb::FieldDescriptor& f) {
        const pb::Reflection& r = *m.GetReflection();
        switch (f.cpp_type()) {
            case pb::FieldDescriptor::CPPTYPE_INT32:
                return r.GetInt32(m, &f) == 0;
            case pb::FieldDescriptor::CPPTYPE_INT64:
                return r.GetInt64(m, &f) == 0;
            case pb::FieldDescriptor::CPPTYPE_UINT32:
                return r.GetUInt32(m, &f) == 0;
            case pb::FieldDescriptor::CPPTYPE_UINT64:
                return r.GetUInt64(m, &f) == 0;
            case pb::FieldDescriptor::CPPTYPE_DOUBLE:
                return r.GetDouble(m, &f) == 0.0;
            case pb::FieldDescriptor::CPPTYPE_FLOAT:
                // Equality counts -0.0 as default and NaN as not default, the same rule the exact
                // encoder applies to map entries.
                return r.GetFloat(m, &f) == 0.0f;
            case pb::FieldDescriptor::CPPTYPE_BOOL:
                return !r.GetBool(m, &f);
            case pb::FieldDescriptor::CPPTYPE_ENUM:
                return r.GetEnumValue(m, &f) == 0;
            case pb::FieldDescriptor::CPPTYPE_STRING:
                return r.GetString(m, &f).empty();
            // singular() always makes a message value present, and a present message is not a
            // default even if empty.
            case pb::FieldDescriptor::CPPTYPE_MESSAGE:
                return false;
        }
        return false;
    }

    std::mt19937_64& rng_;
    const RandomMessageOptions& options_;
};

}  // namespace

// The message is not cleared first: skipped fields keep their content and sequences grow, so pass
// an empty one for a fresh result. The generator moves on, so successive calls with it produce
// different draws.
void fill_random(pb::Message& message, std::mt19937_64& rng, const RandomMessageOptions& options) {
    Filler(rng, options).message(message, 0);
}

}  // namespace tessnet::profiles::testing
