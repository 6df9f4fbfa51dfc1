// The installed tree as a user and an integrator meet it: `cmake --install` into a fresh
// prefix, the installed program started from there (its web files, page module and library
// found from its own place, not from the build tree), and a small C program from outside the
// tree built against the installed library, once through pkg-config and once through the
// CMake package, that runs one round trip over loopback.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/testing/program_process.hpp"
#include "platform/testing/temp_dir.hpp"
#include "testsupport/test_port.hpp"

// From the build tree: the tree to install, CMake, the C compiler and the outside program.
const char* install_build_dir();
const char* cmake_program();
const char* c_compiler();
const char* outside_source_dir();

namespace vantor::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Program;

struct Ran {
  int status = -1;
  std::string output;  // standard output and error together
};

// A shell command's status and output.
Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  while (auto n = fread(buffer, 1, sizeof buffer, pipe)) ran.output.append(buffer, n);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One prefix for the whole file, installed once.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new platform::testing::TempDir();
    install_ = new Ran(run(std::string(cmake_program()) + " --install " + quoted(install_build_dir()) + " --prefix " +
                           quoted(prefix())));
  }
  static void TearDownTestSuite() {
    delete install_;
    delete root_;
  }
  void SetUp() override { ASSERT_EQ(install_->status, 0) << install_->output; }

  static fs::path prefix() { return root_->path() / "prefix"; }
  static fs::path work() { return root_->path(); }

  static platform::testing::TempDir* root_;
  static Ran* install_;
};

platform::testing::TempDir* Installed::root_ = nullptr;
Ran* Installed::install_ = nullptr;

TEST_F(Installed, TheTreeHoldsTheProgramItsFilesAndTheLibraryForIntegrators) {
  const fs::path p = prefix();
  for (const char* file : {"bin/vantor-gcs", "lib/libtessnet_ffi.so.2", "include/tessnet_v2.h",
                           "lib/pkgconfig/tessnet_ffi.pc", "lib/cmake/tessnet_ffi/tessnet_ffiConfig.cmake",
                           "lib/cmake/tessnet_ffi/tessnet_ffiConfigVersion.cmake",
                           "lib/cmake/tessnet_ffi/tessnet_ffiTargets.cmake",
                           "lib/vantor-gcs/webview-extension/libvantor_page_extension.so",
                           "share/vantor-gcs/gateway-web/index.html", "share/vantor-gcs/gateway-web/ble.html",
                           "share/applications/com.vantor.gcs.desktop",
                           "share/icons/hicolor/scalable/apps/com.vantor.gcs.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(p / file)) << file;
  }
  // The development link points at the versioned file, whose SONAME carries the interface's
  // version; the program asks for that name and looks for it beside its own folder.
  EXPECT_EQ(fs::read_symlink(p / "lib/libtessnet_ffi.so"), "libtessnet_ffi.so.2");
  const Ran library = run("readelf -d " + quoted(p / "lib/libtessnet_ffi.so.2"));
  EXPECT_NE(library.output.find("Library soname: [libtessnet_ffi.so.2]"), std::string::npos) << library.output;
  const Ran program = run("readelf -d " + quoted(p / "bin/vantor-gcs"));
  EXPECT_NE(program.output.find("Shared library: [libtessnet_ffi.so.2]"), std::string::npos) << program.output;
  EXPECT_NE(program.output.find("Library runpath: [$ORIGIN/../lib]"), std::string::npos) << program.output;
  // Nothing installed names the build tree: the prefix can be moved as a whole.
  for (const auto& entry : fs::recursive_directory_iterator(p)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".so" || entry.path().filename() == "vantor-gcs" ||
        entry.path().filename().string().starts_with("libtessnet_ffi.so")) {
      continue;
    }
    EXPECT_EQ(read_file(entry.path()).find(install_build_dir()), std::string::npos) << entry.path();
  }
  const std::string entry = read_file(p / "share/applications/com.vantor.gcs.desktop");
  EXPECT_NE(entry.find("\nExec=vantor-gcs\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=com.vantor.gcs\n"), std::string::npos) << entry;
}

