/*
 * Checks what a client session writes, returns and logs, against a simulated peripheral on a
 * manual clock, so waits of many seconds cost no real time. A typical test builds its own link,
 * opens a session with connected(), switches on faults in the device, passes one call to link.run,
 * and then compares the answer, the recorded writes and the logged events. link.run wraps the
 * call's own result in an optional: the outer layer says whether the task ended, the inner one
 * whether it succeeded, so the outer has to be tested first. Faults are set after connecting, so
 * the connect itself runs undisturbed.
 */
#include "ble/client/session.hpp"

#include <gtest/gtest.h>

#include "ble/client/qos.hpp"
#include "ble/client/testing/sim_link.hpp"
#include "ble/protocol/responses.hpp"

namespace vantor::ble::client {
namespace {

using central::kPropertyNotify;
using central::kPropertyWrite;
using central::kPropertyWriteWithoutResponse;
using protocol::CommandResponse;
using testing::SimLink;

// Opens a session under a fixed name and signal strength, which later log checks expect back. A
// failure is recorded and gives null, so callers assert on the pointer before using it. The link
// has to outlive the session, because the log callback stores its events in that very link object.
std::unique_ptr<BleSession> connected(SimLink& link) {
    auto session = link.run(BleSession::connect(link.device, "kestrane-ab12", -48, link.log));
    // The error text is read only when the task ended with an error; a task that never ended has
    // no result to ask, so it prints an empty string.
    EXPECT_TRUE(session && *session) << (session && !*session ? session->error().text : "");
    return session && *session ? std::move(session->value()) : nullptr;
}

PreparedRequest prepared(protocol::CommandPayload payload) { return prepare_request(std::move(payload)).value(); }

TEST(BleSession, ConnectNeedsBothCharacteristics) {
    struct Case {
        std::uint8_t write_bits;
        std::uint8_t notify_bits;
        std::string error;
    };
    // An empty error means that connecting succeeds. The last row shows that indications serve as
    // well as notifications, while the first shows that write without response alone does not make
    // a usable write characteristic, although later writes may fall back to it.
    const Case cases[] = {
        {kPropertyWriteWithoutResponse, kPropertyNotify, "Write characteristic not found"},
        {kPropertyWrite, kPropertyWrite, "Read/Notify characteristic not found"},
        {kPropertyWrite, central::kPropertyIndicate, ""},
    };
    for (const Case& c : cases) {
        // A fresh link per row keeps the properties and the log of one case out of the next.
        SimLink link;
        link.device->set_uart_properties(c.write_bits, c.notify_bits);
        auto session = link.run(BleSession::connect(link.device, "kestrane-ab12", std::nullopt, link.log));
        ASSERT_TRUE(session);
        if (c.error.empty()) {
            EXPECT_TRUE(*session);
        } else {
            ASSERT_FALSE(*session);
            EXPECT_EQ(session->error().text, c.error);
        }
    }
}

TEST(BleSession, ConnectLogsInOrder) {
    SimLink link;
    central::SimulatedManager manager;
    manager.add_adapter(link.adapter);
    auto client = link.run(BleClient::create(manager, link.log));
    ASSERT_TRUE(client && *client);
    auto session = link.run(client->value().connect_session({"kestrane-ab12", -51, link.device}));
    ASSERT_TRUE(session && *session);
    // Going through the client puts "ble.connect.started" ahead of the two lines the session logs
    // for itself. Sessions opened with connected() skip the client, so their log begins at
    // "ble.session.connecting".
    EXPECT_EQ(link.event_names(),
              (std::vector<std::string>{"ble.connect.started", "ble.session.connecting", "ble.session.ready"}));
    // The line is compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(link.events[0].dump(), R"({"message":"ble.connect.started","device_name":"kestrane-ab12","rssi":-51})");

    // With no adapter registered, create still runs to its end and reports the lack as an error,
    // so the outer optional holds a value and the inner result does not.
    central::SimulatedManager empty;
    auto none = link.run(BleClient::create(empty, link.log));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->error().text, "No Bluetooth adapters found");
}

// A UUID in text is 32 hex digits in groups of 8-4-4-4-12 with 4 hyphens, 36 characters. Index 14
// is the version digit. Index 19 carries the variant, whose two top bits are 10, which leaves 8,
// 9, a or b.
TEST(BleSession, RequestIdsAreRandomVersion4) {
    const std::string id = random_request_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    EXPECT_NE(random_request_id(), id);
}

// Runs the attempt loop through its endings. A row says how many requests the device leaves
// unanswered and how many it answers under another id; together they use up the three attempts,
// except in the last row, where the second attempt is answered.
TEST(BleSession, ReliableRequestOutcomes) {
    struct Case {
        std::string name;
        std::size_t unanswered;
        std::size_t foreign;
        std::string error;  // empty: answered
        std::size_t request_writes;
    };
    // When attempts fail in different ways, a time-out outweighs foreign answers: the third row
    // times out once, then sees two foreign answers, and still reports the time-out. "request was
    // not accepted" is expected where no attempt timed out.
    const Case cases[] = {
        {"silent", 3, 0, "Timed out waiting for BLE response after 3s", 3},
        {"three foreign answers", 0, 3, "request was not accepted", 3},
        {"time-out then two foreign", 1, 2, "Timed out waiting for BLE response after 3s", 3},
        {"foreign then answered", 0, 1, "", 2},
    };
    for (const Case& c : cases) {
        SimLink link;
        auto session = connected(link);
        ASSERT_TRUE(session);
        link.device->faults().unanswered_requests = c.unanswered;
        link.device->faults().foreign_answers = c.foreign;
        const PreparedRequest request = prepared({protocol::SystemStatus{}});
        // Taken after connecting, so the elapsed time below covers the request alone.
        const auto started = link.clock->now();
        auto answer = link.run(session->send_request_reliably(request, 30));
        ASSERT_TRUE(answer) << c.name;
        std::size_t writes = 0;
        // Acknowledgements land in the same list, so just the writes equal to the request are
        // counted. The comparison also requires a resend to repeat the same bytes, and with them
        // the same id.
        for (const auto& w : link.device->writes()) writes += w.bytes == request.bytes;
        EXPECT_EQ(writes, c.request_writes) << c.name;
        EXPECT_EQ(link.count("ble.request.sent"), c.request_writes) << c.name;
        if (c.error.empty()) {
            ASSERT_TRUE(*answer) << c.name << ": " << answer->error().text;
            EXPECT_EQ(answer->value().id, request.request.id);
            continue;
        }
        ASSERT_FALSE(*answer) << c.name;
        EXPECT_EQ(answer->error().text, c.error) << c.name;
        // A timed-out attempt logs a retry even when it was the last: the silent row expects 3
        // retry lines for 3 writes, with no fourth write after them.
        EXPECT_EQ(link.count("qos.request.retry"), c.unanswered) << c.name;
        EXPECT_EQ(link.count("qos.request.ignored_other_response"), c.foreign) << c.name;
        // An unanswered attempt costs the 3 s cap, not the 30 s allowed, while a foreign answer
        // ends its attempt at once. So the silent row takes 9 s, the mixed row 3 s and the row of
        // foreign answers none.
        EXPECT_EQ(link.clock->now() - started, std::chrono::seconds(3 * c.unanswered)) << c.name;
    }
}

// A time-out of zero polls the queue: a response that has already arrived is delivered and
// acknowledged, and an empty queue gives the time-out error without the clock having to move.
TEST(BleSession, TimeOutZeroTakesWhatIsQueued) {
    SimLink link;
    auto session = connected(link);
    ASSERT_TRUE(session);
    link.device->notify(R"({"id":"early","ok":true,"code":"OK","text":"","seq":4})");
    auto answer = link.run(session->next_event(0));
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(answer->value().id, "early");
    // The acknowledgement repeats the response's id and carries its seq, here 4, as response_seq.
    // It is already written when next_event returns.
    EXPECT_EQ(link.device->writes().back().bytes,
              R"({"id":"early","cmd":"link.ack","args":{"ack_type":"event","response_seq":4},"v":"KestraneBT-V2.1.0"})");
    auto nothing = link.run(session->next_event(0));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->error().text, "Timed out waiting for BLE response after 0s");
}

