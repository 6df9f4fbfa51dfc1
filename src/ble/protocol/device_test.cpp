/*
 * Checks the device side from request bytes to answer bytes. Requests go through parse_request,
 * and refused ones through parse_error_response with the error just produced, so the tests cover
 * the two functions as a pair. The last test also sends a long answer through chunking and joins
 * it again.
 */
#include "ble/protocol/device.hpp"

#include <gtest/gtest.h>

#include "ble/protocol/chunking.hpp"

namespace vantor::ble::protocol {
namespace {

// Runs a request as a device would and reduces the outcome to one string: "accepted", the encoded
// error response, or "none" when there is no id to answer to.
std::string answer(std::string_view request) {
    auto read = parse_request(request);
    if (read) return "accepted";
    auto response = parse_error_response(request, read.error());
    return response ? encode_response(*response) : "none";
}

TEST(BleDevice, ErrorAnswers) {
    struct Case {
        std::string_view request;
        std::string_view answer;
    };
    // The cases fix the order of the checks as well as the texts. An unknown command with version
    // "x" is refused for its version, and one trailing space is enough to make a version differ. A
    // null "args" is a fault although an absent one is fine, while an unknown top-level field such
    // as "extra" is ignored.
    const Case cases[] = {
        {R"({"id":7,"cmd":"x"})", "none"},
        {R"([1,2])", "none"},
        {R"(nonsense)", "none"},
        {R"({"cmd":"system.status"})", "none"},
        {R"({"id":"r","cmd":"nope","v":"x"})",
         R"({"id":"r","cmd":"nope","phase":"result","seq":1,"final":true,"ok":false,"code":"BAD_REQUEST",)"
         R"("text":"unsupported protocol version: x","v":"KestraneBT-V2.1.0"})"},
        {R"({"id":"r","cmd":"system.status","v":"KestraneBT-V2.1.0 "})",
         R"({"id":"r","cmd":"system.status","phase":"result","seq":1,"final":true,"ok":false,"code":"BAD_REQUEST",)"
         R"("text":"unsupported protocol version: KestraneBT-V2.1.0 ","v":"KestraneBT-V2.1.0"})"},
        {R"({"id":"r","cmd":"nope"})",
         R"({"id":"r","cmd":"nope","phase":"result","seq":1,"final":true,"ok":false,"code":"UNKNOWN_COMMAND",)"
         R"("text":"unknown command: nope","v":"KestraneBT-V2.1.0"})"},
        {R"({"id":"r","cmd":5})",
         R"({"id":"r","phase":"result","seq":1,"final":true,"ok":false,"code":"BAD_JSON",)"
         R"("text":"invalid type: integer `5`, expected a string at line 1 column 17","v":"KestraneBT-V2.1.0"})"},
        {R"({"id":"r"})",
         R"({"id":"r","phase":"result","seq":1,"final":true,"ok":false,"code":"BAD_JSON",)"
         R"("text":"missing field `cmd` at line 1 column 10","v":"KestraneBT-V2.1.0"})"},
        {R"({"id":"r","cmd":"wifi.provision","args":{"pwd":"p"}})",
         R"({"id":"r","cmd":"wifi.provision","phase":"result","seq":1,"final":true,"ok":false,"code":"BAD_REQUEST",)"
         R"("text":"missing required argument 'ssid'","v":"KestraneBT-V2.1.0"})"},
        {R"({"id":"r","cmd":"system.status","args":null})",
         R"({"id":"r","cmd":"system.status","phase":"result","seq":1,"final":true,"ok":false,"code":"BAD_JSON",)"
         R"("text":"invalid type: null, expected a map at line 1 column 43","v":"KestraneBT-V2.1.0"})"},
        {R"({"id":"r","cmd":"system.status"})", "accepted"},
        {R"({"id":"r","cmd":"system.status","v":"KestraneBT-V2.1.0","extra":1})", "accepted"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.request), c.answer) << c.request;
}

TEST(BleDevice, RequestKeepsItsIdAndVersion) {
    auto read = parse_request(R"({"id":"abc","cmd":"wifi.scan","args":{"ifname":"wlan1"}})");
    ASSERT_TRUE(read);
    // The request text carries no "v", so equality with make, which fills in the current version,
    // also proves the default.
    EXPECT_EQ(read.value(), CommandRequest::make("abc", {WifiScan{"wlan1"}}));
}

TEST(BleDevice, LongErrorTextGoesAsChunks) {
    // The error text repeats the command name, so it grows to 517 characters, 17 for "unknown
    // command: " and 500 for the name; the name is also echoed in cmd.
    const std::string name(500, 'z');
    const std::string request = R"({"id":"r","cmd":")" + name + R"("})";
    auto read = parse_request(request);
    ASSERT_FALSE(read);
    auto response = parse_error_response(request, read.error());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->code, "UNKNOWN_COMMAND");
    const auto chunks = chunk_response(*response);
    // With a single chunk the loop below would not exercise joining at all.
    ASSERT_GT(chunks.size(), 1u);
    ChunkAssembler assembler;
    std::optional<CommandResponse> joined;
    for (const CommandResponse& chunk : chunks) {
        auto added = assembler.add_chunk(chunk);
        ASSERT_TRUE(added);
        // An empty value means the response is not complete yet, so joined is set only by a chunk
        // that yields one.
        if (added.value()) joined = added.value();
    }
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, *response);
}

}  // namespace
}  // namespace vantor::ble::protocol
