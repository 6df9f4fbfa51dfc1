#pragma once

// Decimal numbers in texts from the wire, the environment and the console, read one way
// everywhere: at most one leading "+" (or, for a signed number, "-"), then one or more
// ASCII digits and nothing else, within the type's range. No blanks are trimmed here.
// from_chars alone would take a "-" for an unsigned type's sign and refuse any "+".

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace tessnet_monitor {

namespace decimal_detail {

template <std::integral T>
constexpr std::optional<T> digits(std::string_view text, bool negative) noexcept {
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    T value{};
    if (negative) {
        // Read with the sign, so the type's smallest value still fits.
        std::string_view signed_text(text.data() - 1, text.size() + 1);
        const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
        if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
        return value;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace decimal_detail

// "+7", "007" and "7" read 7; "", "+", "++7", "-7", " 7" and "7a" read nothing.
template <std::unsigned_integral T>
constexpr std::optional<T> unsigned_decimal(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return decimal_detail::digits<T>(text, false);
}

// As unsigned_decimal, with one leading "-" allowed as well: "-7" reads -7, "+-7" nothing.
template <std::signed_integral T>
constexpr std::optional<T> signed_decimal(std::string_view text) noexcept {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative || (!text.empty() && text.front() == '+')) text.remove_prefix(1);
    return decimal_detail::digits<T>(text, negative);
}

}  // namespace tessnet_monitor
