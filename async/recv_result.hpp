#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace vantor::async {

enum class RecvStatus : std::uint8_t {
    value,      // `value` holds what was received
    lagged,     // broadcast only: `missed` values were lost; the next receive continues
                // with the oldest value still kept
    closed,     // every sender is gone and nothing more will come
    empty,      // nothing yet (non-blocking and timed receives only)
    cancelled,  // the wait was cancelled, or the receiver was destroyed while waiting
};

// What every receive of a channel yields; it never throws.
template <class T>
struct RecvResult {
    RecvStatus status = RecvStatus::empty;
    std::optional<T> value;
    std::uint64_t missed = 0;

    static RecvResult of(T v) { return {RecvStatus::value, std::move(v), 0}; }
    static RecvResult lagged(std::uint64_t n) { return {RecvStatus::lagged, std::nullopt, n}; }
    static RecvResult closed() { return {RecvStatus::closed, std::nullopt, 0}; }
    static RecvResult empty() { return {RecvStatus::empty, std::nullopt, 0}; }
    static RecvResult cancelled() { return {RecvStatus::cancelled, std::nullopt, 0}; }

    bool has_value() const noexcept { return status == RecvStatus::value; }
    explicit operator bool() const noexcept { return has_value(); }
};

}  // namespace vantor::async
