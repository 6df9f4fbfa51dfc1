/*
 * Pins the window bounds, the session rule for resizing, the bytes of nearly empty messages and
 * the exact spelling of error names. One table of sizes drives both the open and the resize check,
 * which must agree on the window.
 */
#include "tessnet-profiles/validation/validation_shell.hpp"

#include <gtest/gtest.h>

#include "tessnet-profiles/codec/exact_codec.hpp"

namespace tessnet::profiles {
namespace {

namespace shell = org::tessnet::shell::v1;

TEST(ValidationShell, Windows) {
    struct Case {
        std::uint32_t cols, rows;
        bool valid;
    };
    // The rows one step past a bound keep the other dimension legal, so 19x24 can fail only
    // through its columns and 80x201 only through its rows.
    const Case cases[] = {
        {20, 5, true},  {400, 200, true}, {80, 24, true},   {19, 24, false},
        {80, 4, false}, {401, 24, false}, {80, 201, false}, {0, 0, false},
    };
    for (const Case& c : cases) {
        shell::ShellOpenRequest open;
        open.set_cols(c.cols);
        open.set_rows(c.rows);
        EXPECT_EQ(validate_shell_open_request(open),
                  c.valid ? kValid : ValidationError("invalid shell window"))
            << c.cols << "x" << c.rows;

        shell::ShellResizeRequest resize;
        resize.set_session_uid("s1");
        resize.set_cols(c.cols);
        resize.set_rows(c.rows);
        EXPECT_EQ(validate_shell_resize_request(resize),
                  c.valid ? kValid : ValidationError("invalid shell resize request"))
            << c.cols << "x" << c.rows;
    }
}

TEST(ValidationShell, ResizeNeedsASession) {
    // 80x24 is a legal window, which leaves the unset session as the sole cause of failure.
    shell::ShellResizeRequest resize;
    resize.set_cols(80);
    resize.set_rows(24);
    EXPECT_EQ(validate_shell_resize_request(resize), "invalid shell resize request");
}

TEST(ValidationShell, EmptyRequestsEncodeToNothing) {
    EXPECT_TRUE(encode(shell::ShellOpenRequest{}).empty());
    EXPECT_TRUE(encode(shell::ShellCloseRequest{}).empty());
    shell::ShellWriteRequest write;
    write.set_session_uid("s");
    // 0x0A is field 1 with the length-delimited wire type, 0x01 the length and 's' the content;
    // unset fields add no bytes.
    EXPECT_EQ(encode(write), (Bytes{0x0A, 0x01, 's'}));
}

TEST(ValidationShell, ShellErrorLookup) {
    EXPECT_EQ(shell_error_from_name("SHELL_BUSY"), 4);
    EXPECT_EQ(shell_error_from_name("SHELL_IO_ERROR"), 10);
    EXPECT_EQ(shell_error_from_name("SHELL_ERROR_UNSPECIFIED"), 0);
    EXPECT_EQ(shell_error_from_name("Shell_Busy"), std::nullopt);
    EXPECT_EQ(shell_error_from_name("MEDIA_BUSY"), std::nullopt);
}

}  // namespace
}  // namespace tessnet::profiles
