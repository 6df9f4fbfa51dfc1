#pragma once

// The library's raw test peer, for program tests: a socket that plays the far end of a
// connection frame by frame, for the faults a peer running the library cannot make
// (withholding "session.ready", refusing a lane bind, showing the authority frames the
// library consumes). It lives in a shared library of its own with hidden visibility, since
// the library's tessnet::v2 names clash with the binding's; only these neutral types cross.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define TESSNET_TAP_API __attribute__((visibility("default")))

namespace tessnet_testing {

using TapBytes = std::vector<std::uint8_t>;

// One frame as the wire carries it, minus the framing itself.
struct TapFrame {
    std::uint8_t family = 0;
    std::uint8_t operation = 0;
    std::uint8_t qos = 1;
    std::uint64_t session_id = 0;
    std::uint64_t message_id = 0;
    std::uint64_t correlation_id = 0;
    std::string source_uid;
    std::string channel;
    std::uint8_t target_kind = 4;  // 1 endpoint, 2 entity, 3 group, 4 broadcast
    std::vector<std::string> target_uids;
    std::string type_ns = "tessnet.core";
    std::string type_name;
    std::uint16_t type_major = 2;
    std::uint16_t type_minor = 0;
    std::uint64_t timestamp_ms = 0;
    std::uint32_t ttl_ms = 8000;
    TapBytes payload;
};

struct TapProfile {
    std::string id;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::string label;
};

// Session-control operations: hello 1, authenticate 2, profiles 3, ready 4, lane bind 5,
// lane ready 6.
inline constexpr std::uint8_t kTapSessionReady = 4;

class TESSNET_TAP_API FrameTap {
public:
    // A listener on 127.0.0.1 with an ephemeral port; accept() takes one connection.
    static std::unique_ptr<FrameTap> listen();
    // A connection to 127.0.0.1:port, made before returning; null when refused.
    static std::unique_ptr<FrameTap> connect(std::uint16_t port);
    // The same from another loopback address ("127.0.0.2"): a connect back to this end then
    // has a source address of its own, so it is refused for certain. From 127.0.0.1 about
    // one in 14,000 such connects gets this end's port as its own and reaches itself.
    static std::unique_ptr<FrameTap> connect(std::uint16_t port, const std::string& from_address);

    FrameTap(const FrameTap&) = delete;
    FrameTap& operator=(const FrameTap&) = delete;
    ~FrameTap();

    std::uint16_t listening_port() const;
    // This end's own port of the connection; the peer id the runtime gives this end.
    std::uint16_t local_port() const;
    std::string runtime_side_peer_id() const;

    bool accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Plays the opening side of the hand-shake and waits for the runtime's "session.ready".
    bool open_session(std::uint64_t session_id, const std::string& source_uid, const std::string& secret,
                      const std::vector<TapProfile>& profiles);
    // hello, authenticate, profiles and, unless withheld, ready; waits for nothing.
    bool send_hand_shake(std::uint64_t session_id, const std::string& source_uid, const std::string& secret,
                         const std::vector<TapProfile>& profiles, bool with_ready = true);
    // One session-control frame (operation as above) with a text payload or none.
    bool send_session_control(std::uint64_t session_id, const std::string& source_uid, std::uint8_t operation,
                              const std::optional<std::string>& text = std::nullopt,
                              std::uint64_t correlation_id = 0);

    // The next frame the runtime sent; nullopt at the deadline or the end.
    std::optional<TapFrame> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The first frame that `matches`, skipping the others.
    template <class Match>
    std::optional<TapFrame> read_until(Match matches, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto frame = read_frame(left);
            if (!frame) return std::nullopt;
            if (matches(*frame)) return frame;
        }
        return std::nullopt;
    }
    // Framed with a fresh header and checksum; a zero timestamp is stamped now.
    bool send_frame(const TapFrame& frame);
    bool send_bytes(const TapBytes& bytes);
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    void hang_up();
    void close();

    struct Impl;

private:
    explicit FrameTap(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// What an endpoint says of itself in a discovery reply.
struct TapAdvertisement {
    std::string endpoint_uid;
    std::string display_name = "tessnet-endpoint";
    std::uint16_t tcp_port = 9696;
    std::vector<std::string> capabilities;
    std::vector<TapProfile> profiles;
    std::map<std::string, std::string> attributes;
    struct Entity {
        std::string entity_uid;
        std::string agent_type;
        std::string display_name;
        std::uint8_t entity_kind = 0;
        std::uint32_t agent_id = 0;
        std::map<std::string, std::string> attributes;
    };
    std::vector<Entity> entities;
    std::uint64_t started_at_ms = 0;
    std::uint64_t sequence = 0;
};

// The library's reply to a query datagram, keyed with `key`; empty when the query does not
// decode or the reply cannot be built.
TESSNET_TAP_API TapBytes encode_discovery_reply(const TapBytes& query_datagram, const std::string& key,
                                                const TapAdvertisement& advertisement);

// The library's discovery advertiser answering on a UDP port of every interface (and a
// member of the multicast group): run it only inside a private network namespace.
class TESSNET_TAP_API TapAdvertiser {
public:
    TapAdvertiser();
    ~TapAdvertiser();
    TapAdvertiser(const TapAdvertiser&) = delete;
    TapAdvertiser& operator=(const TapAdvertiser&) = delete;

    // False when the library refuses (port in use, invalid advertisement).
    bool start(std::uint16_t port, const TapAdvertisement& advertisement, const std::string& key);
    void stop();
    // Sources ("address:port") of the queries it accepted and answered, in order.
    std::vector<std::string> answered() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessnet_testing
