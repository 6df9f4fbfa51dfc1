/*
 * Checks a clock sync request and its response, and finds clock sync error numbers by name. The
 * response check first bounds the error code and the message, then splits: success must carry
 * consistent times, failure must carry none.
 */
#include "tessnet-profiles/validation/validation_system.hpp"

#include "tessnet-profiles/codec/enum_names.hpp"
#include "tessnet-profiles/validation/text_rules.hpp"

namespace tessnet::profiles {
namespace {

namespace sys = org::tessnet::system::v1;

bool in_product_range(std::uint64_t unix_time_ms) {
    return unix_time_ms >= kProductTimeFirstMs && unix_time_ms <= kProductTimeLastMs;
}

}  // namespace

ValidationError validate_clock_sync_request(const sys::ClockSyncRequest& request) {
    if (!in_product_range(request.unix_time_ms())) {
        return "clock sync time is outside the product range";
    }
    if (!rules::identifier(request.source(), 64)) return "clock sync source is invalid";
    return kValid;
}

ValidationError validate_clock_sync_response(const sys::ClockSyncResponse& response) {
    const int error = response.error();
    // CLOCK_SYNC_OK is 1, so a response with nothing set reads as error 0 and is rejected here.
    if (error < sys::CLOCK_SYNC_OK || error > sys::CLOCK_SYNC_INTERNAL_ERROR ||
        !rules::at_most(response.message(), 256)) {
        return "clock sync response error or message is invalid";
    }
    if (error == sys::CLOCK_SYNC_OK) {
        // The previous time needs only to be below 2^63, not in the product range, so a clock that
        // stood at 5 ms before the sync passes. With both times below 2^63 the wrapped unsigned
        // difference below converts to the true signed one, such as -500 for a clock set back by
        // half a second.
        if (response.previous_unix_time_ms() >= (std::uint64_t{1} << 63) ||
            !in_product_range(response.applied_unix_time_ms())) {
            return "clock sync response timestamps are invalid";
        }
        // Two's-complement difference, as the vehicle computes it.
        const auto expected_delta = static_cast<std::int64_t>(response.applied_unix_time_ms() -
                                                              response.previous_unix_time_ms());
        if (response.delta_ms() != expected_delta) return "clock sync response delta is invalid";
        return kValid;
    }
    if (response.previous_unix_time_ms() != 0 || response.applied_unix_time_ms() != 0 ||
        response.delta_ms() != 0) {
        return "failed clock sync response contains timestamps";
    }
    return kValid;
}

std::optional<std::int32_t> clock_sync_error_from_name(std::string_view name) {
    return number_from_protobuf_name(*sys::ClockSyncError_descriptor(), name);
}

}  // namespace tessnet::profiles
