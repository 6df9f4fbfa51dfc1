/*
 * Handles the text an RTSP session exchanges: URLs, SDP descriptions and authentication headers.
 * `parse_rtsp_url` separates the credentials from the URL, and the parsed SDP yields the control
 * URLs that requests can address. When a server demands authentication, `pick_challenge` turns its
 * header values into one `Challenge`, from which `authorization` builds the answer. The functions
 * share no state; each works on its arguments alone.
 */
#include "tessnet_monitor/runtime/media/rtsp/rtsp_session_text.hpp"

#include <charconv>
#include <cstdio>

#include <openssl/evp.h>

#include "diagnostics/whatwg_url.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtsp_message.hpp"
#include "text/ascii.hpp"
#include "text/base64.hpp"
#include "text/hex.hpp"

namespace tessnet_monitor::runtime::rtsp {
namespace {

// The whole text must be the number: "96" parses, while "", "96x" and a value that overflows `T`
// give none.
template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string resolve(std::string_view base, std::string_view control) {
    if (control.empty() || control == "*") return std::string(base);
    if (vantor::text::ascii_lower(control.substr(0, 7)) == "rtsp://") return std::string(control);
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += control;
    return out;
}

// key=value or key="value" pairs separated by commas, as in an auth challenge.
std::map<std::string, std::string> auth_parameters(std::string_view text) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
        const std::size_t equals = text.find('=', at);
        if (equals == std::string_view::npos) break;
        // Lower-cased so that `pick_challenge` can look keys up whatever case the server used.
        const std::string key = vantor::text::ascii_lower(trim(text.substr(at, equals - at)));
        at = equals + 1;
        std::string value;
        if (at < text.size() && text[at] == '"') {
            ++at;
            // Commas inside the quotes belong to the value, so qop="auth,auth-int" stays one
            // parameter. A backslash is dropped and the character after it kept, even if that is a
            // quote.
            while (at < text.size() && text[at] != '"') {
                if (text[at] == '\\' && at + 1 < text.size()) ++at;
                value += text[at++];
            }
            // Steps over the closing quote. If that quote is absent, `at` ends one past the size,
            // and the outer loop's test stops before the text is touched again.
            ++at;
        } else {
            const std::size_t comma = text.find(',', at);
            value = std::string(trim(text.substr(at, comma == std::string_view::npos ? text.npos : comma - at)));
            // Stays on the comma; the skipping loop at the top of the next round passes it.
            at = comma == std::string_view::npos ? text.size() : comma;
        }
        out[key] = value;
    }
    return out;
}

}  // namespace

// Accepts only the "rtsp" scheme with a non-empty host. The user name and password are returned in
// their own fields and kept out of `url.text`.
std::optional<RtspUrl> parse_rtsp_url(std::string_view text) {
    auto parsed = vantor::diagnostics::parse_url(text);
    if (!parsed || parsed->scheme != "rtsp" || !parsed->host || parsed->host->empty()) return std::nullopt;
    RtspUrl url;
    url.username = std::move(parsed->username);
    url.password = std::move(parsed->password);
    // A moved-from string has an unspecified value, so both are cleared explicitly before the URL
    // is serialized without them.
    parsed->username.clear();
    parsed->password.clear();
    url.text = vantor::diagnostics::serialize_url(*parsed);
    std::string_view host = *parsed->host;
    // An IPv6 literal loses its brackets: "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    url.host = std::string(host);
    url.port = parsed->port.value_or(554);
    return url;
}

std::string redact_rtsp_url(std::string text) {
    if (const std::size_t at = text.find("rtsp://"); at != std::string::npos) {
        text.erase(at);
        text += "RTSP endpoint error";
    }
    return text;
}

std::vector<MediaDescription> parse_sdp(std::string_view sdp, std::string_view base) {
    return parse_session_description(sdp, base).streams;
}

