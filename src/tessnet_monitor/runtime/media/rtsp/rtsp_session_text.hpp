#pragma once

// The texts of an RTSP session: the URL of the camera, its session description (SDP) and
// the login challenge with the answer to it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessnet_monitor::runtime::rtsp {

struct RtspUrl {
    std::string host;  // as the URL standard writes it, without an IPv6 address's brackets
    std::uint16_t port = 554;
    std::string text;      // the URL without user information, in its standard form: what requests name
    std::string username;  // the user information split off, still percent-encoded
    std::string password;
};

// The one reading of an RTSP address, for the live view's check and the client alike: a URL
// by the WHATWG URL Standard (no base) whose scheme is "rtsp" (written in any case) and whose
// host is not empty. None for anything else. The port is not tested; 554 when it has none.
std::optional<RtspUrl> parse_rtsp_url(std::string_view text);

// A failure text as diagnostics may show it: anything from the first "rtsp://" on (a camera
// URL, perhaps with credentials) is replaced by "RTSP endpoint error".
std::string redact_rtsp_url(std::string text);

struct MediaDescription {
    std::string media_type;     // "video", "audio", ...
    std::string encoding_name;  // as the rtpmap writes it ("H264")
    std::uint32_t clock_rate = 0;
    std::uint8_t payload_type = 0;
    std::string control;  // absolute request URL of the stream
    std::map<std::string, std::string> format_parameters;  // fmtp keys in lower case
    std::string range;  // its "a=range" value, empty when it has none
};

struct SessionDescription {
    // The URL of requests on the whole presentation (PLAY, keep-alives, TEARDOWN): the
    // session-level control, else `base`.
    std::string aggregate_control;
    std::vector<MediaDescription> streams;
    std::string range;  // the session-level "a=range" value ("npt=now-" for a live source)
};

// Whether a stream of this "a=range" value can be played from a position: an on-demand
// range ("npt=0-30.5"), not a live one ("npt=now-") nor none. Only such a stream is asked
// for a start position when played.
bool range_is_seekable(std::string_view range) noexcept;

// The description's streams in the order it lists them; `base` resolves relative controls.
// Unknown lines are skipped; a stream without rtpmap keeps an empty encoding.
SessionDescription parse_session_description(std::string_view sdp, std::string_view base);
// Its streams only.
std::vector<MediaDescription> parse_sdp(std::string_view sdp, std::string_view base);

struct Credentials {
    std::string user;
    std::string password;
};

// One login challenge of a "WWW-Authenticate" header.
struct Challenge {
    bool digest = false;
    std::string realm;
    std::string nonce;
    std::string opaque;
    bool qop_auth = false;
    bool stale = false;  // the old nonce expired; the credentials were right
};

// The strongest challenge we can answer among the header values (Digest over Basic).
std::optional<Challenge> pick_challenge(const std::vector<std::string>& values);

// The "Authorization" header value for one request; `nonce_count` numbers Digest answers.
std::string authorization(const Challenge& challenge, const Credentials& credentials, std::string_view method,
                          std::string_view uri, std::uint32_t nonce_count, std::string_view cnonce);

// MD5 in lower-case hexadecimal.
std::string md5_hex(std::string_view text);

}  // namespace tessnet_monitor::runtime::rtsp
