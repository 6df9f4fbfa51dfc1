#pragma once

// What a station wrote to the simulated vehicle, frame by frame, and when it hung up. The
// vehicle's library consumes some frames itself (authority requests among them) and tells
// its host nothing of them, so the recorder sits on the wire: it listens on 127.0.0.1,
// carries each station connection to the library's listener byte for byte, and cuts the
// station's bytes into frames as they pass. Bytes are never changed, held back or reordered.
//
// Threads: one acceptor, one pump per carried connection; all end in the destructor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessnet_monitor::testing {

// One thing seen on a carried connection, in the order it crossed.
struct SimWireEntry {
    enum class Kind : std::uint8_t { frame, closed };
    Kind kind = Kind::frame;
    std::uint64_t connection = 0;  // 1, 2, ... in accept order
    // A frame's header fields and payload (empty for `closed`).
    std::uint8_t family = 0;
    std::uint8_t operation = 0;
    std::uint64_t session_id = 0;
    std::uint64_t message_id = 0;
    std::string type_name;
    std::vector<std::string> target_uids;
    std::vector<std::uint8_t> payload;
};

// Cuts whole frames off the front of `buffer` into `out`; false once the bytes are not a
// frame (framing is then lost for this connection and the rest only passes through).
bool cut_frames(std::vector<std::uint8_t>& buffer, std::uint64_t connection, std::vector<SimWireEntry>& out);

class SimWireRecorder {
public:
    // Listens on 127.0.0.1:`listen_port` (0: the system picks) and carries every connection
    // to 127.0.0.1:`target_port`. Throws std::system_error when it cannot listen.
    SimWireRecorder(std::uint16_t target_port, std::uint16_t listen_port);
    ~SimWireRecorder();

    SimWireRecorder(const SimWireRecorder&) = delete;
    SimWireRecorder& operator=(const SimWireRecorder&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<SimWireEntry> entries() const;

private:
    struct Carried;
    void accept_loop();
    void pump(const std::shared_ptr<Carried>& carried);

    std::uint16_t target_port_ = 0;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;  // everything below
    std::vector<std::shared_ptr<Carried>> carried_;
    std::vector<std::thread> pumps_;
    std::vector<SimWireEntry> entries_;
    std::uint64_t next_connection_ = 1;
};

}  // namespace tessnet_monitor::testing
