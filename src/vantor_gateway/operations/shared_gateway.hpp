#pragma once

// The gateway handle, for code that passes it on without calling an operation (the router,
// the route table).

#include <memory>

namespace vantor_gateway {

class VantorGateway;
using SharedGateway = std::shared_ptr<VantorGateway>;

}  // namespace vantor_gateway
