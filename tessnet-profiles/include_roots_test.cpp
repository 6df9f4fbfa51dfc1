// The profile code builds from the repository root alone: the text helpers it shares with
// the program are found there, and nothing of the program's tree (src/) is reachable.
#include <gtest/gtest.h>

#if !__has_include("text/utf8.hpp")
#error "the shared text helpers sit at the root"
#endif
#if __has_include("record/record.hpp") || __has_include("diagnostics/tracing_log.hpp")
#error "the program's tree is not on the profile code's include path"
#endif

#include "tessnet-profiles/codec/diagnostic_text.hpp"
#include "text/utf8.hpp"

namespace {

TEST(ProfileIncludeRoots, TheSharedTextHelpersServeTheProfileCode) {
    EXPECT_TRUE(vantor::text::is_valid_utf8(std::string_view("caf\xc3\xa9")));
}

}  // namespace
