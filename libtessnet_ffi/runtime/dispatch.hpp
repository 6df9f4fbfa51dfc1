#pragma once

#include "libtessnet_ffi/runtime/peer.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"
#include "libtessnet_ffi/wire/envelope.hpp"

namespace tessnet::v2 {

// Every envelope received on any connection, on that connection's receive thread. A
// non-empty `borrowed_payload` is the payload (the envelope's own is then empty), valid
// only during the call; message events pass it on as it is.
void runtime_handle_envelope(Runtime::Impl* impl, const Peer& peer, Envelope&& envelope,
                             ByteSpan borrowed_payload = {});

// What an error event carries of a refused envelope: everything but the payload, whose
// length stays in `payload_length`. A refused 16 MiB frame thus costs no copy of it.
Envelope envelope_without_payload(const Envelope& envelope);

// Forgets what the runtime holds for a peer whose connection ended, once, from the
// connection's receive thread before it reports the link down.
void runtime_drop_peer_state(Runtime::Impl* impl, const Peer& peer);

}  // namespace tessnet::v2
