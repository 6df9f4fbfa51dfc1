/*
 * Pins how the monitor configuration is read from JSON and what its public form gives out. Bodies
 * are read along two paths, through a parsed value and from the text itself, and both must give
 * the same configuration. Faults carry the same message on both, except for a surplus array
 * element, and the text path can add the field and position. Further tests cover command
 * arguments, golden bodies, the built-in defaults and the public form without the secret.
 */
#include "tessnet_monitor/model/config/monitor_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record/testing/read_paths.hpp"
#include "tessnet/v2/runtime_config.hpp"
#include "testsupport/golden.hpp"

namespace tessnet_monitor::model {
namespace {

using vantor::record::BodyFault;
using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::to_text;
using vantor::record::to_value;
using vantor::record::testing::body_fault;
using vantor::record::testing::body_message;
using vantor::record::testing::expect_written;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

// Filled by position, in member order, which is also the order of the array form. Station id 7 and
// type "ugv" differ from the defaults 1001 and "uav", so a reader that dropped either would not
// match.
const TessnetMonitorConfig kSample{"192.168.1.20", 9696, 0,     9697, 9797, 7, "ugv",
                                   42,             "gcs-bench", "s3cret"};

// In the second body `Remoteip` differs from `remoteIp` only in case and holds a number, so it
// passes only if keys are matched exactly and unknown ones skipped without a type check.
TEST(MonitorConfig, ReadsObjectAndArrayFormsAlike) {
    EXPECT_EQ(read_both<TessnetMonitorConfig>(
                  R"({"remoteIp":"192.168.1.20","remoteTcpPort":9696,"udpBindPort":0,"udpTargetPort":9697,)"
                  R"("tcpListenPort":9797,"groundStationAgentId":7,"agentType":"ugv","agentId":42,)"
                  R"("nodeName":"gcs-bench","sharedSecret":"s3cret"})"),
              kSample);
    // Any key order; keys the record does not know are skipped whatever they hold.
    EXPECT_EQ(read_both<TessnetMonitorConfig>(
                  R"({"sharedSecret":"s3cret","nodeName":"gcs-bench","agentId":42,"agentType":"ugv",)"
                  R"("extra":{"deep":[1,{"x":null}]},"Remoteip":5,"groundStationAgentId":7,)"
                  R"("tcpListenPort":9797,"udpTargetPort":9697,"udpBindPort":0,"remoteTcpPort":9696,)"
                  R"("remoteIp":"192.168.1.20"})"),
              kSample);
    // The array form has no names, so each value goes to the field at its index in describe():
    // index 5 is the station id 7, index 7 the agent id 42. Reordering the fields there would
    // break such bodies.
    EXPECT_EQ(read_both<TessnetMonitorConfig>(
                  R"(["192.168.1.20",9696,0,9697,9797,7,"ugv",42,"gcs-bench","s3cret"])"),
              kSample);
}

// Only these two fields have or_default in describe(). The other numbers sit at or near their
// limits: 65535 is the largest 16-bit value, 4294967295 the largest 32-bit one.
TEST(MonitorConfig, MissingStationIdAndAgentTypeTakeTheirDefaults) {
    const auto config = read_both<TessnetMonitorConfig>(
        R"({"remoteIp":"","remoteTcpPort":65535,"udpBindPort":0,"udpTargetPort":1,"tcpListenPort":0,)"
        R"("agentId":4294967295,"nodeName":"n","sharedSecret":""})");
    EXPECT_EQ(config.ground_station_agent_id, 1001u);
    // Checked against the literal too, since the comparison with the function alone would follow
    // any change of the default.
    EXPECT_EQ(config.agent_type, "uav");
    EXPECT_EQ(config.agent_type, default_agent_type());
    EXPECT_EQ(config.remote_tcp_port, 65535);
    EXPECT_EQ(config.udp_bind_port, 0);
    EXPECT_EQ(config.agent_id, 4294967295u);
}

// A bad value is reported ahead of missing keys: `{"agentId":-5}` lacks `remoteIp` as well, yet
// the message is about -5. Of several missing keys the first in field order is named. The array
// form must have all 10 elements, the defaulted fields included.
TEST(MonitorConfig, RefusesWhatDoesNotFit) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"remoteIp":"","remoteTcpPort":1,"udpBindPort":0,"udpTargetPort":1,"tcpListenPort":1,)"
         R"("nodeName":"n","sharedSecret":"s"})",
         "missing field `agentId`"},
        {R"({"remoteTcpPort":1})", "missing field `remoteIp`"},
        {R"({"remoteIp":"","remoteTcpPort":1,"udpBindPort":0,"udpTargetPort":1,"tcpListenPort":1,)"
         R"("agentId":1,"nodeName":"n"})",
         "missing field `sharedSecret`"},
        {R"(["",1,0,1,1,1001,"uav",1,"n"])",
         "invalid length 9, expected struct TessnetMonitorConfig with 10 elements"},
        {R"([])", "invalid length 0, expected struct TessnetMonitorConfig with 10 elements"},
        {R"({"remoteIp":"","remoteTcpPort":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"remoteIp":"","remoteTcpPort":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"remoteIp":"","remoteTcpPort":96.5})", "invalid type: floating point `96.5`, expected u16"},
        {R"({"remoteIp":"","remoteTcpPort":"9696"})", "invalid type: string \"9696\", expected u16"},
        {R"({"agentId":-5})", "invalid value: integer `-5`, expected u32"},
        {R"({"groundStationAgentId":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"remoteIp":null})", "invalid type: null, expected a string"},
        {R"({"agentType":7})", "invalid type: integer `7`, expected a string"},
        {R"("config")", "invalid type: string \"config\", expected struct TessnetMonitorConfig"},
        {"null", "invalid type: null, expected struct TessnetMonitorConfig"},
        {"true", "invalid type: boolean `true`, expected struct TessnetMonitorConfig"},
    };
    for (const auto& c : cases) {
        // The body is streamed into the failure output so that a failing case can be told from the
        // others.
        EXPECT_EQ(value_fault<TessnetMonitorConfig>(c.text), c.message) << c.text;
        EXPECT_EQ(body_message<TessnetMonitorConfig>(c.text), c.message) << c.text;
    }
}

