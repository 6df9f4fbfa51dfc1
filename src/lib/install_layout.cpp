#include "lib/install_layout.hpp"

#include <system_error>

namespace vantor::desktop {
namespace {

namespace fs = std::filesystem;

// Beside the program in the build tree, at `installed` (relative to the program's folder)
// in an installed tree.
fs::path build_or_installed(const fs::path& program_dir, const char* beside, const char* installed) {
  std::error_code error;
  const fs::path here = program_dir / beside;
  if (fs::is_directory(here, error)) return here;
  const fs::path there = (program_dir / installed).lexically_normal();
  if (fs::is_directory(there, error)) return there;
  return here;
}

}  // namespace

std::optional<fs::path> program_folder() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return program.parent_path();
}

fs::path web_root_folder(const fs::path& program_dir) {
  return build_or_installed(program_dir, "gateway-web", VANTOR_WEB_DIR_FROM_BINDIR);
}

fs::path page_extension_folder(const fs::path& program_dir) {
  return build_or_installed(program_dir, "webview-extension", VANTOR_PAGE_EXTENSION_DIR_FROM_BINDIR);
}

}  // namespace vantor::desktop