// Sets the two ways of sending side by side: one returns at the first response with the request's
// id, even a mere "accepted", the other reads on until a final response.
TEST(BleSession, AcceptedEndsTheReliableRequestOnly) {
    SimLink link;
    auto session = connected(link);
    ASSERT_TRUE(session);
    link.device->faults().accepted_first = true;
    const PreparedRequest request = prepared({protocol::WifiScan{}});
    auto first = link.run(session->send_request_reliably(request, 30));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(first->value().phase, protocol::ResponsePhase::accepted);
    EXPECT_FALSE(first->value().final);
    // The result stays queued after the first call returned, so a caller that stops at "accepted"
    // has to fetch it itself.
    auto rest = link.run(session->next_event(30));  // the result that followed
    ASSERT_TRUE(rest && *rest);
    EXPECT_TRUE(rest->value().final);

    std::vector<std::string> dropped;
    // The callback receives what was passed over, which here is the one "accepted" response; the
    // final result goes to the caller and not to the callback.
    auto final = link.run(session->run_request_until_final(
        prepared({protocol::WifiScan{}}), 30, [&](const CommandResponse& r) { dropped.push_back(r.text); }));
    ASSERT_TRUE(final && *final);
    EXPECT_TRUE(final->value().final);
    EXPECT_EQ(final->value().phase, protocol::ResponsePhase::result);
    EXPECT_EQ(dropped, std::vector<std::string>{"accepted"});
}

