#pragma once

// Finding a vehicle by its advertised name: which names carry a stable identity for a
// prefix (kestrane-ab12, or a display name with it in brackets), which peripherals were
// already reported in one scan, the live scan loop, and the order of candidate lists.

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ble/central/central.hpp"
#include "ble/client/session.hpp"

namespace vantor::ble::client {

struct DiscoveryCriteria {
    std::string name_prefix;
    central::Uuid service_uuid;

    static DiscoveryCriteria for_prefix(std::string_view prefix);
};

struct ScanClassification {
    std::string name;
    std::optional<std::string> identity;
    bool matches_prefix = false;
    bool operator==(const ScanClassification&) const = default;
};

struct ScanObservation {
    std::optional<std::string> first_seen_name;
    std::optional<std::int16_t> rssi;
    bool matches_prefix = false;
    std::optional<std::string> new_identity;
};

class LiveScanState {
public:
    ScanObservation observe(const central::PeripheralId& id, const std::string& name,
                            const std::optional<std::string>& identity, bool matches_prefix,
                            std::optional<std::int16_t> rssi);
    std::size_t matched_count() const { return matched_.size(); }

private:
    std::set<central::PeripheralId> seen_;
    std::set<central::PeripheralId> matched_;
};

struct ScanCandidateInfo {
    std::string name;
    std::optional<std::int16_t> rssi;
    bool operator==(const ScanCandidateInfo&) const = default;
};

bool is_stable_identity(std::string_view name, std::string_view prefix);
std::optional<ScanClassification> classify_properties(const central::PeripheralProperties& properties,
                                                      const DiscoveryCriteria& criteria);
ScannedDevice merge_scanned_device(const ScannedDevice& stored, const ScannedDevice& fresh);
std::weak_ordering scan_candidate_cmp(const ScannedDevice& a, const ScannedDevice& b);
std::weak_ordering scan_candidate_info_cmp(const ScanCandidateInfo& a, const ScanCandidateInfo& b);
void sort_scan_candidates(std::vector<ScanCandidateInfo>& candidates);

// A watched boolean that another task on the same executor sets; the scan ends when it
// changes to true or when its sender goes.
class CancelSignal {
public:
    struct State;
    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Sender(Sender&&) = default;
        Sender& operator=(Sender&&) = default;
        ~Sender();
        void send(bool cancel);

    private:
        std::shared_ptr<State> state_;
    };
    static std::pair<Sender, std::shared_ptr<State>> make();
};

struct LiveScanOutcome {
    bool cancelled = false;
    std::size_t candidate_count = 0;
};

central::Task<central::Expected<LiveScanOutcome>> scan_candidates_live(
    const BleClient& client, std::string prefix, std::uint64_t timeout_s,
    std::function<void(const ScannedDevice&)> on_candidate, std::shared_ptr<CancelSignal::State> cancel);

}  // namespace vantor::ble::client
