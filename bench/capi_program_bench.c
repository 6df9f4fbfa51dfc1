/* A user's program of the library: plain C, only the public header and the shared library,
 * nothing of the project's own code. It measures what such a program sees, each figure
 * beside raw loopback TCP of the same run:
 * - round trip: a 64-byte class-1 message published by the station and published back from
 *   the vehicle's callback, against a blocking 64-byte TCP ping-pong (p50 and p99; goals:
 *   p50 at most 2x the ping-pong's, p99 at most 5x its own p50);
 * - lane: 1 MiB class-3 messages on the session's lossy lane with at most 8 in flight (the
 *   receiver keeps up), against the floor the frame format sets: CPU time per MiB of the
 *   whole process at most 1.3x that of 1 MiB blocks on a TCP connection plus two FNV-1a
 *   passes over a MiB (the trailer hash, once on each side: the pass `make bench` measured at
 *   its start, in VANTOR_BENCH_FNV1A_US_PER_MIB), and MB/s at least 0.8x TCP carrying the
 *   blocks in the send loop's 16,384-byte sends marked MSG_MORE; every message delivered.
 * The waiting thread sleeps on a condition variable, as a program's would; the figures are
 * taken where the callback sees the message. Arguments are ignored (the benchmark runner
 * passes its own). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "tessnet_v2.h"

enum {
    kSmallBytes = 64,
    kLargeBytes = 1 << 20,
    kRoundTrips = 20000,
    kWarmUp = 1000,
    kBlocks = 1024,
    kInFlight = 8,
    kLostAfterMs = 2000,
    kSendLoopChunk = 16384
};

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static double process_cpu_us(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Sorts the samples; p50 and p99 in microseconds. */
static void percentiles(double* samples, int count, double* p50, double* p99) {
    qsort(samples, (size_t)count, sizeof *samples, by_value);
    *p50 = count > 0 ? samples[count / 2] : 0;
    *p99 = count > 0 ? samples[(int)((double)count * 0.99)] : 0;
}

static void fail(const char* what) {
    fprintf(stderr, "capi_program_bench: %s\n", what);
    exit(1);
}

/* ---- raw loopback TCP -------------------------------------------------------------- */

static void tcp_pair(int fds[2]) {
    const int one = 1;
    struct sockaddr_in a;
    socklen_t length = sizeof a;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr*)&a, sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (struct sockaddr*)&a, &length) != 0) {
        fail("loopback listener");
    }
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fds[0], (struct sockaddr*)&a, sizeof a) != 0) fail("loopback connect");
    fds[1] = accept(listener, NULL, NULL);
    close(listener);
    setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

static int send_flags(int fd, const uint8_t* data, size_t size, int flags) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | flags);
        if (n <= 0) return 0;
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

static int send_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return 0;
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

