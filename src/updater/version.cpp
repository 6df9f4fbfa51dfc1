/*
 * Orders two version texts without converting any part to an integer. Each text is first cut into
 * release numbers and pre-release identifiers, and the comparison then walks the release parts,
 * the presence of a pre-release and finally its identifiers. A text that does not parse gives no
 * order at all, which callers must keep apart from equal. The parts are views into the caller's
 * texts and are valid only as long as those are.
 */
#include "updater/version.hpp"

#include <vector>

namespace vantor::updater {
namespace {

// Returns at least one part and keeps empty ones: "" gives one empty part and "1..2" gives "1",
// "", "2". The callers rely on this to refuse such texts.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool all_digits(std::string_view part) {
    if (part.empty()) return false;
    for (const char c : part) {
        if (c < '0' || c > '9') return false;
    }
    // The character test accepts ASCII digits only, whatever the locale, and an empty part has
    // already been refused.
    return true;
}

bool identifier(std::string_view part) {
    if (part.empty()) return false;
    for (const char c : part) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Numbers of any length, compared without converting: leading zeros ignored, then length.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // Without leading zeros the longer number is the larger, so "10" beats "9". At equal length,
    // character order is numeric order. The loops above leave one digit, so "000" becomes "0" and
    // not an empty text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

struct Parsed {
    std::vector<std::string_view> release;
    std::vector<std::string_view> pre;  // empty: a release
};

std::optional<Parsed> parse(std::string_view text) {
    // Build data is cut off before the search for "-", so the dash in "1.0+a-b" does not start a
    // pre-release.
    text = text.substr(0, text.find('+'));
    const auto dash = text.find('-');
    Parsed out;
    // Only the first dash separates: "1.0-rc-1" has the single identifier "rc-1". Without a dash,
    // substr gets npos and takes the whole text.
    out.release = split(text.substr(0, dash), '.');
    for (const auto part : out.release) {
        if (!all_digits(part)) return std::nullopt;
    }
    if (dash != std::string_view::npos) {
        out.pre = split(text.substr(dash + 1), '.');
        for (const auto part : out.pre) {
            if (!identifier(part)) return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    const auto left = parse(a);
    const auto right = parse(b);
    if (!left || !right) return std::nullopt;
    // Missing trailing parts count as 0: "1.2" is "1.2.0".
    const std::size_t parts = std::max(left->release.size(), right->release.size());
    for (std::size_t i = 0; i < parts; ++i) {
        const std::string_view x = i < left->release.size() ? left->release[i] : "0";
        const std::string_view y = i < right->release.size() ? right->release[i] : "0";
        if (const auto order = compare_numbers(x, y); order != 0) return order;
    }
    // A pre-release comes before its release.
    if (left->pre.empty() || right->pre.empty()) return left->pre.empty() <=> right->pre.empty();
    // Both sides have a pre-release here, and the first differing identifier decides. Two numbers
    // compare by value, so rc.2 comes before rc.10; a number comes before a word; two words
    // compare by character.
    for (std::size_t i = 0; i < std::min(left->pre.size(), right->pre.size()); ++i) {
        const std::string_view x = left->pre[i];
        const std::string_view y = right->pre[i];
        const bool x_number = all_digits(x);
        const bool y_number = all_digits(y);
        std::strong_ordering order = std::strong_ordering::equal;
        if (x_number && y_number) {
            order = compare_numbers(x, y);
        } else if (x_number != y_number) {
            order = x_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = x.compare(y) <=> 0;
        }
        if (order != 0) return order;
    }
    // All shared identifiers are equal, so the longer list is the later version: "rc" comes before
    // "rc.1".
    return left->pre.size() <=> right->pre.size();
}

}  // namespace vantor::updater
