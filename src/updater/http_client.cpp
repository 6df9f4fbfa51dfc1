#include "updater/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vantor::updater {
namespace {

constexpr std::string_view too_big = "response too big for into_string";

struct Transfer {
    std::string body;
    std::optional<std::size_t> max_body_bytes;
    bool over_limit = false;
    bool headers_done = false;
    long block_status = 0;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        transfer.block_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        // Informational and followed redirect answers have header blocks of their own.
        if (transfer.block_status >= 200 && (transfer.block_status < 300 || transfer.block_status >= 400)) {
            transfer.headers_done = true;
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.headers_done = true;
    if (transfer.max_body_bytes && transfer.body.size() + bytes > *transfer.max_body_bytes) {
        transfer.over_limit = true;
        return 0;  // ends the transfer
    }
    transfer.body.append(data, bytes);
    return bytes;
}

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpGetResult http_get(const std::string& url, const HttpGetLimits& limits) {
    init_once();
    HttpGetResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.failure = HttpGetFailure{false, "could not create an HTTP client"};
        return result;
    }
    Transfer transfer;
    transfer.max_body_bytes = limits.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    if (limits.total_timeout) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout->count()));
    }
    if (limits.max_body_bytes) {
        // A declared length over the limit is refused before any of the body arrives.
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*limits.max_body_bytes));
    }
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_OK) {
        result.body = std::move(transfer.body);
        return result;
    }
    if (transfer.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
        result.failure = HttpGetFailure{true, std::string(too_big)};
        return result;
    }
    const bool reading_body = transfer.headers_done && code != CURLE_HTTP_RETURNED_ERROR;
    result.failure = HttpGetFailure{reading_body, error_text[0] != '\0' ? std::string(error_text)
                                                                         : std::string(curl_easy_strerror(code))};
    return result;
}

}  // namespace vantor::updater
