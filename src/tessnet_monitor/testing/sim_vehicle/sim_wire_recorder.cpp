/*
 * Relays TCP connections on the loopback interface and keeps a record of what the connecting side
 * sent. accept_loop() pairs each accepted socket with a new one to target_port_ and gives the pair
 * to a thread running pump(). That thread forwards both directions and feeds the station's bytes
 * through cut_frames(), whose results join entries_ under mutex_. Shutdown has a fixed order: the
 * acceptor is joined first, then the pumps, and the relayed sockets are closed last.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_wire_recorder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessnet_monitor::testing {

namespace {

// The frame's fixed header: magic "TNET", little-endian fields at these offsets, then the
// variable part up to the header length, the payload and a 4-byte trailer.
constexpr std::size_t kHeaderBytes = 80;
constexpr std::size_t kTrailerBytes = 4;
constexpr std::size_t kMaxPayloadBytes = 16'777'216;
namespace off {
constexpr std::size_t header_length = 8;
constexpr std::size_t payload_length = 10;
constexpr std::size_t family = 15;
constexpr std::size_t operation = 16;
constexpr std::size_t session_id = 20;
constexpr std::size_t message_id = 28;
constexpr std::size_t source_length = 60;
constexpr std::size_t channel_length = 62;
constexpr std::size_t target_count = 64;
constexpr std::size_t extensions_length = 66;
constexpr std::size_t type_ns_length = 68;
constexpr std::size_t type_name_length = 70;
}  // namespace off

// Builds the value byte by byte, so neither the alignment of `p` nor the host's byte order
// matters. The bytes 0x50 0x00 read as uint16_t give 80. The caller must have sizeof(T) readable
// bytes at `p`.
template <class T>
T load_le(const std::uint8_t* p) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}

std::system_error last_error(const char* what) { return {errno, std::generic_category(), what}; }

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// send() may take only part of the data, so the loop advances until nothing is left. MSG_NOSIGNAL
// makes a write to a closed peer return an error instead of raising SIGPIPE, which would end the
// process by default.
bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// `at` counts the bytes already cut, and the buffer is erased once at the end rather than per
// frame. With 250 bytes buffered, a header length of 100 and a payload of 20, the frame takes 100
// + 20 + 4 = 124 bytes; the other 126 are enough for the loop to look at another header. Frames
// cut before a failure stay in `out`.
bool cut_frames(std::vector<std::uint8_t>& buffer, std::uint64_t connection, std::vector<SimWireEntry>& out) {
    std::size_t at = 0;
    bool framed = true;
    while (buffer.size() - at >= kHeaderBytes) {
        const std::uint8_t* h = buffer.data() + at;
        const std::size_t header_length = load_le<std::uint16_t>(h + off::header_length);
        const std::size_t payload_length = load_le<std::uint32_t>(h + off::payload_length);
        if (h[0] != 'T' || h[1] != 'N' || h[2] != 'E' || h[3] != 'T' || header_length < kHeaderBytes ||
            payload_length > kMaxPayloadBytes) {
            framed = false;
            break;
        }
        const std::size_t frame_length = header_length + payload_length + kTrailerBytes;
        // An incomplete frame stays in the buffer until a later call brings the rest. Past this
        // check, the whole header, payload and trailer lie within the buffer, which the reads
        // below rely on.
        if (buffer.size() - at < frame_length) break;

        SimWireEntry e;
        e.connection = connection;
        e.family = h[off::family];
        e.operation = h[off::operation];
        e.session_id = load_le<std::uint64_t>(h + off::session_id);
        e.message_id = load_le<std::uint64_t>(h + off::message_id);
        std::size_t pos = kHeaderBytes;
        auto take = [&](std::size_t n) -> std::string {
            // `pos` starts at 80 and never passes header_length, which is at least 80, so the
            // subtraction cannot wrap. A length that overruns the header clears `framed`, and
            // nothing sets it again during this call.
            if (n > header_length - pos) {
                framed = false;
                return {};
            }
            std::string text(reinterpret_cast<const char*>(h + pos), n);
            pos += n;
            return text;
        };
        // The variable fields have no offsets of their own, so source and channel are taken just
        // to move `pos` past them. The order of these calls must match the layout.
        take(load_le<std::uint16_t>(h + off::source_length));
        take(load_le<std::uint16_t>(h + off::channel_length));
        const std::size_t targets = load_le<std::uint16_t>(h + off::target_count);
        for (std::size_t i = 0; i < targets && framed; ++i) {
            // Each target is a 2-byte little-endian length followed by its text: 03 00 and then
            // three characters. `framed` is tested before the length is decoded, because a failed
            // take returns an empty string.
            const std::string length = take(2);
            if (framed) e.target_uids.push_back(take(load_le<std::uint16_t>(reinterpret_cast<const std::uint8_t*>(length.data()))));
        }
        take(load_le<std::uint16_t>(h + off::extensions_length));
        take(load_le<std::uint16_t>(h + off::type_ns_length));
        e.type_name = take(load_le<std::uint16_t>(h + off::type_name_length));
        // Leaves before push_back, so a half-read entry is never recorded.
        if (!framed) break;
        // The payload is located by header_length, not by `pos`, so header bytes left after the
        // type name are skipped.
        e.payload.assign(h + header_length, h + header_length + payload_length);
        out.push_back(std::move(e));
        at += frame_length;
    }
    // Once framing is lost the whole buffer is dropped; otherwise just the cut frames go and the
    // unfinished tail remains.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(framed ? at : buffer.size()));
    return framed;
}

// Shared by carried_ and the pump thread. The pump uses the descriptors, but the destructor closes
// them.
struct SimWireRecorder::Carried {
    std::uint64_t id = 0;
    int station = -1;
    int vehicle = -1;
};

SimWireRecorder::SimWireRecorder(std::uint16_t target_port, std::uint16_t listen_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw last_error("socket");
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = loopback(listen_port);
    socklen_t size = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        // The error is captured before close(), which may overwrite errno. The descriptor must be
        // closed here because the destructor does not run when a constructor throws.
        auto error = last_error("listen");
        ::close(listener_);
        throw error;
    }
    // getsockname() has filled `a` with the bound address, so this is the real port even when 0
    // was requested.
    port_ = ntohs(a.sin_port);
    // Started last, once the listener is ready and mutex_ and the lists, declared after acceptor_,
    // are constructed.
    acceptor_ = std::thread([this] { accept_loop(); });
}

SimWireRecorder::~SimWireRecorder() {
    stopping_ = true;
    // With the acceptor gone, no new connection or pump can be added while the lists are taken
    // down.
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> pumps;
    {
        std::lock_guard lock(mutex_);
        // Shutting down both sockets wakes a pump that is blocked in a socket call, so it can see
        // stopping_.
        for (const auto& c : carried_) {
            ::shutdown(c->station, SHUT_RDWR);
            ::shutdown(c->vehicle, SHUT_RDWR);
        }
        // The threads are moved out so that they are joined without holding mutex_. A pump may
        // need that lock to record an entry, and joining under it could deadlock.
        pumps = std::move(pumps_);
    }
    for (auto& t : pumps) t.join();
    // Closed only here, so that no descriptor number is reused while a pump may still use it.
    for (const auto& c : carried_) {
        ::close(c->station);
        ::close(c->vehicle);
    }
}

std::vector<SimWireEntry> SimWireRecorder::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void SimWireRecorder::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 100 ms limit lets the loop notice stopping_ even when nobody connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int station = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (station < 0) continue;
        const int vehicle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopback(target_port_);
        // If the target cannot be reached, the station's socket is closed and no connection number
        // is used up.
        if (vehicle < 0 || ::connect(vehicle, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            if (vehicle >= 0) ::close(vehicle);
            ::close(station);
            continue;
        }
        auto carried = std::make_shared<Carried>();
        carried->station = station;
        carried->vehicle = vehicle;
        std::lock_guard lock(mutex_);
        // The number is set before the thread starts, so the pump can read it without the lock.
        carried->id = next_connection_++;
        carried_.push_back(carried);
        pumps_.emplace_back([this, carried] { pump(carried); });
    }
}

// Both directions on one thread. A side that ends is passed on as a half close, so each end
// sees the other hang up exactly when it would without the recorder in between.
void SimWireRecorder::pump(const std::shared_ptr<Carried>& carried) {
    std::vector<std::uint8_t> pending;  // the station's bytes not yet cut into frames
    bool framed = true;
    bool station_open = true;
    bool vehicle_open = true;
    std::vector<std::uint8_t> chunk(64 * 1024);
    while (!stopping_ && (station_open || vehicle_open)) {
        // poll() ignores a negative descriptor and reports no events for it, so a side that has
        // ended no longer wakes the loop.
        pollfd p[2] = {{station_open ? carried->station : -1, POLLIN, 0},
                       {vehicle_open ? carried->vehicle : -1, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) continue;
        // Hang-ups and errors also go through recv(), which delivers remaining bytes before it
        // reports the end.
        if (station_open && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(carried->station, chunk.data(), chunk.size(), 0);
            if (n > 0) {
                send_all(carried->vehicle, chunk.data(), static_cast<std::size_t>(n));
                if (framed) {
                    pending.insert(pending.end(), chunk.begin(), chunk.begin() + n);
                    std::vector<SimWireEntry> frames;
                    // `pending` keeps its tail between reads, so a frame split over several reads
                    // is recorded when its last byte arrives. Cutting happens outside the lock,
                    // which is held just for the append.
                    framed = cut_frames(pending, carried->id, frames);
                    std::lock_guard lock(mutex_);
                    for (auto& f : frames) entries_.push_back(std::move(f));
                }
            } else if (n == 0 || errno != EINTR) {
                station_open = false;
                {
                    // The same thread records the frames, so `closed` follows them in entries_. It
                    // is also stored before the vehicle's side is shut down, so it is already
                    // there when the vehicle sees the hang-up.
                    std::lock_guard lock(mutex_);
                    SimWireEntry closed;
                    closed.kind = SimWireEntry::Kind::closed;
                    closed.connection = carried->id;
                    entries_.push_back(std::move(closed));
                }
                ::shutdown(carried->vehicle, SHUT_WR);
            }
        }
        if (vehicle_open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(carried->vehicle, chunk.data(), chunk.size(), 0);
            if (n > 0) {
                send_all(carried->station, chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // The vehicle's end adds no entry, and the loop goes on until the station has
                // ended too or stopping_ is set.
                vehicle_open = false;
                ::shutdown(carried->station, SHUT_WR);
            }
        }
    }
}

}  // namespace tessnet_monitor::testing