TEST(MonitorConfig, BodyFaultsNameTheirPlace) {
    // Columns count from 1. Column 26 is the closing quote of the second key, so the repeat is
    // refused before its value is read.
    EXPECT_EQ(body_fault<TessnetMonitorConfig>(R"({"remoteIp":"a","remoteIp":"b"})"),
              "duplicate field `remoteIp` at line 1 column 26");
    // A fault in a value is prefixed with its field, and column 37 is the last digit of 70000. The
    // table above expects this message without either.
    EXPECT_EQ(body_fault<TessnetMonitorConfig>(R"({"remoteIp":"a","remoteTcpPort":70000})"),
              "remoteTcpPort: invalid value: integer `70000`, expected u16 at line 1 column 37");
    // Column 29 is the closing bracket, where the array turns out one element short.
    EXPECT_EQ(body_fault<TessnetMonitorConfig>(R"(["",1,0,1,1,1001,"uav",1,"n"])"),
              "invalid length 9, expected struct TessnetMonitorConfig with 10 elements at line 1 column 29");

    // An eleventh value: too long for the value path, trailing text for the body path.
    const char* eleven = R"(["",1,0,1,1,1001,"uav",1,"n","s",0])";
    EXPECT_EQ(value_fault<TessnetMonitorConfig>(eleven), "invalid length 11, expected fewer elements in array");
    // Here the surplus counts as a syntax fault, not a wrong length: more text follows the tenth
    // element where the array should end.
    auto read = from_body<TessnetMonitorConfig>(eleven);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, BodyFault::syntax);
    EXPECT_EQ(read.error().message, "trailing characters");

    auto broken = from_body<TessnetMonitorConfig>(R"({"remoteIp":"a",)");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is_syntax());
}

TEST(MonitorConfig, CommandArgumentNamesTheCommand) {
    // The record sits under the argument's name in the payload. The fault names the argument and
    // the command but, unlike a body fault, neither the field nor a position.
    const auto payload = parsed(R"({"config":{"remoteIp":"","remoteTcpPort":70000}})");
    auto read = from_command<TessnetMonitorConfig>("tessnet_monitor_start", "config", payload);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text,
              "invalid args `config` for command `tessnet_monitor_start`: "
              "invalid value: integer `70000`, expected u16");

    // The array form is accepted inside a command argument as well.
    const auto good = parsed(R"({"config":["192.168.1.20",9696,0,9697,9797,7,"ugv",42,"gcs-bench","s3cret"]})");
    auto accepted = from_command<TessnetMonitorConfig>("tessnet_monitor_start", "config", good);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted.value(), kSample);
}

