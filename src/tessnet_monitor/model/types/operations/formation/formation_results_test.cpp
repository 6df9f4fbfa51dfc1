/*
 * Checks the JSON written for formation results and state snapshots, setting each record against
 * its full expected text. Counts described with written_as_decimal_text appear as quoted digits,
 * while an absent epoch or target keeps its key and becomes null. Where the JSON kind of a single
 * value matters, to_value gives a value that can be asked for it.
 */
#include "tessnet_monitor/model/types/operations/formation/formation_results.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::operations::formation {
namespace {

using vantor::record::to_value;
using vantor::record::testing::expect_written;

// The largest u64, 2^64 - 1. A double is exact for every whole number only up to 2^53, so a reader
// that keeps numbers as doubles would round this one; as text it keeps all digits.
constexpr std::uint64_t largest_count = 18446744073709551615u;

TEST(FormationOperationResult, WritesTheEpochOrNull) {
    expect_written(TessnetFormationOperationResult{true, 0, "stopped", {}},
                   R"({"success":true,"errorCode":0,"message":"stopped","epoch":null})");
    // An epoch made of zeros is still an epoch and is written in full; only an absent one becomes
    // null.
    expect_written(
        TessnetFormationOperationResult{true, 0, "", TessnetFormationTaskEpoch{0, "uav-1", 0}},
        R"({"success":true,"errorCode":0,"message":"",)"
        R"("epoch":{"domainCreatedNs":"0","originAgentId":"uav-1","originSequence":"0"}})");
    // The error code has 32 bits, so even its largest value stays a plain number. Quotes inside
    // the message must come out escaped.
    expect_written(TessnetFormationOperationResult{false, 4294967295u, "spacing \"0\" refused",
                                                   TessnetFormationTaskEpoch{largest_count, "",
                                                                             1000000000000000000u}},
                   R"({"success":false,"errorCode":4294967295,"message":"spacing \"0\" refused",)"
                   R"("epoch":{"domainCreatedNs":"18446744073709551615","originAgentId":"",)"
                   R"("originSequence":"1000000000000000000"}})");
    EXPECT_TRUE(to_value(TessnetFormationTaskEpoch{largest_count, "a", 1})
                    .at("domainCreatedNs")
                    .is_string());
}

TEST(FormationStateSnapshot, WritesAllKeysInOrder) {
    // The values follow the field order of the struct. Neighbouring flags and counts would swap
    // without a compile error, so keep the order when adding a field. The 21 is the protocol
    // number of dynamicRing.
    const TessnetFormationStateSnapshot state{
        largest_count,
        "map",
        "alpha7",
        TessnetFormationTaskEpoch{1700000000000000000u, "alpha7", 42},
        "sha256:ab",
        18446744073709551615u,
        3,
        21,
        true,
        true,
        5,
        true,
        "team-a",
        TessnetFormationPose{1.5, -2.0, 10.0, 0.0, 0.0, 0.0, 1.0},
        "ring/4",
        true,
        "",
        1700000000123u,
    };
    expect_written(
        state,
        R"({"sourceStampNs":"18446744073709551615","frameId":"map","agentId":"alpha7",)"
        R"("taskEpoch":{"domainCreatedNs":"1700000000000000000","originAgentId":"alpha7",)"
        R"("originSequence":"42"},"taskPayloadDigest":"sha256:ab",)"
        R"("activationTimeDomainNs":"18446744073709551615","phase":3,"formationType":21,)"
        R"("formationEstablished":true,"dynamicRunning":true,"dynamicStartTimeDomainNs":"5",)"
        R"("virtualLeaderTargetValid":true,"virtualLeaderTeamId":"team-a",)"
        R"("virtualLeaderTarget":{"xM":1.5,"yM":-2.0,"zM":10.0,"qx":0.0,"qy":0.0,"qz":0.0,"qw":1.0},)"
        R"("formationLayoutKey":"ring/4","formationLayoutValid":true,"lastError":"",)"
        R"("receivedAtMs":1700000000123})");
    // Counts top-level keys: the epoch and the leader target are one each, whatever they hold.
    EXPECT_EQ(to_value(state).size(), 18u);
    // receivedAtMs is the one 64-bit field of the snapshot written as a number; 1700000000123 is
    // far below 2^53 and stays exact in a double.
    EXPECT_TRUE(to_value(state).at("receivedAtMs").is_number_unsigned());
}

TEST(FormationStateSnapshot, WritesNullsAndUnknownTypesAsReported) {
    // A default snapshot shows what unset fields look like: zeros, false, empty texts and null for
    // the two optional records.
    TessnetFormationStateSnapshot state;
    // Neither 0 nor the 99 below is the number of a known formation type, so the writer must pass
    // the number on without looking it up.
    state.formation_type = 0;
    state.last_error = "lost leader";
    expect_written(
        state,
        R"({"sourceStampNs":"0","frameId":"","agentId":"","taskEpoch":null,"taskPayloadDigest":"",)"
        R"("activationTimeDomainNs":"0","phase":0,"formationType":0,"formationEstablished":false,)"
        R"("dynamicRunning":false,"dynamicStartTimeDomainNs":"0","virtualLeaderTargetValid":false,)"
        R"("virtualLeaderTeamId":"","virtualLeaderTarget":null,"formationLayoutKey":"",)"
        R"("formationLayoutValid":false,"lastError":"lost leader","receivedAtMs":0})");
    state.formation_type = 99;  // a type this program does not know is still written as received
    EXPECT_EQ(to_value(state).at("formationType"), 99);
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations::formation
