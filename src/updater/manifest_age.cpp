// How old a signed manifest may be. A signature proves who wrote a manifest, not when: a
// replayed old answer could otherwise hold the client on a release it has outgrown.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "updater/manifest.hpp"

namespace vantor::updater {
namespace {

using std::chrono::system_clock;

constexpr auto oldest_age = std::chrono::hours(24);
constexpr auto furthest_ahead = std::chrono::minutes(5);

// Reads exactly `count` decimal digits at `at`. The length is tested before any character is read,
// so a caller may pass a position beyond the end and just gets false. On a non-digit `out` keeps a
// partial number, so it counts only after true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// "2026-12-15T10:00:00Z", "2026-12-15T10:00:00.250+01:00": the RFC 3339 date-time.
std::optional<system_clock::time_point> parse_rfc3339(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Twenty characters is the shortest full form: nineteen up to the seconds, then "Z". The
    // length test stands ahead of the fixed indexes, which would otherwise read past a short text.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // The calendar refuses days such as 2026-02-30. Second 60 is let through as a leap second and
    // simply runs on into the next minute.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::size_t at = 19;
    std::chrono::nanoseconds fraction{0};
    if (text[at] == '.') {
        ++at;
        const std::size_t start = at;
        // The first fraction digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and
        // 50,000,000, a quarter second. After nine digits the scale is 0, and further digits are
        // consumed without effect.
        long long scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    std::chrono::minutes offset{0};
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int offset_hours = 0, offset_minutes = 0;
        if (!digits(text, at + 1, 2, offset_hours) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
            return std::nullopt;
        }
        offset = std::chrono::hours(offset_hours) + std::chrono::minutes(offset_minutes);
        if (text[at] == '-') offset = -offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // The offset is taken away to reach UTC: 12:04 at +02:00 becomes 10:04Z.
    const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                       std::chrono::seconds(second) + fraction;
    return std::chrono::time_point_cast<system_clock::duration>(local - offset);
}

}  // namespace

// Times are compared as instants, so two different offsets still order correctly. An equal time
// passes, which lets the same manifest be fetched again.
std::optional<std::string> check_manifest_not_older(const ServerManifest& fresh, const ServerManifest& cached) {
    const auto fresh_at = parse_rfc3339(fresh.checked_at);
    const auto cached_at = parse_rfc3339(cached.checked_at);
    // A cache whose time cannot be read (it passed the age check once) is simply replaced.
    if (!fresh_at || !cached_at || *fresh_at >= *cached_at) return std::nullopt;
    return "manifest is older than the cached one: checkedAt " + fresh.checked_at + " is before " + cached.checked_at;
}

// Both bounds are inclusive, and an unreadable time ends in the same refusal as one outside them.
std::optional<std::string> check_manifest_age(const ServerManifest& manifest, system_clock::time_point now) {
    const auto checked_at = parse_rfc3339(manifest.checked_at);
    if (checked_at && *checked_at >= now - oldest_age && *checked_at <= now + furthest_ahead) return std::nullopt;
    return "manifest checkedAt out of range: " + manifest.checked_at;
}

}  // namespace vantor::updater
