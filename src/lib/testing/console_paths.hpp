#pragma once

// Where the console lives in this checkout and build tree, for the window tests. Compiled
// into one small file instead of into the flags of every test file: an absolute path there
// would make each clone of the tree (a CI checkout, a worktree) miss the compiler cache.

namespace vantor::desktop::testing {

const char* console_web_dir();     // the built console the gateway serves
const char* console_source_dir();  // the console's sources (its browser scripts)

}  // namespace vantor::desktop::testing
