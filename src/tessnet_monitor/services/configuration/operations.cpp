/*
 * Looks up operations and status words by their wire numbers. Both operation lookups compute a row
 * of one table from the code and first reject codes that would miss it, so the table's order is
 * part of the logic. Results are views of string literals and stay valid for the whole run.
 */
#include "tessnet_monitor/services/configuration/operations.hpp"

#include <array>

namespace tessnet_monitor::services::configuration {

namespace {

// Row n must hold request code 2n + 1, because the lookups compute the row and do not compare
// request_code. A new operation goes at the end, together with higher limits in both lookups.
constexpr std::array<Operation, 10> kOperations{{
    {1, "configuration.resource_list.request", "configuration.resource_list.response", "list"},
    {3, "configuration.resource_describe.request", "configuration.resource_describe.response", "describe"},
    {5, "configuration.resource_get.request", "configuration.resource_get.response", "get"},
    {7, "configuration.resource_patch.request", "configuration.resource_patch.response", "patch"},
    {9, "configuration.resource_apply.request", "configuration.resource_apply.response", "apply"},
    {11, "configuration.variant_list.request", "configuration.variant_list.response", "variant-list"},
    {13, "configuration.variant_create.request", "configuration.variant_create.response", "variant-create"},
    {15, "configuration.variant_save_current.request", "configuration.variant_save_current.response",
     "variant-save-current"},
    {17, "configuration.variant_activate.request", "configuration.variant_activate.response", "variant-activate"},
    {19, "configuration.variant_delete.request", "configuration.variant_delete.response", "variant-delete"},
}};

// The position is the status byte: 0 is "ok", 5 is "conflict".
constexpr std::array<std::string_view, 9> kStatusNames{
    "ok", "notFound", "unsupported", "unauthenticated", "unauthorized", "conflict", "invalid", "unsafeState",
    "internalError"};

}  // namespace

std::optional<Operation> operation_of_request(std::uint8_t code) {
    if (code % 2 == 0 || code > 19) return std::nullopt;
    // Integer division drops the odd bit: 7 / 2 = 3, the patch row.
    return kOperations[code / 2];
}

std::optional<Operation> operation_of_reply(std::uint8_t code) {
    if (code % 2 != 0 || code < 2 || code > 20) return std::nullopt;
    // The reply to patch is 8, and 8 / 2 - 1 = 3 gives the same row as its request.
    return kOperations[code / 2 - 1];
}

std::string_view status_name(std::uint8_t status) {
    return status < kStatusNames.size() ? kStatusNames[status] : std::string_view("unknown");
}

}  // namespace tessnet_monitor::services::configuration