// Reads the description in one pass. Attributes before the first "m=" line apply to the session,
// later ones to the most recently added stream, so line order decides what an attribute describes.
SessionDescription parse_session_description(std::string_view sdp, std::string_view base) {
    std::vector<MediaDescription> streams;
    std::string session_control;
    std::string session_range;
    while (!sdp.empty()) {
        const std::size_t end = sdp.find('\n');
        std::string_view line = trim(sdp.substr(0, end));
        sdp = end == std::string_view::npos ? std::string_view{} : sdp.substr(end + 1);
        if (line.size() < 2 || line[1] != '=') continue;
        const char kind = line[0];
        line.remove_prefix(2);
        if (kind == 'm') {
            MediaDescription media;
            const std::size_t space = line.find(' ');
            media.media_type = std::string(line.substr(0, space));
            // m=<media> <port> <proto> <fmt>: the first format is the one played.
            std::string_view fields = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
            // Drops port and protocol: "0 RTP/AVP 96 97" becomes "96 97", and the format read next
            // is 96. Missing fields leave an empty view, which yields no number.
            for (int skip = 0; skip < 2; ++skip) {
                const std::size_t next = fields.find(' ');
                fields = next == std::string_view::npos ? std::string_view{} : fields.substr(next + 1);
            }
            const auto format = number<unsigned>(fields.substr(0, fields.find(' ')));
            // RTP payload types have seven bits; a format that is missing, not numeric or above
            // 127 is stored as 0.
            media.payload_type = static_cast<std::uint8_t>(format && *format < 128 ? *format : 0);
            // The default for a stream with no control line of its own; a later "a=control"
            // overwrites it.
            media.control = resolve(session_control.empty() ? base : session_control, "");
            streams.push_back(std::move(media));
            continue;
        }
        if (kind != 'a') continue;
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        if (name == "range") {
            (streams.empty() ? session_range : streams.back().range) = std::string(trim(value));
            continue;
        }
        if (name == "control") {
            if (streams.empty()) {
                session_control = resolve(base, value);
            } else {
                // A session-level control, if one came earlier, replaces `base` as the starting
                // point for the stream's URL.
                streams.back().control = resolve(session_control.empty() ? base : session_control, value);
            }
        }
        if (streams.empty()) continue;
        MediaDescription& media = streams.back();
        const std::size_t space = value.find(' ');
        const auto format = number<unsigned>(value.substr(0, space));
        // Keeps only attributes of the chosen format: with payload type 96, "rtpmap:97 ..." is
        // skipped. Attributes that don't begin with a number end here as well.
        if (!format || *format != media.payload_type || space == std::string_view::npos) continue;
        const std::string_view rest = trim(value.substr(space + 1));
        if (name == "rtpmap") {
            const std::size_t slash = rest.find('/');
            media.encoding_name = std::string(rest.substr(0, slash));
            if (slash != std::string_view::npos) {
                const std::string_view rate = rest.substr(slash + 1);
                // The rate ends at a second slash, so "MPEG4-GENERIC/48000/2" gives 48000 and the
                // channel count is ignored. An unreadable rate becomes 0.
                media.clock_rate = number<std::uint32_t>(rate.substr(0, rate.find('/'))).value_or(0);
            }
        } else if (name == "fmtp") {
            std::string_view params = rest;
            while (!params.empty()) {
                const std::size_t semi = params.find(';');
                const std::string_view item = trim(params.substr(0, semi));
                params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
                const std::size_t equals = item.find('=');
                if (equals == std::string_view::npos) continue;
                // Splits at the first equals sign, so Base64 padding at the end of a value
                // survives. Names are stored in lower case and must be looked up that way.
                media.format_parameters[vantor::text::ascii_lower(trim(item.substr(0, equals)))] = std::string(trim(item.substr(equals + 1)));
            }
        }
    }
    std::string aggregate = session_control.empty() ? std::string(base) : std::move(session_control);
    return SessionDescription{std::move(aggregate), std::move(streams), std::move(session_range)};
}

