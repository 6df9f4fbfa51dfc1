/*
 * Hands a resolver built from standard types to the runtime behind an opaque handle, splitting
 * each TypeRef into the two strings it takes.
 */
#include "libtessnet_ffi/capi/vehicle/scope_resolver.hpp"

#include <utility>

#include "libtessnet_ffi/capi/runtime_handle.hpp"

namespace tessnet_vehicle {

bool set_authority_scope_resolver(void* runtime, ScopeResolver resolver) {
    if (runtime == nullptr) return false;
    auto* handle = static_cast<tessnet_v2_runtime_t*>(runtime);
    // Wrapped in the lambda, an empty resolver would look set and throw when called.
    if (!resolver) {
        handle->runtime.set_authority_scope_resolver({});
        return true;
    }
    handle->runtime.set_authority_scope_resolver(
        [resolver = std::move(resolver)](const tessnet::v2::TypeRef& type) { return resolver(type.ns, type.name); });
    return true;
}

}  // namespace tessnet_vehicle
