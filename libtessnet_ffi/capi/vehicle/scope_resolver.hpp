#pragma once

// The one C++ call of libtessnet_ffi_vehicle, the C library as a simulated vehicle links it:
// a real vehicle maps its own goal types to the leases it grants, and the C interface
// carries no such map. Only C++ standard types cross, since the library's tessnet::v2 names
// stay hidden inside it.

#include <functional>
#include <string>

#define TESSNET_VEHICLE_API __attribute__((visibility("default")))

namespace tessnet_vehicle {

// A goal's type (namespace, name) to the lease scope it needs; "" keeps its namespace.
using ScopeResolver = std::function<std::string(const std::string& type_ns, const std::string& type_name)>;

// `runtime` is a tessnet_v2_runtime_t* of this library; false when it is null.
TESSNET_VEHICLE_API bool set_authority_scope_resolver(void* runtime, ScopeResolver resolver);

}  // namespace tessnet_vehicle
