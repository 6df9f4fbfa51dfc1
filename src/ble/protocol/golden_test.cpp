// The BLE texts pinned in testdata/golden/ble.golden.
#include <gtest/gtest.h>

#include "ble/protocol/chunking.hpp"
#include "ble/protocol/device.hpp"
#include "ble/protocol/responses.hpp"
#include "testsupport/golden.hpp"

namespace vantor::ble::protocol {
namespace {

// Copies the pinned bytes into a string unchanged, so comparisons are exact to the byte.
std::string golden_text(std::string_view name) {
    const auto bytes = testing::golden(name);
    return {bytes.begin(), bytes.end()};
}

TEST(BleGolden, RequestsAreWrittenAsPinned) {
    EXPECT_EQ(encode_request(CommandRequest::make("r1", {WifiProvision{"lab", "pw"}})),
              golden_text("ble.request.wifi_provision"));
    // Default arguments: an empty uuid list, which is still written, and force false, which is
    // left out.
    EXPECT_EQ(encode_request(CommandRequest::make("r2", {WifiProfilesDelete{}})),
              golden_text("ble.request.profiles_delete"));
    EXPECT_EQ(encode_request(CommandRequest::make("r3", {LinkAck{AckType::chunk, 1, 2}})),
              golden_text("ble.request.chunk_ack"));
    // No chunk index is given, so the key is absent from the text rather than null.
    EXPECT_EQ(encode_request(CommandRequest::make("r3", {LinkAck{AckType::event, 2, {}}})),
              golden_text("ble.request.event_ack"));
    // Takes in each pinned request under the prefix, so a text added to the golden data is also
    // checked for reading without a change here.
    for (const auto& [name, bytes] : testing::golden_with_prefix("ble.request.")) {
        EXPECT_TRUE(parse_request(std::string(bytes.begin(), bytes.end()))) << name;
    }
}

TEST(BleGolden, ResponsesReadAndWriteAsPinned) {
    auto short_response = parse_response(golden_text("ble.response.short"));
    ASSERT_TRUE(short_response);
    // The short form has its own written text because encoding adds the defaults that the input
    // left out.
    EXPECT_EQ(encode_response(short_response.value()), golden_text("ble.response.short_written"));

    auto status = parse_response(golden_text("ble.response.status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(encode_response(status.value()), golden_text("ble.response.status"));
    auto data = status.value().decode_data<StatusResponseData>();
    ASSERT_TRUE(data);
    EXPECT_EQ(data.value().device_name, "kestrane-ab12");

    // Each text gets a fresh assembler and must complete a response by itself, with no other chunk
    // before it.
    for (const char* name : {"ble.response.chunk", "ble.response.older_chunk"}) {
        auto chunk = parse_response(golden_text(name));
        ASSERT_TRUE(chunk) << name;
        ChunkAssembler assembler;
        auto joined = assembler.add_chunk(chunk.value());
        // The first operand guards the second, as value() may be read only on success.
        ASSERT_TRUE(joined && joined.value()) << name;
    }
}

}  // namespace
}  // namespace vantor::ble::protocol
