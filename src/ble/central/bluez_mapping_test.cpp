/*
 * Checks the flag, path and error mappings on literal inputs, so no bus or server has to run.
 */
#include "ble/central/bluez_mapping.hpp"

#include <gtest/gtest.h>

namespace vantor::ble::central::bluez {
namespace {

TEST(BlueZMapping, FlagsToPropertyBits) {
    struct Case {
        std::vector<std::string> flags;
        std::uint8_t bits;
    };
    // Two flags must combine: 0x08 | 0x04 = 0x0C. Flags without a bit here add nothing, so
    // "indicate" with "read" stays 0x20.
    const Case cases[] = {
        {{"write"}, 0x08},
        {{"write-without-response"}, 0x04},
        {{"write", "write-without-response"}, 0x0C},
        {{"notify"}, 0x10},
        {{"indicate", "read"}, 0x20},
        {{"read", "authenticated-signed-writes", "reliable-write"}, 0x00},
        {{}, 0x00},
    };
    for (const Case& c : cases) EXPECT_EQ(property_bits(c.flags), c.bits);
}

TEST(BlueZMapping, AdapterPathsAndErrors) {
    EXPECT_EQ(first_adapter({"/org/bluez/hci1", "/org/bluez/hci0"}), "/org/bluez/hci0");
    EXPECT_EQ(first_adapter({}), std::nullopt);
    EXPECT_TRUE(is_under("/org/bluez/hci0/dev_AA/service0010/char0012", "/org/bluez/hci0/dev_AA"));
    // A shared prefix is not enough, and a path does not lie under itself.
    EXPECT_FALSE(is_under("/org/bluez/hci0/dev_AAB/service0010", "/org/bluez/hci0/dev_AA"));
    EXPECT_FALSE(is_under("/org/bluez/hci0/dev_AA", "/org/bluez/hci0/dev_AA"));

    // Only the words "not connected" are looked for, as they mark a lost link; other errors must
    // keep their name and message whole.
    EXPECT_NE(error_text("org.bluez.Error.NotConnected", "Not Connected").find("not connected"), std::string::npos);
    EXPECT_NE(error_text("org.freedesktop.DBus.Error.UnknownObject", "gone").find("not connected"), std::string::npos);
    EXPECT_EQ(error_text("org.bluez.Error.Failed", "Operation failed"), "org.bluez.Error.Failed: Operation failed");
    EXPECT_EQ(write_type_option(WriteType::with_response), "request");
    EXPECT_EQ(write_type_option(WriteType::without_response), "command");
}

}  // namespace
}  // namespace vantor::ble::central::bluez
