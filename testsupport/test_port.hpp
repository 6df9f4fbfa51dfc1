#pragma once

#include <cstdint>

namespace vantor::testsupport {

// A TCP port for a test to name before anything binds it (a program's configured gateway
// port, a restart onto a port of the test's choosing), free on every address when taken.
//
// A port the kernel hands out by itself (bind to port 0, an outgoing connection) is no good
// for that: once the picking socket closes, any other test's socket may be given the same
// number until the named bind comes, and on another loopback address (127.0.0.2) even while
// a listener holds it on 127.0.0.1. So these come from just below the ephemeral range,
// which the kernel never hands out, and each is claimed for ten minutes at least by a file
// created exclusively in a folder every test process of this user shares, so that two tests
// that pick at once (here or in the browser harness) never get the same one.
std::uint16_t claim_test_port();

}  // namespace vantor::testsupport
