// Directory and attachment replies applied to the state, from crafted messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "async/async_recv.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/directory_handler.hpp"

namespace tessnet_monitor::runtime::directory_handler {
namespace {

using model::TessnetMonitorInner;

// Starts each test with one active connection and two unattached vehicles, built by sending a real
// encoded directory through process_directory rather than by filling in the map. Tests therefore
// begin at revision "rev-1" with keys "e@h:1::uav1" and "e@h:1::x".
struct DirectoryReplies : ::testing::Test {
    model::SharedMonitorState state = model::create_tessnet_monitor_state({});
    const std::string id = "e@h:1";

    DirectoryReplies() {
        vantor::diagnostics::testing::LogCapture::instance();
        // The connection must exist before the directory is sent, since a message that resolves to
        // no connection is dropped.
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(std::chrono::steady_clock::time_point{});
            c.connection_id = id;
            c.peer.id = "tcp://h:1";
            c.session_id = 3;
            c.endpoint_uid = "e";
            c.state = model::ConnectionState::active;
            inner.connections.emplace(id, std::move(c));
        });
        protocol::EntityDirectory d{"e", "rev-1", {}};
        // The last number is the availability code: 2 reads as "degraded", and the 4 of the next
        // entity falls outside the named codes to give "unknown". Only this entity lists the
        // gimbal capability.
        d.entities.push_back({"uav1", "uav", "U", "hw", {}, {"com.kestrane.vantor.gimbal.v1"}, 2});
        d.entities.push_back({"x", "ugv", "X", "hw2", {}, {}, 4});
        process_directory(*state, message(2, "entity_directory", protocol::encode_directory(d).value(), 0));
    }

    // Peer, session and source uid repeat those of the fixture's connection, so the handler
    // attributes the message to it.
    tessnet::v2::Message message(std::uint8_t operation, const std::string& type, protocol::Bytes payload,
                                 std::uint64_t correlation_id) {
        tessnet::v2::Message m;
        m.peer_id = "tcp://h:1";
        m.session_id = 3;
        m.source_uid = "e";
        m.type_ref = protocol::core_type(type);
        m.operation = operation;
        m.payload = std::move(payload);
        m.correlation_id = correlation_id;
        return m;
    }

    // A pending request under `correlation_id`; its receiver.
    vantor::async::OneshotReceiver<model::ReplyOr<model::Acknowledged>> pending(std::uint64_t correlation_id,
                                                                                 std::uint8_t expected) {
        auto [tx, rx] = vantor::async::oneshot<model::ReplyOr<model::Acknowledged>>();
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            inner.connections.at(id).pending_attachments.emplace(
                correlation_id, model::PendingAttachmentRequest{std::move(tx), expected});
        });
        // A structured binding is not moved implicitly on return, so the move is spelled out.
        return std::move(rx);
    }

    // Each reply carries "rev-2", which differs from the fixture's "rev-1", so a test can tell
    // whether the reply was applied to the connection.
    void reply(std::uint8_t operation, bool accepted, std::vector<std::string> entities, std::string text,
               std::uint64_t correlation_id) {
        protocol::AttachmentResponse r{accepted, "rev-2", std::move(entities), std::move(text)};
        process_directory(*state, message(operation, "attachment_response",
                                          protocol::encode_attachment_response(r).value(), correlation_id));
    }

    // Hands back whatever the callback returns, which lets a test read a value out of the locked
    // state.
    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }
};

// Checks the mapping from descriptor to vehicle, then the removal rule, with one attached and one
// unattached vehicle meeting the same empty directory.
TEST_F(DirectoryReplies, EntitiesBecomeVehiclesOfTheirConnection) {
    locked([&](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(id);
        EXPECT_EQ(c.vehicle_keys, (std::vector<std::string>{id + "::uav1", id + "::x"}));
        EXPECT_EQ(c.directory_revision, "rev-1");
        const auto& u = inner.vehicles.at(id + "::uav1");
        EXPECT_EQ(u.availability, "degraded");
        EXPECT_TRUE(u.gimbal_supported);
        EXPECT_EQ(u.authority_state, "WAIT");
        EXPECT_EQ(inner.vehicles.at(id + "::x").availability, "unknown");
    });
    // An empty directory clears the keys, and the vehicles it no longer lists go, but for
    // an attached one.
    locked([&](TessnetMonitorInner& inner) { inner.vehicles.at(id + "::x").attached = true; });
    // Lists nothing, so "uav1" is erased while "x" survives through the attached flag set above.
    // The connection's key list is emptied all the same.
    process_directory(*state, message(2, "entity_directory", protocol::encode_directory({"e", "rev-3", {}}).value(), 0));
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_TRUE(inner.connections.at(id).vehicle_keys.empty());
        EXPECT_FALSE(inner.connections.at(id).primary_vehicle_key);
        ASSERT_EQ(inner.vehicles.size(), 1U);
        EXPECT_TRUE(inner.vehicles.contains(id + "::x"));
    });
}