static int recv_all(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = recv(fd, data, size, 0);
        if (n <= 0) return 0;
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

static void* tcp_echo(void* arg) {
    const int fd = *(const int*)arg;
    uint8_t buffer[kSmallBytes];
    while (recv_all(fd, buffer, sizeof buffer) && send_all(fd, buffer, sizeof buffer)) {
    }
    return NULL;
}

static void tcp_ping_pong(double* samples, double* p50, double* p99) {
    int fds[2];
    pthread_t echo;
    uint8_t message[kSmallBytes];
    int i, kept = 0;
    tcp_pair(fds);
    memset(message, 0x5A, sizeof message);
    pthread_create(&echo, NULL, tcp_echo, &fds[1]);
    for (i = 0; i < kWarmUp + kRoundTrips; ++i) {
        const int64_t start = now_ns();
        if (!send_all(fds[0], message, sizeof message) || !recv_all(fds[0], message, sizeof message)) {
            fail("loopback ping-pong");
        }
        if (i >= kWarmUp) samples[kept++] = (double)(now_ns() - start) / 1e3;
    }
    shutdown(fds[0], SHUT_RDWR);
    pthread_join(echo, NULL);
    close(fds[0]);
    close(fds[1]);
    percentiles(samples, kept, p50, p99);
}

static void* tcp_drain(void* arg) {
    const int fd = *(const int*)arg;
    uint8_t* buffer = malloc(256 * 1024);
    while (recv(fd, buffer, 256 * 1024, 0) > 0) {
    }
    free(buffer);
    return NULL;
}

typedef struct {
    double mb_per_s;
    double cpu_us_per_mib;
} throughput_t;

/* A block in one send, or (chunk > 0) in sends of `chunk` bytes, all but the last marked
 * MSG_MORE, as the library's send loop writes a frame. */
static int send_block(int fd, const uint8_t* block, size_t chunk) {
    size_t at = 0;
    if (chunk == 0) return send_all(fd, block, kLargeBytes);
    for (; at < kLargeBytes; at += chunk) {
        const size_t n = kLargeBytes - at < chunk ? kLargeBytes - at : chunk;
        if (!send_flags(fd, block + at, n, at + n < kLargeBytes ? MSG_MORE : 0)) return 0;
    }
    return 1;
}

static throughput_t tcp_throughput(const uint8_t* block, size_t chunk) {
    int fds[2], i;
    pthread_t reader;
    throughput_t result;
    double cpu;
    int64_t start;
    tcp_pair(fds);
    cpu = process_cpu_us();
    start = now_ns();
    pthread_create(&reader, NULL, tcp_drain, &fds[1]);
    for (i = 0; i < kBlocks; ++i) {
        if (!send_block(fds[0], block, chunk)) fail("loopback send");
    }
    shutdown(fds[0], SHUT_WR);
    pthread_join(reader, NULL);
    result.mb_per_s = (double)kBlocks * kLargeBytes / ((double)(now_ns() - start) / 1e3);
    result.cpu_us_per_mib = (process_cpu_us() - cpu) / kBlocks;
    close(fds[0]);
    close(fds[1]);
    return result;
}

static double middle_value(double a, double b, double c) {
    if (a > b) {
        const double t = a;
        a = b;
        b = t;
    }
    return c < a ? a : (c > b ? b : c);
}

/* Either figure of a run, TCP's as the lane's, now and then halves or doubles for a while
 * (where the scheduler puts the threads, and so how far their bytes travel between cores):
 * each is the middle of three runs, TCP's and the lane's taken in turn. */
static throughput_t middle_of(const throughput_t* runs) {
    throughput_t m;
    m.mb_per_s = middle_value(runs[0].mb_per_s, runs[1].mb_per_s, runs[2].mb_per_s);
    m.cpu_us_per_mib =
        middle_value(runs[0].cpu_us_per_mib, runs[1].cpu_us_per_mib, runs[2].cpu_us_per_mib);
    return m;
}

/* ---- two runtimes through the library ----------------------------------------------- */

static const tessnet_v2_target_view_t kBroadcast = {4, NULL, 0};

typedef struct {
    tessnet_v2_runtime_t* station;
    tessnet_v2_runtime_t* vehicle;
    tessnet_v2_peer_t to_vehicle;
    uint64_t session;
    tessnet_v2_type_ref_view_t type;
    int echo;
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int64_t received;
    int64_t last_arrival_ns;
    int active;
} pair_t;

static tessnet_v2_string_view_t text(const char* s) {
    tessnet_v2_string_view_t v;
    v.data = s;
    v.size = strlen(s);
    return v;
}

static void arrived(pair_t* p) {
    const int64_t at = now_ns();
    pthread_mutex_lock(&p->mutex);
    p->last_arrival_ns = at;
    ++p->received;
    pthread_mutex_unlock(&p->mutex);
    pthread_cond_signal(&p->changed);
}

static void on_vehicle(const tessnet_v2_event_t* e, void* user) {
    pair_t* p = user;
    tessnet_v2_bytes_view_t payload;
    if (e->kind != TESSNET_V2_EVENT_MESSAGE) return;
    if (!p->echo) {
        arrived(p);
        return;
    }
    payload.data = e->payload;
    payload.size = e->payload_size;
    tessnet_v2_runtime_publish(p->vehicle, e->peer_id, e->session_id, e->family, e->operation,
                               &kBroadcast, &p->type, payload, e->message_id, 5000, e->qos,
                               text(""), NULL);
}

static void on_station(const tessnet_v2_event_t* e, void* user) {
    pair_t* p = user;
    if (e->kind == TESSNET_V2_EVENT_SESSION && e->session_state == 4) {
        pthread_mutex_lock(&p->mutex);
        p->active = 1;
        pthread_mutex_unlock(&p->mutex);
        pthread_cond_signal(&p->changed);
    } else if (e->kind == TESSNET_V2_EVENT_MESSAGE) {
        arrived(p);
    }
}

/* Sleeps until at least `count` messages arrived; 0 when none came for kLostAfterMs. */
static int wait_received(pair_t* p, int64_t count) {
    int64_t seen;
    pthread_mutex_lock(&p->mutex);
    seen = p->received;
    while (p->received < count) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += kLostAfterMs / 1000;
        if (pthread_cond_timedwait(&p->changed, &p->mutex, &until) == ETIMEDOUT &&
            p->received == seen) {
            break;
        }
        seen = p->received;
    }
    seen = p->received;
    pthread_mutex_unlock(&p->mutex);
    return seen >= count;
}

