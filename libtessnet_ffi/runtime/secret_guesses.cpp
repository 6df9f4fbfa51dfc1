/*
 * Keeps an account per remote address: a checked failure costs one unit of allowance, and an
 * address with its own account earns units back with time, up to kBurst. may_try answers whether a
 * whole unit is left; failed takes the unit and decides whether a summary is due. Both hold the
 * mutex while they use the account, since account_locked returns a reference into shared state.
 */
#include "libtessnet_ffi/runtime/secret_guesses.hpp"

#include <algorithm>

namespace tessnet::v2 {

SecretGuessLimiter::Account& SecretGuessLimiter::account_locked(const std::string& address,
                                                                Clock::time_point now) {
    auto it = accounts_.find(address);
    if (it == accounts_.end()) {
        if (accounts_.size() >= kMaxAddresses) {
            // Forget the addresses that have nothing held against them any more.
            std::erase_if(accounts_, [&](const auto& entry) {
                const Account& a = entry.second;
                const double earned = std::chrono::duration<double>(now - a.earned_at) / kEarnOneEvery;
                // Only an account whose allowance is full again and whose last report is old goes,
                // so being forgotten wins an address no extra tries.
                return a.allowance + earned >= kBurst && now - a.reported_at >= kReportEvery;
            });
        }
        if (accounts_.size() >= kMaxAddresses) return shared_;
        it = accounts_.emplace(address, Account{kBurst, now, {}, false, 0, 0}).first;
    }
    Account& a = it->second;
    // Fractions count: 250 ms earn 0.5, and an empty account is back at 8 after 4 s.
    const double earned = std::chrono::duration<double>(now - a.earned_at) / kEarnOneEvery;
    a.allowance = std::min(kBurst, a.allowance + earned);
    a.earned_at = now;
    return a;
}

bool SecretGuessLimiter::may_try(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return account_locked(address, now).allowance >= 1;
}

std::optional<std::string> SecretGuessLimiter::failed(const std::string& address, bool checked,
                                                      Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Account& a = account_locked(address, now);
    // An unchecked attempt costs nothing, so an address that keeps trying still earns its next
    // check.
    if (checked) a.allowance = std::max(0.0, a.allowance - 1);
    ++a.failed_since_report;
    if (!checked) ++a.unchecked_since_report;
    // Until kReportEvery has passed since the last report, failures are only counted; the first
    // failure after that carries the whole count in its text.
    if (a.reported && now - a.reported_at < kReportEvery) return std::nullopt;
    std::string text = "shared secret refused from " + address + ": " +
                       std::to_string(a.failed_since_report) +
                       (a.failed_since_report == 1 ? " attempt" : " attempts");
    if (a.reported) text += " in the last " + std::to_string((now - a.reported_at) / std::chrono::seconds(1)) + " s";
    if (a.unchecked_since_report > 0) {
        text += ", " + std::to_string(a.unchecked_since_report) +
                " of them too soon after the last and not checked";
    }
    a.reported = true;
    a.reported_at = now;
    a.failed_since_report = 0;
    a.unchecked_since_report = 0;
    return text;
}

}  // namespace tessnet::v2
