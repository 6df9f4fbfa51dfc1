/* A program outside this tree, built against the installed library only: a station and a
 * vehicle runtime on 127.0.0.1, a session between them, and one message there and its answer
 * back. Prints what it saw; exits 0 once the answer came. */
#define _POSIX_C_SOURCE 200809L  /* nanosleep */

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <tessnet_v2.h>

/* Compared with the event's session_state in on_event; the value has to match the library's
   numbering. */
enum { SESSION_ACTIVE = 4 };

/* What one side saw; the callbacks write it on the runtime's threads, main reads it. */
struct side {
    atomic_int active;   /* a session became active */
    /* Also a latch: once it is 1, on_event leaves the fields below alone, so main can read them
       without a lock. */
    atomic_int received; /* a message came; the fields below are set before it */
    char peer_id[256];
    uint64_t session_id;
    uint64_t message_id;
    uint64_t correlation_id;
    char payload[64];
};

/* The view borrows s and leaves out its terminator, so s must outlive every use of the view. */
static tessnet_v2_string_view_t text(const char* s) {
    tessnet_v2_string_view_t view = {s, strlen(s)};
    return view;
}

/* Cuts the text to fit and always terminates it: a capacity of 256 keeps at most 255 bytes.
   Capacity must be at least 1, since 0 - 1 wraps around in size_t. */
static void copy_view(char* out, size_t capacity, tessnet_v2_string_view_t view) {
    size_t n = view.size < capacity - 1 ? view.size : capacity - 1;
    if (n > 0) memcpy(out, view.data, n);
    out[n] = '\0';
}

static void on_event(const tessnet_v2_event_t* event, void* user) {
    struct side* side = user;
    if (event->kind == TESSNET_V2_EVENT_SESSION && event->session_state == SESSION_ACTIVE) {
        atomic_store(&side->active, 1);
    }
    /* Only the first message is kept; later ones would overwrite fields main may already be
       reading. */
    if (event->kind == TESSNET_V2_EVENT_MESSAGE && !atomic_load(&side->received)) {
        copy_view(side->peer_id, sizeof side->peer_id, event->peer_id);
        side->session_id = event->session_id;
        side->message_id = event->message_id;
        side->correlation_id = event->correlation_id;
        size_t n = event->payload_size < sizeof side->payload - 1 ? event->payload_size : sizeof side->payload - 1;
        if (n > 0) memcpy(side->payload, event->payload, n);
        side->payload[n] = '\0';
        /* Stored last: a thread that sees 1 here also sees the plain fields written above. */
        atomic_store(&side->received, 1);
    }
}

/* Waits up to 10 s for *flag. */
static int wait_for(atomic_int* flag) {
    /* 1000 rounds of 10 ms make the 10 s; a flag that is already set returns without sleeping. */
    for (int i = 0; i < 1000; ++i) {
        if (atomic_load(flag)) return 1;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    return 0;
}

static tessnet_v2_runtime_t* start(const char* uid, struct side* side) {
    tessnet_v2_runtime_t* runtime = tessnet_v2_runtime_create();
    tessnet_v2_runtime_config_t config;
    memset(&config, 0, sizeof config);
    /* Set after the memset, which would otherwise clear it; fields not named here stay zero. */
    config.struct_size = sizeof config;
    config.endpoint_uid = text(uid);
    config.display_name = text(uid);
    config.shared_secret = text("outside-loopback-secret");
    config.listen_port = 0; /* any free port */
    if (runtime == NULL || tessnet_v2_runtime_start(runtime, &config) != TESSNET_V2_OK) return NULL;
    /* Subscribed before main connects anything, so the session's events find a listener. The
       runtime keeps using side, which must outlive it. */
    tessnet_v2_runtime_subscribe(runtime, on_event, side);
    return runtime;
}

/* Returns the library's status. The payload travels without its terminator, which on_event adds
   back on arrival. A correlation_id of 0 marks a message that answers nothing. */
static uint16_t send(tessnet_v2_runtime_t* from, const char* peer, uint64_t session, const char* payload,
                     uint64_t correlation_id) {
    const tessnet_v2_target_view_t everyone = {4, NULL, 0};
    const tessnet_v2_type_ref_view_t type = {text("tessnet.core"), 2, 0, text("probe")};
    const tessnet_v2_bytes_view_t bytes = {(const uint8_t*)payload, strlen(payload)};
    tessnet_v2_message_handle_t handle;
    return tessnet_v2_runtime_publish(from, text(peer), session, 6, 2, &everyone, &type, bytes, correlation_id,
                                      8000, 1, text(""), &handle);
}

int main(void) {
    /* Static storage starts both flags at 0 and outlives the runtimes' threads, even on the early
       returns below. */
    static struct side station_side;
    static struct side vehicle_side;
    printf("abi version %d\n", (int)tessnet_v2_abi_version());
    /* The left side comes from the library actually loaded, the right from the header compiled in;
       a mismatch ends the run before any struct crosses between them. */
    if (tessnet_v2_abi_version() != TESSNET_V2_ABI_VERSION) return 1;

    tessnet_v2_runtime_t* vehicle = start("outside-vehicle", &vehicle_side);
    tessnet_v2_runtime_t* station = start("outside-station", &station_side);
    if (vehicle == NULL || station == NULL) return 1;
    tessnet_v2_peer_t peer;
    memset(&peer, 0, sizeof peer);
    /* The vehicle asked for any free port, so the real one is read back from its runtime. A
       successful connect fills peer, whose peer_id addresses the session and the ping. */
    if (tessnet_v2_runtime_connect(station, text("127.0.0.1"), tessnet_v2_runtime_listening_port(vehicle), &peer) !=
        TESSNET_V2_OK) {
        fprintf(stderr, "connect failed\n");
        return 1;
    }
    const uint64_t session = tessnet_v2_runtime_open_session(station, text(peer.peer_id));
    /* Both ends must report the session active, since each of them sends on it below. */
    if (session == 0 || !wait_for(&station_side.active) || !wait_for(&vehicle_side.active)) {
        fprintf(stderr, "no active session\n");
        return 1;
    }
    printf("session %llu active with %s:%u\n", (unsigned long long)session, peer.address, (unsigned)peer.port);

    if (send(station, peer.peer_id, session, "ping", 0) != TESSNET_V2_OK || !wait_for(&vehicle_side.received)) {
        fprintf(stderr, "the vehicle received nothing\n");
        return 1;
    }
    printf("vehicle received \"%s\"\n", vehicle_side.payload);
    /* The vehicle answers from what it received: the sender's id, the session, and the ping's
       message id as correlation id. Those fields are readable because wait_for has seen received
       set. */
    if (send(vehicle, vehicle_side.peer_id, vehicle_side.session_id, "pong", vehicle_side.message_id) !=
            TESSNET_V2_OK ||
        !wait_for(&station_side.received)) {
        fprintf(stderr, "the station received no answer\n");
        return 1;
    }
    printf("station received \"%s\" answering message %llu\n", station_side.payload,
           (unsigned long long)station_side.correlation_id);
    /* If the ping arrived as message 7, the pong must carry correlation id 7; matching text alone
       does not pass. */
    const int ok = strcmp(vehicle_side.payload, "ping") == 0 && strcmp(station_side.payload, "pong") == 0 &&
                   station_side.correlation_id == vehicle_side.message_id;

    tessnet_v2_runtime_destroy(station);
    tessnet_v2_runtime_destroy(vehicle);
    printf("%s\n", ok ? "round trip ok" : "round trip mismatch");
    return ok ? 0 : 1;
}
