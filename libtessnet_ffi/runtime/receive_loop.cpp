#include "libtessnet_ffi/runtime/receive_loop.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "libtessnet_ffi/runtime/dispatch.hpp"
#include "libtessnet_ffi/runtime/events.hpp"
#include "libtessnet_ffi/runtime/hand_shake.hpp"

namespace tessnet::v2 {
namespace {

constexpr std::size_t kNoMagic = static_cast<std::size_t>(-1);
constexpr std::size_t kLengthFieldsBytes = 14;  // magic .. payload length
constexpr std::size_t kQosByteAt = 14;
constexpr std::size_t kHeaderLengthAt = 8;
constexpr std::size_t kPayloadLengthAt = 10;

constexpr std::string_view kRejected = "wire frame rejected";
constexpr std::string_view kHandShakeTimedOut = "no session within the hand-shake deadline";

std::size_t find_magic(const std::uint8_t* data, std::size_t size, std::size_t from) {
    if (size < 4) return kNoMagic;
    for (std::size_t k = from; k + 4 <= size;) {
        const void* hit = std::memchr(data + k, 'T', size - 3 - k);
        if (hit == nullptr) return kNoMagic;
        k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (WireCodec::has_magic(data + k, size - k)) return k;
        ++k;
    }
    return kNoMagic;
}

std::uint64_t header_length_of(const std::uint8_t* frame) {
    return load_le<std::uint16_t>(frame + kHeaderLengthAt);
}

std::uint64_t frame_length_of(const std::uint8_t* frame) {
    return header_length_of(frame) + load_le<std::uint32_t>(frame + kPayloadLengthAt) +
           kFrameTrailerBytes;
}

// The length of the frame at the very front, when a plausible header stands there (its
// magic, and a header length no shorter than a header); nothing otherwise, also while
// its length fields have not all arrived.
std::optional<std::uint64_t> front_frame_length(const ReceiveBuffer& buffer) {
    if (buffer.size() < kLengthFieldsBytes || !WireCodec::has_magic(buffer.data(), buffer.size()) ||
        header_length_of(buffer.data()) < kFrameHeaderBytes) {
        return std::nullopt;
    }
    return frame_length_of(buffer.data());
}

// Decodes the complete frame at the front, hands it on as a view of the buffer, then
// removes it: nothing is copied or allocated for it here.
void take_frame(ReceiveBuffer& buffer, std::uint64_t frame_length, const ReceiveSink& sink) {
    buffer.resynchronising = false;
    const std::optional<std::uint32_t> hashed =
        buffer.take_front_hash(frame_length - kFrameTrailerBytes);
    const FrameViewResult result =
        hashed ? WireCodec{}.decode_view(buffer.data(), frame_length, *hashed)
               : WireCodec{}.decode_view(buffer.data(), frame_length);
    if (result.code != to_u16(ErrorCode::ok)) {
        buffer.consume(frame_length);
        sink.error(result.code, kRejected);
        return;
    }
    sink.frame(result.frame);
    buffer.consume(result.consumed);
}

// Whole frames that stand at the very front, until anything else comes first.
void take_front_frames(ReceiveBuffer& buffer, const ReceiveCap& cap, const ReceiveSink& sink) {
    for (auto frame_length = front_frame_length(buffer); frame_length;
         frame_length = front_frame_length(buffer)) {
        if (*frame_length > cap() || buffer.size() < *frame_length) return;
        take_frame(buffer, *frame_length, sink);
    }
}

// The resynchronising frame loop: skips garbage up to the next magic, rejects impossible
// headers one byte at a time, and stops when it needs more bytes.
void cut_frames(ReceiveBuffer& buffer, const ReceiveCap& cap, const ReceiveSink& sink) {
    while (buffer.size() > 3) {
        const std::size_t k = find_magic(buffer.data(), buffer.size(), 0);
        if (k == kNoMagic) {
            buffer.clear();
            return;
        }
        buffer.consume(k);
        if (buffer.size() < kLengthFieldsBytes) return;
        const std::uint64_t frame_length = frame_length_of(buffer.data());
        // The cap is asked afresh for every frame: a hand-shake that passes in the middle
        // of a read lifts it for the frames behind.
        if (header_length_of(buffer.data()) < kFrameHeaderBytes || frame_length > cap()) {
            buffer.consume(1);
            if (!buffer.resynchronising) sink.error(to_u16(ErrorCode::decode_error), kRejected);
            buffer.resynchronising = true;
            continue;
        }
        if (buffer.size() < frame_length) return;
        take_frame(buffer, frame_length, sink);
    }
}

// What the next read asks for: the rest of the frame at the front once its header gives
// the length, up to kLargestReadBytes, so that a large frame lands in its place in few
// reads; otherwise one chunk.
std::size_t next_read_bytes(const ReceiveBuffer& buffer, std::uint64_t cap) {
    constexpr std::size_t kLargestReadBytes = 262'144;
    const auto frame_length = front_frame_length(buffer);
    if (!frame_length || *frame_length > cap || *frame_length <= buffer.size()) return kReadChunkBytes;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*frame_length - buffer.size(),
                                                              kReadChunkBytes, kLargestReadBytes));
}