// Sends four directories in a row, because the warning depends on whether the previous one fitted:
// too big, too big, fitting, too big.
TEST_F(DirectoryReplies, AConnectionHoldsAtMostItsLimitOfVehiclesAndDropsThoseNoLongerListed) {
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    const auto directory = [&](std::size_t count, const std::string& revision) {
        protocol::EntityDirectory d{"e", revision, {}};
        for (std::size_t i = 0; i < count; ++i) d.entities.push_back({"agent-" + std::to_string(i), "uav", "A", "hw", {}, {}, 1});
        process_directory(*state, message(2, "entity_directory", protocol::encode_directory(d).value(), 0));
    };
    // Selects a vehicle of the fixture's directory that none of the later ones list, so erasing it
    // must also clear the selection.
    locked([&](TessnetMonitorInner& inner) { inner.selected_vehicle_key = id + "::uav1"; });
    // These list 356 and 456 entities. Both keep "agent-0" to "agent-255", and only the first logs
    // a warning.
    directory(kVehiclesPerConnection + 100, "big-1");
    directory(kVehiclesPerConnection + 200, "big-2");
    locked([&](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at(id);
        ASSERT_EQ(c.vehicle_keys.size(), kVehiclesPerConnection);
        EXPECT_EQ(c.vehicle_keys.back(), id + "::agent-" + std::to_string(kVehiclesPerConnection - 1));
        EXPECT_EQ(inner.vehicles.size(), kVehiclesPerConnection) << "the first directory's two are gone";
        EXPECT_FALSE(inner.selected_vehicle_key) << "its vehicle went";
    });
    // Fits, so it rearms the warning and shrinks the 256 vehicles to the three listed.
    directory(3, "small");
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.connections.at(id).vehicle_keys.size(), 3U);
        EXPECT_EQ(inner.vehicles.size(), 3U);
    });
    // 257 entities are one more than the limit, the smallest directory that is refused in part.
    directory(kVehiclesPerConnection + 1, "big-3");
    // One warning while the directories stay too big, another once one fitted in between.
    ASSERT_TRUE(logs.wait_tracing_event("tessnet.directory.vehicle_limit", {{"connection_id", id}, {"listed", kVehiclesPerConnection + 1}}));
    // The wait above matches the last warning by its listed count of 257, so the lines are read
    // only after it has arrived.
    const auto lines = logs.tracing_lines();
    // Counts by connection id as well as event name, so limit warnings for other connections do
    // not add to the total.
    const auto warnings = std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.contains("fields") && l["fields"].value("event", std::string()) == "tessnet.directory.vehicle_limit" &&
               l["fields"].value("connection_id", std::string()) == id;
    });
    // One for the 356 entities and one for the 257; the 456 in between stayed quiet.
    EXPECT_EQ(warnings, 2);
}

// Both replies carry the probe's correlation id 9, so decoding is the only thing that sets them
// apart.
TEST_F(DirectoryReplies, OnlyADirectoryThatDecodesConfirmsTheLivenessProbe) {
    const auto probe_pending = [&] {
        return locked([&](TessnetMonitorInner& inner) {
            return inner.connections.at(id).link_health.pending_probe_correlation_id.has_value();
        });
    };
    locked([&](TessnetMonitorInner& inner) { inner.connections.at(id).link_health.pending_probe_correlation_id = 9; });
    process_directory(*state, message(2, "entity_directory", {0xff, 0x01}, 9));
    EXPECT_TRUE(probe_pending()) << "an undecodable reply is dropped before it is observed";
    process_directory(*state, message(2, "entity_directory", protocol::encode_directory({"e", "rev-4", {}}).value(), 9));
    EXPECT_FALSE(probe_pending());
}

// The steps build on each other: the vehicle must still be unattached after the first two replies,
// attached by the third and detached by the refusal.
TEST_F(DirectoryReplies, AttachmentRepliesCompleteTheirRequestAndMoveTheVehicles) {
    // This request waits for a detach reply (7) but is answered by an attach reply (5), which
    // completes it with an error.
    auto mismatch = pending(10, 7);
    reply(5, true, {"uav1"}, "", 10);
    auto r = mismatch.try_recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::get<model::ReplyError>(*r.value).text, "attachment response operation mismatch: expected 7, received 5");
    locked([&](TessnetMonitorInner& inner) { EXPECT_FALSE(inner.vehicles.at(id + "::uav1").attached); });

    // Correlation id 99 has no pending request, so the accepted list naming "uav1" is ignored.
    reply(5, true, {"uav1"}, "", 99);  // an attach reply nobody asked for
    locked([&](TessnetMonitorInner& inner) { EXPECT_FALSE(inner.vehicles.at(id + "::uav1").attached); });

    auto accepted = pending(11, 5);
    reply(5, true, {"uav1"}, "", 11);
    // No waiting is needed: the completion is sent before process_directory returns.
    ASSERT_TRUE(std::holds_alternative<model::Acknowledged>(*accepted.try_recv().value));
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_TRUE(inner.vehicles.at(id + "::uav1").attached);
        EXPECT_EQ(inner.connections.at(id).attached_vehicle_keys, (std::vector<std::string>{id + "::uav1"}));
        EXPECT_EQ(inner.connections.at(id).directory_revision, "rev-2");
        // Set by hand so that the later "WAIT" can only come from the refusal resetting it.
        inner.vehicles.at(id + "::uav1").authority_state = "GRANTED";
    });

    // Refused with an empty text, which gives the requester the fallback wording.
    auto refused = pending(12, 5);
    reply(5, false, {}, "", 12);
    EXPECT_EQ(std::get<model::ReplyError>(*refused.try_recv().value).text, "Bridge rejected attachment request");
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_FALSE(inner.vehicles.at(id + "::uav1").attached);
        EXPECT_EQ(inner.vehicles.at(id + "::uav1").authority_state, "WAIT");
        // The connection keeps the empty text itself: the error is present but blank, unlike after
        // an accepted reply, where there is none.
        EXPECT_EQ(inner.connections.at(id).last_error, "");
    });
}

}  // namespace
}  // namespace tessnet_monitor::runtime::directory_handler
