// Test-only: the library's scripted raw peer and discovery reply encoder behind neutral
// types (see frame_tap.hpp).
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"

#include <atomic>
#include <chrono>

#include <mutex>

#include "libtessnet_ffi/discovery/discovery_advertiser.hpp"
#include "libtessnet_ffi/discovery/discovery_datagrams.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

namespace tessnet_testing {

namespace lib = tessnet::v2;

namespace {

// Shared by both hand-shake paths and the discovery advertisement, so a profile list reaches the
// library in the same form and order from each.
std::vector<lib::ProfileDescriptor> descriptors(const std::vector<TapProfile>& profiles) {
    std::vector<lib::ProfileDescriptor> out;
    for (const TapProfile& p : profiles) out.push_back({p.id, p.major, p.minor, p.label});
    return out;
}

// Copies the envelope field by field without filling anything in, so a test sees zeros as zeros;
// envelope_of goes the other way and does replace two of them.
TapFrame frame_of(const lib::Envelope& e) {
    TapFrame f;
    f.family = e.family;
    f.operation = e.operation;
    f.qos = e.qos;
    f.session_id = e.session_id;
    f.message_id = e.message_id;
    f.correlation_id = e.correlation_id;
    f.source_uid = e.source_uid;
    f.channel = e.channel;
    f.target_kind = static_cast<std::uint8_t>(e.target.kind);
    f.target_uids = e.target.uids;
    f.type_ns = e.type.ns;
    f.type_name = e.type.name;
    f.type_major = e.type.major;
    f.type_minor = e.type.minor;
    f.timestamp_ms = e.timestamp_ms;
    f.ttl_ms = e.ttl_ms;
    f.payload = e.payload;
    return f;
}

// Zero in message_id or timestamp_ms means "choose one for me"; the other fields go out as the
// test set them. A frame that must really carry a zero there cannot be made this way.
lib::Envelope envelope_of(const TapFrame& f) {
    // One counter for all taps in the process, atomic so that taps on different threads draw
    // different ids. The first frame without an id gets 1000000, the next 1000001; ids a test sets
    // itself should stay out of that range.
    static std::atomic<std::uint64_t> next_message_id{1'000'000};
    lib::Envelope e;
    e.qos = f.qos;
    e.family = f.family;
    e.operation = f.operation;
    e.session_id = f.session_id;
    e.message_id = f.message_id != 0 ? f.message_id : next_message_id++;
    e.correlation_id = f.correlation_id;
    e.source_uid = f.source_uid;
    e.channel = f.channel;
    // No range check here: the test's number is cast as it is.
    e.target.kind = static_cast<lib::TargetKind>(f.target_kind);
    e.target.uids = f.target_uids;
    // The order follows the library's type reference, with the name last, whereas TapFrame
    // declares the name before the versions.
    e.type = {f.type_ns, f.type_major, f.type_minor, f.type_name};
    // Milliseconds since the epoch on the system clock, read at the moment the frame is converted.
    e.timestamp_ms = f.timestamp_ms != 0
                         ? f.timestamp_ms
                         : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::system_clock::now().time_since_epoch())
                                                          .count());
    e.ttl_ms = f.ttl_ms;
    e.payload = f.payload;
    return e;
}

}  // namespace

// Defined only here, which keeps the library's types out of the header and so away from the
// binding's clashing names.
struct FrameTap::Impl {
    lib::testing::ScriptedPeer peer;
};

FrameTap::FrameTap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Must stay in this file: destroying the unique_ptr needs the complete Impl, which the header only
// declares.
FrameTap::~FrameTap() = default;

std::unique_ptr<FrameTap> FrameTap::listen() {
    // The constructor is private, so make_unique cannot reach it and the object is made with new
    // inside the class.
    return std::unique_ptr<FrameTap>(new FrameTap(std::make_unique<Impl>(Impl{lib::testing::ScriptedPeer::listen()})));
}

std::unique_ptr<FrameTap> FrameTap::connect(std::uint16_t port) {
    auto peer = lib::testing::ScriptedPeer::connect(port);
    // The library hands back a peer object even when the connection failed; turning that into null
    // here lets callers test the pointer alone.
    if (!peer.connected()) return nullptr;
    return std::unique_ptr<FrameTap>(new FrameTap(std::make_unique<Impl>(Impl{std::move(peer)})));
}

std::unique_ptr<FrameTap> FrameTap::connect(std::uint16_t port, const std::string& from_address) {
    lib::testing::ScriptedPeer::Options options;
    // A borrowed pointer: from_address is the caller's string and outlives the connect call below.
    options.local_address = from_address.c_str();
    auto peer = lib::testing::ScriptedPeer::connect(port, options);
    if (!peer.connected()) return nullptr;
    return std::unique_ptr<FrameTap>(new FrameTap(std::make_unique<Impl>(Impl{std::move(peer)})));
}

std::uint16_t FrameTap::listening_port() const { return impl_->peer.listening_port(); }
std::uint16_t FrameTap::local_port() const { return impl_->peer.local_port(); }
std::string FrameTap::runtime_side_peer_id() const { return impl_->peer.runtime_side_peer_id(); }
bool FrameTap::accept(std::chrono::milliseconds timeout) { return impl_->peer.accept(timeout); }

bool FrameTap::open_session(std::uint64_t session_id, const std::string& source_uid, const std::string& secret,
                            const std::vector<TapProfile>& profiles) {
    return impl_->peer.open_session(session_id, source_uid, secret, descriptors(profiles));
}