TEST(MonitorConfig, GoldenBodies) {
    // Copies the golden bytes one for one into the string that the readers take.
    auto text = [](const char* name) {
        const auto bytes = vantor::testing::golden(name);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(read_both<TessnetMonitorConfig>(text("record.monitor_config.object")),
              (TessnetMonitorConfig{"192.168.1.20", 9696, 0, 9697, 9797, 1001, "uav", 1, "vantor-gcs", "s"}));
    // The four ports are all different, 3, 2, 1 and 0, so a swap between these fields would show.
    EXPECT_EQ(read_both<TessnetMonitorConfig>(text("record.monitor_config.defaulted")),
              (TessnetMonitorConfig{"", 3, 2, 1, 0, 1001, "uav", 7, "n", "s"}));
    EXPECT_EQ(read_both<TessnetMonitorConfig>(text("record.monitor_config.array")),
              (TessnetMonitorConfig{"10.0.0.2", 9696, 0, 9697, 9797, 1001, "ugv", 2, "gcs", "s"}));
    EXPECT_EQ(value_fault<TessnetMonitorConfig>(text("record.monitor_config.port_out_of_range")),
              "invalid value: integer `70000`, expected u16");
}

TEST(MonitorConfig, BuiltInDefaults) {
    const TessnetMonitorConfig defaults = build_tessnet_monitor_defaults();
    EXPECT_EQ(defaults.remote_ip, "");
    EXPECT_EQ(defaults.remote_tcp_port, 9696);
    EXPECT_EQ(defaults.udp_bind_port, 0);
    EXPECT_EQ(defaults.udp_target_port, 9697);
    EXPECT_EQ(defaults.tcp_listen_port, 9797);
    EXPECT_EQ(defaults.ground_station_agent_id, 1001u);
    EXPECT_EQ(defaults.agent_type, "ground_station");
    EXPECT_EQ(defaults.agent_id, 1u);
    EXPECT_EQ(defaults.node_name, "vantor-gcs");
    // The deployment's setting, shared with the protocol runtime.
    EXPECT_EQ(defaults.shared_secret, tessnet::v2::default_shared_secret());
    // The comparison above still holds when both sides change together; the fixed length catches a
    // change that alters it.
    EXPECT_EQ(defaults.shared_secret.size(), 22u);
}

TEST(MonitorPublicConfig, HasNineKeysAndNeverTheSecret) {
    const TessnetMonitorConfig defaults = build_tessnet_monitor_defaults();
    const auto public_defaults = TessnetMonitorPublicConfig::from(defaults);
    expect_written(public_defaults,
                   R"({"remoteIp":"","remoteTcpPort":9696,"udpBindPort":0,"udpTargetPort":9697,)"
                   R"("tcpListenPort":9797,"groundStationAgentId":1001,"agentType":"ground_station",)"
                   R"("agentId":1,"nodeName":"vantor-gcs"})");
    // Searches for the secret's text itself, so it would be found under any key, not just its own.
    EXPECT_EQ(to_text(public_defaults).find(defaults.shared_secret), std::string::npos);

    const auto value = to_value(TessnetMonitorPublicConfig::from(kSample));
    // Ten configuration fields less the secret; a field added to the public form has to be counted
    // here.
    ASSERT_EQ(value.size(), 9u);
    EXPECT_FALSE(value.contains("sharedSecret"));
    // The sample's four ports and two ids all differ, so a swapped pair in from() would show up.
    EXPECT_EQ(to_text(TessnetMonitorPublicConfig::from(kSample)),
              R"({"remoteIp":"192.168.1.20","remoteTcpPort":9696,"udpBindPort":0,"udpTargetPort":9697,)"
              R"("tcpListenPort":9797,"groundStationAgentId":7,"agentType":"ugv","agentId":42,)"
              R"("nodeName":"gcs-bench"})");
    EXPECT_EQ(kSample.shared_secret, "s3cret");  // the source is left as it was
}

}  // namespace
}  // namespace tessnet_monitor::model
