#include "tessnet_monitor/services/configuration/diagnostics.hpp"

#include <array>

#include <openssl/evp.h>

namespace tessnet_monitor::services::configuration::diagnostics {

namespace {

constexpr std::string_view kNamespace = "tessnet.core";
constexpr std::uint16_t kMajor = 2;

// The first 8 bytes of the payload's SHA-256 as 16 lowercase hex digits.
std::string digest_prefix(const std::vector<std::uint8_t>& payload) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(payload.data(), payload.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length < 8) {
        return std::string(16, '0');
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

std::string tail(const tessnet::v2::Message& m) {
    return " session=" + std::to_string(m.session_id) + " correlation=" + std::to_string(m.correlation_id) +
           " source=" + m.source_uid;
}

}  // namespace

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