// Sends operations 1, 2, 3 and, if asked, 4, in that order, and stops at the first send that
// fails. With with_ready false the last term is true by itself, so the result speaks for the first
// three frames only.
bool FrameTap::send_hand_shake(std::uint64_t session_id, const std::string& source_uid, const std::string& secret,
                               const std::vector<TapProfile>& profiles, bool with_ready) {
    using Op = lib::SessionOperation;
    // The hello carries the source uid as its text and authenticate carries the secret. The
    // profiles frame is built directly because its payload is an encoded list, which
    // send_session_control cannot carry.
    return send_session_control(session_id, source_uid, static_cast<std::uint8_t>(Op::hello), source_uid) &&
           send_session_control(session_id, source_uid, static_cast<std::uint8_t>(Op::authenticate), secret) &&
           impl_->peer.send_envelope(lib::testing::control_envelope(
               session_id, source_uid, Op::profiles, lib::encode_profile_list(descriptors(profiles)))) &&
           (!with_ready || send_session_control(session_id, source_uid, kTapSessionReady));
}

bool FrameTap::send_session_control(std::uint64_t session_id, const std::string& source_uid, std::uint8_t operation,
                                    const std::optional<std::string>& text, std::uint64_t correlation_id) {
    // Without a text the payload has no bytes at all; an empty string is still passed through
    // encode_text. The operation number is cast unchecked.
    return impl_->peer.send_envelope(lib::testing::control_envelope(
        session_id, source_uid, static_cast<lib::SessionOperation>(operation),
        text ? lib::encode_text(*text) : lib::Bytes{}, correlation_id));
}

std::optional<TapFrame> FrameTap::read_frame(std::chrono::milliseconds timeout) {
    auto e = impl_->peer.read_envelope(timeout);
    if (!e) return std::nullopt;
    return frame_of(*e);
}

// Goes through envelope_of, so a frame from read_frame can be sent on with its ids and timestamp
// kept, unless they were zero. send_bytes below skips that conversion and hands the bytes over as
// given.
bool FrameTap::send_frame(const TapFrame& frame) { return impl_->peer.send_envelope(envelope_of(frame)); }
bool FrameTap::send_bytes(const TapBytes& bytes) { return impl_->peer.send_bytes(bytes); }
bool FrameTap::wait_closed(std::chrono::milliseconds timeout) { return impl_->peer.wait_closed(timeout); }
void FrameTap::hang_up() { impl_->peer.hang_up(); }
void FrameTap::close() { impl_->peer.close(); }

namespace {

lib::DiscoveryAdvertisement library_advertisement(const TapAdvertisement& advertisement) {
    lib::DiscoveryAdvertisement a;
    a.endpoint_uid = advertisement.endpoint_uid;
    a.display_name = advertisement.display_name;
    a.tcp_port = advertisement.tcp_port;
    a.capabilities = advertisement.capabilities;
    a.profiles = descriptors(advertisement.profiles);
    a.attributes = {advertisement.attributes.begin(), advertisement.attributes.end()};
    for (const auto& e : advertisement.entities) {
        // Filled by position, so the order must follow the library's entity fields; swapping two
        // strings would still compile.
        a.entities.push_back({e.entity_uid, e.agent_type, e.display_name, e.entity_kind, e.agent_id,
                              {e.attributes.begin(), e.attributes.end()}});
    }
    a.started_at_ms = advertisement.started_at_ms;
    a.sequence = advertisement.sequence;
    return a;
}

}  // namespace

TapBytes encode_discovery_reply(const TapBytes& query_datagram, const std::string& key,
                                const TapAdvertisement& advertisement) {
    lib::DiscoveryQuery query;
    // The reply is built from the decoded query, so a datagram that does not decode with this key
    // ends in an empty result before the advertisement is converted.
    if (!lib::decode_discovery_query(query_datagram, key, &query)) return {};
    return lib::encode_discovery_reply(query, library_advertisement(advertisement), key);
}

struct TapAdvertiser::Impl {
    lib::DiscoveryAdvertiser advertiser;
    mutable std::mutex mutex;
    std::vector<std::string> answered;
};

TapAdvertiser::TapAdvertiser() : impl_(std::make_unique<Impl>()) {}
// The stop comes first because the callback writes to answered under mutex, and both are declared
// after the advertiser and so destroyed before it.
TapAdvertiser::~TapAdvertiser() { stop(); }

bool TapAdvertiser::start(std::uint16_t port, const TapAdvertisement& advertisement, const std::string& key) {
    // The callback keeps this raw pointer. It stays valid until the destructor has stopped the
    // advertiser, since impl_ is never replaced.
    Impl* impl = impl_.get();
    return impl->advertiser.start(port, library_advertisement(advertisement), key,
                                  [impl](const lib::DiscoveryAdvertiserEvent& e) {
                                      // Other event kinds are dropped, so the list holds one entry
                                      // per reply sent, and a source that asks twice appears
                                      // twice.
                                      if (e.kind != lib::DiscoveryAdvertiserEventKind::reply_sent) return;
                                      std::lock_guard lock(impl->mutex);
                                      impl->answered.push_back(e.remote_address + ":" +
                                                               std::to_string(e.remote_port));
                                  }) == lib::ErrorCode::ok;
}

void TapAdvertiser::stop() { impl_->advertiser.stop(); }

// Returns a copy taken under the callback's lock, so a test can read it while replies are still
// being recorded. Neither start nor stop clears the list, which therefore spans restarts.
std::vector<std::string> TapAdvertiser::answered() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->answered;
}

}  // namespace tessnet_testing
