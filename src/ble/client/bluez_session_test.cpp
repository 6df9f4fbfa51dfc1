// The client session over the BlueZ back end, against a private dbus-daemon and the
// org.bluez test server that runs the protocol's device side.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ble/central/bluez.hpp"
#include "ble/central/testing/fake_bluez.hpp"
#include "ble/client/session.hpp"
#include "ble/protocol/responses.hpp"

namespace vantor::ble::client {
namespace {

using central::testing::FakeBluez;
using central::testing::PrivateBus;

const std::string kHci0 = "/org/bluez/hci0";
const std::string kDevice = "/org/bluez/hci0/dev_AA_00";

// Member order matters: the bus has to be listening before the server and the manager take its
// address, and destruction runs in reverse, so the bus goes last. The log's sink holds this, so a
// Link has to stay where it was built.
struct Link {
    PrivateBus bus;
    FakeBluez bluez{bus.address()};
    boost::asio::io_context context;
    central::bluez::BluezManager manager{context.get_executor(), bus.address()};
    std::vector<std::string> events;
    EventLog log{[this](diagnostics::Level, const nlohmann::ordered_json& fields) {
        events.push_back(fields.value("message", ""));
    }};

    // Runs a coroutine to its end on the test's own thread and hands back its result, so the tests
    // read as plain sequential code. A task that throws leaves out empty, since detached drops the
    // exception, and ends in the runtime_error below.
    template <class T>
    T run(central::Task<T> task) {
        std::optional<T> out;
        boost::asio::co_spawn(
            context, [&out, task = std::move(task)]() mutable -> central::Task<void> { out.emplace(co_await std::move(task)); },
            boost::asio::detached);
        while (!out) {
            // A context that has run out of work stays stopped, and without the restart
            // run_one_for would return 0 at once. The 20 seconds bound the wait for each single
            // handler, not the whole task.
            context.restart();
            if (context.run_one_for(std::chrono::seconds(20)) == 0) break;
        }
        if (!out) throw std::runtime_error("the task did not finish");
        return std::move(*out);
    }

    // Looks the device up by its path without scanning, so the name and signal strength in
    // ScannedDevice are filled in by hand. The client is a local and is gone on return; the tests
    // go on using the session without it.
    central::Expected<std::unique_ptr<BleSession>> connect() {
        auto client = run(BleClient::create(manager, log));
        if (!client) return client.error();
        auto peripheral = run(client.value().adapter().peripheral(kDevice));
        if (!peripheral) return peripheral.error();
        return run(client.value().connect_session(ScannedDevice{"kestrane-ab12", -40, peripheral.value()}));
    }
};

TEST(BleSessionOverBluez, NoAdapterIsTheClientsError) {
    Link link;
    auto client = link.run(BleClient::create(link.manager, link.log));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text, "No Bluetooth adapters found");
}

TEST(BleSessionOverBluez, AWriteCharacteristicWithoutWriteIsRefused) {
    Link link;
    link.bluez.add_adapter(kHci0);
    link.bluez.add_device(kDevice, "kestrane-ab12", -40);
    // The request path needs the "write" flag: a characteristic that offers only writes without
    // response is turned down at connect, although write_payload could fall back to that type.
    link.bluez.set_uart(kDevice, {"write-without-response"}, {"notify"});
    auto session = link.connect();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text, "Write characteristic not found");
}

TEST(BleSessionOverBluez, RequestAnswerAcknowledgementAndDisconnect) {
    Link link;
    link.bluez.add_adapter(kHci0);
    link.bluez.add_device(kDevice, "kestrane-ab12", -40);
    link.bluez.set_uart(kDevice, {"write", "write-without-response"}, {"notify"});
    auto session = link.connect();
    ASSERT_TRUE(session) << session.error().text;
    // The sink keeps only each record's message, so this compares event names and their order.
    EXPECT_EQ(link.events, (std::vector<std::string>{"ble.connect.started", "ble.session.connecting", "ble.session.ready"}));

    auto request = prepare_request(protocol::CommandPayload{protocol::SystemStatus{}}).value();
    auto answer = link.run(session.value()->send_request_reliably(request, 30));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer.value().id, request.request.id);
    auto status = answer.value().decode_data<protocol::StatusResponseData>();
    ASSERT_TRUE(status);
    EXPECT_EQ(status.value().device_name, "kestrane-ab12");

    const auto writes = link.bluez.writes();
    // At least the request and the closing event acknowledgement, so that the first and last
    // writes checked below are different ones.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, request.bytes);
    // The "request" type shows that the write with response was the one used, not the fallback.
    EXPECT_EQ(writes[0].type, "request");
    // The request sits at 0, so write i acknowledges chunk i. With five writes, 1 to 3 are chunk
    // acknowledgements and 4 is the event's; with two, the loop body does not run.
    for (std::size_t i = 1; i + 1 < writes.size(); ++i) {  // one acknowledgement per chunk, in order
        EXPECT_NE(writes[i].bytes.find(R"("ack_type":"chunk","response_seq":1,"chunk_index":)" + std::to_string(i) + "}"),
                  std::string::npos)
            << writes[i].bytes;
    }
    // Compared whole: the acknowledgement carries the request's id, because the response came back
    // under it, and has no chunk_index.
    EXPECT_EQ(writes.back().bytes, R"({"id":")" + request.request.id +
                                   R"(","cmd":"link.ack","args":{"ack_type":"event","response_seq":1},"v":"KestraneBT-V2.1.0"})");

    auto done = link.run(session.value()->disconnect());
    EXPECT_TRUE(done) << done.error().text;
}

TEST(BleSessionOverBluez, AVanishedDeviceEndsTheWaitAndDisconnectSucceeds) {
    Link link;
    link.bluez.add_adapter(kHci0);
    link.bluez.add_device(kDevice, "kestrane-ab12", -40);
    link.bluez.set_uart(kDevice, {"write"}, {"notify"});
    auto session = link.connect();
    ASSERT_TRUE(session) << session.error().text;
    link.bluez.remove_object(kDevice);
    // The device is removed before the wait begins, and the wait has to end through the closed
    // stream, with that error text, instead of a timeout.
    auto wait = link.run(session.value()->next_event(30));
    ASSERT_FALSE(wait);
    EXPECT_EQ(wait.error().text, "Notification stream closed before a response was received");
    // Disconnecting from a device that is already gone counts as success, so callers can always
    // finish with it.
    auto done = link.run(session.value()->disconnect());
    EXPECT_TRUE(done) << done.error().text;
}

}  // namespace
}  // namespace vantor::ble::client