// Which of the process's mapped files lie under `folder`.
std::vector<std::string> mapped_under(pid_t pid, const fs::path& folder) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find('/');
    if (at == std::string::npos) continue;
    const std::string file = line.substr(at);
    if (file.starts_with(folder.string()) && (found.empty() || found.back() != file)) found.push_back(file);
  }
  return found;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    if (std::stoi(stat.substr(close + 4)) == parent) found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(Installed, TheInstalledProgramServesTheConsoleFromItsGatewayWithNothingSet) {
  const fs::path home = work() / "home";
  const std::uint16_t port = vantor::testsupport::claim_test_port();
  Program program(prefix() / "bin/vantor-gcs", home, port);
  // Ready, or the line that says why not (a gateway without its web root fails).
  const auto gateway = program.wait_err_any({"stage=native.gatewayHttpReady ", "Embedded gateway failed to start: "});
  ASSERT_EQ(gateway, "stage=native.gatewayHttpReady ") << program.err();
  ASSERT_TRUE(program.wait_out("VANTOR_STARTUP_READY")) << program.out() << program.err();

  // The library from the prefix, not from the build tree.
  const auto libraries = mapped_under(program.pid(), prefix() / "lib");
  EXPECT_NE(std::find(libraries.begin(), libraries.end(), (prefix() / "lib/libtessnet_ffi.so.2").string()),
            libraries.end());
  EXPECT_EQ(mapped_under(program.pid(), install_build_dir()), std::vector<std::string>{});
  // The window's web process loaded the installed page module.
  const std::string module = (prefix() / "lib/vantor-gcs/webview-extension/libvantor_page_extension.so").string();
  bool loaded = false;
  for (pid_t child : children_of(program.pid())) {
    const auto files = mapped_under(child, prefix());
    loaded = loaded || std::find(files.begin(), files.end(), module) != files.end();
  }
  EXPECT_TRUE(loaded) << "no web process of the program maps " << module;

  // The console from the installed web files, in a browser on this machine.
  const std::string page = testing::http_get(port, "/");
  EXPECT_NE(page.find("<title>VantorGCS</title>"), std::string::npos) << page;
  const std::string dom = testing::chromium_dom(home / "chromium", "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_NE(dom.find("data-startup=\"running\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("data-bridge=\"gateway\""), std::string::npos) << dom;

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0) << program.err();
}

// The outside program's answer: it prints "round trip ok" and ends with 0.
void expect_round_trip(const fs::path& executable, const std::string& environment) {
  const Ran trip = run(environment + quoted(executable));
  EXPECT_EQ(trip.status, 0) << trip.output;
  EXPECT_NE(trip.output.find("abi version 2\n"), std::string::npos) << trip.output;
  EXPECT_NE(trip.output.find("vehicle received \"ping\"\n"), std::string::npos) << trip.output;
  EXPECT_NE(trip.output.find("round trip ok\n"), std::string::npos) << trip.output;
}

TEST_F(Installed, AnOutsideProgramBuildsThroughPkgConfig) {
  const fs::path executable = work() / "outside-pkg-config";
  const std::string pc = "PKG_CONFIG_PATH=" + quoted(prefix() / "lib/pkgconfig") + " ";
  const Ran build = run(pc + c_compiler() + " -std=c11 -Wall -Wextra -Werror -o " + quoted(executable) + " " +
                        quoted(fs::path(outside_source_dir()) / "outside.c") + " $(" + pc +
                        "pkg-config --cflags --libs tessnet_ffi)");
  ASSERT_EQ(build.status, 0) << build.output;
  // pkg-config gives no run path: the library is found as a system one would be.
  expect_round_trip(executable, "LD_LIBRARY_PATH=" + quoted(prefix() / "lib") + " ");
}

TEST_F(Installed, AnOutsideProgramBuildsThroughTheCMakePackage) {
  const fs::path build_dir = work() / "outside-cmake";
  const Ran configure = run(std::string(cmake_program()) + " -S " + quoted(outside_source_dir()) + " -B " +
                            quoted(build_dir) + " -G Ninja -DCMAKE_C_COMPILER=" + c_compiler() +
                            " -DCMAKE_PREFIX_PATH=" + quoted(prefix()));
  ASSERT_EQ(configure.status, 0) << configure.output;
  const Ran build = run(std::string(cmake_program()) + " --build " + quoted(build_dir));
  ASSERT_EQ(build.status, 0) << build.output;
  // The imported target carries the library's place: nothing to set to run it.
  expect_round_trip(build_dir / "outside", "");
}

}  // namespace
}  // namespace vantor::desktop
