/*
 * Drives connect and close through the public `Runtime` over real loopback sockets, with a
 * `ScriptedPeer` as the far end and an `EventRecorder` collecting what the runtime reports.
 * Results are compared as plain numbers: 0 is ok, 1 invalid_argument, 7 timeout, 9 rejected and 10
 * not_found. Failing connects are also checked for silence, as no link event may come from a
 * connection that was never stored. Connects that must stay unanswered are made by filling a
 * listener's accept queue.
 */
#include "libtessnet_ffi/runtime/peers.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/testing/event_recorder.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

namespace tessnet::v2 {
namespace {

using testing::EventRecorder;
using testing::kLoopback;
using testing::ScriptedPeer;
using namespace std::chrono_literals;

// Listen port 0 leaves the choice to the system, so the tests do not compete for a fixed port.
RuntimeConfig ephemeral_timed(std::uint32_t connect_timeout_ms = kDefaultConnectTimeoutMs) {
    RuntimeConfig config;
    config.endpoint_uid = "gcs-1";
    config.listen_port = 0;
    config.connect_timeout_ms = connect_timeout_ms;
    return config;
}

// A loopback port nothing listens on.
std::uint16_t closed_port() {
    // `sin_port` stays zero, so the bind picks a free port and getsockname writes its number back
    // into `address`. `listen` is never called, so a connect there is refused rather than left
    // waiting.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Connections the listener never accepts, until its accept queue is full and further
// connects get no answer.
class FullBacklog {
public:
    FullBacklog() : listener_(ScriptedPeer::listen({.backlog = 0})) {
        // Linux still queues one connection at a backlog of 0, so four connects are enough to fill
        // the queue and leave the rest unanswered.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, or the constructor would hang on the first connect that gets no
            // answer.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(listener_.listening_port());
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fds_.push_back(fd);
        }
    }
    ~FullBacklog() { stop_filling(); }
    // The filling connects stop retrying, so the next free place goes to someone else.
    void stop_filling() {
        for (int fd : fds_) ::close(fd);
        // Emptied so that the destructor, running after an explicit call, does not close the same
        // numbers again; they may belong to other descriptors by then.
        fds_.clear();
    }
    std::uint16_t port() const { return listener_.listening_port(); }
    ScriptedPeer& listener() { return listener_; }

private:
    ScriptedPeer listener_;
    std::vector<int> fds_;
};

// Whether the kernel holds a connect to the port that is still waiting for its answer.
bool syn_sent_to(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Skips the column headings.
    std::getline(table, line);
    char wanted[8];
    // The table writes ports as four hex digits: 9696 becomes ":25E0", five characters that fit
    // the buffer with their terminator.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // Only the port part of the remote column is compared, not the address. State "02" is
        // SYN_SENT.
        if (remote.size() >= 5 && remote.substr(remote.size() - 5) == wanted && state == "02") {
            return true;
        }
    }
    return false;
}

TEST(PeerIds, AreTcpAddressAndPort) {
    EXPECT_EQ(runtime_peer_id("10.0.0.7", 9696), "tcp://10.0.0.7:9696");
    EXPECT_EQ(runtime_peer_id("192.168.1.20", 9696), "tcp://192.168.1.20:9696");
    EXPECT_EQ(runtime_peer_id("127.0.0.1", 1), "tcp://127.0.0.1:1");
}

TEST(ConnectPeer, RefusesStoppedRuntimesHostNamesAndPortZero) {
    Runtime runtime;
    // Host and port are valid here, so the 9 comes from the running flag alone; the same call is
    // repeated after the stop.
    EXPECT_EQ(runtime.connect_peer(kLoopback, 9, nullptr), 9);
    ASSERT_EQ(runtime.start(ephemeral_timed()), 0);
    // Besides names and IPv6 texts this covers near misses: a trailing blank and an address of
    // three parts. Each is refused before a socket is opened.
    for (const char* host : {"vehicle.local", "", "127.0.0.1 ", "::1", "fe80::1", "1.2.3"}) {
        EXPECT_EQ(runtime.connect_peer(host, 9696, nullptr), 1) << host;
    }
    EXPECT_EQ(runtime.connect_peer(kLoopback, 0, nullptr), 1);
    runtime.stop();
    EXPECT_EQ(runtime.connect_peer(kLoopback, 9, nullptr), 9);
}

TEST(ConnectPeer, ConnectsReportsTheLinkOnTheCallingThreadAndReusesALiveConnection) {
    ScriptedPeer vehicle = ScriptedPeer::listen();
    Runtime runtime;
    EventRecorder events(runtime);
    ASSERT_EQ(runtime.start(ephemeral_timed()), 0);

    Peer peer;
    // The kernel completes the handshake through the accept queue, so this returns before `accept`
    // is called and one thread can play both ends.
    ASSERT_EQ(runtime.connect_peer(kLoopback, vehicle.listening_port(), &peer), 0);
    const std::string id = "tcp://127.0.0.1:" + std::to_string(vehicle.listening_port());
    EXPECT_EQ(peer, (Peer{id, "127.0.0.1", vehicle.listening_port()}));
    // Reported before connect_peer returned, on this thread.
    const auto up = events.wait_for(testing::link_event(true, id), 0ms);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->thread, std::this_thread::get_id());
    EXPECT_EQ(up->event.peer, peer);
    ASSERT_TRUE(vehicle.accept());

