/*
 * Keeps three separate records under one mutex: arrival times of tracked sessions, the last state
 * told by each session, and the events queued per peer. Each admitted event gets the next number
 * from one counter shared by all peers. The receiver reports what it took with taken and what it
 * lost with forget_queued, and these two remove numbers again; without them a peer's share would
 * stay used up. Queues that become empty are erased, so a peer found in the map has a front entry
 * to read.
 */
#include "tessnet_monitor/model/state/arrival_ledger.hpp"

#include <algorithm>
#include <iterator>

namespace tessnet_monitor::model {

// Builds a new map and moves over what is known of sessions that stay, so calling it again does
// not lose their arrivals. Newly named sessions start with nothing seen.
void ArrivalLedger::track(const std::vector<Session>& sessions) {
    std::lock_guard lock(mutex_);
    std::map<Session, Seen> kept;
    for (const Session& s : sessions) {
        auto found = sessions_.find(s);
        kept.insert_or_assign(s, found == sessions_.end() ? Seen{} : std::move(found->second));
    }
    sessions_ = std::move(kept);
}

void ArrivalLedger::control_arrived(const Session& session, std::optional<std::uint64_t> directory_reply) {
    // Read before taking the lock, so time spent waiting for it is not counted into the arrival.
    const Instant now = clock_.steady_now();
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end()) return;
    Seen& seen = found->second;
    seen.last_control = now;
    if (!directory_reply) return;
    // Newest goes to the front, so with four kept a fifth reply pushes out the oldest at the back.
    seen.directory_replies.insert(seen.directory_replies.begin(), {*directory_reply, now});
    if (seen.directory_replies.size() > kDirectoryRepliesKept) seen.directory_replies.pop_back();
}

std::optional<ArrivalLedger::Instant> ArrivalLedger::last_control(const Session& session) const {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    return found == sessions_.end() ? std::nullopt : found->second.last_control;
}

std::optional<ArrivalLedger::Instant> ArrivalLedger::directory_reply(const Session& session,
                                                                     std::uint64_t correlation_id) const {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end()) return std::nullopt;
    for (const auto& [correlation, at] : found->second.directory_replies) {
        if (correlation == correlation_id) return at;
    }
    return std::nullopt;
}

// Bulk is weighed against the total of both kinds: with 1000 slots it is refused once 750 events
// are queued, even if all are control events. A must-pass event skips both limits but still takes
// a number and counts.
bool ArrivalLedger::admit_queued(const std::string& peer_id, Queued kind) {
    std::lock_guard lock(mutex_);
    auto& queue = queued_[peer_id];
    const bool bulk = kind == Queued::bulk;
    const std::size_t of_kind = bulk ? queue.bulk : queue.numbers.size() - queue.bulk;
    const bool admitted = kind == Queued::must_pass ||
                          (of_kind < kQueuedPerPeer && queued_total_ < (bulk ? bulk_slots_ : channel_slots_));
    if (admitted) {
        queue.numbers.emplace_back(++admitted_, bulk);
        queue.bulk += bulk ? 1 : 0;
        ++queued_total_;
        return true;
    }
    // The lookup above created an entry for a peer with nothing queued; it is removed to keep the
    // no-empty-queue rule.
    if (queue.numbers.empty()) queued_.erase(peer_id);
    ++refused_[peer_id];
    ++refused_total_;
    return false;
}

void ArrivalLedger::pop_front(PeerQueue& queue) {
    queue.bulk -= queue.numbers.front().second ? 1 : 0;
    queue.numbers.pop_front();
    --queued_total_;
}

bool ArrivalLedger::session_state_changed(const Session& session, std::uint8_t state, bool authenticated) {
    const SessionState told{state, authenticated};
    std::lock_guard lock(mutex_);
    auto [at, created] = session_states_.try_emplace(session, told);
    if (created) {
        if (session_states_.size() > kSessionStatesKept) {
            // A flood of session ids: forget, so the map stays bounded; a forgotten session's
            // next event counts as a change once.
            session_states_.clear();
            session_states_.emplace(session, told);
        }
        return true;
    }
    if (at->second == told) return false;
    at->second = told;
    return true;
}

std::optional<ArrivalLedger::SessionState> ArrivalLedger::session_state(const Session& session) const {
    std::lock_guard lock(mutex_);
    auto found = session_states_.find(session);
    if (found == session_states_.end()) return std::nullopt;
    return found->second;
}

void ArrivalLedger::taken(const std::string& peer_id) {
    std::lock_guard lock(mutex_);
    auto found = queued_.find(peer_id);
    if (found == queued_.end()) return;
    // The maximum keeps this mark from moving back when the number taken is lower than one already
    // taken or lost.
    taken_ = std::max(taken_, found->second.numbers.front().first);
    pop_front(found->second);
    if (found->second.numbers.empty()) queued_.erase(found);
}

void ArrivalLedger::forget_queued(std::uint64_t missed) {
    std::lock_guard lock(mutex_);
    // With 4 taken, 10 admitted and 3 missed the mark becomes 7: numbers 5 to 7 leave whichever
    // queues hold them and 8 to 10 stay. It is capped at the last number given, so later
    // admissions are not dropped.
    taken_ = std::min(admitted_, taken_ + missed);
    for (auto it = queued_.begin(); it != queued_.end();) {
        PeerQueue& queue = it->second;
        while (!queue.numbers.empty() && queue.numbers.front().first <= taken_) pop_front(queue);
        it = queue.numbers.empty() ? queued_.erase(it) : std::next(it);
    }
}

std::size_t ArrivalLedger::queued() const {
    std::lock_guard lock(mutex_);
    return queued_total_;
}

ArrivalLedger::PeerQueued ArrivalLedger::queued_of(const std::string& peer_id) const {
    std::lock_guard lock(mutex_);
    const auto found = queued_.find(peer_id);
    if (found == queued_.end()) return {};
    return {found->second.bulk, found->second.numbers.size() - found->second.bulk};
}

std::uint64_t ArrivalLedger::refused_total() const {
    std::lock_guard lock(mutex_);
    return refused_total_;
}

// Hands over the per-peer counts and leaves the map empty in one locked step; refused_total_ is
// untouched and keeps growing.
std::map<std::string, std::uint64_t> ArrivalLedger::take_refused() {
    std::lock_guard lock(mutex_);
    return std::exchange(refused_, {});
}

}  // namespace tessnet_monitor::model
