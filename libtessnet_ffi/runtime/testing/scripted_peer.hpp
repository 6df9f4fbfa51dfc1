#pragma once

// The far end of a runtime connection, played byte by byte over loopback: tests write
// exact (also broken) frames, read what the runtime sends, stop reading, or vanish.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libtessnet_ffi/runtime/runtime_config.hpp"
#include "libtessnet_ffi/runtime/session_info.hpp"
#include "libtessnet_ffi/wire/envelope.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"
#include "libtessnet_ffi/wire/wire_codec.hpp"

namespace tessnet::v2::testing {

using namespace std::chrono_literals;

inline constexpr const char* kLoopback = "127.0.0.1";

class ScriptedPeer {
public:
    struct Options {
        int backlog = 16;
        int receive_buffer_bytes = 0;  // 0 keeps the system's default
        const char* local_address = nullptr;  // a loopback address to connect from
    };

    // A listener on 127.0.0.1 with an ephemeral port; accept() takes one connection.
    static ScriptedPeer listen(Options options);
    static ScriptedPeer listen() { return listen(Options{}); }
    // A connection to 127.0.0.1:port, made before returning.
    static ScriptedPeer connect(std::uint16_t port, Options options);
    static ScriptedPeer connect(std::uint16_t port) { return connect(port, Options{}); }

    // Plays the far end of an already connected descriptor (one end of a socket pair).
    static ScriptedPeer adopt(int connected_fd);

    ScriptedPeer(ScriptedPeer&& other) noexcept;
    ScriptedPeer& operator=(ScriptedPeer&& other) noexcept;
    ~ScriptedPeer();

    bool connected() const { return fd_ >= 0; }
    std::uint16_t listening_port() const { return port_; }
    // This end's own port of the connection (the runtime sees it as the remote port).
    std::uint16_t local_port() const;
    std::string runtime_side_peer_id() const;

    bool accept(std::chrono::milliseconds timeout = 5s);
    // A further connection to this listener, played by a peer object of its own.
    std::optional<ScriptedPeer> accept_another(std::chrono::milliseconds timeout = 5s);
    bool send_bytes(const Bytes& bytes, std::chrono::milliseconds timeout = 5s);
    bool send_envelope(const Envelope& envelope);

    // Plays the opening side of the hand-shake on this connection and waits for the
    // runtime's "session.ready" answer; the runtime then admits envelopes of that session.
    bool open_session(std::uint64_t session_id, const std::string& source_uid = "vehicle-1",
                      const std::string& secret = default_shared_secret(),
                      const std::vector<ProfileDescriptor>& profiles = {});
    // The same four messages, without waiting for anything.
    bool send_hand_shake(std::uint64_t session_id, const std::string& source_uid,
                         const std::string& secret, const std::vector<ProfileDescriptor>& profiles);

    // The next frame the runtime sent, decoded; nullopt at the deadline or the end.
    std::optional<Envelope> read_envelope(std::chrono::milliseconds timeout = 5s);
    // Reads until the runtime closes the connection; false at the deadline.
    bool wait_closed(std::chrono::milliseconds timeout = 5s);
    // Reads until `done` holds for the bytes read so far (which are then handed over), or
    // until the deadline or the end (nullopt).
    std::optional<Bytes> read_until(const std::function<bool(const Bytes&)>& done,
                                    std::chrono::milliseconds timeout = 5s);

    // Ends the connection but keeps listening, so the runtime may connect again.
    void hang_up();
    void close();

private:
    ScriptedPeer() = default;
    bool read_some(std::chrono::steady_clock::time_point deadline);

    int listen_fd_ = -1;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    Bytes pending_;
};

// A valid envelope from `source` with a "tessnet.core" type, ready to frame.
Envelope core_envelope(std::string source, std::string type_name, Bytes payload = {},
                       QosClass qos = 1, MessageFamily family = family::rpc);
// The same within a session.
Envelope session_envelope(std::uint64_t session_id, std::string type_name, Bytes payload = {},
                          QosClass qos = 1, std::string source = "vehicle-1");
// A session-control envelope as an opener sends it.
Envelope control_envelope(std::uint64_t session_id, std::string source, SessionOperation operation,
                          Bytes payload, std::uint64_t correlation_id = 0);
Bytes frame_of(const Envelope& envelope);

}  // namespace tessnet::v2::testing
