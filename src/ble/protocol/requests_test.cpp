/*
 * Checks both directions of the request format and the messages for refused arguments. Encoding is
 * compared with exact text, and commands are then written and read back through parse_request. The
 * fault table calls CommandPayload::from_wire directly with arguments made by args_of, so the
 * version and the outer request object play no part in it.
 */
#include "ble/protocol/requests.hpp"

#include <gtest/gtest.h>

#include "ble/protocol/device.hpp"

namespace vantor::ble::protocol {
namespace {

// Turns JSON text into an argument object. It uses EXPECT because a fatal ASSERT can't be used in
// a function that returns a value; text that is not an object falls back to empty arguments.
record::JsonObject args_of(std::string_view json) {
    auto value = record::parse_json(json);
    EXPECT_TRUE(value) << json;
    if (!value || !value.value().is_object()) return {};
    return record::JsonObject{std::move(value).value()};
}

// Pins the order of the keys and which ones are left out: force when false and chunk_index when
// unset. An empty "args" object and an empty uuid list are still written.
TEST(BleRequests, EncodesInFixedKeyOrder) {
    EXPECT_EQ(encode_request(CommandRequest::make("r1", {WifiProvision{"lab", "pw"}})),
              R"({"id":"r1","cmd":"wifi.provision","args":{"ssid":"lab","pwd":"pw"},"v":"KestraneBT-V2.1.0"})");
    EXPECT_EQ(encode_request(CommandRequest::make("r2", {WifiProfilesDelete{{}, false}})),
              R"({"id":"r2","cmd":"wifi.profiles.delete","args":{"uuids":[]},"v":"KestraneBT-V2.1.0"})");
    EXPECT_EQ(encode_request(CommandRequest::make("r3", {SystemStatus{}})),
              R"({"id":"r3","cmd":"system.status","args":{},"v":"KestraneBT-V2.1.0"})");
    EXPECT_EQ(record::value_text(CommandPayload{LinkAck{AckType::event, 2, {}}}.to_args_map().value),
              R"({"ack_type":"event","response_seq":2})");
    EXPECT_EQ(record::value_text(CommandPayload{LinkAck{AckType::chunk, 1, 3}}.to_args_map().value),
              R"({"ack_type":"chunk","response_seq":1,"chunk_index":3})");
    EXPECT_EQ(record::value_text(CommandPayload{WifiProfilesDelete{{"a", "b"}, true}}.to_args_map().value),
              R"({"uuids":["a","b"],"force":true})");
    // Guards the length of the version string: 10 characters for "KestraneBT", 2 for "-V" and 5
    // for "2.1.0".
    EXPECT_EQ(default_version().size(), 17u);
}

TEST(BleRequests, EveryCommandReadsBackAsWritten) {
    // Covers each of the nine commands at least once, and optional arguments both set and unset.
    // The alias holds quotes and bytes outside ASCII, so escaping has to work in both directions.
    const std::vector<CommandPayload> payloads = {
        {LinkAck{AckType::chunk, 7, 2}}, {LinkAck{AckType::event, 0, {}}}, {LinkHeartbeat{}}, {SystemStatus{}},
        {SystemCapabilities{}}, {SystemSetAlias{"hangar \"1\" \xe6\x9c\xba"}}, {WifiScan{}}, {WifiScan{"wlan0"}},
        {WifiProvision{"lab", {}}}, {WifiProfilesList{}}, {WifiProfilesDelete{{"u1"}, true}},
        {WifiProfilesDelete{{}, false}},
    };
    for (const CommandPayload& payload : payloads) {
        const CommandRequest request = CommandRequest::make("id-1", payload);
        // Going through parse_request also checks the version that make filled in. A mismatch
        // between the name table, the variant order and the cases of from_wire would show here as
        // a refusal or a different payload.
        auto read = parse_request(encode_request(request));
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read.value(), request) << encode_request(request);
    }
}

TEST(BleRequests, FromWireReportsTheFirstFault) {
    struct Case {
        std::string_view cmd;
        std::string_view args;
        std::string_view message;  // empty: accepted
    };
    // Several rows hold a pair that marks a limit. 18446744073709551615 is 2^64 - 1 and is
    // accepted, one more is refused. Index 0 is refused for a chunk but accepted for an event.
    // With "ssid" 5 and "pwd" null both are wrong, and only "ssid" is reported because it is read
    // first. An unknown key passes for wifi.scan, while system.status, which takes no arguments,
    // refuses one.
    const Case cases[] = {
        {"wifi.provision", R"({"pwd":"x"})", "missing required argument 'ssid'"},
        {"wifi.provision", R"({"ssid":"a","pwd":null})", "argument 'pwd' must be a string"},
        {"wifi.provision", R"({"ssid":5,"pwd":null})", "argument 'ssid' must be a string"},
        {"system.status", R"({"x":1})", "command 'system.status' does not accept args"},
        {"system.status", "{}", ""},
        {"link.heartbeat", R"({"a":null})", "command 'link.heartbeat' does not accept args"},
        {"link.ack", R"({"ack_type":"chunk","response_seq":1})", "argument 'chunk_index' is required for chunk ACK"},
        {"link.ack", R"({"ack_type":"chunk","response_seq":1,"chunk_index":0})",
         "argument 'chunk_index' must be greater than 0"},
        {"link.ack", R"({"ack_type":"event","response_seq":1.0})", "argument 'response_seq' must be an integer"},
        {"link.ack", R"({"ack_type":"event","response_seq":-1})", "argument 'response_seq' must be an integer"},
        {"link.ack", R"({"ack_type":"event","response_seq":"1"})", "argument 'response_seq' must be an integer"},
        {"link.ack", R"({"ack_type":"event","response_seq":1e2})", "argument 'response_seq' must be an integer"},
        {"link.ack", R"({"ack_type":"event","response_seq":18446744073709551616})",
         "argument 'response_seq' must be an integer"},
        {"link.ack", R"({"ack_type":"event","response_seq":18446744073709551615})", ""},
        {"link.ack", R"({"ack_type":"event"})", "missing required argument 'response_seq'"},
        {"link.ack", R"({"ack_type":"event","response_seq":1,"chunk_index":-1})",
         "argument 'chunk_index' must be a positive integer"},
        {"link.ack", R"({"ack_type":"event","response_seq":1,"chunk_index":1.5})",
         "argument 'chunk_index' must be a positive integer"},
        {"link.ack", R"({"ack_type":"event","response_seq":1,"chunk_index":"2"})",
         "argument 'chunk_index' must be an integer"},
        {"link.ack", R"({"ack_type":"event","response_seq":1,"chunk_index":0})", ""},
        {"link.ack", R"({"ack_type":"Event","response_seq":1})", "argument 'ack_type' must be 'chunk' or 'event'"},
        {"link.ack", R"({"response_seq":1})", "missing required argument 'ack_type'"},
        {"wifi.profiles.delete", R"({"uuids":[1]})", "argument 'uuids' must be an array of strings"},
        {"wifi.profiles.delete", R"({"uuids":"a"})", "argument 'uuids' must be an array of strings"},
        {"wifi.profiles.delete", R"({})", "missing required argument 'uuids'"},
        {"wifi.profiles.delete", R"({"uuids":[],"force":1})", "argument 'force' must be a boolean"},
        {"wifi.scan", R"({"ifname":"wlan0","other":[1]})", ""},
        {"system.set_alias", R"({})", "missing required argument 'alias'"},
        {"System.Status", "{}", "unknown command: System.Status"},
    };
    for (const Case& c : cases) {
        auto payload = CommandPayload::from_wire(c.cmd, args_of(c.args));
        if (c.message.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(payload) << c.cmd << " " << c.args << ": " << payload.error().text();
        } else {
            ASSERT_FALSE(payload) << c.cmd << " " << c.args;
            // Comparing the whole error checks its kind as well as the message: argument faults
            // must be bad requests, not bad JSON.
            EXPECT_EQ(payload.error(), ProtocolError::bad_request(std::string(c.message))) << c.args;
        }
    }
}

TEST(BleRequests, EventAckKeepsWhateverIndexWasSent) {
    auto zero = CommandPayload::from_wire("link.ack", args_of(R"({"ack_type":"event","response_seq":4,"chunk_index":0})"));
    ASSERT_TRUE(zero);
    // The last 0 is a set index with the value zero, which is not equal to an unset one, so this
    // fails if reading drops the index of an event acknowledgement.
    EXPECT_EQ(std::get<LinkAck>(zero.value().value), (LinkAck{AckType::event, 4, 0}));
    auto delete_read = CommandPayload::from_wire("wifi.profiles.delete", args_of(R"({"uuids":["a"]})"));
    ASSERT_TRUE(delete_read);
    // The input has no "force" key, so false comes from the default in from_wire.
    EXPECT_FALSE(std::get<WifiProfilesDelete>(delete_read.value().value).force);
}

}  // namespace
}  // namespace vantor::ble::protocol
