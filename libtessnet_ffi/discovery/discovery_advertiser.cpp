/*
 * Answers discovery queries over UDP from one worker thread. start checks the advertisement, binds
 * a nonblocking socket and launches worker_loop, which refreshes the multicast memberships, polls
 * for datagrams and passes them to answer; a query that decodes gets a reply sent to its source
 * address. Outcomes reach the callback through raise. The advertisement is shared with
 * set_advertisement under a mutex, while the key, callback, socket and memberships are prepared
 * before the thread starts and change hands again only after stop has joined it.
 */
#include "libtessnet_ffi/runtime/close_on_exec.hpp"
#include "libtessnet_ffi/discovery/discovery_advertiser.hpp"

#include <array>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "libtessnet_ffi/discovery/multicast_memberships.hpp"

namespace tessnet::v2 {
namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr auto kMembershipRefresh = std::chrono::seconds(5);
// An idle worker sleeps this long between polls, which can add as much to a reply's delay and to
// the wait in stop.
constexpr auto kIdlePoll = std::chrono::milliseconds(5);
constexpr std::size_t kReceiveBytes = 1024;

std::uint64_t wall_clock_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// An address that cannot be formatted becomes empty text, so its event is still delivered.
std::string address_text(const asio::ip::address& address) {
    try {
        return address.to_string();
    } catch (...) {
        return {};
    }
}

// On a nonblocking socket both codes mean that no datagram is waiting, not that receiving failed.
bool nothing_pending(const std::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

// The mutex covers the advertisement alone. The other plain fields have no lock, so start and stop
// must not overlap on one object.
struct DiscoveryAdvertiser::Impl {
    std::atomic<bool> running_flag{false};
    asio::io_context io;  // never run: the socket is used synchronously
    std::unique_ptr<udp::socket> socket;
    std::thread worker_thread;
    std::mutex advertisement_mutex;
    DiscoveryAdvertisement advertisement;
    std::string tag_key;
    DiscoveryAdvertiserCallback event_callback;
    MulticastMemberships memberships;

    void worker_loop();
    void refresh_memberships();
    void answer(ByteSpan datagram, const udp::endpoint& from);
    void raise(DiscoveryAdvertiserEventKind kind, const asio::ip::address& address,
               std::uint16_t port, ErrorCode code, std::string message = {});
    void close_socket() noexcept;
};

// Runs the callback on the worker thread without advertisement_mutex held, so the callback may
// call set_advertisement. It must not call stop, which would make the thread join itself.
void DiscoveryAdvertiser::Impl::raise(DiscoveryAdvertiserEventKind kind,
                                      const asio::ip::address& address, std::uint16_t port,
                                      ErrorCode code, std::string message) {
    if (!event_callback) return;
    try {
        const DiscoveryAdvertiserEvent event{kind, address_text(address), port, code,
                                             std::move(message)};
        event_callback(event);
    } catch (...) {
        // A failing observer must not stop the answering.
    }
}

void DiscoveryAdvertiser::Impl::refresh_memberships() {
    static const auto group = asio::ip::make_address_v4(kDiscoveryMulticastGroup);
    // The system picks the interface; choosing specific ones would add entries here.
    static const std::set<InterfaceAddress> wanted{0};
    // The actions use the current socket, so a refresh may run only while it is open.
    const MembershipActions actions{
        [this](InterfaceAddress interface) {
            std::error_code ec;
            socket->set_option(
                asio::ip::multicast::join_group(group, asio::ip::address_v4(interface)), ec);
            return ec;
        },
        [this](InterfaceAddress interface) {
            std::error_code ignored;
            socket->set_option(
                asio::ip::multicast::leave_group(group, asio::ip::address_v4(interface)),
                ignored);
        },
        [this](DiscoveryAdvertiserEventKind kind, InterfaceAddress interface,
               const std::error_code& ec) {
            // Only membership_failed carries an error text; other kinds go out as ok with an empty
            // message.
            const bool failed = kind == DiscoveryAdvertiserEventKind::membership_failed;
            raise(kind, asio::ip::address_v4(interface), 0,
                  failed ? ErrorCode::internal : ErrorCode::ok, failed ? ec.message() : "");
        },
    };
    memberships.refresh(wanted, actions);
}

// With a callback set, an accepted query raises two events, query_accepted and then reply_sent or
// reply_failed. A rejected one raises a single event and gets no reply.
void DiscoveryAdvertiser::Impl::answer(ByteSpan datagram, const udp::endpoint& from) {
    DiscoveryQuery query;
    if (!decode_discovery_query(datagram, tag_key, &query)) {
        raise(DiscoveryAdvertiserEventKind::query_rejected, from.address(), from.port(),
              ErrorCode::unauthorized);
        return;
    }
    raise(DiscoveryAdvertiserEventKind::query_accepted, from.address(), from.port(),
          ErrorCode::ok);

    DiscoveryAdvertisement reply_advertisement;
    {
        // Every valid query takes a number, even when its reply later fails.
        std::lock_guard lock(advertisement_mutex);
        // Raising the number and copying under one lock gives each reply its own number and a
        // consistent set of fields: from a sequence of 0, the first carries 1. Encoding and
        // sending then run unlocked.
        ++advertisement.sequence;
        reply_advertisement = advertisement;
    }
    const auto reply = encode_discovery_reply(query, reply_advertisement, tag_key);
    if (reply.empty()) {
        raise(DiscoveryAdvertiserEventKind::reply_failed, from.address(), from.port(),
              ErrorCode::encode_error);
        return;
    }
    std::error_code ec;
    const auto sent = socket->send_to(asio::buffer(reply), from, 0, ec);
    if (ec || sent != reply.size()) {
        raise(DiscoveryAdvertiserEventKind::reply_failed, from.address(), from.port(),
              ErrorCode::internal);
        return;
    }
    raise(DiscoveryAdvertiserEventKind::reply_sent, from.address(), from.port(), ErrorCode::ok);
}

// The refresh time is tested on every pass, not only on idle ones, so steady traffic cannot put it
// off.
void DiscoveryAdvertiser::Impl::worker_loop() {
    refresh_memberships();
    auto next_refresh = Clock::now() + kMembershipRefresh;
    std::array<std::uint8_t, kReceiveBytes> buffer{};
    while (running_flag.load()) {
        if (Clock::now() >= next_refresh) {
            refresh_memberships();
            next_refresh = Clock::now() + kMembershipRefresh;
        }
        udp::endpoint from;
        std::error_code ec;
        auto received = socket->receive_from(asio::buffer(buffer), from, 0, ec);
        if (nothing_pending(ec)) {
            std::this_thread::sleep_for(kIdlePoll);
            continue;
        }
        // A longer datagram is judged on its first kReceiveBytes bytes.
        if (ec == asio::error::message_size) {
            // The returned count is not usable after an error, so the length is set to the full
            // buffer.
            received = buffer.size();
        } else if (ec) {
            // Once stop has cleared the flag, an error ends the loop without an event.
            if (!running_flag.load()) continue;
            raise(DiscoveryAdvertiserEventKind::receive_failed, asio::ip::address_v4::any(), 0,
                  ErrorCode::internal);
            // Keeps a lasting error from spinning the thread and flooding the callback.
            std::this_thread::sleep_for(kIdlePoll);
            continue;
        }
        answer(ByteSpan(buffer.data(), received), from);
    }
}

// Does nothing without a socket, so start and stop can call it in any state. Errors are ignored
// because the socket is dropped either way.
void DiscoveryAdvertiser::Impl::close_socket() noexcept {
    if (!socket) return;
    std::error_code ignored;
    socket->cancel(ignored);
    socket->close(ignored);
    socket.reset();
}

DiscoveryAdvertiser::DiscoveryAdvertiser() : impl_(std::make_unique<Impl>()) {}

// Destroying a std::thread that is still joinable would terminate the program, so the worker is
// joined first.
DiscoveryAdvertiser::~DiscoveryAdvertiser() { stop(); }

// Returns invalid_argument while running, for port 0 or for an advertisement that fails
// validation. A failed socket step or thread launch gives internal and leaves the socket closed,
// so start can be tried again.
ErrorCode DiscoveryAdvertiser::start(std::uint16_t port, DiscoveryAdvertisement advertisement,
                                     std::string key, DiscoveryAdvertiserCallback callback) {
    auto& s = *impl_;
    if (s.running_flag.load() || port == 0 || !discovery_advertisement_is_valid(advertisement)) {
        return ErrorCode::invalid_argument;
    }
    if (advertisement.started_at_ms == 0) advertisement.started_at_ms = wall_clock_ms();
    {
        std::lock_guard lock(s.advertisement_mutex);
        s.advertisement = std::move(advertisement);
    }
    s.tag_key = std::move(key);
    s.event_callback = std::move(callback);

    s.close_socket();
    s.socket = std::make_unique<udp::socket>(s.io);
    std::error_code ec;
    open_close_on_exec(*s.socket, udp::v4(), ec);
    // Each step runs only if the ones before it succeeded, so ec keeps the first failure. Address
    // reuse has to be set before bind to affect it.
    if (!ec) s.socket->set_option(udp::socket::reuse_address(true), ec);
    if (!ec) s.socket->bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
    // A blocking receive would hold the worker until a datagram came, and stop would hang in its
    // join.
    if (!ec) s.socket->non_blocking(true, ec);
    if (ec) {
        s.close_socket();
        return ErrorCode::internal;
    }

    // Recorded memberships belong to an earlier socket; the new one has joined no group yet.
    s.memberships.clear();
    // Set before the thread exists, or worker_loop could see false and leave at once.
    s.running_flag.store(true);
    try {
        s.worker_thread = std::thread([&s] { s.worker_loop(); });
    } catch (const std::system_error&) {
        s.running_flag.store(false);
        s.close_socket();
        return ErrorCode::internal;
    }
    return ErrorCode::ok;
}

// An invalid advertisement is dropped without notice and the current one stays. A valid one is
// used from the next accepted query on.
void DiscoveryAdvertiser::set_advertisement(DiscoveryAdvertisement advertisement) {
    if (!discovery_advertisement_is_valid(advertisement)) return;
    auto& s = *impl_;
    std::lock_guard lock(s.advertisement_mutex);
    if (advertisement.started_at_ms == 0) {
        advertisement.started_at_ms = s.advertisement.started_at_ms;
    }
    // The running number wins over the caller's: if it stands at 3 and the new advertisement says
    // 0, the next reply carries 4.
    advertisement.sequence = s.advertisement.sequence;
    s.advertisement = std::move(advertisement);
}

bool DiscoveryAdvertiser::running() const noexcept { return impl_->running_flag.load(); }

// May be called again, or without a start: the thread is then not joinable and there is no socket
// to close.
void DiscoveryAdvertiser::stop() {
    auto& s = *impl_;
    s.running_flag.store(false);
    // The worker polls the socket: it must be gone before the socket closes under it.
    if (s.worker_thread.joinable()) s.worker_thread.join();
    s.close_socket();  // closing drops the memberships with it
    s.memberships.clear();
}

}  // namespace tessnet::v2
