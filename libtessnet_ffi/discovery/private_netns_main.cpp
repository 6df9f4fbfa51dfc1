// The test binary re-executes itself under `unshare -rn`: a user and network namespace
// with nothing but a loopback device, which it brings up with multicast and a route for
// 224.0.0.0/4. Where namespaces are not allowed, the tests run and skip with the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "libtessnet_ffi/discovery/private_netns.hpp"

namespace tessnet::testing {
namespace {

constexpr const char* kInsideVariable = "TESSNET_TEST_INSIDE_PRIVATE_NETNS";

std::string& refusal() {
    static std::string reason;
    return reason;
}

std::string own_path() {
    std::vector<char> path(PATH_MAX + 1, '\0');
    const auto n = ::readlink("/proc/self/exe", path.data(), PATH_MAX);
    return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

void reexecute_inside_namespace(int argc, char** argv) {
    const auto self = own_path();
    if (self.empty() || std::system("unshare -rn true >/dev/null 2>&1") != 0) {
        refusal() =
            "network namespaces are not allowed here (`unshare -rn` failed): these tests "
            "need a private loopback so that nothing leaves the machine";
        return;
    }
    ::setenv(kInsideVariable, "1", 1);
    std::vector<std::string> words{"unshare", "-rn", "--", self};
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    std::vector<char*> args;
    for (auto& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    refusal() = "could not run `unshare -rn`";
    ::unsetenv(kInsideVariable);
}

// Inside a fresh namespace the loopback is the only device; anything else means this is
// the machine's own network, which the tests must never change.
bool only_loopback() {
    std::ifstream devices("/proc/self/net/dev");
    std::string line;
    int count = 0;
    while (std::getline(devices, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto start = line.find_first_not_of(' ');
        if (line.compare(start, colon - start, "lo") != 0) return false;
        ++count;
    }
    return count == 1;
}

void prepare_loopback() {
    if (!only_loopback()) {
        ::unsetenv(kInsideVariable);
        refusal() = "not inside a private network namespace after all";
        return;
    }
    if (!private_netns_ip("link set lo up multicast on") ||
        !private_netns_ip("route add 224.0.0.0/4 dev lo")) {
        refusal() = "could not bring up the loopback of the private network namespace";
    }
}

}  // namespace

const std::string& private_netns_refusal() { return refusal(); }

bool private_netns_ip(const std::string& arguments) {
    if (std::getenv(kInsideVariable) == nullptr) return false;  // never the machine's own
    return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace tessnet::testing

int main(int argc, char** argv) {
    if (std::getenv(tessnet::testing::kInsideVariable) == nullptr) {
        tessnet::testing::reexecute_inside_namespace(argc, argv);
    } else {
        tessnet::testing::prepare_loopback();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
