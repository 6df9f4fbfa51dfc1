// The advertiser against real sockets, inside the private network namespace of
// private_netns_main.cpp: queries go to 127.0.0.1 or to the group on the private loopback.
#include "libtessnet_ffi/discovery/discovery_advertiser.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "libtessnet_ffi/discovery/private_netns.hpp"

namespace tessnet::v2 {
namespace {

using asio::ip::udp;
using Kind = DiscoveryAdvertiserEventKind;
using namespace std::chrono_literals;

// Bounds every wait on the advertiser's worker thread. Waits end as soon as the event or reply
// arrives, so the ten seconds are spent only when something is missing.
constexpr auto kDeadline = 10s;
const std::string kKey = "lan-key";

// Collects the advertiser's events on its worker thread while the test thread queries them, so
// each access to events_ takes mutex_. Nothing is ever erased: counts run over the whole test,
// across restarts of the advertiser.
class EventLog {
public:
    DiscoveryAdvertiserCallback callback() {
        // The lambda captures this, so the log must outlive every advertiser it is handed to.
        return [this](const DiscoveryAdvertiserEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        };
    }

    // Waits until `count` events of the kind have arrived; false at the deadline.
    bool wait_for(Kind kind, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        // The predicate looks at the whole log before sleeping, so events that came before the
        // call count too and cannot be missed.
        return changed_.wait_for(lock, kDeadline, [&] { return count_locked(kind) >= count; });
    }

    // A snapshot without waiting. To show that an event did not occur, first wait for one that
    // comes after it.
    std::size_t count(Kind kind) {
        std::lock_guard lock(mutex_);
        return count_locked(kind);
    }

    std::vector<DiscoveryAdvertiserEvent> of(Kind kind) {
        std::lock_guard lock(mutex_);
        std::vector<DiscoveryAdvertiserEvent> found;
        for (const auto& e : events_) {
            if (e.kind == kind) found.push_back(e);
        }
        return found;
    }

    // Kinds in order of arrival, without the membership events, whose timing does not depend on
    // the queries. The comparison relies on the enum's numbering: 1 to 5 concern datagrams, 6 to 8
    // memberships.
    std::vector<Kind> datagram_kinds() {
        std::lock_guard lock(mutex_);
        std::vector<Kind> kinds;
        for (const auto& e : events_) {
            if (e.kind <= Kind::reply_failed) kinds.push_back(e.kind);
        }
        return kinds;
    }

private:
    // The caller must hold mutex_. It is not recursive, so the waiting predicate needs this form
    // rather than count().
    std::size_t count_locked(Kind kind) const {
        std::size_t n = 0;
        for (const auto& e : events_) n += e.kind == kind ? 1 : 0;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DiscoveryAdvertiserEvent> events_;
};

// A searcher on 127.0.0.1 that sends datagrams and waits for replies with a deadline.
class Searcher {
public:
    Searcher() : socket_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

    std::uint16_t port() const { return socket_.local_endpoint().port(); }

    void send(const Bytes& datagram, const udp::endpoint& to) {
        socket_.send_to(asio::buffer(datagram), to);
    }

    // The parameter is 1 because the encoder refuses 0 and would return an empty datagram.
    void query(std::uint64_t id, std::uint16_t port, std::uint8_t version = 4) {
        send(encode_discovery_query({id, 1, version}, kKey), loopback(port));
    }

    std::optional<Bytes> receive() {
        // receive_from on this socket would block without limit, so poll waits first. A timeout
        // (0) and an error (-1) both end as nullopt.
        pollfd fd{socket_.native_handle(), POLLIN, 0};
        const int timeout_ms = static_cast<int>(std::chrono::milliseconds(kDeadline).count());
        if (::poll(&fd, 1, timeout_ms) != 1) return std::nullopt;
        // One byte more than the largest reply: an oversized one then arrives as 8193 bytes and
        // the decoder refuses it, instead of being cut to a length that is allowed.
        Bytes buffer(kMaxDiscoveryReplyBytes + 1);
        udp::endpoint from;
        buffer.resize(socket_.receive_from(asio::buffer(buffer), from));
        return buffer;
    }