// Builds a scan result large enough to need chunks. The names hold quotes and a three-byte UTF-8
// character, so escaping and multi-byte text have to survive being split and joined.
std::vector<protocol::WifiNetwork> many_networks(std::size_t n) {
    std::vector<protocol::WifiNetwork> out;
    for (std::size_t i = 0; i < n; ++i) {
        // The second field cycles through "1" to "11", so entry 11 is back at "1", and the last
        // falls by one per entry: with 50 entries it runs from -30 to -79.
        out.push_back({"lab-network-" + std::to_string(i) + " \"\xe6\x9c\xba\"", std::to_string(1 + i % 11),
                       -30 - static_cast<int>(i)});
    }
    return out;
}

// Follows one long answer through the whole exchange and pins the exact bytes and order of the
// writes: the request, one acknowledgement per chunk, then one for the complete response.
TEST(BleSession, ChunkedAnswerIsAcknowledgedPerChunk) {
    SimLink link;
    auto session = connected(link);
    ASSERT_TRUE(session);
    link.device->device().networks = many_networks(50);
    const PreparedRequest request = prepared({protocol::WifiScan{}});
    // The expected answer and the number of chunks come from the simulated device and the
    // protocol's own chunker, so the test holds no chunk size of its own. The size check makes
    // sure the answer really is a long one.
    const CommandResponse expected = link.device->answers_to(request.bytes).front();
    ASSERT_GT(protocol::encode_response(expected).size(), 3000u);
    const std::size_t chunks = protocol::chunk_response(expected).size();

    auto answer = link.run(session->send_request_reliably(request, 30));
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error().text : "");
    EXPECT_EQ(answer->value(), expected);
    auto scan = answer->value().decode_data<protocol::WifiScanResponseData>();
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan.value().networks, link.device->device().networks);

    const auto& writes = link.device->writes();
    // One request, one write per chunk and one closing event acknowledgement; a stray resend or a
    // doubled acknowledgement would change the total.
    ASSERT_EQ(writes.size(), 1 + chunks + 1);
    EXPECT_EQ(writes[0].bytes, request.bytes);
    const std::string& id = request.request.id;
    // Chunk indexes count from 1 and writes[0] is the request, so the acknowledgement for chunk i
    // sits at writes[i].
    for (std::size_t i = 1; i <= chunks; ++i) {
        EXPECT_EQ(writes[i].bytes, R"({"id":")" + id + R"(","cmd":"link.ack","args":{"ack_type":"chunk","response_seq":1,"chunk_index":)" +
                                       std::to_string(i) + R"(},"v":"KestraneBT-V2.1.0"})");
    }
    EXPECT_EQ(writes.back().bytes,
              R"({"id":")" + id + R"(","cmd":"link.ack","args":{"ack_type":"event","response_seq":1},"v":"KestraneBT-V2.1.0"})");
    EXPECT_EQ(link.count("qos.chunk.ack.sent"), chunks);
    EXPECT_EQ(link.count("qos.event.ack.sent"), 1u);
}