// Looks at the first character of the start time only: "npt=0-30" gives true, "npt=now-" and an
// empty range give false.
bool range_is_seekable(std::string_view range) noexcept {
    if (!range.starts_with("npt=")) return false;
    range.remove_prefix(4);
    return !range.empty() && range.front() >= '0' && range.front() <= '9';
}

// Prefers Digest over Basic whatever their order in `values`. The first usable Digest challenge is
// returned at once; a Basic one is only remembered, the last winning, and returned if the loop
// finds no Digest. With neither, the result is empty.
std::optional<Challenge> pick_challenge(const std::vector<std::string>& values) {
    std::optional<Challenge> basic;
    for (const std::string& value : values) {
        const std::string_view text = trim(value);
        const std::size_t space = text.find(' ');
        const std::string scheme = vantor::text::ascii_lower(text.substr(0, space));
        const auto params = auth_parameters(space == std::string_view::npos ? std::string_view{} : text.substr(space + 1));
        auto get = [&params](const char* key) {
            auto found = params.find(key);
            return found == params.end() ? std::string{} : found->second;
        };
        if (scheme == "digest") {
            const std::string algorithm = vantor::text::ascii_lower(get("algorithm"));
            // No algorithm means MD5, the Digest default. Others are passed over, since
            // `authorization` computes only MD5, and the search goes on with the next value.
            if (!algorithm.empty() && algorithm != "md5") continue;
            Challenge challenge{true, get("realm"), get("nonce"), get("opaque"), false, false};
            if (challenge.nonce.empty()) continue;
            const std::string qop = vantor::text::ascii_lower(get("qop"));
            challenge.qop_auth = qop.find("auth") != std::string::npos;
            challenge.stale = vantor::text::ascii_lower(get("stale")) == "true";
            return challenge;
        }
        if (scheme == "basic") basic = Challenge{false, get("realm"), {}, {}, false, false};
    }
    return basic;
}

// Gives 32 lower-case hex digits. The case matters: `authorization` hashes these digits again as
// text, so upper case would change the final response.
std::string md5_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return vantor::text::lower_hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// Builds the header value for one request. For Digest, `method` and `uri` must match the request
// being sent, because the server hashes its own view of them. `nonce_count` and `cnonce` matter
// only when the challenge offered qop.
std::string authorization(const Challenge& challenge, const Credentials& credentials, std::string_view method,
                          std::string_view uri, std::uint32_t nonce_count, std::string_view cnonce) {
    if (!challenge.digest) {
        const std::string pair = credentials.user + ":" + credentials.password;
        return "Basic " + vantor::text::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
    }
    const std::string ha1 = md5_hex(credentials.user + ":" + challenge.realm + ":" + credentials.password);
    const std::string ha2 = md5_hex(std::string(method) + ":" + std::string(uri));
    // Eight hex digits and the terminating zero; a count of 10 is written "0000000a", and any
    // 32-bit value fits.
    char count[9];
    std::snprintf(count, sizeof count, "%08x", nonce_count);
    // With qop the count and client nonce enter the hash, so the same strings must appear in the
    // header below for the server to reach the same result.
    const std::string response =
        challenge.qop_auth ? md5_hex(ha1 + ":" + challenge.nonce + ":" + count + ":" + std::string(cnonce) + ":auth:" + ha2)
                           : md5_hex(ha1 + ":" + challenge.nonce + ":" + ha2);
    std::string out = "Digest username=\"" + credentials.user + "\", realm=\"" + challenge.realm + "\", nonce=\"" +
                      challenge.nonce + "\", uri=\"" + std::string(uri) + "\", response=\"" + response + "\"";
    // The server's opaque value is echoed back, and left out when the challenge had none.
    if (!challenge.opaque.empty()) out += ", opaque=\"" + challenge.opaque + "\"";
    if (challenge.qop_auth) out += ", qop=auth, nc=" + std::string(count) + ", cnonce=\"" + std::string(cnonce) + "\"";
    return out;
}

}  // namespace tessnet_monitor::runtime::rtsp
