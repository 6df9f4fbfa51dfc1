#pragma once

// The updater's blocking HTTP client, over libcurl: one GET per call, http and https only,
// TLS certificates and host names checked, redirects followed (at most 10, http and https
// only), error statuses refused before the body is read.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::updater {

struct HttpGetLimits {
    std::chrono::milliseconds connect_timeout{30'000};
    std::optional<std::chrono::milliseconds> total_timeout;  // none: no limit on the transfer
    std::optional<std::size_t> max_body_bytes;              // none: the whole body
};

struct HttpGetFailure {
    // Whether the answer's headers had arrived: a failure before is the request's (no
    // connection, a time-out, an error status), one after is the body's.
    bool reading_body = false;
    std::string text;  // "response too big for into_string" past the body limit
};

struct HttpGetResult {
    std::optional<HttpGetFailure> failure;
    std::string body;
};

HttpGetResult http_get(const std::string& url, const HttpGetLimits& limits);

}  // namespace vantor::updater
