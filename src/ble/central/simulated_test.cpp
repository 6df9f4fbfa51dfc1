/*
 * Checks UUID parsing, the simulated peripheral's answers and the manual clock, with no radio and
 * no real waiting. Requests are encoded with the protocol's own encoder and handed straight to
 * answers_to, so the tests see the device's responses before any chunking, notification or link
 * fault. The device tests only need their io_context to build a clock, while the clock test drives
 * its own through run_until.
 */
#include "ble/central/simulated.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "ble/protocol/device.hpp"

namespace vantor::ble::central {
namespace {

TEST(BleUuid, ParsesEitherCaseAndWritesUpperCase) {
    auto uuid = Uuid::parse("6e400001-b5a3-f393-e0a9-e50e24dcca9e");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->text(), "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    // This text is 36 characters long, like a valid UUID, but lacks the first hyphen and has an
    // extra digit at the end, so a length check alone would let it through.
    EXPECT_FALSE(Uuid::parse("6e400001b5a3-f393-e0a9-e50e24dcca9e0"));
    EXPECT_FALSE(Uuid::parse("6e40000g-b5a3-f393-e0a9-e50e24dcca9e"));
}

// Eight commands must each give one answer with data; LinkAck, the ninth, must give none. One
// device serves the whole loop, so the order of the list matters: the provision comes before the
// delete.
TEST(BleSimulatedDevice, AnswersTheNineCommands) {
    boost::asio::io_context context;
    auto clock = std::make_shared<ManualClock>(context.get_executor());
    SimulatedPeripheral device("sim", clock);
    device.device().networks = {{"lab", "6", -40}};
    const std::vector<protocol::CommandPayload> payloads = {
        {protocol::LinkHeartbeat{}},        {protocol::SystemStatus{}},         {protocol::SystemCapabilities{}},
        {protocol::SystemSetAlias{"north"}}, {protocol::WifiScan{}},             {protocol::WifiProvision{"lab", "pw"}},
        {protocol::WifiProfilesList{}},      {protocol::WifiProfilesDelete{{"profile-1", "nope"}, false}},
    };
    for (const auto& payload : payloads) {
        const auto request = protocol::CommandRequest::make("r", payload);
        auto answers = device.answers_to(protocol::encode_request(request));
        ASSERT_EQ(answers.size(), 1u) << payload.command_name();
        EXPECT_TRUE(answers[0].ok);
        EXPECT_EQ(answers[0].cmd, std::string(payload.command_name()));
        EXPECT_TRUE(answers[0].data) << payload.command_name();
    }
    EXPECT_EQ(device.device().alias, "north");
    EXPECT_TRUE(device.device().profiles.empty());
    EXPECT_TRUE(device.answers_to(protocol::encode_request(
                    protocol::CommandRequest::make("a", {protocol::LinkAck{protocol::AckType::event, 1, {}}})))
                    .empty());
    auto refused = device.answers_to(R"({"id":"x","cmd":"nope"})");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].code, "UNKNOWN_COMMAND");
    // A numeric id without a cmd gets silence, not a refusal.
    EXPECT_TRUE(device.answers_to(R"({"id":1})").empty());
}

// An older firmware: the commands it lacks are refused by name, the rest still answered.
TEST(BleSimulatedDevice, RefusesTheCommandsItsFirmwareDoesNotKnow) {
    boost::asio::io_context context;
    auto clock = std::make_shared<ManualClock>(context.get_executor());
    SimulatedPeripheral device("sim", clock);
    device.device().unknown_commands = {"wifi.scan"};
    struct Case {
        protocol::CommandPayload payload;
        bool ok;
    };
    for (const Case& c : {Case{{protocol::WifiScan{}}, false}, Case{{protocol::SystemStatus{}}, true}}) {
        auto answers = device.answers_to(protocol::encode_request(protocol::CommandRequest::make("r", c.payload)));
        ASSERT_EQ(answers.size(), 1u) << c.payload.command_name();
        EXPECT_EQ(answers[0].ok, c.ok) << c.payload.command_name();
        EXPECT_EQ(answers[0].id, "r");
        if (!c.ok) {
            EXPECT_EQ(answers[0].code, "UNKNOWN_COMMAND");
            EXPECT_EQ(answers[0].text, "unknown command: wifi.scan");
        }
    }
}

TEST(BleManualClock, MovesToTheNextDeadline) {
    boost::asio::io_context context;
    auto clock = std::make_shared<ManualClock>(context.get_executor());
    std::vector<int> fired;
    auto a = clock->at(clock->now() + std::chrono::seconds(5), [&] { fired.push_back(5); });
    auto b = clock->at(clock->now() + std::chrono::seconds(1), [&] { fired.push_back(1); });
    auto c = clock->at(clock->now() + std::chrono::seconds(3), [&] { fired.push_back(3); });
    c->cancel();
    // The condition is never true, so run_until returns false once no timer is left. The timers at
    // 1 s and 5 s fire in deadline order, the cancelled one at 3 s never does, and the clock ends
    // at 5 s.
    EXPECT_FALSE(run_until(context, *clock, [] { return false; }));
    EXPECT_EQ(fired, (std::vector<int>{1, 5}));
    EXPECT_EQ(clock->elapsed(), std::chrono::seconds(5));
    // A deadline too far ahead to represent comes back empty.
    EXPECT_FALSE(clock->deadline_after_s(UINT64_MAX));
    EXPECT_EQ(*clock->deadline_after_s(2), clock->now() + std::chrono::seconds(2));
}

}  // namespace
}  // namespace vantor::ble::central
