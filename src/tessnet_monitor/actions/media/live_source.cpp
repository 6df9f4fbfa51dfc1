#include "tessnet_monitor/actions/media/live_source.hpp"

#include <boost/asio/ip/address.hpp>

#include "tessnet_monitor/runtime/media/rtsp/rtsp_session_text.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace tessnet_monitor::actions::media {
namespace {

constexpr const char* kInvalidUrl = "RTSP source URL is invalid";
constexpr const char* kInvalidCredentials = "RTSP source credentials are invalid";

// Code points below 32 and from 127 to 159 (the latter as their two UTF-8 bytes).
bool has_control_character(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::string unbracketed(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::string(host);
}

}  // namespace

model::ReplyOr<std::string> decode_userinfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = vantor::text::hex_digit_value(text[i + 1]);
            const int low = vantor::text::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    if (!vantor::text::is_valid_utf8(out)) return model::ReplyError{kInvalidCredentials};
    return out;
}

model::ReplyOr<RtspSource> parse_rtsp_source(std::string_view url) {
    if (url.empty() || url.size() > kMaxRtspUrlBytes || has_control_character(url)) {
        return model::ReplyError{kInvalidUrl};
    }
    auto parsed = runtime::rtsp::parse_rtsp_url(url);
    if (!parsed) return model::ReplyError{kInvalidUrl};
    auto username = decode_userinfo(parsed->username);
    if (auto* error = std::get_if<model::ReplyError>(&username)) return *error;
    auto password = decode_userinfo(parsed->password);
    if (auto* error = std::get_if<model::ReplyError>(&password)) return *error;
    RtspSource source;
    source.url = std::move(parsed->text);
    source.username = std::move(std::get<std::string>(username));
    source.password = std::move(std::get<std::string>(password));
    source.host = std::move(parsed->host);
    return source;
}

bool rtsp_host_is_vehicle(const RtspSource& source, std::string_view vehicle_address) {
    if (vehicle_address.empty() || source.host.empty()) return false;
    const std::string& host = source.host;
    const std::string vehicle = unbracketed(vehicle_address);
    boost::system::error_code host_error, vehicle_error;
    const auto host_ip = boost::asio::ip::make_address(host, host_error);
    const auto vehicle_ip = boost::asio::ip::make_address(vehicle, vehicle_error);
    if (!host_error && !vehicle_error) return host_ip == vehicle_ip;
    if (!host_error || !vehicle_error) return false;  // a name never stands in for an address
    return vantor::text::ascii_iequals(host, vehicle);
}

}  // namespace tessnet_monitor::actions::media
