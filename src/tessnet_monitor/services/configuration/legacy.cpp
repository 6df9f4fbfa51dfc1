/*
 * Rewrites a legacy reply in one forward pass. The cursor copies what it reads, and the reply
 * readers chain its calls in wire order, adding the missing fields at the point where the current
 * layout has them. The first failed read stops the chain. Output may be partly written by then,
 * but upgrade hands it out only after a complete read.
 */
#include "tessnet_monitor/services/configuration/legacy.hpp"

#include "text/utf8.hpp"

namespace tessnet_monitor::services::configuration::legacy {

namespace {

constexpr std::uint16_t kMaxCount = 256;

// Repeats `read` n times; false at the first failure.
template <class Read>
bool repeat(std::uint16_t n, Read read) {
    for (std::uint16_t i = 0; i < n; ++i) {
        if (!read()) return false;
    }
    return true;
}

}  // namespace

bool Cursor::take(std::size_t n) {
    // The position never passes the end, so this subtraction cannot wrap, whereas adding a large n
    // to the position could.
    if (input_.size() - position_ < n) return false;
    output_.insert(output_.end(), input_.begin() + static_cast<std::ptrdiff_t>(position_),
                   input_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
    position_ += n;
    return true;
}

bool Cursor::byte(std::uint8_t& out) {
    if (input_.size() - position_ < 1) return false;
    out = input_[position_];
    return take(1);
}

bool Cursor::text() {
    if (input_.size() - position_ < 2) return false;
    // The low byte comes first: 3, 0 gives a length of 3.
    const std::size_t length = input_[position_] | (static_cast<std::size_t>(input_[position_ + 1]) << 8);
    if (input_.size() - position_ - 2 < length) return false;
    // Checked before copying, so a text that is not valid UTF-8 adds nothing to the output.
    if (!vantor::text::is_valid_utf8(input_.subspan(position_ + 2, length))) return false;
    return take(2 + length);
}

bool Cursor::count(std::uint16_t& n) {
    if (input_.size() - position_ < 2) return false;
    n = static_cast<std::uint16_t>(input_[position_] | (input_[position_ + 1] << 8));
    // Bounds the loops and the size computed from a count: 256 eight-byte numbers make at most
    // 2048 bytes.
    if (n > kMaxCount) return false;
    return take(2);
}

bool Cursor::value() {
    std::uint8_t tag = 0;
    if (!byte(tag)) return false;
    std::uint16_t n = 0;
    switch (tag) {
        case 1: return take(1);
        case 2:
        case 3: return take(8);
        case 4: return text();
        // A count of zero is valid, as repeat then succeeds without reading.
        case 5: return count(n) && repeat(n, [&] { return text(); });
        case 6: return count(n) && take(8 * static_cast<std::size_t>(n));
        default: return false;  // 0, unset (7) and above are not legacy values
    }
}

bool Cursor::snapshot() {
    std::uint16_t n = 0;
    const bool read = text() && text() && text() && text() && text() && count(n) &&
                      repeat(n, [&] { return text() && value(); });
    if (!read) return false;
    // Has to follow the last value directly, because in a patch reply more fields come after the
    // snapshot.
    insert({0, 0});  // no user-overridden paths
    return true;
}

void Cursor::insert(std::initializer_list<std::uint8_t> bytes) { output_.insert(output_.end(), bytes); }

namespace {

bool patch_reply(Cursor& c) {
    std::uint8_t candidate = 0;
    std::uint16_t errors = 0;
    // The && chain fixes the reading order; moving a term would read the wrong bytes.
    std::uint16_t components = 0;
    // The candidate flag: 0 none, 1 a second snapshot follows; then field errors and effects.
    return c.snapshot() && c.byte(candidate) && (candidate == 0 || (candidate == 1 && c.snapshot())) &&
           c.count(errors) && repeat(errors, [&] { return c.text() && c.text() && c.text(); }) && c.take(1) &&
           c.count(components) && repeat(components, [&] { return c.text(); }) && c.take(1);
}

bool field_schema(Cursor& c) {
    std::uint16_t choices = 0;
    // path, title, description; four flag bytes; two bounds; pattern; choices; group,
    // update policy, unit.
    const bool read = c.text() && c.text() && c.text() && c.take(4) && c.take(18) && c.text() &&
                      c.count(choices) && repeat(choices, [&] { return c.value() && c.text(); }) && c.text() &&
                      c.take(1) && c.text();
    // Inserted after each schema, before the next one is read, so two fields grow the reply by
    // four bytes.
    if (read) c.insert({0, 0});  // no default value, not advanced
    return read;
}

bool describe_reply(Cursor& c) {
    std::uint16_t fields = 0;
    return c.text() && c.text() && c.text() && c.take(4) && c.count(fields) &&
           repeat(fields, [&] { return field_schema(c); });
}

}  // namespace

std::optional<Bytes> upgrade(std::uint8_t operation, std::span<const std::uint8_t> payload) {
    if (payload.empty()) return std::nullopt;
    Cursor c(payload);
    if (!c.take(1) || !c.text()) return std::nullopt;  // status, message
    bool read = false;
    switch (operation) {
        case 6: read = c.snapshot(); break;
        case 8: read = patch_reply(c); break;
        case 4: read = describe_reply(c); break;
        default: return std::nullopt;
    }
    // Leftover bytes mean the payload was not in the legacy layout after all, so it is refused
    // even though every read succeeded.
    if (!read || !c.at_end()) return std::nullopt;
    return std::move(c).finish();
}

}  // namespace tessnet_monitor::services::configuration::legacy