// Joining chunks must not depend on acknowledging them, nor on their order. The rows vary how the
// chunks arrive; the answer has to come out whole each time and be acknowledged once as an event.
TEST(BleSession, UnacknowledgedChunksAreStillJoined) {
    struct Case {
        std::string name;
        bool without_ack;
        bool index_zero;
        central::ChunkOrder order;
        central::ChunkForm form;
        std::size_t chunk_acks;  // SIZE_MAX: one per chunk
    };
    // SIZE_MAX stands for a number known only once the answer has been chunked. The extra chunk
    // with index 0 must not be acknowledged, so its row still expects one acknowledgement per real
    // chunk.
    const Case cases[] = {
        {"ack_required false", true, false, central::ChunkOrder::in_order, central::ChunkForm::current, 0},
        {"extra index 0", false, true, central::ChunkOrder::in_order, central::ChunkForm::current, SIZE_MAX},
        {"reversed with a repeat", false, false, central::ChunkOrder::reversed_with_repeat, central::ChunkForm::current,
         SIZE_MAX},
        {"older form", false, false, central::ChunkOrder::in_order, central::ChunkForm::older, 0},
    };
    for (const Case& c : cases) {
        SimLink link;
        auto session = connected(link);
        ASSERT_TRUE(session);
        link.device->device().networks = many_networks(20);
        auto& faults = link.device->faults();
        faults.chunks_without_ack = c.without_ack;
        faults.index_zero_chunk = c.index_zero;
        faults.chunk_order = c.order;
        faults.chunk_form = c.form;
        const PreparedRequest request = prepared({protocol::WifiScan{}});
        CommandResponse expected = link.device->answers_to(request.bytes).front();
        const std::size_t chunks = protocol::chunk_response(expected).size();
        auto answer = link.run(session->send_request_reliably(request, 30));
        ASSERT_TRUE(answer && *answer) << c.name << ": " << (answer ? answer->error().text : "");
        // For the older form the test settles for the decoded list having all 20 networks instead
        // of comparing the whole response.
        if (c.form == central::ChunkForm::older) {
            EXPECT_EQ(answer->value().decode_data<protocol::WifiScanResponseData>().value().networks.size(), 20u);
        } else {
            EXPECT_EQ(answer->value(), expected) << c.name;
        }
        // The repeated chunk is acknowledged again, which adds one: the comparison yields 1 for
        // that order and 0 for the others. For example, 4 chunks would give 5 acknowledgements.
        const std::size_t acks = c.chunk_acks == SIZE_MAX ? chunks + (c.order == central::ChunkOrder::reversed_with_repeat) : c.chunk_acks;
        EXPECT_EQ(link.count("qos.chunk.ack.sent"), acks) << c.name;
        EXPECT_EQ(link.count("qos.event.ack.sent"), 1u) << c.name;
    }
}

// A refused write with response is tried once more without response, using the same bytes. If that
// is refused too, the request fails with the second error.
TEST(BleSession, WriteFallsBackOnce) {
    SimLink link;
    auto session = connected(link);
    ASSERT_TRUE(session);
    link.device->faults().refuse_write_with_response = true;
    const PreparedRequest request = prepared({protocol::SystemStatus{}});
    auto answer = link.run(session->send_request_reliably(request, 30));
    ASSERT_TRUE(answer && *answer);
    const auto& writes = link.device->writes();
    // At least two, since the acknowledgement of the answer adds writes of its own after the
    // fallback pair.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0].type, central::WriteType::with_response);
    EXPECT_EQ(writes[1].type, central::WriteType::without_response);
    EXPECT_EQ(writes[0].bytes, writes[1].bytes);
    EXPECT_EQ(link.event_names()[3], "qos.write.fallback");  // after connecting, ready and sent
    EXPECT_EQ(link.events[3]["error"], "write with response refused");

    SimLink refused;
    auto other = connected(refused);
    ASSERT_TRUE(other);
    refused.device->faults().refuse_write_with_response = true;
    refused.device->faults().refuse_write_without_response = true;
    auto failed = refused.run(other->send_request_reliably(prepared({protocol::SystemStatus{}}), 30));
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    EXPECT_EQ(failed->error().text, "write without response refused");
    // Two writes but one "ble.request.sent": a failed write ends the request at once and does not
    // use up the remaining attempts.
    EXPECT_EQ(refused.device->writes().size(), 2u);
    EXPECT_EQ(refused.count("ble.request.sent"), 1u);
}

