// The simulated vehicle's discovery answer on 127.0.0.1: each query version gets the
// library's reply for the vehicle, and a query sealed with another secret none.
#include "tessnet_monitor/testing/sim_vehicle/sim_discovery_answer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tessnet/v2/discovery.hpp"

namespace tessnet_monitor::testing {
namespace {

const std::string kSecret = "sim-discovery-secret";

SimVehicleOptions options() {
    SimVehicleOptions o;
    o.endpoint_uid = "D15C0A";
    o.shared_secret = kSecret;
    o.entities.front().attributes = {{"vantor.agent_id", "3"}};
    return o;
}

// A loopback socket that sends queries to the answer and reads what comes back.
struct Station {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    Station() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        timeval tv{10, 0};  // a guard against a hang, never a verdict
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Station() { ::close(fd); }
    void send(const std::vector<std::uint8_t>& datagram, std::uint16_t port) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::vector<std::uint8_t> receive() const {
        std::vector<std::uint8_t> buffer(8192);
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return buffer;
    }
};

TEST(SimDiscoveryAnswer, EachQueryVersionGetsTheVehiclesAdvertisement) {
    auto answer = SimDiscoveryAnswer::start(0, 4242, options());
    ASSERT_TRUE(answer);
    ASSERT_NE(answer->port(), 0);
    Station station;
    std::uint64_t nonce = 100;
    for (std::uint8_t version : {4, 3, 2}) {
        SCOPED_TRACE(static_cast<int>(version));
        ++nonce;
        station.send(tessnet::v2::encode_discovery_query(nonce, 7, version, kSecret), answer->port());
        const auto reply = tessnet::v2::decode_discovery_reply(station.receive(), kSecret, nonce);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->endpoint_uid, "D15C0A");
        EXPECT_EQ(reply->display_name, "vantor-sim-vehicle");
        EXPECT_EQ(reply->tcp_port, 4242);
        ASSERT_EQ(reply->entities.size(), 1U);
        EXPECT_EQ(reply->entities[0].entity_uid, "uav-1");
        EXPECT_EQ(reply->entities[0].agent_type, "uav");
        // Agent ids travel from version 3 on, attributes in version 4 only.
        EXPECT_EQ(reply->entities[0].agent_id, version >= 3 ? 3U : 0U);
        if (version == 4) {
            EXPECT_EQ(reply->attributes.at("vantor.system_mode"), "sim");
            EXPECT_EQ(reply->entities[0].attributes.at("hardware_id"), "sim-hw-0001");
        }
    }
    EXPECT_EQ(answer->answered(), 3U);
}

TEST(SimDiscoveryAnswer, AQueryUnderAnotherSecretGetsNoAnswer) {
    auto answer = SimDiscoveryAnswer::start(0, 4242, options());
    ASSERT_TRUE(answer);
    Station station;
    station.send(tessnet::v2::encode_discovery_query(1, 7, 4, "another secret"), answer->port());
    station.send({'T', 'N', 'Q', '4', 0, 1}, answer->port());
    station.send(tessnet::v2::encode_discovery_query(2, 7, 4, kSecret), answer->port());
    // The first datagram back answers the last query: the others were passed over.
    EXPECT_TRUE(tessnet::v2::decode_discovery_reply(station.receive(), kSecret, 2));
    EXPECT_EQ(answer->answered(), 1U);
}

}  // namespace
}  // namespace tessnet_monitor::testing
