// The request records of the shell, feature and configuration routes on every reading path
// (record_paths.hpp says what is checked), and the same bytes as the query of the shell
// output stream: read or refused with a text, never more.
#include <cstdint>
#include <string_view>

#include "fuzz/record/record_paths.hpp"
#include "text/utf8.hpp"
#include "vantor_gateway/http/handlers/monitor/endpoint_requests.hpp"
#include "vantor_gateway/http/handlers/shell/shell_requests.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantor::record::fuzzing::check;
    using vantor::record::fuzzing::require;
    namespace http = vantor_gateway::http;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const vantor::record::fuzzing::Input input(bytes);
    check<http::ShellOpenRequest>(input);
    check<http::ShellWriteRequest>(input);
    check<http::ShellResizeRequest>(input);
    check<http::ShellSessionRequest>(input);
    check<http::FeatureDetailRequest>(input);
    check<http::ConfigurationResourceRequest>(input);
    const auto query = http::read_shell_events_query(bytes);
    if (query.ok()) {
        require(vantor::text::is_valid_utf8(query.value().connection_id));
        require(!query.value().session_uid || vantor::text::is_valid_utf8(*query.value().session_uid));
    } else {
        require(!query.error().empty());
    }
    return 0;
}
