/*
 * Turns the scan map into candidate lists in either order and the status snapshot into JSON.
 */
#include "ble/status.hpp"

#include "ble/client/scan.hpp"

namespace vantor::ble {

std::vector<BleCandidate> candidates_by_name(const CandidateMap& candidates) {
    std::vector<BleCandidate> out;
    out.reserve(candidates.size());
    // The map is already sorted by its key, so no sort is needed.
    for (const auto& [name, device] : candidates) out.push_back({device.name, device.rssi});
    return out;
}

std::vector<BleCandidate> candidates_by_signal(const CandidateMap& candidates) {
    std::vector<client::ScanCandidateInfo> infos;
    infos.reserve(candidates.size());
    for (const auto& [name, device] : candidates) infos.push_back({device.name, device.rssi});
    // Sorts copies in the client's own type; the names moved out below leave the map untouched.
    client::sort_scan_candidates(infos);
    std::vector<BleCandidate> out;
    out.reserve(infos.size());
    for (auto& info : infos) out.push_back({std::move(info.name), info.rssi});
    return out;
}

nlohmann::ordered_json to_json(const BleStatusSnapshot& snapshot) { return record::to_value(snapshot); }

}  // namespace vantor::ble

VANTOR_RECORD_INSTANTIATE_WRITERS(vantor::ble::BleStatusSnapshot);
