// Every core payload decoder of the program on the same bytes. An accepted payload must
// encode again, and that encoding must decode and encode to the very same bytes.
#include <cstdlib>

#include "tessnet_monitor/protocol/authority_protocol.hpp"
#include "tessnet_monitor/protocol/core.hpp"

using namespace tessnet_monitor::protocol;

namespace {

template <class Decode, class Encode>
void check(ByteSpan bytes, Decode decode, Encode encode) {
    auto value = decode(bytes);
    if (!value) return;
    auto first = encode(*value);
    if (!first) std::abort();  // whatever was read fits its counts again
    auto again = decode(*first);
    if (!again) std::abort();
    auto second = encode(*again);
    if (!second || *second != *first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    check(bytes, decode_directory, encode_directory);
    check(bytes, decode_stream_catalog, encode_stream_catalog);
    check(bytes, decode_stream_sample, encode_stream_sample);
    check(bytes, decode_stream_subscription_status, encode_stream_subscription_status);
    check(bytes, decode_attachment_response, encode_attachment_response);
    check(bytes, decode_action_update, encode_action_update);
    check(bytes, decode_host_system, encode_host_system);
    check(bytes, decode_attachment_request,
          [](const AttachmentRequest& a) { return encode_attachment_request(a.revision, a.entity_uids); });
    check(bytes, decode_stream_subscription, [](const StreamSubscription& s) {
        return encode_stream_subscription(s.stream_uid, s.max_rate_hz, s.max_payload_bytes);
    });
    check(bytes, decode_authority_request, [](const AuthorityRequest& a) {
        return encode_authority_request(a.scope, a.lease_ms, a.flag);
    });
    check(bytes, decode_authority_status, encode_authority_status);
    return 0;
}