// Covers traffic that is not the session's own, then a link that vanishes during a wait, then the
// difference between a disconnect error that counts as success and one that is passed on.
TEST(BleSession, LinkLossAndForeignCharacteristics) {
    SimLink link;
    auto session = connected(link);
    ASSERT_TRUE(session);
    link.device->faults().foreign_characteristic = true;
    auto answer = link.run(session->send_request_reliably(prepared({protocol::SystemStatus{}}), 30));
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(answer->value().code, "OK");

    // The loss is scheduled one second ahead because next_event has to be waiting when it happens.
    // The expected error names the closed stream, so the wait must not end as a time-out.
    auto drop = link.clock->at(link.clock->now() + std::chrono::seconds(1), [&] { link.device->lose_link(); });
    auto lost = link.run(session->next_event(30));
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->error().text, "Notification stream closed before a response was received");
    auto closed = link.run(session->disconnect());  // unsubscribe says "Not connected"
    ASSERT_TRUE(closed);
    EXPECT_TRUE(*closed);

    SimLink other;
    auto second = connected(other);
    ASSERT_TRUE(second);
    // An unsubscribe error that does not mean an already-gone link has to reach the caller.
    other.device->faults().unsubscribe_error = "GATT operation failed";
    auto refused = other.run(second->disconnect());
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().text, "GATT operation failed");
}

TEST(BleSession, HangingDisconnectIsBoundedByTheCaller) {
    SimLink link;
    auto session = connected(link);
    ASSERT_TRUE(session);
    link.device->faults().hanging_disconnect = true;
    // The session sets no limit of its own here, so the caller wraps the disconnect in a deadline.
    // The outer optional says that the wrapper ended, the empty inner one that the deadline came
    // first.
    auto outcome = link.run(central::within(link.clock, link.clock->now() + std::chrono::seconds(2), session->disconnect()));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);  // the two seconds passed first
}

// The texts are matched without regard to case. disconnect() depends on this distinction: a match
// is taken as success, while other errors are reported.
TEST(BleSession, DisconnectErrors) {
    EXPECT_TRUE(is_already_disconnected_error("Peripheral Disconnected"));
    EXPECT_TRUE(is_already_disconnected_error("device NOT CONNECTED"));
    EXPECT_TRUE(is_already_disconnected_error("already disconnected"));
    EXPECT_FALSE(is_already_disconnected_error("GATT operation failed"));
}

// An acknowledgement write that its wait gave up on runs on. When the session is freed
// meanwhile (a disconnect, the third failed heartbeat) and the write then fails, its
// fallback still logs under the device's name and writes again: it owns what it uses.
// Under AddressSanitizer this is where a write holding references to the freed session
// showed as a use after free.
TEST(BleSession, AnAcknowledgementThatOutlivesItsWaitAndItsSessionOwnsWhatItUses) {
    SimLink link;
    auto session = connected(link);
    ASSERT_TRUE(session);
    // With five seconds per write and one second to wait, the acknowledgement is certain to be
    // pending when next_event gives up.
    link.device->set_delays(std::chrono::seconds(5), std::chrono::milliseconds(0));
    link.device->notify(R"({"id":"late","ok":true,"code":"OK","text":"","seq":2})");
    auto answer = link.run(session->next_event(1));  // the acknowledgement needs 5 s
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().text, "Timed out waiting for BLE response after 1s");
    // No fallback yet shows that the write has not failed; giving up on the wait leaves it
    // running.
    EXPECT_EQ(link.count("qos.write.fallback"), 0u);

    // The order matters: the session has to be gone before the link is lost, so that the failing
    // write finds nothing of it left to lean on.
    session.reset();
    link.device->lose_link();  // the pending write now fails, and falls back
    // There is no task to wait for any more, so the executor is driven until the log line appears.
    ASSERT_TRUE(central::run_until(link.context, *link.clock, [&] { return link.count("qos.write.fallback") == 1; }));
    const auto& fallback = link.events.back();
    EXPECT_EQ(fallback["message"], "qos.write.fallback");
    EXPECT_EQ(fallback["device_name"], "kestrane-ab12");
    EXPECT_EQ(fallback["rssi"], -48);
    EXPECT_EQ(fallback["error"], "Not connected");
    const auto& writes = link.device->writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().bytes,
              R"({"id":"late","cmd":"link.ack","args":{"ack_type":"event","response_seq":2},"v":"KestraneBT-V2.1.0"})");
}