static void start(tessnet_v2_runtime_t* runtime, const char* uid) {
    tessnet_v2_runtime_config_t config;
    memset(&config, 0, sizeof config);
    config.struct_size = sizeof config;
    config.endpoint_uid = text(uid);
    config.display_name = config.endpoint_uid;
    if (tessnet_v2_runtime_start(runtime, &config) != TESSNET_V2_OK) fail("start");
}

static void pair_open(pair_t* p, int echo) {
    int ok;
    memset(p, 0, sizeof *p);
    p->echo = echo;
    p->type.ns = text("tessnet.core");
    p->type.major = 2;
    p->type.name = text("bench.probe");
    pthread_mutex_init(&p->mutex, NULL);
    pthread_cond_init(&p->changed, NULL);
    p->station = tessnet_v2_runtime_create();
    p->vehicle = tessnet_v2_runtime_create();
    start(p->vehicle, "vehicle-1");
    start(p->station, "gcs-1");
    tessnet_v2_runtime_subscribe(p->vehicle, on_vehicle, p);
    tessnet_v2_runtime_subscribe(p->station, on_station, p);
    if (tessnet_v2_runtime_connect(p->station, text("127.0.0.1"),
                                   tessnet_v2_runtime_listening_port(p->vehicle),
                                   &p->to_vehicle) != TESSNET_V2_OK) {
        fail("connect");
    }
    p->session = tessnet_v2_runtime_open_session(p->station, text(p->to_vehicle.peer_id));
    pthread_mutex_lock(&p->mutex);
    while (p->session != 0 && !p->active) pthread_cond_wait(&p->changed, &p->mutex);
    ok = p->active;
    pthread_mutex_unlock(&p->mutex);
    if (!ok) fail("session");
}

static void pair_close(pair_t* p) {
    tessnet_v2_runtime_destroy(p->station);
    tessnet_v2_runtime_destroy(p->vehicle);
    pthread_cond_destroy(&p->changed);
    pthread_mutex_destroy(&p->mutex);
}

static uint16_t publish(pair_t* p, const uint8_t* data, size_t size, uint8_t qos) {
    tessnet_v2_bytes_view_t payload;
    payload.data = data;
    payload.size = size;
    return tessnet_v2_runtime_publish(p->station, text(p->to_vehicle.peer_id), p->session, 6, 1,
                                      &kBroadcast, &p->type, payload, 0, 5000, qos, text(""),
                                      NULL);
}

static void library_round_trip(double* samples, double* p50, double* p99) {
    pair_t p;
    uint8_t message[kSmallBytes];
    int i, kept = 0;
    memset(message, 0x5A, sizeof message);
    pair_open(&p, 1);
    for (i = 0; i < kWarmUp + kRoundTrips; ++i) {
        const int64_t start = now_ns();
        if (publish(&p, message, sizeof message, 1) != TESSNET_V2_OK) fail("publish refused");
        if (!wait_received(&p, i + 1)) fail("round trip lost");
        if (i >= kWarmUp) samples[kept++] = (double)(p.last_arrival_ns - start) / 1e3;
    }
    pair_close(&p);
    percentiles(samples, kept, p50, p99);
}

static throughput_t library_lane(const uint8_t* block, int64_t* delivered) {
    pair_t p;
    throughput_t result;
    double cpu;
    int64_t start, sent = 0;
    pair_open(&p, 0);
    if (tessnet_v2_runtime_bind_lossy_lane(p.station, text(p.to_vehicle.peer_id), p.session) !=
        TESSNET_V2_OK) {
        fail("lane refused");
    }
    cpu = process_cpu_us();
    start = now_ns();
    for (; sent < kBlocks; ++sent) {
        /* The receiver keeps up: a message goes out once fewer than kInFlight are on
         * their way. */
        if (!wait_received(&p, sent - kInFlight + 1)) break;
        if (publish(&p, block, kLargeBytes, 3) != TESSNET_V2_OK) fail("publish refused");
    }
    wait_received(&p, sent);
    pthread_mutex_lock(&p.mutex);
    *delivered = p.received;
    result.mb_per_s = (double)p.received * kLargeBytes / ((double)(p.last_arrival_ns - start) / 1e3);
    pthread_mutex_unlock(&p.mutex);
    result.cpu_us_per_mib = (process_cpu_us() - cpu) / (double)(*delivered > 0 ? *delivered : 1);
    pair_close(&p);
    return result;
}

static const char* verdict(int met) { return met ? "met" : "MISSED"; }

