/*
 * Plays the remote end of a runtime's TCP connection with plain sockets, so a test controls each
 * byte. A peer starts as a listener, an outgoing connection or an adopted descriptor, and owns
 * what it holds. Received bytes gather in one buffer, from which whole frames are decoded or raw
 * bytes handed over, so what one read leaves behind is there for the next. Waits turn their
 * timeout into a fixed deadline and poll against it. The free functions at the end build the
 * envelopes and frames to send.
 */
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace tessnet::v2::testing {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Clamped at zero because poll() takes a negative timeout as waiting without limit. Parts of a
// millisecond are cut off, so 0.9 ms left becomes 0.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// True also when poll() reports a hang-up or an error; the caller's next recv() or send() then
// shows which.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, remaining_ms(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        // A signal only restarts the wait, and the time left is computed afresh, so interruptions
        // do not extend the deadline.
        if (errno != EINTR) return false;
    }
}

int new_socket(int receive_buffer_bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    // Set before connect() or listen(), since TCP settles its window scaling during connection
    // setup and accepted sockets inherit the listener's buffer size.
    if (receive_buffer_bytes > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    }
    return fd;
}

// Resets the caller's variable to -1, so closing twice is harmless and cannot hit a descriptor
// number that was reused meanwhile.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ScriptedPeer ScriptedPeer::listen(Options options) {
    ScriptedPeer peer;
    peer.listen_fd_ = new_socket(options.receive_buffer_bytes);
    sockaddr_in address = loopback(0);
    if (::bind(peer.listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(peer.listen_fd_, options.backlog) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    // The bind used port 0, so the kernel picked a free one; reading the address back reveals it.
    socklen_t length = sizeof address;
    ::getsockname(peer.listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    peer.port_ = ntohs(address.sin_port);
    return peer;
}

ScriptedPeer ScriptedPeer::connect(std::uint16_t port, Options options) {
    ScriptedPeer peer;
    // Stored in the peer at once, so that its destructor closes the socket if a step below throws.
    peer.fd_ = new_socket(options.receive_buffer_bytes);
    if (options.local_address != nullptr) {
        // The port stays 0: only the source address is fixed, and the kernel chooses the port.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, options.local_address, &local.sin_addr) != 1 ||
            ::bind(peer.fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error("cannot bind the local address");
        }
    }
    sockaddr_in address = loopback(port);
    if (::connect(peer.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to the runtime on loopback");
    }
    return peer;
}

// Takes ownership: the descriptor is closed with the peer. There is no listener, so
// listening_port() stays 0.
ScriptedPeer ScriptedPeer::adopt(int connected_fd) {
    ScriptedPeer peer;
    peer.fd_ = connected_fd;
    return peer;
}

// The default member values are set before the body runs, so the close() inside the assignment
// finds both descriptors at -1.
ScriptedPeer::ScriptedPeer(ScriptedPeer&& other) noexcept { *this = std::move(other); }

ScriptedPeer& ScriptedPeer::operator=(ScriptedPeer&& other) noexcept {
    if (this != &other) {
        close();
        // Leaving -1 behind keeps the moved-from peer's destructor from closing descriptors that
        // now belong here.
        listen_fd_ = std::exchange(other.listen_fd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
        pending_ = std::move(other.pending_);
    }
    return *this;
}

ScriptedPeer::~ScriptedPeer() { close(); }

std::uint16_t ScriptedPeer::local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

std::string ScriptedPeer::runtime_side_peer_id() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = "";
    if (fd_ >= 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    }
    return std::string("tcp://") + text + ":" + std::to_string(ntohs(address.sin_port));
}

bool ScriptedPeer::accept(std::chrono::milliseconds timeout) {
    if (!wait_ready(listen_fd_, POLLIN, Clock::now() + timeout)) return false;
    // Only after a new connection is waiting is the old one dropped with its unread bytes; a
    // timeout leaves both untouched.
    hang_up();
    fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
}

// Leaves this peer's current connection and buffer alone, unlike accept().
std::optional<ScriptedPeer> ScriptedPeer::accept_another(std::chrono::milliseconds timeout) {
    if (!wait_ready(listen_fd_, POLLIN, Clock::now() + timeout)) return std::nullopt;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return adopt(fd);
}

bool ScriptedPeer::send_bytes(const Bytes& bytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t sent = 0;
    // send() may take only part: if 60000 of 100000 bytes go out, the next round sends 40000 from
    // offset 60000. An empty input succeeds without touching the socket.
    while (sent < bytes.size()) {
        if (!wait_ready(fd_, POLLOUT, deadline)) return false;
        // MSG_DONTWAIT keeps a full socket buffer from blocking past the deadline, and
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool ScriptedPeer::send_envelope(const Envelope& envelope) { return send_bytes(frame_of(envelope)); }

bool ScriptedPeer::read_some(Clock::time_point deadline) {
    if (fd_ < 0 || !wait_ready(fd_, POLLIN, deadline)) return false;
    std::uint8_t chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    // True means "try again", not that bytes arrived; callers loop and test the buffer themselves.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) return false;
    pending_.insert(pending_.end(), chunk, chunk + n);
    return true;
}

bool ScriptedPeer::send_hand_shake(std::uint64_t session_id, const std::string& source_uid,
                                   const std::string& secret,
                                   const std::vector<ProfileDescriptor>& profiles) {
    // The chain stops at the first send that fails, so later steps never go out without the
    // earlier ones.
    return send_envelope(control_envelope(session_id, source_uid, SessionOperation::hello,
                                          encode_text(source_uid))) &&
           send_envelope(control_envelope(session_id, source_uid, SessionOperation::authenticate,
                                          encode_text(secret))) &&
           send_envelope(control_envelope(session_id, source_uid, SessionOperation::profiles,
                                          encode_profile_list(profiles))) &&
           send_envelope(control_envelope(session_id, source_uid, SessionOperation::ready, {}));
}

bool ScriptedPeer::open_session(std::uint64_t session_id, const std::string& source_uid,
                                const std::string& secret,
                                const std::vector<ProfileDescriptor>& profiles) {
    if (!send_hand_shake(session_id, source_uid, secret, profiles)) return false;
    // Envelopes that arrive before the matching ready answer are read and dropped. Each read has
    // its own 5 s limit, so the whole wait can last longer.
    for (;;) {
        const auto reply = read_envelope();
        if (!reply) return false;
        if (reply->family == family::session_control && reply->session_id == session_id &&
            reply->operation == static_cast<std::uint8_t>(SessionOperation::ready)) {
            return true;
        }
    }
}

std::optional<Envelope> ScriptedPeer::read_envelope(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // TCP keeps no frame borders, so the buffer may hold part of a frame or several. A success
        // removes just the consumed bytes; an error with nothing consumed means reading on, while
        // an error that consumed bytes throws.
        if (pending_.size() >= kMinFrameBytes) {
            const DecodeResult r = WireCodec{}.decode(pending_.data(), pending_.size(), 0);
            if (r.code == 0) {
                pending_.erase(pending_.begin(),
                               pending_.begin() + static_cast<std::ptrdiff_t>(r.consumed));
                return r.envelope;
            }
            if (r.consumed > 0) throw std::runtime_error("the runtime sent a broken frame");
        }
        if (!read_some(deadline)) return std::nullopt;
    }
}

bool ScriptedPeer::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (!wait_ready(fd_, POLLIN, deadline)) return false;
        std::uint8_t chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        // Zero bytes is an orderly close, and a hard error such as a reset counts as closed too.
        // Data received before that is discarded and never reaches the buffer.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
}

std::optional<Bytes> ScriptedPeer::read_until(const std::function<bool(const Bytes&)>& done,
                                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Tested before reading, so bytes left by an earlier read can satisfy it. On failure the bytes
    // gathered so far stay buffered.
    while (!done(pending_)) {
        if (!read_some(deadline)) return std::nullopt;
    }
    // Hands over the whole buffer, including anything that arrived beyond what satisfied the
    // condition.
    return std::exchange(pending_, {});
}

void ScriptedPeer::hang_up() {
    close_fd(fd_);
    // Otherwise the next accepted connection would begin with the old one's leftover bytes.
    pending_.clear();
}

void ScriptedPeer::close() {
    close_fd(fd_);
    close_fd(listen_fd_);
}

Envelope core_envelope(std::string source, std::string type_name, Bytes payload, QosClass qos,
                       MessageFamily message_family) {
    Envelope e;
    e.qos = qos;
    e.family = message_family;
    // A fixed id: envelopes built here share it unless the caller changes it, as
    // control_envelope() does.
    e.message_id = 1;
    e.source_uid = std::move(source);
    e.type = {"tessnet.core", 2, 0, std::move(type_name)};
    e.timestamp_ms = 1;
    e.ttl_ms = 5000;
    e.payload = std::move(payload);
    return e;
}

Envelope session_envelope(std::uint64_t session_id, std::string type_name, Bytes payload,
                          QosClass qos, std::string source) {
    Envelope e = core_envelope(std::move(source), std::move(type_name), std::move(payload), qos);
    e.session_id = session_id;
    return e;
}

Envelope control_envelope(std::uint64_t session_id, std::string source, SessionOperation operation,
                          Bytes payload, std::uint64_t correlation_id) {
    static const char* const kNames[] = {"",
                                         "session.hello",
                                         "session.authenticate",
                                         "session.profiles",
                                         "session.ready",
                                         "session.lane_bind",
                                         "session.lane_ready"};
    const auto op = static_cast<std::uint8_t>(operation);
    // The operation's number is the index into the seven names, so 7 and above get the fallback
    // name instead of reading past the table.
    Envelope e = core_envelope(std::move(source), op < 7 ? kNames[op] : "session.other",
                               std::move(payload), 1, family::session_control);
    e.operation = op;
    e.session_id = session_id;
    e.correlation_id = correlation_id;
    // Shared by all calls and atomic, so concurrent callers get distinct ids: 1000, 1001 and so
    // on.
    static std::atomic<std::uint64_t> next_message_id{1000};
    e.message_id = next_message_id++;
    return e;
}

Bytes frame_of(const Envelope& envelope) { return WireCodec{}.encode(envelope, true); }

}  // namespace tessnet::v2::testing
