/*
 * Checks shell open and resize requests against one shared window test, answering with kValid or a
 * fixed error text, and finds shell error numbers by name through the protobuf enum descriptor.
 */
#include "tessnet-profiles/validation/validation_shell.hpp"

#include "tessnet-profiles/codec/enum_names.hpp"

namespace tessnet::profiles {
namespace {

namespace shell = org::tessnet::shell::v1;

bool within_shell_window(std::uint32_t cols, std::uint32_t rows) {
    return cols >= kShellMinCols && cols <= kShellMaxCols && rows >= kShellMinRows &&
           rows <= kShellMaxRows;
}

}  // namespace

ValidationError validate_shell_open_request(const shell::ShellOpenRequest& request) {
    if (!within_shell_window(request.cols(), request.rows())) return "invalid shell window";
    return kValid;
}

ValidationError validate_shell_resize_request(const shell::ShellResizeRequest& request) {
    // An empty session and a bad window share one text, so the result alone does not tell them
    // apart.
    if (request.session_uid().empty() || !within_shell_window(request.cols(), request.rows())) {
        return "invalid shell resize request";
    }
    return kValid;
}

std::optional<std::int32_t> shell_error_from_name(std::string_view name) {
    return number_from_protobuf_name(*shell::ShellError_descriptor(), name);
}

}  // namespace tessnet::profiles