// Frames the peripheral sends while nobody waits queue up to a bound; the oldest go first.
TEST(BleSession, NotificationsBetweenRequestsAreBoundedOldestDroppedFirst) {
    SimLink link;
    auto session = connected(link);
    ASSERT_TRUE(session);
    // 256 + 40 = 296 frames, n0 to n295. The bound drops n0 to n39, so reading starts at n40 and
    // yields 256 frames in order before the queue is empty.
    const std::size_t sent = kMaxQueuedNotifications + 40;
    for (std::size_t i = 0; i < sent; ++i) {
        link.device->notify(R"({"id":"n)" + std::to_string(i) + R"(","ok":true,"code":"OK","text":""})");
    }
    for (std::size_t expected = sent - kMaxQueuedNotifications; expected < sent; ++expected) {
        auto next = link.run(session->next_event(0));
        ASSERT_TRUE(next && *next) << expected;
        ASSERT_EQ(next->value().id, "n" + std::to_string(expected));
    }
    auto nothing = link.run(session->next_event(0));
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

// Dropped notifications are logged, summed up: one warning at once, then at most one per
// interval counting the drops since the last, and what is left at the disconnect.
TEST(BleSession, DroppedNotificationsAreLoggedSummedUp) {
    SimLink link;
    auto session = connected(link);
    ASSERT_TRUE(session);
    // Collects the drop warnings from the log afresh at each call, so counts taken before and
    // after a step can be compared.
    const auto drops = [&] {
        std::vector<nlohmann::ordered_json> lines;
        for (const auto& e : link.events) {
            if (e.value("message", "") == "ble.session.notifications_dropped") lines.push_back(e);
        }
        return lines;
    };
    // Overfills the queue by the given number and then empties it, so the next flood starts from
    // an empty queue and drops exactly its own surplus.
    const auto flood = [&](std::size_t over) {
        for (std::size_t i = 0; i < kMaxQueuedNotifications + over; ++i) {
            link.device->notify(R"({"id":"n)" + std::to_string(i) + R"(","ok":true,"code":"OK","text":""})");
        }
        for (std::size_t i = 0; i < kMaxQueuedNotifications; ++i) ASSERT_TRUE(link.run(session->next_event(0)));
    };
    flood(40);
    ASSERT_EQ(drops().size(), 1u);
    EXPECT_EQ(drops()[0]["dropped"], 40);
    EXPECT_EQ(drops()[0]["dropped_total"], 40);
    EXPECT_EQ(drops()[0]["device_name"], "kestrane-ab12");

    for (int round = 0; round < 5; ++round) flood(10);  // within the interval: no line
    EXPECT_EQ(drops().size(), 1u);
    const auto later = link.clock->now() + kDroppedNotificationsLogInterval;
    // The clock and the deadline are parameters, not captures: a coroutine copies its parameters
    // into its frame, while captures would live in the temporary lambda object.
    ASSERT_TRUE(link.run([](std::shared_ptr<central::Clock> clock, central::TimePoint until) -> central::Task<bool> {
        co_await central::sleep_until(clock, until);
        co_return true;
    }(link.clock, later)));
    flood(3);
    ASSERT_EQ(drops().size(), 2u);
    // Five floods of 10 inside the interval logged nothing but were kept in the count, so with the
    // 3 of this flood the line reads 53.
    EXPECT_EQ(drops()[1]["dropped"], 53);  // every drop since the first line
    flood(7);
    ASSERT_EQ(drops().size(), 2u);
    // The 7 drops since the last line are still unreported, as the interval has not passed again.
    // Disconnecting logs them regardless, and the total reaches 100.
    link.run(session->disconnect());
    ASSERT_EQ(drops().size(), 3u);
    EXPECT_EQ(drops()[2]["dropped"], 7);
    EXPECT_EQ(drops()[2]["dropped_total"], 40 + 50 + 3 + 7);
}

}  // namespace
}  // namespace vantor::ble::client
