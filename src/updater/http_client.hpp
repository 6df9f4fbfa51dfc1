#pragma once

// The updater's blocking HTTP client, over libcurl: one GET per call on a fresh handle,
// http and https only, TLS certificates and host names checked, redirects followed (at
// most 10, http and https only), error statuses refused before the body is read.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::updater {

struct HttpGetLimits {
    std::chrono::milliseconds connect_timeout{30'000};
    std::optional<std::chrono::milliseconds> total_timeout;  // none: no limit on the transfer
    std::optional<std::size_t> max_body_bytes;              // none: the whole body
    // Ends a transfer that gets less than `min_bytes_per_second` on average for this long,
    // also while it waits for the answer's headers. None: a silent server can hold the call
    // for ever.
    std::optional<std::chrono::seconds> idle_timeout;
    // The average rate below which `idle_timeout` ends the transfer.
    std::uint32_t min_bytes_per_second = 1;
    // https only, redirects included: once the configured address is https, no answer may
    // send the client on over plain http.
    bool https_only = false;
    // The certificates TLS trusts instead of the system's (a private update server's CA).
    std::optional<std::string> ca_file;
};

// Whether an address is to be fetched with `https_only`: it is https itself.
bool is_https(std::string_view url);

struct HttpGetFailure {
    // Whether the answer's headers had arrived: a failure before is the request's (no
    // connection, a time-out, an error status), one after is the body's.
    bool reading_body = false;
    bool timed_out = false;            // a time limit (connect, total or idle) ended it
    bool stopped_by_receiver = false;  // the body's receiver refused a piece
    bool over_body_limit = false;      // the declared or received body passed `max_body_bytes`
    std::string text;  // "response too big for into_string" past the body limit
};

struct HttpGetResult {
    std::optional<HttpGetFailure> failure;
    std::string body;
};

// The whole body in memory.
HttpGetResult http_get(const std::string& url, const HttpGetLimits& limits);

// The body handed to `receive` piece by piece as it arrives, never held whole; a false
// answer ends the transfer with `stopped_by_receiver` (the receiver keeps its own reason).
using BodyReceiver = std::function<bool(std::string_view piece)>;
std::optional<HttpGetFailure> http_get_streamed(const std::string& url, const HttpGetLimits& limits,
                                                const BodyReceiver& receive);

}  // namespace vantor::updater
