/*
 * Performs a blocking GET with libcurl and reports how it ended. The streamed call sets up the
 * handle, and while the transfer runs two callbacks note in a shared Transfer how far the answer
 * got and whether the receiver refused a piece. Once libcurl returns, its result code and those
 * notes together become the failure. The in-memory call is the same path with a receiver that
 * appends to a string and counts the bytes.
 */
#include "updater/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vantor::updater {
namespace {

constexpr std::string_view too_big = "response too big for into_string";

struct Transfer {
    const BodyReceiver* receive = nullptr;
    bool refused = false;
    bool headers_done = false;
    long block_status = 0;
};

// The data is not null-terminated, hence the view with a length. Each status line starts a new
// block: for "HTTP/1.1 302 Found" the status is 302 and the blank line after it changes nothing,
// then the followed answer's 200 replaces it and its blank line sets headers_done.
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
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // A 3xx without a Location is not followed, so its body arrives although on_header did not
    // count its headers as final.
    transfer.headers_done = true;
    if (!(*transfer.receive)(std::string_view(data, bytes))) {
        transfer.refused = true;
        return 0;  // ends the transfer
    }
    return bytes;
}

void init_once() {
    // Downloads may start on several threads at once; call_once makes the others wait until the
    // global set-up has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool is_https(std::string_view url) { return url.starts_with("https://"); }

// An empty result means success. The receiver is kept by pointer only, which is enough because the
// call returns after the last callback.
std::optional<HttpGetFailure> http_get_streamed(const std::string& url, const HttpGetLimits& limits,
                                                const BodyReceiver& receive) {
    init_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return HttpGetFailure{false, false, false, false, "could not create an HTTP client"};
    Transfer transfer;
    transfer.receive = &receive;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    const char* protocols = limits.https_only ? "https" : "http,https";
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (limits.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, limits.ca_file->c_str());
    // Keeps libcurl from using signals for its time-outs, which would be unsound in a process with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Statuses of 400 and above end as CURLE_HTTP_RETURNED_ERROR, so an error page never reaches
    // the receiver as if it were the body.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    if (limits.total_timeout) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout->count()));
    }
    if (limits.idle_timeout) {
        // No rate is below 0, so a floor of 0 would switch the idle check off; it is raised to 1.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint32_t>(limits.min_bytes_per_second, 1)));
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.idle_timeout->count()));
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
    if (code == CURLE_OK) return std::nullopt;
    HttpGetFailure failure;
    // on_header also counts a block of 400 or above as final, so the code is tested too: an error
    // status stays a failure of the request.
    failure.reading_body = transfer.headers_done && code != CURLE_HTTP_RETURNED_ERROR;
    failure.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    failure.stopped_by_receiver = transfer.refused;
    if (code == CURLE_FILESIZE_EXCEEDED) {
        // libcurl can refuse a declared length before any body byte, so this is set whatever
        // headers_done says.
        failure.reading_body = true;
        failure.over_body_limit = true;
        failure.text = std::string(too_big);
    } else {
        failure.text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    }
    return failure;
}

HttpGetResult http_get(const std::string& url, const HttpGetLimits& limits) {
    HttpGetResult result;
    bool over_limit = false;
    const BodyReceiver keep = [&](std::string_view piece) {
        // Catches bodies that declare no length. With a limit of 1000 and 990 bytes held, a piece
        // of 10 is kept and one of 11 is refused whole.
        if (limits.max_body_bytes && result.body.size() + piece.size() > *limits.max_body_bytes) {
            over_limit = true;
            return false;
        }
        result.body.append(piece);
        return true;
    };
    result.failure = http_get_streamed(url, limits, keep);
    if (result.failure) {
        // A caller gets the whole body or none of it, never the part that came before a failure.
        result.body = std::string();
        // libcurl reports a refused piece as a plain write error; this puts the limit in its
        // place, with the same text as for a declared length.
        if (over_limit) *result.failure = HttpGetFailure{true, false, true, true, std::string(too_big)};
    }
    return result;
}

}  // namespace vantor::updater
