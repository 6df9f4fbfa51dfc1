/*
 * Checks a reply's type reference and words the failure texts for replies. The decoding template
 * calls the check before it reads the payload, and asks for the decode text once decoding or the
 * legacy upgrade has failed. Both texts share one ending, which ties a failure to its message.
 */
#include "tessnet_monitor/services/configuration/diagnostics.hpp"

#include "platform/sha256.hpp"

namespace tessnet_monitor::services::configuration::diagnostics {

namespace {

constexpr std::string_view kNamespace = "tessnet.core";
constexpr std::uint16_t kMajor = 2;

// The first 8 bytes of the payload's SHA-256 as 16 lowercase hex digits.
std::string digest_prefix(const std::vector<std::uint8_t>& payload) {
    const std::string hex = vantor::platform::sha256_hex(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    // A hex string too short to cut gives sixteen zeros, so the field keeps its width.
    return hex.size() < 16 ? std::string(16, '0') : hex.substr(0, 16);
}

// Starts with a space because it is appended directly to the text before it.
std::string tail(const tessnet::v2::Message& m) {
    return " session=" + std::to_string(m.session_id) + " correlation=" + std::to_string(m.correlation_id) +
           " source=" + m.source_uid;
}

}  // namespace

// An empty result means the reference matches; a text means it does not.
std::optional<std::string> validate_type_ref(const tessnet::v2::Message& m, std::string_view expected_name) {
    const auto& t = m.type_ref;
    if (t.ns == kNamespace && t.major == kMajor && t.name == expected_name) return std::nullopt;
    return "configuration response type mismatch: operation=" + std::to_string(m.operation) + " expected=" +
           std::string(kNamespace) + "/" + std::to_string(kMajor) + "/" + std::string(expected_name) +
           " received=" + t.ns + "/" + std::to_string(t.major) + "/" + t.name + tail(m);
}

std::string decode_error(const tessnet::v2::Message& m, std::string_view expected_name, std::uint16_t code) {
    return "invalid Wire v2 configuration response: code=" + std::to_string(code) +
           " operation=" + std::to_string(m.operation) + " type=" + std::string(expected_name) +
           " payload_bytes=" + std::to_string(m.payload.size()) + " payload_sha256=" + digest_prefix(m.payload) +
           tail(m);
}

}  // namespace tessnet_monitor::services::configuration::diagnostics
