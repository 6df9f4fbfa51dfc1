/*
 * Owns one library runtime and passes its events on to receivers. start creates and configures the
 * library handle, moves it into a Runtime and subscribes event_callback, which copies each event,
 * shows it to the optional tap and posts it to the broadcast channel. The remaining methods turn
 * their arguments into C views, call the library on the shared handle and map its codes to Result
 * or bool. Teardown has a strict order: unsubscribe, stop, destroy the handle, and only then free
 * the callback context.
 */
#include "tessnet/v2/runtime.hpp"

#include <utility>
#include <vector>

#include "tessnet/v2/c_text.hpp"
#include "tessnet/v2/event_copy.hpp"

namespace tessnet::v2 {
namespace {

namespace sys = tessnet_sys::v2;

constexpr const char* kMutexPoisoned = "v2 runtime mutex poisoned";

// The views refer to the strings inside profiles, so that vector must stay alive and unchanged
// while they are in use. The profile's schema travels as the label.
std::vector<sys::tessnet_v2_profile_view_t> profile_views(const std::vector<Profile>& profiles) {
    std::vector<sys::tessnet_v2_profile_view_t> views;
    views.reserve(profiles.size());
    for (const Profile& p : profiles) {
        views.push_back({.id = view_of(p.id), .major = p.major, .minor = p.minor,
                         .label = view_of(p.schema)});
    }
    return views;
}

// Guards the handle only until a Runtime takes it over. It destroys without stopping, which fits a
// runtime that was never started or refused to start.
struct HandleCloser {
    void operator()(sys::tessnet_v2_runtime_t* handle) const noexcept {
        sys::tessnet_v2_runtime_destroy(handle);
    }
};

}  // namespace

Result<std::shared_ptr<Runtime>> Runtime::start(RuntimeConfig config, EventTap tap) {
    // Compared first, before any struct whose layout depends on the version is handed over.
    if (sys::tessnet_v2_abi_version() != sys::kAbiVersion) return Error{kInvalidHeader};
    std::unique_ptr<sys::tessnet_v2_runtime_t, HandleCloser> handle(sys::tessnet_v2_runtime_create());
    if (!handle) return Error{kInternal};

    {
        // Both vectors must outlive the start call below, since the config view points into them;
        // the strings belong to config, which lives until the function returns.
        const auto profiles = profile_views(config.profiles);
        const auto secondary = profile_views(config.secondary_profiles);
        sys::tessnet_v2_runtime_config_t view{};
        view.struct_size = sys::kConfigSize;
        view.endpoint_uid = view_of(config.endpoint_uid);
        view.display_name = view_of(config.node_name);
        view.shared_secret = view_of(config.shared_secret);
        view.listen_port = config.listen_port;
        // An empty list is passed as null with count 0, because data() of an empty vector may be
        // null or not.
        view.profiles = profiles.empty() ? nullptr : profiles.data();
        view.profile_count = profiles.size();
        view.secondary_profiles = secondary.empty() ? nullptr : secondary.data();
        view.secondary_profile_count = secondary.size();
        if (const std::uint16_t code = sys::tessnet_v2_runtime_start(handle.get(), &view); code != 0) {
            return Error{code};  // the handle is destroyed on the way out
        }
    }

    auto channel = vantor::async::broadcast<Event>(kEventChannelSlots);
    { auto first_receiver = std::move(channel.second); }
    // Must come before the Runtime is built: the context is given channel.first here, and the
    // constructor call below moves it away.
    auto context = std::make_unique<CallbackContext>(channel.first, std::move(tap));
    // Taken before the unique_ptr is moved. The move changes the owner but not the address, so the
    // pointer stays good for the library.
    CallbackContext* user = context.get();
    // From here the Runtime owns the handle: a refused subscription is torn down by its
    // destructor (stop, then destroy; there is nothing to unsubscribe).
    std::shared_ptr<Runtime> runtime(
        new Runtime(std::move(channel.first), std::move(context), Raw{handle.release(), 0}));
    // The context has to be complete by now, as events may arrive as soon as the subscription
    // exists.
    const std::uint64_t subscription =
        sys::tessnet_v2_runtime_subscribe(runtime->raw(), &Runtime::event_callback, user);
    if (subscription == 0) return Error{kInternal};
    // Until this store the id is 0, which shutdown() reads as nothing to unsubscribe.
    runtime->raw_.lock()->subscription_id = subscription;
    return runtime;
}

Runtime::Runtime(EventSender sender, std::unique_ptr<CallbackContext> context, Raw raw)
    : sender_(std::move(sender)), context_(std::move(context)), raw_(kMutexPoisoned, raw) {}

// Runs shutdown() first, which does nothing if the owner has already called it. The handle is
// destroyed here and nowhere else once a Runtime holds it.
Runtime::~Runtime() {
    shutdown();
    // Read through a poisoned lock: the handle is plain data.
    sys::tessnet_v2_runtime_destroy(raw_.lock_ignoring_poison()->handle);
    // The callback context and the sending ends go only after this, with the members.
}

// Can be called repeatedly: the first caller sets stopped and does the work, later ones return at
// once. The handle stays in place afterwards because the destructor still needs it.
void Runtime::shutdown() {
    // Read through a poisoned lock: the pair is plain data, and skipping the teardown would
    // leave the library calling back into a context that is about to be freed.
    Raw raw;
    {
        auto guard = raw_.lock_ignoring_poison();
        if (guard->stopped) return;
        guard->stopped = true;
        // Copied so that the library calls below run without the lock; a callback or another
        // thread that asks for raw() meanwhile is not blocked by them.
        raw = *guard;
    }
    if (raw.subscription_id != 0) {
        sys::tessnet_v2_runtime_unsubscribe(raw.handle, raw.subscription_id);
    }
    sys::tessnet_v2_runtime_stop(raw.handle);
}

EventReceiver Runtime::subscribe() const { return sender_.subscribe(); }

// The lock covers only the read of the pointer, not the library call made with it, so callers must
// keep the Runtime alive for as long as they use the handle.
sys::tessnet_v2_runtime_t* Runtime::raw() const { return raw_.lock()->handle; }

// Builds views over the caller's data for the length of one library call. An entity target with
// two uids goes out as kind 2, count 2; an entity target without uids as kind 2, null, 0; a
// broadcast as kind 4, null, 0, even if uids were set. On success the library's three identifiers
// come back as the handle.
Result<MessageHandle> Runtime::publish(const Peer& peer, std::uint64_t session_id,
                                       std::uint8_t family, std::uint8_t operation,
                                       const Target& target, const TypeRef& type_ref,
                                       std::span<const std::uint8_t> payload,
                                       std::uint64_t correlation_id, std::uint32_t ttl_ms,
                                       std::uint8_t qos, std::string_view channel) const {
    std::vector<sys::tessnet_v2_string_view_t> names;
    if (target.kind != Target::Kind::broadcast && !target.uids.empty()) {
        names.reserve(target.uids.size());
        for (const std::string& uid : target.uids) names.push_back(view_of(uid));
    }
    sys::tessnet_v2_target_view_t target_view{};
    target_view.kind = static_cast<std::uint8_t>(target.kind);
    target_view.uids = names.empty() ? nullptr : names.data();
    target_view.uid_count = names.size();
    const sys::tessnet_v2_type_ref_view_t type_view{.ns = view_of(type_ref.ns),
                                                    .major = type_ref.major,
                                                    .minor = type_ref.minor,
                                                    .name = view_of(type_ref.name)};
    const sys::tessnet_v2_bytes_view_t payload_view{payload.data(), payload.size()};
    sys::tessnet_v2_message_handle_t out{};
    const std::uint16_t code = sys::tessnet_v2_runtime_publish(
        raw(), view_of(peer.id), session_id, family, operation, &target_view, &type_view,
        payload_view, correlation_id, ttl_ms, qos, view_of(channel), &out);
    if (code != 0) return Error{code};
    return MessageHandle{out.session_id, out.message_id, out.correlation_id};
}

void Runtime::close_peer(const Peer& peer) const {
    sys::tessnet_v2_runtime_close_peer(raw(), view_of(peer.id));
}

Result<void> Runtime::bind_lossy_lane(const Peer& peer, std::uint64_t session_id) const {
    const std::uint16_t code =
        sys::tessnet_v2_runtime_bind_lossy_lane(raw(), view_of(peer.id), session_id);
    if (code != 0) return Error{code};
    return {};
}

bool Runtime::session_has_lossy_lane(const Peer& peer, std::uint64_t session_id) const {
    return sys::tessnet_v2_runtime_session_has_lossy_lane(raw(), view_of(peer.id), session_id) != 0;
}

bool Runtime::session_has_profile(const Peer& peer, std::uint64_t session_id,
                                  std::string_view profile_id, std::uint16_t major) const {
    return sys::tessnet_v2_runtime_session_has_profile(raw(), view_of(peer.id), session_id,
                                                       view_of(profile_id), major) != 0;
}

// Differs from session_has_profile in that it also passes a lowest acceptable minor version.
bool Runtime::session_supports_profile(const Peer& peer, std::uint64_t session_id,
                                       std::string_view profile_id, std::uint16_t major,
                                       std::uint16_t minimum_minor) const {
    return sys::tessnet_v2_runtime_session_supports_profile(
               raw(), view_of(peer.id), session_id, view_of(profile_id), major, minimum_minor) != 0;
}

Result<std::string> Runtime::session_endpoint_uid(const Peer& peer,
                                                  std::uint64_t session_id) const {
    // Zeroed first, and its full size goes both to the library and to c_buffer, so neither has to
    // assume a length.
    char buffer[sys::kEndpointUidBufferSize] = {};
    const std::uint16_t code = sys::tessnet_v2_runtime_session_endpoint_uid(
        raw(), view_of(peer.id), session_id, buffer, sizeof buffer);
    if (code != 0) return Error{code};
    return c_buffer(buffer, sizeof buffer);
}

void Runtime::event_callback(const sys::tessnet_v2_event_t* view, void* user) noexcept {
    // Nothing may unwind into the library: an event whose copy (up to the largest frame) or
    // whose tap or post fails, an allocation failure among them, is dropped and counted.
    if (view == nullptr || user == nullptr) return;
    auto* context = static_cast<CallbackContext*>(user);
    try {
        std::optional<Event> event = copy_event(*view);
        // An event without a matching type ends here and is not counted as dropped.
        if (!event) return;
        // The tap sees the event before any receiver does, and a false from it keeps the event out
        // of the channel. It runs inside the library's callback, so a slow tap holds the library
        // up.
        if (context->tap && !context->tap(*event)) return;
        context->sender.send(std::move(*event));
    } catch (...) {
        // Relaxed order is enough, since the counter is a mere tally and guards no other data.
        context->dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

// Counts exceptions only: two failed copies and one event refused by the tap give 2.
std::uint64_t Runtime::events_dropped() const { return context_->dropped.load(std::memory_order_relaxed); }

}  // namespace tessnet::v2