    Peer again;
    // The stored connection is still open, so its `Peer` is copied out and no second connect is
    // made; the count of one link-up below confirms it.
    EXPECT_EQ(runtime.connect_peer(kLoopback, vehicle.listening_port(), &again), 0);
    EXPECT_EQ(again, peer);
    EXPECT_EQ(runtime.connect_peer(kLoopback, vehicle.listening_port(), nullptr), 0);
    EXPECT_EQ(events.count(testing::link_event(true)), 1u);
}

TEST(ConnectPeer, ClosedPortIsNotFound) {
    Runtime runtime;
    EventRecorder events(runtime);
    ASSERT_EQ(runtime.start(ephemeral_timed()), 0);
    // Filled with marker values to show that a failed connect leaves `out` alone.
    Peer untouched{"keep", "keep", 7};
    EXPECT_EQ(runtime.connect_peer(kLoopback, closed_port(), &untouched), 10);
    EXPECT_EQ(untouched, (Peer{"keep", "keep", 7}));
    EXPECT_EQ(events.count(testing::any_event()), 0u);
}

TEST(ConnectPeer, UnansweredConnectTimesOut) {
    FullBacklog backlog;
    Runtime runtime;
    EventRecorder events(runtime);
    ASSERT_EQ(runtime.start(ephemeral_timed(300)), 0);
    // The queue is never emptied, so only the 300 ms limit can end this wait.
    EXPECT_EQ(runtime.connect_peer(kLoopback, backlog.port(), nullptr), 7);
    EXPECT_EQ(events.count(testing::any_event()), 0u);
}

TEST(ConnectPeer, ConnectThatOutlivesStopLeavesNoConnectionBehind) {
    FullBacklog backlog;
    Runtime runtime;
    EventRecorder events(runtime);
    // The limit has to outlast the stop and the kernel's next retry of the connect; were it to run
    // out first, the result would be 7 instead of 9.
    ASSERT_EQ(runtime.start(ephemeral_timed(10'000)), 0);
    // Runs on its own thread because `connect_peer` blocks, while this thread has to stop the
    // runtime.
    auto result = std::async(std::launch::async, [&] {
        return runtime.connect_peer(kLoopback, backlog.port(), nullptr);
    });
    ASSERT_TRUE(testing::eventually([&] { return syn_sent_to(backlog.port()); }));
    runtime.stop();
    // Room in the accept queue lets the retried connect through.
    backlog.stop_filling();
    while (result.wait_for(0ms) != std::future_status::ready) backlog.listener().accept(50ms);
    // The connect itself succeeds, but the running flag is checked again under the lock before
    // storing. The connection is dropped there, ahead of the link-up event, hence no events at
    // all.
    EXPECT_EQ(result.get(), 9);
    EXPECT_EQ(events.count(testing::any_event()), 0u);
}

TEST(ClosePeer, ClosesOneConnectionAndIgnoresUnknownIds) {
    ScriptedPeer vehicle = ScriptedPeer::listen();
    Runtime runtime;
    EventRecorder events(runtime);
    ASSERT_EQ(runtime.start(ephemeral_timed()), 0);
    // An id that is not in the table returns at once and changes nothing.
    runtime.close_peer("tcp://127.0.0.1:1");

    Peer peer;
    ASSERT_EQ(runtime.connect_peer(kLoopback, vehicle.listening_port(), &peer), 0);
    ASSERT_TRUE(vehicle.accept());
    runtime.close_peer(peer.id);
    const auto down = events.wait_for(testing::link_event(false, peer.id), 0ms);
    ASSERT_TRUE(down.has_value()) << "close_peer joins the receive thread";
    // The link-down comes from the connection's receive thread, unlike the link-up, which is
    // raised on the caller's.
    EXPECT_NE(down->thread, std::this_thread::get_id());
    EXPECT_TRUE(vehicle.wait_closed());

    // The id is free again: a new connect makes a new connection.
    ScriptedPeer second = ScriptedPeer::listen();
    ASSERT_EQ(runtime.connect_peer(kLoopback, second.listening_port(), nullptr), 0);
    EXPECT_EQ(events.count(testing::link_event(true)), 2u);
}

TEST(ConnectPeer, EndedConnectionIsReplacedByAFreshOne) {
    ScriptedPeer vehicle = ScriptedPeer::listen();
    Runtime runtime;
    EventRecorder events(runtime);
    RuntimeConfig config = ephemeral_timed();
    config.accept_poll_ms = 1000;  // the sweep or connect_peer reaps the ended one
    ASSERT_EQ(runtime.start(config), 0);
    Peer peer;
    ASSERT_EQ(runtime.connect_peer(kLoopback, vehicle.listening_port(), &peer), 0);
    ASSERT_TRUE(vehicle.accept());
    vehicle.hang_up();
    // Shows that the runtime has noticed the hang-up; a connect made earlier could find the old
    // entry still open and reuse it.
    ASSERT_TRUE(events.wait_for(testing::link_event(false, peer.id)));

    Peer fresh;
    ASSERT_EQ(runtime.connect_peer(kLoopback, vehicle.listening_port(), &fresh), 0);
    // Address and port are unchanged, so the new connection has the same id; the second link-up is
    // what tells it from a reused one.
    EXPECT_EQ(fresh, peer);
    EXPECT_EQ(events.count(testing::link_event(true, peer.id)), 2u);
    ASSERT_TRUE(vehicle.accept());
    ASSERT_TRUE(vehicle.open_session(1));
    // A message arriving over the new connection shows that its receive thread is really running,
    // not just that the connect succeeded.
    ASSERT_TRUE(vehicle.send_envelope(testing::session_envelope(1, "still-here")));
    EXPECT_TRUE(events.wait_for(testing::message_event("still-here")));
}

}  // namespace
}  // namespace tessnet::v2
