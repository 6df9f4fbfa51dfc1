#include "libtessnet_ffi/runtime/dispatch.hpp"

#include "libtessnet_ffi/runtime/events.hpp"

namespace tessnet::v2 {

void runtime_handle_envelope(Runtime::Impl* impl, const Peer& peer, const Envelope& envelope) {
    RuntimeEvent event;
    event.kind = RuntimeEventKind::message;
    event.peer = peer;
    event.envelope = envelope;
    runtime_emit(impl, event);
}

void runtime_drop_peer_state(Runtime::Impl* /*impl*/, const Peer& /*peer*/) {}

}  // namespace tessnet::v2