    // The reply to query `id`, decoded; fails the test when none arrives or it is another.
    DiscoveryAdvertisement reply_to(std::uint64_t id) {
        // Stays at its defaults when no reply arrives or decoding fails. The EXPECTs record the
        // failure but let the caller go on, so callers may then report mismatches as well.
        DiscoveryAdvertisement ad;
        const auto bytes = receive();
        EXPECT_TRUE(bytes.has_value()) << "no reply to query " << id;
        if (bytes) {
            EXPECT_TRUE(decode_discovery_reply(*bytes, kKey, id, &ad)) << "query " << id;
        }
        return ad;
    }

    static udp::endpoint loopback(std::uint16_t port) {
        return {asio::ip::address_v4::loopback(), port};
    }

private:
    asio::io_context io_;
    udp::socket socket_;
};

// Binds to port 0 to learn a free number and releases it on return, so the advertiser can bind it
// afterwards.
std::uint16_t free_udp_port() {
    asio::io_context io;
    udp::socket probe(io, udp::endpoint(asio::ip::address_v4::any(), 0));
    return probe.local_endpoint().port();
}

// Valid as it stands: tcp_port keeps its non-zero default of 9696. The fixed non-zero start time
// keeps start() from putting in the clock.
DiscoveryAdvertisement advertisement(std::uint64_t sequence = 0) {
    DiscoveryAdvertisement ad;
    ad.endpoint_uid = "uav-1";
    ad.display_name = "Kestrel";
    ad.profiles = {{"tessnet.mobility", 1, 0, ""}};
    ad.started_at_ms = 1700000000000;
    ad.sequence = sequence;
    return ad;
}

std::uint64_t wall_clock_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

class DiscoveryAdvertiserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so no socket test runs outside the
        // private namespace.
        if (!testing::private_netns_refusal().empty()) {
            GTEST_SKIP() << testing::private_netns_refusal();
        }
        port_ = free_udp_port();
    }

    ErrorCode start(DiscoveryAdvertisement ad, bool with_callback = true) {
        return advertiser_.start(port_, std::move(ad), kKey,
                                 with_callback ? log_.callback() : DiscoveryAdvertiserCallback{});
    }