// How many bytes the wait before the next read waits for: the rest of a large frame at the
// front (at most one large read), so that its reads come a quarter of a megabyte at a time
// instead of a wake-up for every segment the sender pushed; otherwise one byte. The kernel
// still wakes the wait at once on an end, an error or a full receive buffer.
int awaited_bytes(const ReceiveBuffer& buffer, std::uint64_t cap) {
    const std::size_t next = next_read_bytes(buffer, cap);
    return next > kReadChunkBytes ? static_cast<int>(next) : 1;
}

// A frame at the front that takes more than one large read to arrive is hashed read by read
// as it comes (ReceiveBuffer::hash_front); a frame of one read is hashed whole as it is
// decoded, its bytes still as fresh.
constexpr std::uint64_t kHashAsItComesBytes = 262'144;

void hash_front_as_it_comes(ReceiveBuffer& buffer, std::uint64_t cap) {
    const auto frame_length = front_frame_length(buffer);
    if (!frame_length || *frame_length <= kHashAsItComesBytes || *frame_length > cap ||
        buffer.size() >= *frame_length) {
        return;
    }
    buffer.hash_front(static_cast<std::size_t>(*frame_length - kFrameTrailerBytes));
}

bool expected_end(const std::error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::operation_aborted ||
           ec == asio::error::bad_descriptor || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted;
}

void emit_error(Runtime::Impl* impl, const Peer& peer, std::uint16_t code, std::string_view text) {
    RuntimeEvent event;
    event.kind = RuntimeEventKind::error;
    event.peer = peer;
    event.error_code = code;
    event.error_text.assign(text);
    runtime_emit(impl, event);
}

}  // namespace

bool recover_receive_overflow(Bytes* buffer, std::uint64_t limit) {
    if (buffer == nullptr) return false;
    std::size_t begin = 0;
    auto drop_front = [&] {
        buffer->erase(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(begin));
    };
    while (buffer->size() - begin > limit) {
        const std::uint8_t* p = buffer->data() + begin;
        const std::size_t n = buffer->size() - begin;
        if (n >= kLengthFieldsBytes + 1 && WireCodec::has_magic(p, n) && p[kQosByteAt] >= 1 &&
            p[kQosByteAt] <= 4 && header_length_of(p) >= kFrameHeaderBytes) {
            if (!qos_may_drop(p[kQosByteAt])) {
                drop_front();
                return false;
            }
            begin += static_cast<std::size_t>(std::min<std::uint64_t>(frame_length_of(p), n));
            continue;
        }
        const std::size_t k = n > 4 ? find_magic(p, n, 1) : kNoMagic;
        if (k == kNoMagic) {
            buffer->clear();
            return true;
        }
        begin += k;
    }
    drop_front();
    return true;
}

bool absorb_received_bytes(ReceiveBuffer& buffer, std::uint64_t cap, const ReceiveSink& sink) {
    return absorb_received_bytes(buffer, ReceiveCap([cap] { return cap; }), sink);
}

