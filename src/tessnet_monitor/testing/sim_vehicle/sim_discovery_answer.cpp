/*
 * Turns the vehicle's options into one advertisement, binds a loopback UDP socket and answers
 * queries from a background thread until destruction. start() does the socket work that can fail,
 * then hands the descriptor to the constructor, which launches run(). The advertisement and key
 * are complete before the thread exists and stay unchanged afterwards, so run() reads them without
 * a lock. Only the stop flag and the reply count change while it runs, and both are atomic.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_discovery_answer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"

namespace tessnet_monitor::testing {

struct SimDiscoveryAnswer::Advertisement {
    tessnet_testing::TapAdvertisement ad;
    std::string key;
};

namespace {

std::uint32_t agent_id_of(const SimEntity& entity) {
    const auto found = entity.attributes.find("vantor.agent_id");
    if (found == entity.attributes.end()) return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(found->second.c_str(), &end, 10);
    // The whole string has to be a number: "3" gives 3, while "3x" leaves end on the x and gives
    // 0, the same as a missing attribute.
    return end != nullptr && *end == '\0' && value <= 0xFFFFFFFFUL ? static_cast<std::uint32_t>(value) : 0;
}

}  // namespace

std::unique_ptr<SimDiscoveryAnswer> SimDiscoveryAnswer::start(std::uint16_t udp_port, std::uint16_t tcp_port,
                                                              const SimVehicleOptions& options) {
    auto ad = std::make_unique<Advertisement>();
    ad->key = options.shared_secret;
    ad->ad.endpoint_uid = options.endpoint_uid;
    ad->ad.display_name = options.node_name;
    ad->ad.tcp_port = tcp_port;
    for (const auto& profile : options.profiles) ad->ad.profiles.push_back({profile.id, profile.major, profile.minor, profile.schema});
    ad->ad.attributes = {{"vantor.system_mode", "sim"}};
    for (const SimEntity& entity : options.entities) {
        tessnet_testing::TapAdvertisement::Entity e;
        e.entity_uid = entity.entity_uid;
        e.agent_type = entity.agent_type;
        e.display_name = entity.display_name;
        e.agent_id = agent_id_of(entity);
        e.attributes = entity.attributes;
        // emplace keeps an existing entry, so a "hardware_id" already among the attributes wins
        // over the field.
        if (!entity.hardware_id.empty()) e.attributes.emplace("hardware_id", entity.hardware_id);
        ad->ad.entities.push_back(std::move(e));
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never an outside interface
    a.sin_port = htons(udp_port);
    socklen_t length = sizeof a;
    // 100 ms receive timeout, so that run() wakes regularly to look at stop_ even when no query
    // arrives.
    timeval tv{0, 100000};
    // With udp_port 0 the system picks a port; getsockname then writes the bound address into a,
    // from which the constructor gets the real port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SimDiscoveryAnswer>(new SimDiscoveryAnswer(fd, ntohs(a.sin_port), std::move(ad)));
}

SimDiscoveryAnswer::SimDiscoveryAnswer(int fd, std::uint16_t port, std::unique_ptr<Advertisement> ad)
    : fd_(fd), port_(port), ad_(std::move(ad)) {
    // thread_ is the last member declared, so the flag and counter run() uses are already
    // initialised here.
    thread_ = std::thread([this] { run(); });
}

SimDiscoveryAnswer::~SimDiscoveryAnswer() {
    stop_ = true;
    // Join before closing: run() may still be using the descriptor, and the wait is normally
    // bounded by the receive timeout.
    thread_.join();
    ::close(fd_);
}

void SimDiscoveryAnswer::run() {
    std::uint8_t buffer[512];
    while (!stop_) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0) continue;
        // Only loopback sources are answered, so a reply never leaves the machine.
        if ((ntohl(from.sin_addr.s_addr) >> 24) != 127) continue;
        const auto reply = tessnet_testing::encode_discovery_reply(tessnet_testing::TapBytes(buffer, buffer + got),
                                                                   ad_->key, ad_->ad);
        if (reply.empty()) continue;
        // Counted before it leaves, so a station that has the reply also sees the count.
        ++answered_;
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

}  // namespace tessnet_monitor::testing
