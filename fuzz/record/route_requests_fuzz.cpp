// The request records the session routes share, and the live-view close, on every reading
// path (record_paths.hpp says what is checked): the same bytes as each of the records.
#include <cstdint>
#include <string_view>

#include "fuzz/record/record_paths.hpp"
#include "vantor_gateway/http/handlers/media/camera_requests.hpp"
#include "vantor_gateway/http/handlers/route_requests.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantor::record::fuzzing::check;
    namespace http = vantor_gateway::http;
    const vantor::record::fuzzing::Input input(std::string_view(reinterpret_cast<const char*>(data), size));
    check<http::VehicleRequest>(input);
    check<http::ConnectionRequest>(input);
    check<http::EndpointConnectRequest>(input);
    check<http::SelectDeviceRequest>(input);
    check<http::CloseLiveViewRequest>(input);
    return 0;
}
