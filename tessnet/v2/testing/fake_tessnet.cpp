// The fake library: the sixteen functions with C linkage, backed by one recorder.
#include "tessnet/v2/testing/fake_tessnet.hpp"

#include <cstring>
#include <mutex>

// Callers handle this type only through pointers, so the fake may give it any body. It exists to
// have an address that can serve as a non-null handle.
struct tessnet_v2_runtime {
    int unused = 0;
};

namespace tessnet_fake {
namespace {

// The mutex guards the script, the record and the subscriber pair alike, because library calls and
// test calls may come from different threads. Callback and user are set and cleared together, so a
// callback is not paired with another subscriber's user pointer.
struct Fake {
    std::mutex mutex;
    Behaviour behaviour;
    Recorded recorded;
    tessnet_v2_runtime handle;
    tessnet_v2_event_callback_t callback = nullptr;
    void* user = nullptr;
};

// A function-local static is built on first use, with thread-safe initialisation, so the C
// functions work without a setup call.
Fake& fake() {
    static Fake instance;
    return instance;
}

// Copies the bytes, since a view only borrows the caller's memory, and uses the size because a
// view need not end in NUL. A null view and an empty one both become an empty string; where a test
// must tell null from empty, a separate flag is recorded.
std::string text(tessnet_v2_string_view_t v) {
    return v.data == nullptr ? std::string() : std::string(v.data, v.size);
}

std::vector<ProfileSeen> profiles(const tessnet_v2_profile_view_t* p, size_t n) {
    std::vector<ProfileSeen> out;
    // The null test sits in the loop condition, so a null pointer yields an empty list even when
    // the count is not zero.
    for (size_t i = 0; p != nullptr && i < n; ++i) {
        out.push_back({text(p[i].id), p[i].major, p[i].minor, text(p[i].label)});
    }
    return out;
}

// The caller must already hold the mutex. It is not recursive, so locking it again here would
// deadlock.
void note(const char* call) { fake().recorded.calls.emplace_back(call); }

}  // namespace

// Starts a test from a known state. The subscriber is dropped too, so a later event cannot reach a
// callback left over from the previous test; no unsubscribe call is recorded for it.
void reset(Behaviour behaviour) {
    std::lock_guard lock(fake().mutex);
    fake().behaviour = std::move(behaviour);
    fake().recorded = {};
    fake().callback = nullptr;
    fake().user = nullptr;
}

Recorded recorded() {
    std::lock_guard lock(fake().mutex);
    // The copy is made before the lock is released, so the test gets a consistent snapshot that
    // later calls do not change.
    return fake().recorded;
}

bool fire(const tessnet_v2_event_t& view) {
    tessnet_v2_event_callback_t callback = nullptr;
    void* user = nullptr;
    {
        // The pair is copied under the lock and called after its release. A callback that calls a
        // library function would otherwise deadlock on the mutex. The call uses the copied pair,
        // so the user pointer must stay valid until it returns, even if someone unsubscribes
        // meanwhile.
        std::lock_guard lock(fake().mutex);
        callback = fake().callback;
        user = fake().user;
    }
    if (callback == nullptr) return false;
    callback(&view, user);
    return true;
}

}  // namespace tessnet_fake

using tessnet_fake::fake;
using tessnet_fake::note;
using tessnet_fake::text;

