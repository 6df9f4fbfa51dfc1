#pragma once

// Tests that open sockets with group memberships run inside a network namespace of their
// own (see private_netns_main.cpp), so that no datagram and no group report leaves the
// machine. Empty when the namespace is in place; otherwise why it is not.

#include <string>

namespace tessnet::testing {

const std::string& private_netns_refusal();

// Runs an `ip` command inside the namespace; true on success.
bool private_netns_ip(const std::string& arguments);

}  // namespace tessnet::testing
