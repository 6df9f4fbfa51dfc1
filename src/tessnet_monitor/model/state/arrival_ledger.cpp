#include "tessnet_monitor/model/state/arrival_ledger.hpp"

namespace tessnet_monitor::model {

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
    const Instant now = clock_.steady_now();
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end()) return;
    Seen& seen = found->second;
    seen.last_control = now;
    if (!directory_reply) return;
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

bool ArrivalLedger::admit_queued(const std::string& peer_id) {
    std::lock_guard lock(mutex_);
    std::size_t& queued = queued_[peer_id];
    if (queued < kQueuedPerPeer) {
        ++queued;
        return true;
    }
    ++refused_[peer_id];
    return false;
}

void ArrivalLedger::taken(const std::string& peer_id) {
    std::lock_guard lock(mutex_);
    auto found = queued_.find(peer_id);
    if (found == queued_.end()) return;
    if (--found->second == 0) queued_.erase(found);
}

void ArrivalLedger::forget_queued() {
    std::lock_guard lock(mutex_);
    queued_.clear();
}

std::map<std::string, std::uint64_t> ArrivalLedger::take_refused() {
    std::lock_guard lock(mutex_);
    return std::exchange(refused_, {});
}

}  // namespace tessnet_monitor::model
