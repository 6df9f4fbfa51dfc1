/*
 * Listens to radio events until a deadline, a cancel signal or an error, and hands a callback the
 * peripherals whose name carries a stable identity for the prefix. An event leads to the
 * peripheral's properties, their name is classified, and a record kept for this scan decides
 * whether the match is new. Sender and scan share the signal's state without a lock, so both must
 * run on one executor. Separate helpers merge and order candidates by signal strength and name.
 */
#include "ble/client/scan.hpp"

#include <algorithm>
#include <random>

#include "ble/protocol/uart.hpp"
#include "text/white_space.hpp"

namespace vantor::ble::client {

// Shared by the sender and the scan. The version lets the scan tell a new send from one it has
// already handled, even when the value is the same.
struct CancelSignal::State {
    bool value = false;
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::function<void()> on_change;  // the scan's wake-up, while one waits
};

CancelSignal::Sender::~Sender() {
    // A moved-from sender holds no state and must not end a scan that the new holder still
    // controls.
    if (!state_) return;
    state_->sender_alive = false;
    if (state_->on_change) state_->on_change();
}

void CancelSignal::Sender::send(bool cancel) {
    state_->value = cancel;
    // Both fields are set before the wake-up runs, so a scan that it resumes reads the new value.
    ++state_->version;
    if (state_->on_change) state_->on_change();
}

std::pair<CancelSignal::Sender, std::shared_ptr<CancelSignal::State>> CancelSignal::make() {
    auto state = std::make_shared<State>();
    return {Sender(state), state};
}

DiscoveryCriteria DiscoveryCriteria::for_prefix(std::string_view prefix) {
    return {std::string(prefix), *central::Uuid::parse(protocol::kUartServiceUuid)};
}

// Accepts the bare prefix, or the prefix, a hyphen and one or two non-empty groups of lower-case
// letters and digits. In kestrane-ab-12 the suffix is ab-12, which splits into ab and 12; in
// kestrane-a- the second group is empty and the name fails.
bool is_stable_identity(std::string_view name, std::string_view prefix) {
    if (name == prefix) return true;
    if (!name.starts_with(prefix) || name.size() <= prefix.size()) return false;
    std::string_view rest = name.substr(prefix.size());
    if (rest.front() != '-' || rest.size() < 2) return false;
    const std::string_view suffix = rest.substr(1);
    if (std::count(suffix.begin(), suffix.end(), '-') > 1) return false;
    const auto group_ok = [](std::string_view group) {
        return !group.empty() && std::all_of(group.begin(), group.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
    };
    const std::size_t dash = suffix.find('-');
    if (dash == std::string_view::npos) return group_ok(suffix);
    return group_ok(suffix.substr(0, dash)) && group_ok(suffix.substr(dash + 1));
}

std::optional<ScanClassification> classify_properties(const central::PeripheralProperties& properties,
                                                      const DiscoveryCriteria& criteria) {
    if (!properties.local_name) return std::nullopt;
    const std::string& name = *properties.local_name;
    ScanClassification out{name, std::nullopt, false};
    if (is_stable_identity(name, criteria.name_prefix)) {
        out.identity = name;
    } else if (const std::size_t open = name.find('['); open != std::string::npos) {
        // The last closing bracket is taken, so in "Hangar [kestrane-ab12] [x]" the inner text is
        // "kestrane-ab12] [x", which is no identity.
        const std::size_t close = name.rfind(']');
        // At least one character must lie between the brackets. In "]ab[" close is 0 and open is
        // 3, so the test fails before the length could wrap.
        if (close != std::string::npos && close > open + 1) {
            const std::string_view inner =
                text::trim_white_space(std::string_view(name).substr(open + 1, close - open - 1));
            if (is_stable_identity(inner, criteria.name_prefix)) out.identity = std::string(inner);
        }
    }
    out.matches_prefix = out.identity.has_value();
    return out;
}

// Keeps two records by peripheral id, one of those seen and one of those matched. A peripheral
// that first shows an unrelated name can therefore still be reported once its name matches.
ScanObservation LiveScanState::observe(const central::PeripheralId& id, const std::string& name,
                                       const std::optional<std::string>& identity, bool matches_prefix,
                                       std::optional<std::int16_t> rssi) {
    ScanObservation out;
    if (seen_.insert(id).second) out.first_seen_name = name;
    // The insert stands last so that an id enters matched_ only on a real match. A later,
    // different identity under the same id isn't reported.
    if (matches_prefix && identity && matched_.insert(id).second) out.new_identity = identity;
    out.rssi = rssi;
    out.matches_prefix = matches_prefix;
    return out;
}

// The fresh sighting supplies everything but the signal, where the stronger reading is kept: -40
// stored and -80 fresh give -40.
ScannedDevice merge_scanned_device(const ScannedDevice& stored, const ScannedDevice& fresh) {
    ScannedDevice merged = fresh;
    if (stored.rssi && fresh.rssi) {
        merged.rssi = std::max(*stored.rssi, *fresh.rssi);
    } else if (stored.rssi) {
        merged.rssi = stored.rssi;
    }
    return merged;
}

namespace {

// Less means earlier in the list: stronger signal first, then the name in byte order.
std::weak_ordering candidate_order(std::optional<std::int16_t> a_rssi, std::string_view a_name,
                                   std::optional<std::int16_t> b_rssi, std::string_view b_name) {
    // A missing signal ranks with the weakest possible value, so against a real INT16_MIN the name
    // decides.
    const int a = a_rssi.value_or(INT16_MIN);
    const int b = b_rssi.value_or(INT16_MIN);
    if (a != b) return a > b ? std::weak_ordering::less : std::weak_ordering::greater;
    const int by_name = a_name.compare(b_name);
    if (by_name < 0) return std::weak_ordering::less;
    return by_name > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

}  // namespace

std::weak_ordering scan_candidate_cmp(const ScannedDevice& a, const ScannedDevice& b) {
    return candidate_order(a.rssi, a.name, b.rssi, b.name);
}

std::weak_ordering scan_candidate_info_cmp(const ScanCandidateInfo& a, const ScanCandidateInfo& b) {
    return candidate_order(a.rssi, a.name, b.rssi, b.name);
}

void sort_scan_candidates(std::vector<ScanCandidateInfo>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return scan_candidate_info_cmp(a, b) < 0; });
}

namespace {

struct ScanStep {
    enum class Kind { event, woken, finished };
    Kind kind = Kind::finished;
    bool cancelled = false;
    std::optional<central::CentralEvent> event;
};

struct ScanLoop {
    central::EventStream stream;
    std::shared_ptr<CancelSignal::State> cancel;
    std::optional<central::TimePoint> deadline;
    std::uint64_t seen_version = 0;  // a value sent before the scan began counts as a change
    std::minstd_rand coin{std::random_device{}()};

