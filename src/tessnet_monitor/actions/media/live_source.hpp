#pragma once

// The RTSP address a vehicle reports for a live view, checked before the relay may use it:
// one rtsp:// URL with a host, its credentials split off and percent-decoded, and a host
// that is the vehicle's own address. A vehicle cannot point the station's relay at any
// other machine.

#include <string>
#include <string_view>

#include "tessnet_monitor/model/state/pending_requests.hpp"

namespace tessnet_monitor::actions::media {

struct RtspSource {
    std::string url;       // without user name and password
    std::string username;  // percent-decoded; empty when the URL has none
    std::string password;  // percent-decoded; empty when the URL has none
    std::string host;      // as the URL serialises it, an IPv6 address without its brackets
};

inline constexpr std::size_t kMaxRtspUrlBytes = 2048;

// 1 to 2048 bytes, no control character, and an RTSP URL by the one rule the relay's client
// reads it by too (`rtsp::parse_rtsp_url`): else "RTSP source URL is invalid". Credentials that do not decode to UTF-8: "RTSP source
// credentials are invalid".
model::ReplyOr<RtspSource> parse_rtsp_source(std::string_view url);

// Percent-decoded user information; "RTSP source credentials are invalid" when the bytes
// are not UTF-8.
model::ReplyOr<std::string> decode_userinfo(std::string_view text);

// Whether `source` points at `vehicle_address`, the address the station's session with the
// vehicle runs to: IP addresses compare as addresses, names without regard to ASCII case.
bool rtsp_host_is_vehicle(const RtspSource& source, std::string_view vehicle_address);

inline constexpr const char* kRtspForeignHostText = "RTSP source is not on the vehicle's own address";

}  // namespace tessnet_monitor::actions::media