    std::uint16_t port_ = 0;
    // Declared before advertiser_ on purpose: members are destroyed in reverse order, so the
    // advertiser stops its worker before the log that its callback writes to goes away.
    EventLog log_;
    Searcher searcher_;
    DiscoveryAdvertiser advertiser_;
};

TEST_F(DiscoveryAdvertiserTest, ValidQueriesGetRisingSequences) {
    ASSERT_EQ(start(advertisement(100)), ErrorCode::ok);
    ASSERT_TRUE(advertiser_.running());
    searcher_.query(1, port_);
    // The published sequence is the number before the first reply: 100 gives 101.
    EXPECT_EQ(searcher_.reply_to(1).sequence, 101u);
    // A version 2 query shares the same count, and its reply comes in the version 2 layout, which
    // decode_discovery_reply checks.
    searcher_.query(2, port_, 2);
    EXPECT_EQ(searcher_.reply_to(2).sequence, 102u);

    // Both the sequence and the start time are 0 here, so the third reply shows whether the
    // running values survive the replacement.
    auto renamed = advertisement(0);
    renamed.display_name = "Kestrel II";
    renamed.started_at_ms = 0;
    advertiser_.set_advertisement(renamed);
    searcher_.query(3, port_);
    const auto third = searcher_.reply_to(3);
    EXPECT_EQ(third.sequence, 103u) << "a new advertisement does not reset the count";
    EXPECT_EQ(third.display_name, "Kestrel II");
    EXPECT_EQ(third.started_at_ms, 1700000000000u) << "the start time carries over";

    // A received reply does not prove that its event has been logged yet, so wait for all three
    // before reading the log.
    ASSERT_TRUE(log_.wait_for(Kind::reply_sent, 3));
    for (const auto kind : {Kind::query_accepted, Kind::reply_sent}) {
        for (const auto& e : log_.of(kind)) {
            EXPECT_EQ(e.remote_address, "127.0.0.1");
            EXPECT_EQ(e.remote_port, searcher_.port());
            EXPECT_EQ(e.code, ErrorCode::ok);
            EXPECT_TRUE(e.message.empty());
        }
    }
}

TEST_F(DiscoveryAdvertiserTest, RejectedDatagramsGetNoReply) {
    ASSERT_EQ(start(advertisement(7)), ErrorCode::ok);
    const auto good = encode_discovery_query({9, 1, 4}, kKey);
    auto wrong_magic = encode_discovery_query({8, 1, 4}, kKey);
    // Index 2 is the kind letter of the magic: "TNQ4" becomes "TNR4", which announces a reply
    // instead of a query.
    wrong_magic[2] = 'R';
    auto long_datagram = good;  // a valid query at its start, judged on 1024 bytes
    // A query must be exactly 22 bytes long, so a correct beginning does not help.
    long_datagram.resize(1500, 0);

    searcher_.send(encode_discovery_query({5, 1, 4}, "other-key"), Searcher::loopback(port_));
    searcher_.send(wrong_magic, Searcher::loopback(port_));
    searcher_.send(long_datagram, Searcher::loopback(port_));
    searcher_.send(good, Searcher::loopback(port_));
    // Datagrams are answered in order: the first reply being query 9's proves that the
    // three before it got none.
    EXPECT_EQ(searcher_.reply_to(9).sequence, 8u) << "rejected datagrams take no number";

    // reply_sent is the last event expected, so once it is there the exact comparison below sees
    // the full sequence.
    ASSERT_TRUE(log_.wait_for(Kind::reply_sent));
    EXPECT_EQ(log_.datagram_kinds(),
              (std::vector<Kind>{Kind::query_rejected, Kind::query_rejected, Kind::query_rejected,
                                 Kind::query_accepted, Kind::reply_sent}));
    for (const auto& e : log_.of(Kind::query_rejected)) {
        EXPECT_EQ(e.code, ErrorCode::unauthorized);
        EXPECT_EQ(e.remote_address, "127.0.0.1");
        EXPECT_EQ(e.remote_port, searcher_.port());
    }
}

TEST_F(DiscoveryAdvertiserTest, AnswersTheSameWithoutACallback) {
    ASSERT_EQ(start(advertisement(0), false), ErrorCode::ok);
    searcher_.query(1, port_, 3);
    // Both queries go out before either reply is read; the replies wait in the searcher's socket
    // in the order of the queries.
    searcher_.query(2, port_, 3);
    EXPECT_EQ(searcher_.reply_to(1).sequence, 1u);
    EXPECT_EQ(searcher_.reply_to(2).sequence, 2u);
}

TEST_F(DiscoveryAdvertiserTest, StartRefusesBadArgumentsAndABusyPort) {
    EXPECT_EQ(advertiser_.start(0, advertisement(), kKey, {}), ErrorCode::invalid_argument);
    auto no_port = advertisement();
    // This is the advertised TCP port, judged by the advertisement's validity check, unlike the
    // UDP port 0 refused above.
    no_port.tcp_port = 0;
    EXPECT_EQ(start(no_port), ErrorCode::invalid_argument);
    EXPECT_FALSE(advertiser_.running());

    {
        // A socket without address reuse keeps the port to itself.
        asio::io_context io;
        // Lives only in this block, so the port is free again for the successful start below. That
        // start also shows that failed ones leave the advertiser usable.
        udp::socket holder(io, udp::endpoint(asio::ip::address_v4::any(), port_));
        EXPECT_EQ(start(advertisement()), ErrorCode::internal);
        EXPECT_FALSE(advertiser_.running());
    }

    ASSERT_EQ(start(advertisement()), ErrorCode::ok);
    EXPECT_EQ(start(advertisement()), ErrorCode::invalid_argument) << "already running";
    EXPECT_TRUE(advertiser_.running());
}

TEST_F(DiscoveryAdvertiserTest, ZeroStartTimeBecomesTheWallClock) {
    auto ad = advertisement();
    ad.started_at_ms = 0;
    // The two clock readings enclose start(), so the time it fills in must lie between them.
    const auto before = wall_clock_ms();
    ASSERT_EQ(start(ad), ErrorCode::ok);
    const auto after = wall_clock_ms();

    // Carries a different start time as well as an empty uid, so the checks below would notice if
    // any part of it were taken over.
    auto invalid = advertisement();
    invalid.endpoint_uid.clear();
    advertiser_.set_advertisement(invalid);  // ignored

    searcher_.query(1, port_);
    const auto reply = searcher_.reply_to(1);
    EXPECT_GE(reply.started_at_ms, before);
    EXPECT_LE(reply.started_at_ms, after);
    EXPECT_EQ(reply.endpoint_uid, "uav-1");
}

TEST_F(DiscoveryAdvertiserTest, UnencodableReplyStillTakesItsNumber) {
    auto huge = advertisement(10);
    huge.display_name.assign(kMaxDiscoveryReplyBytes, 'n');  // valid, but no reply fits
    ASSERT_EQ(start(huge), ErrorCode::ok);
    searcher_.query(1, port_);
    ASSERT_TRUE(log_.wait_for(Kind::reply_failed));
    EXPECT_EQ(log_.of(Kind::reply_failed).at(0).code, ErrorCode::encode_error);

    advertiser_.set_advertisement(advertisement(0));
    searcher_.query(2, port_);
    // The count starts at 10, the reply that could not be built used up 11, and so this one is 12.
    EXPECT_EQ(searcher_.reply_to(2).sequence, 12u);
}

TEST_F(DiscoveryAdvertiserTest, StopReleasesThePortAndAllowsARestart) {
    ASSERT_EQ(start(advertisement()), ErrorCode::ok);
    advertiser_.stop();
    // The second call checks that stopping a stopped advertiser does nothing.
    advertiser_.stop();
    EXPECT_FALSE(advertiser_.running());
    {
        asio::io_context io;
        std::error_code ec;
        // Opened without address reuse, so the bind succeeds only if no other socket holds the
        // port.
        udp::socket exclusive(io);
        exclusive.open(udp::v4());
        exclusive.bind(udp::endpoint(asio::ip::address_v4::any(), port_), ec);
        EXPECT_FALSE(ec) << "the stopped advertiser still holds its port: " << ec.message();
    }
    ASSERT_EQ(start(advertisement(50)), ErrorCode::ok);
    searcher_.query(1, port_);
    // A restart counts from the advertisement it is given: 50 gives 51.
    EXPECT_EQ(searcher_.reply_to(1).sequence, 51u);
}

TEST_F(DiscoveryAdvertiserTest, DestroyingARunningAdvertiserStopsIt) {
    {
        // The inner block ends the advertiser's life without stop(). The reply received before
        // that shows the worker was running.
        DiscoveryAdvertiser scoped;
        ASSERT_EQ(scoped.start(port_, advertisement(), kKey, log_.callback()), ErrorCode::ok);
        searcher_.query(1, port_);
        (void)searcher_.reply_to(1);
    }
    asio::io_context io;
    std::error_code ec;
    udp::socket exclusive(io);
    exclusive.open(udp::v4());
    exclusive.bind(udp::endpoint(asio::ip::address_v4::any(), port_), ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(DiscoveryAdvertiserTest, StopsCleanlyWhileQueriesArrive) {
    // Bounded in count and time; ends as soon as the rounds are done.
    struct Flood {
        explicit Flood(std::uint16_t port)
            : thread([this, port] {
                  Searcher sender;
                  const auto until = std::chrono::steady_clock::now() + 60s;
                  // Ids start at 1 because the encoder refuses query id 0.
                  for (std::uint64_t id = 1; on.load() && id < 10'000'000; ++id) {
                      // Reads the clock only on every 1024th query, which keeps the sending rate
                      // high.
                      if (id % 1024 == 0 && std::chrono::steady_clock::now() > until) break;
                      sender.query(id, port);
                  }
              }) {}
        ~Flood() {
            // Must come before the join, or the thread would go on until its own bounds end it.
            on.store(false);
            thread.join();
        }
        // Declared before the thread because members are initialised in that order: the loop reads
        // this flag as soon as the thread starts.
        std::atomic<bool> on{true};
        std::thread thread;
    } flood(port_);

    for (std::size_t round = 1; round <= 20; ++round) {
        ASSERT_EQ(start(advertisement()), ErrorCode::ok);
        // The log is not cleared between rounds, so the number waited for covers all rounds so
        // far.
        ASSERT_TRUE(log_.wait_for(Kind::query_accepted, round));
        advertiser_.stop();
    }
}

TEST_F(DiscoveryAdvertiserTest, ThrowingCallbackDoesNotStopTheAnswering) {
    // Throws an int, which a handler for std::exception would not catch. query_accepted comes
    // before the reply, so the reply below has to survive a throw.
    ASSERT_EQ(advertiser_.start(port_, advertisement(), kKey,
                                [](const DiscoveryAdvertiserEvent&) { throw 1; }),
              ErrorCode::ok);
    searcher_.query(1, port_);
    EXPECT_EQ(searcher_.reply_to(1).sequence, 1u);
}

TEST_F(DiscoveryAdvertiserTest, JoinsTheGroupAndAnswersQueriesSentToIt) {
    ASSERT_EQ(start(advertisement()), ErrorCode::ok);
    // A query sent to the group before the join could be lost, so wait for the membership first.
    ASSERT_TRUE(log_.wait_for(Kind::membership_joined));
    const auto joined = log_.of(Kind::membership_joined).at(0);
    EXPECT_EQ(joined.remote_address, "0.0.0.0");
    EXPECT_EQ(joined.remote_port, 0);
    EXPECT_EQ(joined.code, ErrorCode::ok);

    const udp::endpoint group(asio::ip::make_address_v4(kDiscoveryMulticastGroup), port_);
    searcher_.send(encode_discovery_query({1, 1, 4}, kKey), group);
    EXPECT_EQ(searcher_.reply_to(1).endpoint_uid, "uav-1");
    EXPECT_EQ(log_.count(Kind::membership_failed), 0u);
}

// Without a multicast route the join fails: reported once, and joined at a later refresh
// once the route is back. Unicast queries are answered throughout.
TEST_F(DiscoveryAdvertiserTest, FailedJoinIsReportedOnceAndRetried) {
    ASSERT_TRUE(testing::private_netns_ip("route del 224.0.0.0/4 dev lo"));
    // Restores the route on every way out, including a failed ASSERT, so that later tests find the
    // group reachable.
    struct RouteBack {
        ~RouteBack() { testing::private_netns_ip("route add 224.0.0.0/4 dev lo"); }
    } route_back;

    ASSERT_EQ(start(advertisement()), ErrorCode::ok);
    ASSERT_TRUE(log_.wait_for(Kind::membership_failed));
    const auto failed = log_.of(Kind::membership_failed).at(0);
    EXPECT_EQ(failed.code, ErrorCode::internal);
    EXPECT_EQ(failed.remote_address, "0.0.0.0");
    EXPECT_FALSE(failed.message.empty());
    searcher_.query(1, port_);
    EXPECT_EQ(searcher_.reply_to(1).sequence, 1u);

    ASSERT_TRUE(testing::private_netns_ip("route add 224.0.0.0/4 dev lo"));
    // The next refresh has to come within kDeadline for this wait to succeed.
    ASSERT_TRUE(log_.wait_for(Kind::membership_joined)) << "the next refresh joins";
    // Any refresh that failed while the route was missing must not have been reported again.
    EXPECT_EQ(log_.count(Kind::membership_failed), 1u);
}

}  // namespace
}  // namespace tessnet::v2
