// Creating, starting, stopping and destroying a runtime handle.
#include <new>
#include <vector>

#include "libtessnet_ffi/capi/runtime_handle.hpp"

using namespace tessnet::v2;
using tessnet::v2::capi::code;
using tessnet::v2::capi::guarded;
using tessnet::v2::capi::text;

namespace {

// The smallest struct_size that start accepts; a larger value passes too.
constexpr std::uint64_t kConfigBytes = 96;

// A null array with a count, or an array with none, is refused; ids and versions are
// checked by the runtime's start.
bool copy_profiles(const tessnet_v2_profile_view_t* views, size_t count,
                   std::vector<ProfileDescriptor>* out) {
    // Both sides are true for null with 0 and both false for a real array of 2, so equal sides
    // mean a consistent pair.
    if ((views == nullptr) != (count == 0)) return false;
    out->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // text copies the id and label, so the caller's strings need not outlive the call.
        out->push_back({text(views[i].id), views[i].major, views[i].minor, text(views[i].label)});
    }
    return true;
}

}  // namespace

extern "C" {

TESSNET_V2_API tessnet_v2_runtime_t* tessnet_v2_runtime_create(void) {
    // A null result is the only sign of failure, whether memory ran out or the constructor threw.
    return guarded<tessnet_v2_runtime_t*>(nullptr, [] { return new tessnet_v2_runtime_t(); });
}

TESSNET_V2_API void tessnet_v2_runtime_destroy(tessnet_v2_runtime_t* runtime) {
    // Deleting null does nothing, so a null handle is accepted.
    guarded([&] { delete runtime; });
}

TESSNET_V2_API uint16_t tessnet_v2_runtime_start(tessnet_v2_runtime_t* runtime,
                                                 const tessnet_v2_runtime_config_t* config) {
    // struct_size is tested before the later fields are read, so a shorter struct is not read past
    // its end.
    if (runtime == nullptr || config == nullptr || config->struct_size < kConfigBytes) {
        return code(ErrorCode::invalid_argument);
    }
    return guarded(code(ErrorCode::internal), [&] {
        RuntimeConfig c;
        c.endpoint_uid = text(config->endpoint_uid);
        c.display_name = text(config->display_name);
        c.shared_secret = text(config->shared_secret);
        c.listen_port = config->listen_port;
        // A refused list returns before the runtime is touched, so the handle stays as it was.
        if (!copy_profiles(config->profiles, config->profile_count, &c.profiles) ||
            !copy_profiles(config->secondary_profiles, config->secondary_profile_count,
                           &c.secondary_profiles)) {
            return code(ErrorCode::invalid_argument);
        }
        // The runtime's own code is passed on; internal from this wrapper means an exception was
        // caught.
        return runtime->runtime.start(c);
    });
}

TESSNET_V2_API void tessnet_v2_runtime_stop(tessnet_v2_runtime_t* runtime) {
    if (runtime != nullptr) guarded([&] { runtime->runtime.stop(); });
}

TESSNET_V2_API uint16_t tessnet_v2_runtime_listening_port(const tessnet_v2_runtime_t* runtime) {
    return runtime == nullptr ? 0 : runtime->runtime.listening_port();
}

}  // extern "C"
