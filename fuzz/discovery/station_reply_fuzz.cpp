// The station's acceptance of discovery replies: a refused datagram yields nothing; an
// accepted one is a reply of version 2 to 4 from an endpoint uid the station accepts, whose
// texts are all UTF-8, and which the station's own tag authenticated. Each input is also
// tried with its last eight bytes replaced by the right tag, so that the checks behind the
// tag get fuzzed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tessnet_monitor/discovery/wire.hpp"
#include "text/utf8.hpp"

namespace discovery = tessnet_monitor::discovery;

namespace {

constexpr std::string_view kKey = "k";

void check(std::span<const std::uint8_t> datagram) {
    std::uint64_t nonce = 0;
    if (datagram.size() >= 12) {
        for (std::size_t i = 4; i < 12; ++i) nonce = (nonce << 8) | datagram[i];
    }
    const auto reply = discovery::decode_reply(datagram, kKey, nonce);
    if (!reply) return;
    if (reply->reply_version < 2 || reply->reply_version > 4) std::abort();
    if (!discovery::valid_endpoint_uid(reply->endpoint_uid)) std::abort();
    if (!vantor::text::is_valid_utf8(reply->display_name)) std::abort();
    for (const auto& c : reply->capabilities) {
        if (!vantor::text::is_valid_utf8(c)) std::abort();
    }
    if (reply->attributes.size() > 32) std::abort();
    for (const auto& e : reply->entities) {
        if (!vantor::text::is_valid_utf8(e.entity_uid) || e.attributes.size() > 32) std::abort();
        if (reply->reply_version < 4 && !e.attributes.empty()) std::abort();
    }
    if (reply->reply_version < 4 && !reply->attributes.empty()) std::abort();
    if (discovery::decode_reply(datagram, "another key", nonce)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    check(input);
    if (size >= 8) {
        std::vector<std::uint8_t> sealed(data, data + size - 8);
        const std::uint64_t tag = discovery::tag(kKey, sealed);
        for (int shift = 56; shift >= 0; shift -= 8) sealed.push_back(static_cast<std::uint8_t>(tag >> shift));
        check(sealed);
    }
    return 0;
}