bool absorb_received_bytes(ReceiveBuffer& buffer, const ReceiveCap& frame_cap,
                           const ReceiveSink& sink) {
    // Complete frames go first: a valid frame that a read pushed over the cap is no
    // overflow.
    take_front_frames(buffer, frame_cap, sink);
    const std::uint64_t cap = frame_cap();
    if (buffer.size() > cap) {
        const bool recovered =
            buffer.rewrite([cap](Bytes& bytes) { return recover_receive_overflow(&bytes, cap); });
        if (!recovered) {
            sink.error(to_u16(ErrorCode::decode_error), "receive buffer limit exceeded");
            return false;
        }
        sink.error(to_u16(ErrorCode::decode_error), "receive buffer dropped lossy frames");
    }
    cut_frames(buffer, frame_cap, sink);
    hash_front_as_it_comes(buffer, frame_cap());
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long the next wait may last: until the hand-shake deadline while the connection is
// in its hand-shake, until a held-back error summary is due, else for ever (-1; closing
// the connection shuts the socket down, which ends the wait).
int wait_ms(const RuntimeConnection& c, Clock::time_point deadline, const ErrorEventBudget& budget) {
    Clock::time_point until = budget.summary_due();
    if (!c.session_passed.load()) until = std::min(until, deadline);
    if (until == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until the socket has bytes (or news: an end, an error, a shutdown) or the time
// runs out. False when the time ran out first.
bool await_readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout_ms);
    return ready > 0 || (ready < 0 && errno != EINTR);
}

void receive_until_the_end(Runtime::Impl* impl, RuntimeConnection& c, const ReceiveSink& sink,
                           ErrorEventBudget& budget) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(impl->config.hand_shake_deadline_ms);
    const ReceiveCap frame_cap = [impl, &c] { return receive_frame_cap(impl, c); };
    int fd = -1;
    // The last read took less than it asked for, or would have blocked: what the socket
    // held is taken, so the next step is the wait, not a read that only says "would block".
    bool drained = false;
    // The socket's receive low-water mark as last set (the kernel's default is one byte).
    int low_water = 1;
    while (impl->running_flag.load() && c.open.load()) {
        emit_error_summary(impl, budget);
        if (!c.session_passed.load() && Clock::now() >= deadline) {
            emit_error(impl, c.peer, to_u16(ErrorCode::timeout), kHandShakeTimedOut);
            return;
        }
        if (drained) {
            const int awaited = awaited_bytes(c.receive_buffer, frame_cap());
            if (awaited != low_water) {
                std::lock_guard lock(c.socket_mutex);
                if (!c.socket || !c.open.load()) return;
                // Without the mark (an old kernel) the wait only wakes more often.
                ::setsockopt(c.socket->native_handle(), SOL_SOCKET, SO_RCVLOWAT, &awaited,
                             sizeof awaited);
                low_water = awaited;
            }
            // Waiting on the descriptor instead of sleeping: bytes are taken the moment
            // they arrive, and an idle connection costs no wake-ups.
            if (!await_readable(fd, wait_ms(c, deadline, budget))) continue;
            drained = false;
        }
        std::error_code ec;
        std::size_t n = 0;
        // Straight into the receive buffer: no bytes are copied on their way in. The room
        // asked for follows the bytes that came, never a length the peer merely announced
        // beyond the cap in force.
        const std::size_t room = next_read_bytes(c.receive_buffer, frame_cap());
        std::uint8_t* into = c.receive_buffer.prepare(room);
        {
            // The lock covers the read alone: a publisher waits for no hashing.
            std::lock_guard lock(c.socket_mutex);
            fd = -1;
            if (c.socket && c.socket->is_open() && c.open.load()) {
                n = c.socket->read_some(asio::buffer(into, room), ec);
                fd = c.socket->native_handle();
            }
        }
        c.receive_buffer.commit(ec ? 0 : n);
        if (fd < 0) return;
        if (!ec && n > 0) {
            c.active_at_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            // A large frame at the front is hashed read by read, while its bytes are fresh.
            c.receive_buffer.hash_arrived();
            if (!absorb_received_bytes(c.receive_buffer, frame_cap, sink)) return;
            drained = n < room;
            continue;
        }
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            drained = true;
            continue;
        }
        if (!ec || expected_end(ec)) return;
        emit_error(impl, c.peer, to_u16(ErrorCode::internal), ec.message());
        return;
    }
}

}  // namespace

void runtime_receive_loop(Runtime::Impl* impl, std::shared_ptr<RuntimeConnection> connection) {
    RuntimeConnection& c = *connection;
    // From here on the descriptor stays this thread's to close: the wait below may be on it.
    begin_receive_waits(c);
    ErrorEventBudget budget;
    budget.watch_hand_shake(&c.session_passed);
    {
        const ErrorBudgetScope scope(budget);
        const ReceiveSink sink{
            [&](const FrameView& frame) {
                // The runtime reads the payloads of its own control families; every other
                // payload reaches subscribers where it lies in the receive buffer.
                // A session-control payload larger than any the hand-shake needs is read
                // where it lies instead of copied.
                const bool keep_payload =
                    (frame.family == family::session_control &&
                     frame.payload.size() <= kDefaultMaxHandShakeFrameBytes) ||
                    frame.family == family::authority;
                Envelope envelope;
                to_envelope(frame, &envelope, keep_payload);
                runtime_handle_envelope(impl, c.peer, std::move(envelope),
                                        keep_payload ? ByteSpan() : frame.payload);
            },
            [&](std::uint16_t code, std::string_view text) { emit_error(impl, c.peer, code, text); },
        };
        try {
            receive_until_the_end(impl, c, sink, budget);
        } catch (const std::exception& failure) {
            // No memory (or no thread) for what this connection asked of us: it ends, and
            // nothing else does.
            try {
                emit_error(impl, c.peer, to_u16(ErrorCode::internal), failure.what());
            } catch (const std::exception&) {
            }
        }
        try {
            emit_error_summary(impl, budget, true);
        } catch (const std::exception&) {
        }
    }
    end_receive_waits(c);
    end_receiving(impl, connection);
}

void end_receiving(Runtime::Impl* impl, const std::shared_ptr<RuntimeConnection>& connection) {
    mark_closed(*connection);
    close_socket(*connection);
    {
        std::lock_guard lock(impl->state_mutex);
        release_connection_counts_locked(impl, *connection);
    }
    // The accept thread reaps it from the table.
    impl->sweep_due.store(true);
    impl->accept_wake.signal();
    try {
        runtime_drop_peer_state(impl, connection->peer);
        RuntimeEvent event;
        event.kind = RuntimeEventKind::peer_link;
        event.peer = connection->peer;
        event.link_up = false;
        runtime_emit(impl, event);
    } catch (const std::exception&) {
        // Out of memory while reporting the end: the connection is closed all the same.
    }
}

}  // namespace tessnet::v2