    // Whether the signal ends the scan, and with which cancelled flag.
    std::optional<bool> signal_ended() {
        // Each version is judged once: a sent false is noted and the scan goes on. This comes
        // before the sender check, so a true followed at once by the sender's end still counts as
        // cancelled.
        if (cancel->version != seen_version) {
            seen_version = cancel->version;
            if (cancel->value) return true;
        }
        if (!cancel->sender_alive) return false;
        return std::nullopt;
    }
};

// The next thing the scan loop acts on. Which of two ready sources is looked at first is
// left to chance.
central::Task<ScanStep> next_step(ScanLoop& loop) {
    const bool signal_first = (loop.coin() & 1) != 0;
    if (signal_first) {
        if (auto ended = loop.signal_ended()) co_return ScanStep{ScanStep::Kind::finished, *ended, std::nullopt};
    }
    if (auto ready = loop.stream->try_pop()) co_return ScanStep{ScanStep::Kind::event, false, std::move(ready)};
    // Looked at here when the queue went first, so in either order the signal is read before the
    // task waits.
    if (!signal_first) {
        if (auto ended = loop.signal_ended()) co_return ScanStep{ScanStep::Kind::finished, *ended, std::nullopt};
    }
    auto next = co_await loop.stream->pop_until(loop.deadline);
    if (next.status == central::PopStatus::woken) co_return ScanStep{ScanStep::Kind::woken, false, std::nullopt};
    if (next.status != central::PopStatus::value) co_return ScanStep{};  // the deadline, or the stream's end
    co_return ScanStep{ScanStep::Kind::event, false, std::move(next.value)};
}

// Takes one event through lookup, classification and the scan's records. An error returned here
// ends the scan, while a peripheral without properties or a name is just skipped.
central::Task<central::Expected<central::Done>> process_peripheral(
    const central::CentralEvent& event, central::Adapter& adapter, const DiscoveryCriteria& criteria,
    LiveScanState& state, const EventLog& log, const std::function<void(const ScannedDevice&)>& on_candidate) {
    if (event.kind == central::CentralEvent::Kind::other) co_return central::Done{};
    auto peripheral = co_await adapter.peripheral(event.id);
    if (!peripheral) co_return peripheral.error();
    auto properties = co_await peripheral.value()->properties();
    if (!properties) co_return properties.error();
    if (!properties.value()) co_return central::Done{};
    auto classified = classify_properties(*properties.value(), criteria);
    if (!classified) co_return central::Done{};
    const ScanObservation seen = state.observe(event.id, classified->name, classified->identity,
                                               classified->matches_prefix, properties.value()->rssi);
    log.write("ble.scan.found", classified->name, seen.rssi, {{"matches_prefix", seen.matches_prefix}},
              diagnostics::Level::debug);
    // The candidate is named by its identity, not by the display name: "Hangar [kestrane-ef56]" is
    // passed on as kestrane-ef56.
    if (seen.new_identity && on_candidate) on_candidate(ScannedDevice{*seen.new_identity, seen.rssi, peripheral.value()});
    co_return central::Done{};
}

}  // namespace

// The client and its adapter are held by reference across suspensions, so they must outlive the
// task; cancel must not be null.
central::Task<central::Expected<LiveScanOutcome>> scan_candidates_live(
    const BleClient& client, std::string prefix, std::uint64_t timeout_s,
    std::function<void(const ScannedDevice&)> on_candidate, std::shared_ptr<CancelSignal::State> cancel) {
    const DiscoveryCriteria criteria = DiscoveryCriteria::for_prefix(prefix);
    const EventLog& log = client.log();
    central::Adapter& adapter = client.adapter();
    log.message("Starting scan for device with prefix '" + prefix + "'...");
    log.write_fields("ble.scan.started", {{"scan_prefix", prefix}, {"timeout_secs", timeout_s}});

    // Subscribed before the radio starts, so that events from its first moment aren't missed.
    auto events = co_await adapter.events();
    if (!events) co_return events.error();
    if (auto started = co_await adapter.start_scan(); !started) co_return started.error();
    ScanLoop loop{events.value(), cancel, adapter.clock()->deadline_after_s(timeout_s)};
    // The weak pointer keeps the hook from prolonging the queue's life. The state has a single
    // hook, so a signal serves one scan at a time.
    cancel->on_change = [weak = std::weak_ptr<central::AsyncQueue<central::CentralEvent>>(loop.stream)] {
        if (auto queue = weak.lock()) queue->wake();
    };
    // Clears the hook on every exit from here on, so that a later send doesn't call into a
    // finished scan.
    struct Unhook {
        std::shared_ptr<CancelSignal::State> cancel;
        ~Unhook() { cancel->on_change = nullptr; }
    } unhook{cancel};

    LiveScanState state;
    bool cancelled = false;
    std::optional<central::Error> failure;
    for (bool scanning = true; scanning;) {
        ScanStep step = co_await next_step(loop);
        if (step.kind == ScanStep::Kind::finished) {
            cancelled = step.cancelled;
            scanning = false;
        } else if (step.kind == ScanStep::Kind::event) {
            auto processed = co_await process_peripheral(*step.event, adapter, criteria, state, log, on_candidate);
            if (!processed) {
                // Kept rather than returned, so that the stop after the loop still runs.
                failure = processed.error();
                scanning = false;
            }
        }
    }
    // The radio is stopped on every way out once it scans: a scan left running makes every
    // later start fail ("Operation already in progress"). A peripheral's error stays the
    // result; a failing stop is reported only when nothing failed before it.
    auto stopped = co_await adapter.stop_scan();
    if (failure) co_return *failure;
    if (!stopped) co_return stopped.error();
    log.write_fields("ble.scan.completed",
                     {{"scan_prefix", prefix}, {"candidate_count", state.matched_count()}, {"cancelled", cancelled}});
    // The count is of peripheral ids, so two devices with the same identity count twice.
    co_return LiveScanOutcome{cancelled, state.matched_count()};
}

}  // namespace vantor::ble::client
