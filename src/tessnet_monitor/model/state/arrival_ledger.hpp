#pragma once

// What each session sent, noted on the library's receive threads before its events join the
// one channel every connection shares. Link health reads a link's own arrivals here, so a
// backlog behind another link's flood, or the events a lagging channel dropped, never count
// against it; and each peer may have only so many stream samples and error reports queued on
// that channel at once, so one peer's flood cannot push the others' events out of it.
//
// Its own lock only (never the monitor's): the library may call in while a caller holds the
// monitor lock inside a publish. The monitor lock may be held while calling any member.

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessnet_monitor/model/state/monitor_clock.hpp"

namespace tessnet_monitor::model {

class ArrivalLedger {
public:
    using Instant = std::chrono::steady_clock::time_point;

    struct Session {
        std::string peer_id;
        std::uint64_t session_id = 0;
        auto operator<=>(const Session&) const = default;
    };

    // Queued stream samples and error reports per peer beyond which its next ones are refused.
    static constexpr std::size_t kQueuedPerPeer = 128;
    // Entity-directory replies remembered per session, newest first.
    static constexpr std::size_t kDirectoryRepliesKept = 4;

    explicit ArrivalLedger(MonitorClock clock) : clock_(std::move(clock)) {}

    // The sessions whose arrivals are noted from now on; the others are forgotten.
    void track(const std::vector<Session>& sessions);

    // A control-plane message of `session` arrived now; `directory_reply` is the correlation
    // id when it is an entity-directory reply.
    void control_arrived(const Session& session, std::optional<std::uint64_t> directory_reply);

    // The newest control-plane arrival of a tracked session.
    std::optional<Instant> last_control(const Session& session) const;
    // When the entity-directory reply to `correlation_id` arrived, if it is still known.
    std::optional<Instant> directory_reply(const Session& session, std::uint64_t correlation_id) const;

    // A stream sample or error report of `peer_id` is about to be queued: false refuses it,
    // since the peer already has its share queued.
    bool admit_queued(const std::string& peer_id);
    // The receiver took one admitted event of `peer_id` off the channel.
    void taken(const std::string& peer_id);
    // The receiver lagged: what it missed is no longer queued, whoever sent it.
    void forget_queued();
    // The refusals since the last call, per peer.
    std::map<std::string, std::uint64_t> take_refused();

private:
    struct Seen {
        std::optional<Instant> last_control;
        std::vector<std::pair<std::uint64_t, Instant>> directory_replies;  // newest first
    };

    MonitorClock clock_;
    mutable std::mutex mutex_;
    std::map<Session, Seen> sessions_;
    std::map<std::string, std::size_t> queued_;
    std::map<std::string, std::uint64_t> refused_;
};

}  // namespace tessnet_monitor::model
