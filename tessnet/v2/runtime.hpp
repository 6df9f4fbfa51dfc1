#pragma once

// tessnet::v2::Runtime: the program's one road into libtessnet_ffi. It owns one library
// runtime handle from a successful start until the last reference goes, and turns every
// event the library lends it into one owned Event on a broadcast channel of 512 slots,
// shared by all receivers.
//
// Threads: the library calls the event callback on its own threads and on a thread inside
// one of its C calls; the callback touches only the borrowed view and the channel, so a
// caller may hold its own locks (the monitor state) while it calls into the runtime.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "async/broadcast.hpp"
#include "async/poisonable_mutex.hpp"
#include "tessnet/v2/error.hpp"
#include "tessnet/v2/event.hpp"
#include "tessnet/v2/message.hpp"
#include "tessnet/v2/runtime_config.hpp"
#include "tessnet/v2/sys.hpp"
#include "tessnet/v2/type_ref.hpp"

namespace tessnet::v2 {

// Receivers get a vantor::async::SharedValue<Event>: one immutable copy of each library
// event, shared by every receiver, however large its payload.
using EventReceiver = vantor::async::BroadcastReceiver<Event>;
using EventSender = vantor::async::BroadcastSender<Event>;

inline constexpr std::size_t kEventChannelSlots = 512;

// Sees each owned event on the library's thread before it is posted; false keeps it off the
// channel. It must not block, nor take a lock its owner holds while calling the runtime.
using EventTap = std::function<bool(const Event&)>;

class Runtime {
public:
    // Checks the library's interface version, creates and starts a runtime with the
    // config and subscribes to its events, each passing `tap` (when given) before it is
    // posted. On failure nothing is left behind.
    static Result<std::shared_ptr<Runtime>> start(RuntimeConfig config, EventTap tap = {});

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Unsubscribes, stops and destroys the library runtime, in that order, and only then
    // lets go of the channel the callback sends on.
    ~Runtime();
    // Unsubscribes and stops the library runtime now (its listener and connections close,
    // what is queued is written first), although other references may still hold this
    // object: their later calls fail as on a stopped runtime. Safe to call twice.
    void shutdown();

    // A new, independent receiver; it sees the events from now on.
    EventReceiver subscribe() const;
    // The receivers still open on the channel; each holds every event it has not read yet.
    std::size_t receiver_count() const { return sender_.receiver_count(); }

    // Queues one message; the library stamps source and time. Family, operation and QoS
    // class are passed through unchecked (the library refuses bad ones with code 1).
    Result<MessageHandle> publish(const Peer& peer, std::uint64_t session_id, std::uint8_t family,
                                  std::uint8_t operation, const Target& target,
                                  const TypeRef& type_ref, std::span<const std::uint8_t> payload,
                                  std::uint64_t correlation_id, std::uint32_t ttl_ms,
                                  std::uint8_t qos, std::string_view channel) const;

    void close_peer(const Peer& peer) const;
    Result<void> bind_lossy_lane(const Peer& peer, std::uint64_t session_id) const;
    bool session_has_lossy_lane(const Peer& peer, std::uint64_t session_id) const;
    bool session_has_profile(const Peer& peer, std::uint64_t session_id,
                             std::string_view profile_id, std::uint16_t major) const;
    bool session_supports_profile(const Peer& peer, std::uint64_t session_id,
                                  std::string_view profile_id, std::uint16_t major,
                                  std::uint16_t minimum_minor) const;
    // The remote endpoint uid; 10 while the session is unknown or has not heard its peer.
    Result<std::string> session_endpoint_uid(const Peer& peer, std::uint64_t session_id) const;

    // Events the callback dropped because copying or posting one failed (an allocation
    // failure on the library's receive thread): the event is lost, the process goes on.
    std::uint64_t events_dropped() const;

    // The library handle, for the C calls the binding does not wrap (connect,
    // open_session). Throws vantor::async::PoisonedError ("v2 runtime mutex poisoned")
    // when the binding's lock was poisoned.
    tessnet_sys::v2::tessnet_v2_runtime_t* raw() const;

private:
    struct CallbackContext {
        CallbackContext(EventSender s, EventTap t) : sender(std::move(s)), tap(std::move(t)) {}
        EventSender sender;
        EventTap tap;
        std::atomic<std::uint64_t> dropped{0};
    };
    struct Raw {
        tessnet_sys::v2::tessnet_v2_runtime_t* handle = nullptr;
        std::uint64_t subscription_id = 0;
        bool stopped = false;
    };

    Runtime(EventSender sender, std::unique_ptr<CallbackContext> context, Raw raw);

    static void event_callback(const tessnet_sys::v2::tessnet_v2_event_t* view,
                               void* user) noexcept;

    EventSender sender_;
    std::unique_ptr<CallbackContext> context_;  // its address is the library's user pointer
    mutable vantor::async::PoisonableMutex<Raw> raw_;
};

}  // namespace tessnet::v2
