#include "tessnet_monitor/discovery/wire.hpp"

#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/random_bytes.hpp"
#include "tessnet/v2/discovery.hpp"

namespace tessnet_monitor::discovery {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::uint64_t nonce_from_bytes(std::span<const std::uint8_t, 8> bytes) {
    std::uint64_t nonce = 0;
    for (std::uint8_t b : bytes) nonce = (nonce << 8) | b;
    return nonce == 0 ? 1 : nonce;
}

std::uint64_t random_nonce() {
    std::uint8_t bytes[8];
    if (auto error = vantor::platform::fill_random(std::as_writable_bytes(std::span(bytes)))) {
        throw std::runtime_error("OS randomness for TessNet discovery nonce: " + *error);
    }
    return nonce_from_bytes(std::span<const std::uint8_t, 8>(bytes));
}

bool valid_endpoint_uid(std::string_view uid) {
    if (uid.size() == 6) {
        for (char c : uid) {
            if (!is_hex(c)) return false;
        }
        return true;
    }
    if (uid.size() != 16 || uid[0] != 'V') return false;
    for (std::size_t i = 1; i < 4; ++i) {
        if (!is_alnum(uid[i])) return false;
    }
    for (std::size_t i = 4; i < 16; ++i) {
        if (!is_digit(uid[i])) return false;
    }
    return true;
}

std::vector<std::uint8_t> encode_query(std::uint64_t nonce, std::uint16_t field, std::uint8_t version,
                                       std::string_view key) {
    if (version < 2 || version > 4) return {};
    return tessnet::v2::encode_discovery_query(nonce, field, version, key);
}

std::optional<model::DiscoveryReply> decode_reply(std::span<const std::uint8_t> datagram, std::string_view key,
                                                  std::uint64_t nonce) {
    auto decoded = tessnet::v2::decode_discovery_reply(datagram, key, nonce);
    if (!decoded || !valid_endpoint_uid(decoded->endpoint_uid)) return std::nullopt;
    model::DiscoveryReply reply;
    reply.endpoint_uid = std::move(decoded->endpoint_uid);
    reply.display_name = std::move(decoded->display_name);
    reply.tcp_port = decoded->tcp_port;
    reply.capabilities = std::move(decoded->capabilities);
    reply.attributes = std::move(decoded->attributes);
    reply.started_at_ms = decoded->started_at_ms;
    reply.sequence = decoded->sequence;
    // The library checked the magic "TNR2" .. "TNR4"; its digit is the reply version.
    reply.reply_version = static_cast<std::uint8_t>(datagram[3] - '0');
    for (auto& e : decoded->entities) {
        reply.entities.push_back({std::move(e.entity_uid), std::move(e.agent_type), std::move(e.display_name),
                                  e.agent_id, std::move(e.attributes)});
    }
    return reply;
}

}  // namespace tessnet_monitor::discovery