int main(void) {
    double* samples = malloc(sizeof(double) * kRoundTrips);
    uint8_t* block = malloc(kLargeBytes);
    double tcp_p50, tcp_p99, lib_p50, lib_p99;
    throughput_t tcp_runs[3], tcp16k_runs[3], lane_runs[3], tcp, tcp16k, lane;
    int i;
    int64_t delivered = 0;
    const char* fnv_text = getenv("VANTOR_BENCH_FNV1A_US_PER_MIB");
    const double fnv_us = fnv_text != NULL ? strtod(fnv_text, NULL) : 0;
    double floor_us;
    if (samples == NULL || block == NULL) fail("no memory");
    memset(block, 0x5A, kLargeBytes);
    printf("C program on the shared library (ABI %d), beside raw loopback TCP\n",
           (int)tessnet_v2_abi_version());

    tcp_ping_pong(samples, &tcp_p50, &tcp_p99);
    library_round_trip(samples, &lib_p50, &lib_p99);
    printf("round trip 64 B class 1: p50 %.1f us, p99 %.1f us | TCP ping-pong p50 %.1f us, "
           "p99 %.1f us | x_tcp %.2f (goal <= 2, %s), p99/p50 %.2f (goal <= 5, %s)\n",
           lib_p50, lib_p99, tcp_p50, tcp_p99, lib_p50 / tcp_p50, verdict(lib_p50 <= 2 * tcp_p50),
           lib_p99 / lib_p50, verdict(lib_p99 <= 5 * lib_p50));

    for (i = 0; i < 3; ++i) {
        int64_t got = 0;
        tcp_runs[i] = tcp_throughput(block, 0);
        tcp16k_runs[i] = tcp_throughput(block, kSendLoopChunk);
        lane_runs[i] = library_lane(block, &got);
        delivered += got;
        printf("  run %d: lane %.0f MB/s, %.0f us CPU/MiB | TCP %.0f MB/s, %.0f us CPU/MiB | TCP in 16 KiB "
               "sends %.0f MB/s, %.0f us CPU/MiB\n",
               i + 1, lane_runs[i].mb_per_s, lane_runs[i].cpu_us_per_mib, tcp_runs[i].mb_per_s,
               tcp_runs[i].cpu_us_per_mib, tcp16k_runs[i].mb_per_s, tcp16k_runs[i].cpu_us_per_mib);
    }
    tcp = middle_of(tcp_runs);
    tcp16k = middle_of(tcp16k_runs);
    lane = middle_of(lane_runs);
    printf("lane 1 MiB class 3 (middle of 3 runs): %.0f MB/s, %.0f us CPU/MiB, delivered %lld of %d (%s) | TCP "
           "%.0f MB/s, %.0f us CPU/MiB, in 16 KiB sends %.0f MB/s\n",
           lane.mb_per_s, lane.cpu_us_per_mib, (long long)delivered, 3 * kBlocks,
           verdict(delivered == 3 * kBlocks), tcp.mb_per_s, tcp.cpu_us_per_mib, tcp16k.mb_per_s);
    printf("  x_tcp16k %.2f (goal >= 0.8, %s)\n", lane.mb_per_s / tcp16k.mb_per_s,
           verdict(lane.mb_per_s >= 0.8 * tcp16k.mb_per_s));
    if (fnv_us > 0) {
        floor_us = tcp.cpu_us_per_mib + 2 * fnv_us;
        printf("  floor: TCP %.0f + 2 x FNV-1a %.0f = %.0f us CPU/MiB | x_floor_cpu %.2f (goal <= 1.3, %s)\n",
               tcp.cpu_us_per_mib, fnv_us, floor_us, lane.cpu_us_per_mib / floor_us,
               verdict(lane.cpu_us_per_mib <= 1.3 * floor_us));
        /* The same with TCP carrying the block in the send loop's 16 KiB sends, which the
           frame format fixes as it fixes the hash: what the kernel charges for the smaller
           sends is then in the floor, not in the lane's share. */
        floor_us = tcp16k.cpu_us_per_mib + 2 * fnv_us;
        printf("  floor in 16 KiB sends: TCP %.0f + 2 x FNV-1a %.0f = %.0f us CPU/MiB | x_floor16k_cpu %.2f "
               "(goal <= 1.3, %s)\n",
               tcp16k.cpu_us_per_mib, fnv_us, floor_us, lane.cpu_us_per_mib / floor_us,
               verdict(lane.cpu_us_per_mib <= 1.3 * floor_us));
    } else {
        printf("  floor: not judged (run through make bench, which measures the FNV-1a pass first)\n");
    }
    free(samples);
    free(block);
    return 0;
}