extern "C" {

int32_t tessnet_v2_abi_version(void) {
    std::lock_guard lock(fake().mutex);
    note("abi_version");
    return fake().behaviour.abi_version;
}

tessnet_v2_runtime_t* tessnet_v2_runtime_create(void) {
    std::lock_guard lock(fake().mutex);
    note("runtime_create");
    // Each successful create hands out the same static handle, so destroy has nothing to free and
    // only records its call.
    return fake().behaviour.create_fails ? nullptr : &fake().handle;
}

void tessnet_v2_runtime_destroy(tessnet_v2_runtime_t*) {
    std::lock_guard lock(fake().mutex);
    note("runtime_destroy");
}

uint16_t tessnet_v2_runtime_start(tessnet_v2_runtime_t*, const tessnet_v2_runtime_config_t* config) {
    std::lock_guard lock(fake().mutex);
    note("runtime_start");
    auto& r = fake().recorded;
    // Keeps the raw record, padding included, so that a test can compare the layout itself and not
    // just the decoded fields. The config must be non-null with 96 readable bytes. The copied
    // pointers are mere bytes afterwards; the texts and lists are copied separately below.
    std::memcpy(r.config_bytes.data(), config, r.config_bytes.size());
    r.endpoint_uid = text(config->endpoint_uid);
    r.display_name = text(config->display_name);
    r.shared_secret = text(config->shared_secret);
    r.profiles = tessnet_fake::profiles(config->profiles, config->profile_count);
    r.profiles_null = config->profiles == nullptr;
    r.secondary_profiles =
        tessnet_fake::profiles(config->secondary_profiles, config->secondary_profile_count);
    r.secondary_profiles_null = config->secondary_profiles == nullptr;
    // The scripted result comes last, so a start that is told to fail still leaves its
    // configuration in the record.
    return fake().behaviour.start_result;
}

void tessnet_v2_runtime_stop(tessnet_v2_runtime_t*) {
    std::lock_guard lock(fake().mutex);
    note("runtime_stop");
}

uint16_t tessnet_v2_runtime_connect(tessnet_v2_runtime_t*, tessnet_v2_string_view_t, uint16_t,
                                    tessnet_v2_peer_t*) {
    std::lock_guard lock(fake().mutex);
    note("runtime_connect");
    // The result is fixed and the peer output is left untouched, so a caller must not read it
    // after this call.
    return 10;
}

void tessnet_v2_runtime_close_peer(tessnet_v2_runtime_t*, tessnet_v2_string_view_t peer_id) {
    std::lock_guard lock(fake().mutex);
    note("runtime_close_peer");
    fake().recorded.peer_ids.push_back(text(peer_id));
}

uint64_t tessnet_v2_runtime_open_session(tessnet_v2_runtime_t*, tessnet_v2_string_view_t) {
    std::lock_guard lock(fake().mutex);
    note("runtime_open_session");
    return 0;
}

uint16_t tessnet_v2_runtime_bind_lossy_lane(tessnet_v2_runtime_t*, tessnet_v2_string_view_t peer_id,
                                            uint64_t) {
    std::lock_guard lock(fake().mutex);
    note("runtime_bind_lossy_lane");
    fake().recorded.peer_ids.push_back(text(peer_id));
    return fake().behaviour.lane_result;
}

uint8_t tessnet_v2_runtime_session_has_lossy_lane(tessnet_v2_runtime_t*,
                                                  tessnet_v2_string_view_t peer_id, uint64_t) {
    std::lock_guard lock(fake().mutex);
    note("runtime_session_has_lossy_lane");
    fake().recorded.peer_ids.push_back(text(peer_id));
    // The three session questions return this byte as it stands, not reduced to 0 or 1, so a test
    // can also script other values.
    return fake().behaviour.query_answer;
}

uint16_t tessnet_v2_runtime_session_endpoint_uid(tessnet_v2_runtime_t*,
                                                 tessnet_v2_string_view_t peer_id, uint64_t,
                                                 char* buffer, size_t capacity) {
    std::lock_guard lock(fake().mutex);
    note("runtime_session_endpoint_uid");
    fake().recorded.peer_ids.push_back(text(peer_id));
    fake().recorded.endpoint_uid_capacity = capacity;
    const auto& b = fake().behaviour;
    // A scripted failure wins over the capacity check, and on either failure the buffer is not
    // written.
    if (b.endpoint_uid_result != 0) return b.endpoint_uid_result;
    // The terminating NUL needs room as well: the default "vehicle-1" has nine characters, so
    // capacity 10 succeeds and 9 returns 1.
    if (capacity < b.endpoint_uid.size() + 1) return 1;
    std::memcpy(buffer, b.endpoint_uid.data(), b.endpoint_uid.size());
    buffer[b.endpoint_uid.size()] = '\0';
    return 0;
}

uint8_t tessnet_v2_runtime_session_has_profile(tessnet_v2_runtime_t*,
                                               tessnet_v2_string_view_t peer_id, uint64_t,
                                               tessnet_v2_string_view_t, uint16_t) {
    std::lock_guard lock(fake().mutex);
    note("runtime_session_has_profile");
    fake().recorded.peer_ids.push_back(text(peer_id));
    return fake().behaviour.query_answer;
}

uint8_t tessnet_v2_runtime_session_supports_profile(tessnet_v2_runtime_t*,
                                                    tessnet_v2_string_view_t peer_id, uint64_t,
                                                    tessnet_v2_string_view_t, uint16_t, uint16_t) {
    std::lock_guard lock(fake().mutex);
    note("runtime_session_supports_profile");
    fake().recorded.peer_ids.push_back(text(peer_id));
    return fake().behaviour.query_answer;
}

uint64_t tessnet_v2_runtime_subscribe(tessnet_v2_runtime_t*, tessnet_v2_event_callback_t callback,
                                      void* user) {
    std::lock_guard lock(fake().mutex);
    note("runtime_subscribe");
    const uint64_t id = fake().behaviour.subscription_id;
    // Id 0 stands for a refused subscription: the callback is not stored, and firing an event then
    // returns false. With any other id the new subscriber replaces the previous one, as there is a
    // single slot.
    if (id != 0) {
        fake().callback = callback;
        fake().user = user;
    }
    return id;
}

void tessnet_v2_runtime_unsubscribe(tessnet_v2_runtime_t*, uint64_t) {
    std::lock_guard lock(fake().mutex);
    note("runtime_unsubscribe");
    // The id is ignored, so unsubscribing with any value clears the slot.
    fake().callback = nullptr;
    fake().user = nullptr;
}

uint16_t tessnet_v2_runtime_publish(tessnet_v2_runtime_t*, tessnet_v2_string_view_t peer_id,
                                    uint64_t session_id, uint8_t family, uint8_t operation,
                                    const tessnet_v2_target_view_t* target,
                                    const tessnet_v2_type_ref_view_t* type,
                                    tessnet_v2_bytes_view_t payload, uint64_t correlation_id,
                                    uint32_t ttl_ms, uint8_t qos, tessnet_v2_string_view_t channel,
                                    tessnet_v2_message_handle_t* out) {
    std::lock_guard lock(fake().mutex);
    note("runtime_publish");
    tessnet_fake::PublishSeen p;
    p.peer_id = text(peer_id);
    p.session_id = session_id;
    p.family = family;
    p.operation = operation;
    // Target and type are read without a null test and must point to valid records; only the uid
    // list, the payload data and the output handle may be null.
    p.target_kind = target->kind;
    p.target_uids_null = target->uids == nullptr;
    for (size_t i = 0; target->uids != nullptr && i < target->uid_count; ++i) {
        p.target_uids.push_back(text(target->uids[i]));
    }
    p.type_ns = text(type->ns);
    p.type_major = type->major;
    p.type_minor = type->minor;
    p.type_name = text(type->name);
    if (payload.data != nullptr) p.payload.assign(payload.data, payload.data + payload.size);
    p.correlation_id = correlation_id;
    p.ttl_ms = ttl_ms;
    p.qos = qos;
    p.channel = text(channel);
    // Recorded before the result is chosen, so refused publishes appear in the record too.
    fake().recorded.publishes.push_back(std::move(p));
    const auto& b = fake().behaviour;
    if (b.publish_result != 0) return b.publish_result;
    // The handle is written on success only: the caller's session and correlation ids, with the
    // scripted message id between them.
    if (out != nullptr) *out = {session_id, b.assigned_message_id, correlation_id};
    return 0;
}

}  // extern "C"
