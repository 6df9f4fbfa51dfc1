#pragma once

// What each session sent, noted on the library's receive threads before its events join the
// one channel every connection shares. Link health reads a link's own arrivals here, so a
// backlog behind another link's flood, or the events a lagging channel dropped, never count
// against it; and what is queued on that channel is bounded so that it never holds more
// than its slots: a lagging channel loses its oldest events whoever sent them, replies to
// pending requests among them, so nothing may be queued past its end. Stream samples and
// error reports (bulk, the next of each soon replaces the last) may fill only three
// quarters of it, the rest stays for replies and other control-plane events; and each peer
// may have only so many of either kind queued at once, so one peer's flood cannot push the
// others' events out.
//
// Its own lock only (never the monitor's): the library may call in while a caller holds the
// monitor lock inside a publish. The monitor lock may be held while calling any member.

#include <chrono>
#include <compare>
#include <cstdint>
#include <deque>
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

    // Queued events of one kind (bulk or control) per peer beyond which its next ones of
    // that kind are refused.
    static constexpr std::size_t kQueuedPerPeer = 128;
    // Entity-directory replies remembered per session, newest first.
    static constexpr std::size_t kDirectoryRepliesKept = 4;

    // What an event may take of the channel.
    enum class Queued {
        bulk,       // a stream sample or an error report: three quarters of the channel at most
        control,    // every other event of a peer: the whole channel
        must_pass,  // a change of a session's state, a link event: always, charged as control
    };

    // `channel_slots`: what the channel holds (tessnet::v2::kEventChannelSlots).
    ArrivalLedger(MonitorClock clock, std::size_t channel_slots)
        : clock_(std::move(clock)), channel_slots_(channel_slots), bulk_slots_(channel_slots - channel_slots / 4) {}

    // The sessions whose arrivals are noted from now on; the others are forgotten.
    void track(const std::vector<Session>& sessions);

    // A control-plane message of `session` arrived now; `directory_reply` is the correlation
    // id when it is an entity-directory reply.
    void control_arrived(const Session& session, std::optional<std::uint64_t> directory_reply);

    // The newest control-plane arrival of a tracked session.
    std::optional<Instant> last_control(const Session& session) const;
    // When the entity-directory reply to `correlation_id` arrived, if it is still known.
    std::optional<Instant> directory_reply(const Session& session, std::uint64_t correlation_id) const;

    // An event of `peer_id` is about to be queued: false refuses it, since the peer already
    // has its share of that kind queued, or the channel's part for that kind is full.
    bool admit_queued(const std::string& peer_id, Queued kind);
    // Whether a session event tells a new state of its session (the first, or another than the
    // last one seen); a repeat may be refused like any other event.
    bool session_state_changed(const Session& session, std::uint8_t state, bool authenticated);
    // The last state a session event of `session` told, and whether it was authenticated:
    // read where the channel may have lost the event itself (a lagging receiver).
    struct SessionState {
        std::uint8_t state = 0;
        bool authenticated = false;
        bool operator==(const SessionState&) const = default;
    };
    std::optional<SessionState> session_state(const Session& session) const;
    // Session states remembered, beyond which the oldest half is forgotten.
    static constexpr std::size_t kSessionStatesKept = 4096;
    // The receiver took one admitted event of `peer_id` off the channel.
    void taken(const std::string& peer_id);
    // The receiver lagged by `missed` events: the oldest that many admitted after the last one
    // taken are no longer queued; what is still queued keeps its share.
    void forget_queued(std::uint64_t missed);
    // The admitted events of every peer still queued (not yet taken nor lost).
    std::size_t queued() const;
    // What one peer has queued of each kind: the share its next ones are weighed against.
    struct PeerQueued {
        std::size_t bulk = 0;
        std::size_t control = 0;  // must-pass events among them
        bool operator==(const PeerQueued&) const = default;
    };
    PeerQueued queued_of(const std::string& peer_id) const;
    // The refusals since the last call, per peer.
    std::map<std::string, std::uint64_t> take_refused();
    // Every refusal so far, of any peer.
    std::uint64_t refused_total() const;

private:
    struct Seen {
        std::optional<Instant> last_control;
        std::vector<std::pair<std::uint64_t, Instant>> directory_replies;  // newest first
    };

    MonitorClock clock_;
    mutable std::mutex mutex_;
    std::map<Session, Seen> sessions_;
    // Per peer, the admission numbers of its events still queued, oldest first, each with
    // whether it is bulk: the channel keeps their order, so a lag takes the oldest numbers,
    // whoever sent them.
    struct PeerQueue {
        std::deque<std::pair<std::uint64_t, bool>> numbers;
        std::size_t bulk = 0;
    };
    // Caller holds the lock: the oldest number of `queue` leaves it.
    void pop_front(PeerQueue& queue);

    std::size_t channel_slots_;
    std::size_t bulk_slots_;
    std::map<std::string, PeerQueue> queued_;
    std::size_t queued_total_ = 0;  // every peer's, of both kinds
    std::uint64_t admitted_ = 0;  // the last admission number given
    std::uint64_t taken_ = 0;     // the newest admission number taken or lost
    std::map<std::string, std::uint64_t> refused_;
    std::uint64_t refused_total_ = 0;
    std::map<Session, SessionState> session_states_;
};

}  // namespace tessnet_monitor::model
