#pragma once

// Secrets guessed from one remote address: after a few failures further attempts are
// slowed to a trickle (refused unchecked), and failures are told of in summaries, so that
// a peer can neither guess at the wire's speed nor flood the log with its guesses.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessnet::v2 {

class SecretGuessLimiter {
public:
    using Clock = std::chrono::steady_clock;
    // Failures an address may make at once, and the pace at which it earns more.
    static constexpr double kBurst = 8;
    static constexpr std::chrono::milliseconds kEarnOneEvery{500};
    // A summary of an address's failures at most this often (the first one at once).
    static constexpr std::chrono::seconds kReportEvery{10};
    // Addresses tracked at once; beyond them, the newcomers share one account.
    static constexpr std::size_t kMaxAddresses = 1024;

    // Whether a secret from this address is compared now; false: it counts as wrong.
    bool may_try(const std::string& address, Clock::time_point now);
    // A wrong (or unchecked) secret from this address. The text to report, when a report
    // is due.
    std::optional<std::string> failed(const std::string& address, bool checked, Clock::time_point now);

private:
    struct Account {
        double allowance = kBurst;
        Clock::time_point earned_at{};
        Clock::time_point reported_at{};
        bool reported = false;
        std::size_t failed_since_report = 0;
        std::size_t unchecked_since_report = 0;
    };
    Account& account_locked(const std::string& address, Clock::time_point now);

    std::mutex mutex_;  // innermost: nothing else is taken while it is held
    std::unordered_map<std::string, Account> accounts_;
    Account shared_;
};

}  // namespace tessnet::v2
