/*
 * Serves directory paths that the build supplies as macros, fixed at compile time.
 */
#include "lib/testing/console_paths.hpp"

namespace vantor::desktop::testing {

const char* console_web_dir() { return VANTOR_CONSOLE_WEB_DIR; }
const char* console_source_dir() { return VANTOR_CONSOLE_SOURCE_DIR; }

}  // namespace vantor::desktop::testing
