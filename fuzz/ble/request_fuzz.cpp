// Requests as a device reads them: a read request writes back to a text that reads the
// same, and a refused one is answered (or not) without fault.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ble/protocol/device.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor::ble::protocol;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto request = parse_request(bytes);
    if (!request) {
        if (auto answer = parse_error_response(bytes, request.error())) {
            if (answer->ok || encode_response(*answer).empty()) std::abort();
        }
        return 0;
    }
    auto again = parse_request(encode_request(request.value()));
    if (!again || !(again.value() == request.value())) std::abort();
    return 0;
}
