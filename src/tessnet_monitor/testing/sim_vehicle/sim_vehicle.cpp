/*
 * Runs a vehicle endpoint on a real runtime, with two threads sharing one Impl. The responder
 * receives events, asks the script what to do with a request, builds the reply and sends it now or
 * when its delay is over. Subscriptions it accepts go into a table under the mutex, from which the
 * streamer makes samples as they fall due. Accepted goals and vendor requests change the state
 * that later samples report. Publishing takes the same mutex, so it has to happen with the mutex
 * released.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

#include "org/tessnet/shell/v1/shell.pb.h"
#include "org/tessnet/system/v1/system.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_motion.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_samples.hpp"

namespace tessnet_monitor::testing {

namespace v2 = tessnet::v2;
namespace system_v1 = org::tessnet::system::v1;
namespace shell_v1 = org::tessnet::shell::v1;
using Clock = std::chrono::steady_clock;
using protocol::Bytes;

namespace {

// Given to every message that is published, samples as well as replies.
constexpr std::uint32_t kReplyTtlMs = 8000;
constexpr std::uint8_t kQosControl = 1;
// Droppable: the library carries it on the session's lossy lane once one is bound.
constexpr std::uint8_t kQosVisual = 3;
// The longest either loop sleeps, and so roughly how late the responder can notice a stop or a
// release, which do not wake it.
constexpr auto kIdlePoll = std::chrono::milliseconds(100);
constexpr const char* kShell = "org.tessnet.shell";

// A message complete but for its time to live and QoS, which `publish` adds. It owns its data, so
// it can wait in a queue or leave the lock after its source has changed.
struct Outgoing {
    v2::Peer peer;
    std::uint64_t session_id = 0;
    std::uint8_t family = 0;
    std::uint8_t operation = 0;
    v2::Target target;
    v2::TypeRef type;
    Bytes payload;
    // For a reply the request's message id, for an action update the action's root id, for a
    // sample 0.
    std::uint64_t correlation_id = 0;
    std::string channel;  // the owning entity's uid for what an entity sends; empty otherwise
};

// A reply held back by its rule's delay. Follow-up messages are queued as entries of their own
// with the same due time.
struct Delayed {
    Clock::time_point due;
    Outgoing reply;
};

using SubscriptionKey = std::tuple<std::string, std::uint64_t, std::string>;  // peer, session, stream

// One station's running subscription to one stream, used under the mutex. The stream is a copy, so
// the streamer needs no lookup in the options.
struct Subscription {
    v2::Peer peer;
    std::uint64_t session_id = 0;
    std::string station_uid;
    SimStream stream;
    std::string owner_uid;
    Clock::duration period{};
    // When the next sample is to leave, on the steady clock; the stamps inside the samples run on
    // the wall clock instead.
    Clock::time_point next_due;
    // The stamp that sequence 0 has or would have had: sample n is stamped first_stamp_ns + n *
    // period. Whoever changes `period` or starts at another sequence has to move this too, or the
    // stamps jump.
    std::uint64_t first_stamp_ns = 0;
    std::uint64_t sequence = 0;
    Clock::time_point flood_until{};  // samples go back to back until then (SimStream::flood_for)
    Clock::duration flood_period{};   // the stamps' step meanwhile, after which `period` again

    // With the default `flood_until`, the clock's epoch, this is false, so a stream without a
    // flood needs no flag.
    bool flooding(Clock::time_point now) const { return now < flood_until; }
};

// Wall clock in nanoseconds, for stamps a station compares with its own time.
std::uint64_t wall_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A message that cannot be encoded still goes out, with an empty payload, so that the exchange
// does not stop.
Bytes or_empty(protocol::Encoded encoded) { return encoded ? std::move(*encoded) : Bytes{}; }

}  // namespace

// The state behind the public class. Atomics carry flags set by callers' threads; the fields
// marked for the responder are used without a lock; those below `mutex` are shared with the
// streamer and the public getters.
struct SimVehicle::Impl {
    SimVehicleOptions options;
    SimScript script;
    // Declared before `events`, which the constructor fills from it: members are initialised in
    // the order of their declaration.
    std::shared_ptr<v2::Runtime> runtime;
    v2::EventReceiver events;
    std::unique_ptr<SimWireRecorder> recorder;  // goes before the runtime it carries to
    // The port a station connects to: the recorder's when the wire is recorded, else the
    // runtime's.
    std::uint16_t port = 0;

    // Both loops test this once per round; stop_threads sets it.
    std::atomic<bool> stopping{false};
    std::atomic<bool> quiet{false};  // after hang_up
    std::atomic<std::size_t> directory_requests_dropped{0};  // while quiet
    std::atomic<std::size_t> links_closed{0};
    // Taken back to false by the responder when it acts on it, so one request releases once.
    std::atomic<bool> release_requested{false};
    std::atomic<bool> release_newest_requested{false};
    std::atomic<bool> airborne{false};
    // After an accepted kill, as a vehicle whose motors were cut: control state 6, every goal
    // but another kill refused, until its system restarts (`restart_system`).
    std::atomic<bool> emergency_stopped{false};
    const Clock::time_point started = Clock::now();  // the battery drains from here
    std::atomic<std::size_t> pose_index{0};  // into options.poses
    std::thread responder;
    std::thread streamer;

    // Responder thread only.
    std::vector<Delayed> delayed;
    std::map<std::string, std::set<std::string>> attached;  // by peer id
    SimConfiguration served_configuration;                  // patched as requests come
    std::vector<SimFeature> served_features;                // started and stopped as requests come
    std::vector<Outgoing> follow_ups;                       // sent right after the reply
    std::uint64_t shell_sessions_opened = 0;
    std::optional<std::string> shell_session;               // the open one
    SimMediaServer served_media;                            // photos and recordings add assets
    SimFileStore served_files;                              // uploads add files

    mutable std::mutex mutex;  // everything below
    std::condition_variable streamer_wake;
    // Filled by the responder, read and advanced by the streamer.
    std::map<SubscriptionKey, Subscription> subscriptions;
    // Where an ended subscription's sequence stopped, so that a renewed one goes on from there.
    std::map<SubscriptionKey, std::uint64_t> ended_sequences;
    // The linked peers, kept so that hang_up and restart_system know whom to close.
    std::set<std::string> peers;
    SimCounters counters;
    // Grows with the requests for the whole run, including those the script leaves unanswered.
    std::vector<SimRequest> seen;
    SimFormationState formation;  // what the accepted formation requests made of it
    std::optional<SimMotion> motion;  // a UGV's: where its goals took it
    std::optional<std::uint64_t> running_velocity;  // the root of the UGV velocity goal running (responder thread)
    std::string mapping_status;       // what the mapping samples report; mapping starts and stops change it

    Impl(SimVehicleOptions o, std::shared_ptr<v2::Runtime> r)
        : options(std::move(o)),
          script(options.script),
          runtime(std::move(r)),
          events(runtime->subscribe()),
          served_media(options.media),
          served_files(options.data_files) {
        // The served copies change as requests come in, while `options` keeps what the vehicle was
        // started with.
        served_configuration = options.configuration;
        served_features = options.features;
        mapping_status = options.mapping_status;
        airborne = options.airborne;
        // Only the first entity decides whether this vehicle drives. `motion` being set is what
        // the rest of the code takes as "this is a UGV".
        if (!options.entities.empty() && options.entities.front().agent_type == "ugv") {
            motion.emplace(options.poses.empty() ? SimPose{} : options.poses.front());
        }
    }

    // Sends one message and counts it if the runtime took it. It locks the mutex itself, and the
    // mutex is not recursive, so a caller that holds it would deadlock.
    void publish(const Outgoing& m, std::uint8_t qos = kQosControl) {
        auto sent = runtime->publish(m.peer, m.session_id, m.family, m.operation, m.target, m.type, m.payload,
                                     m.correlation_id, kReplyTtlMs, qos, m.channel);
        std::lock_guard lock(mutex);
        // Family 4, operation 4 is a stream sample, shell output included; everything else counts
        // as a reply, action updates too.
        if (sent) ++(m.family == 4 && m.operation == 4 ? counters.samples : counters.replies);
    }

    // A reply to `request` on its session, addressed to the station that sent it.
    Outgoing reply_to(const v2::Message& request, std::uint8_t family, std::uint8_t operation, v2::TypeRef type,
                      Bytes payload) const {
        // The peer is given by its id alone, and the request's message id becomes the correlation
        // id, by which the station finds the request this answers.
        return {v2::Peer{request.peer_id, "", 0},
                request.session_id,
                family,
                operation,
                v2::Target::endpoint({request.source_uid}),
                std::move(type),
                std::move(payload),
                request.message_id,
                {}};
    }

    // Takes one request from record to reply: note it, ask the script, build the answer, apply its
    // effects, then send or queue. Runs on the responder thread only.
    void respond(const v2::Message& request, std::uint8_t family) {
        {
            // Recorded before the script decides, so a test can see a request that got no answer.
            std::lock_guard lock(mutex);
            ++counters.requests;
            ++counters.requests_by_type[request.type_ref.name];
            const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            seen.push_back({family, request.operation, request.type_ref, request.ttl_ms, request.correlation_id,
                            request.target, request.payload, request.qos, static_cast<std::uint64_t>(unix_ms.count())});
        }
        // In family 5 operation 3 is the cancel, which carries the same type name as its goal;
        // without the flag a rule for cancels could not tell them apart.
        const SimDecision decision = script.decide(family, request.type_ref.name, family == 5 && request.operation == 3);
        if (decision.behaviour == SimBehaviour::silent) return;
        const bool refuse = decision.behaviour == SimBehaviour::refuse;
        std::optional<Outgoing> reply = answer(request, family, refuse);
        // An unknown request ends here, before any of the state changes below.
        if (!reply) return;
        // Vendor requests change the state only once they are answered and not refused. This
        // happens at once even if the reply is delayed, so samples can show the new state before
        // the station has its answer.
        if (!refuse && family == 6 && request.type_ref.ns == "com.kestrane.vantor") {
            // The streamer reads the formation, the motion and the mapping status while it builds
            // samples.
            std::lock_guard lock(mutex);
            apply_formation_request(formation, request.type_ref.name, request.payload);
            if (motion) motion->follow_request(request.type_ref.name, request.payload);
            if (request.type_ref.name == "MappingStartRequest") mapping_status = "ACCUMULATING";
            if (request.type_ref.name == "MappingStopRequest") mapping_status = "IDLE";
        }
        // Takes the follow-ups out and leaves the list empty, so they cannot go out again with the
        // next reply.
        std::vector<Outgoing> after = std::exchange(follow_ups, {});
        if (decision.delay.count() > 0) {
            // One due time for the reply and its follow-ups: release_newest_delayed recognises a
            // group by it, and they leave together in the order queued.
            const auto due = Clock::now() + decision.delay;
            delayed.push_back({due, std::move(*reply)});
            for (Outgoing& m : after) delayed.push_back({due, std::move(m)});
        } else {
            publish(*reply);
            for (const Outgoing& m : after) publish(m);
        }
    }

    // Picks the handler by family, operation and type name; no match means no reply. `refuse` is
    // passed only to handlers that have a refusal, so a refuse rule on the directory, the catalog,
    // the configuration or the runtime log still gets the normal answer.
    std::optional<Outgoing> answer(const v2::Message& request, std::uint8_t family, bool refuse) {
        const std::string& type = request.type_ref.name;
        if (family == 3 && request.operation == 1 && type == "entity_directory") return directory(request);
        if (family == 5) return action(request, refuse);
        if (family == 3 && (request.operation == 4 || request.operation == 6) && type == "attachment_request") {
            return attachment(request, refuse);
        }
        if (family == 4 && request.operation == 1 && type == "stream_catalog.request") return catalog(request);
        if (family == 4 && (request.operation == 3 || request.operation == 5) && type == "stream.subscription") {
            return subscription(request, refuse);
        }
        if (family == 6 && request.operation == 1 && type == "ClockSyncRequest") return clock_sync(request, refuse);
        if (family == 6 && request.operation == 1 && request.type_ref.ns == kShell && options.shell) {
            return shell(request, refuse);
        }
        if (family == 6 && request.operation == 1 && request.type_ref.ns == "com.kestrane.vantor") {
            // Three services share the vendor's namespace. They are asked in turn, and the first
            // that knows the name answers.
            auto served = answer_feature_rpc(served_features, type, request.payload, refuse);
            if (!served) served = answer_vendor_rpc(options.fc_logs, type, request.payload, refuse);
            if (!served) served = answer_endpoint_rpc(options.endpoint_business, type, request.payload, refuse);
            if (!served) return std::nullopt;
            return reply_to(request, 6, 2, std::move(served->type), std::move(served->payload));
        }
        // These two are told apart by operation, not by type name, and the service names the
        // operation and type of its reply.
        if (family == 7 || family == 8) {
            auto served = family == 7 ? answer_configuration(served_configuration, request.operation, request.payload)
                                      : answer_runtime_log(options.runtime_logs, request.operation, request.payload);
            if (!served) return std::nullopt;
            return reply_to(request, family, served->operation, protocol::core_type(served->type_name),
                            std::move(served->payload));
        }
        // Media is recognised by its namespace and major version, in whatever family was not
        // already handled above. The service also chooses the reply's family.
        if (request.type_ref.ns == "org.tessnet.media" && request.type_ref.major == 1) {
            auto served = served_media.answer(family, request.operation, type, request.payload, refuse);
            if (!served) served = served_files.answer(family, request.operation, type, request.payload, refuse);
            if (!served) return std::nullopt;
            return reply_to(request, served->family, served->operation,
                            v2::TypeRef{"org.tessnet.media", served->type_name, 1, 0}, std::move(served->payload));
        }
        return std::nullopt;
    }

    // Lists the entities with the directory's revision, the same revision the attachment replies
    // carry.
    Outgoing directory(const v2::Message& request) const {
        protocol::EntityDirectory directory{options.endpoint_uid, options.directory_revision, {}};
        for (const SimEntity& e : options.entities) {
            directory.entities.push_back({e.entity_uid, e.agent_type, e.display_name, e.hardware_id, e.attributes,
                                          e.capabilities, 1});
        }
        return reply_to(request, 3, 2, protocol::core_type("entity_directory"),
                        or_empty(protocol::encode_directory(directory)));
    }

    // Attaches (operation 4, answered with 5) or detaches (6, answered with 7) entities for one
    // peer. A request that fails changes nothing but still gets a reply with the reason.
    Outgoing attachment(const v2::Message& request, bool refuse) {
        const bool attach = request.operation == 4;
        protocol::AttachmentResponse response;
        response.revision = options.directory_revision;
        auto decoded = protocol::decode_attachment_request(request.payload);
        // Kept by peer, not by session, so it lasts until the peer's link closes.
        std::set<std::string>& held = attached[request.peer_id];
        if (!decoded) {
            response.message = "attachment request could not be decoded";
        } else if (refuse) {
            response.message = "attachment refused by the simulated vehicle";
        } else {
            std::vector<std::string> wanted = decoded->entity_uids;
            // An empty list stands for all of the vehicle's entities, for attaching and detaching
            // alike.
            if (wanted.empty()) {
                for (const SimEntity& e : options.entities) wanted.push_back(e.entity_uid);
            }
            // The whole list is checked before anything changes: with one unknown uid among three,
            // none of the three is attached.
            const bool all_known = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& uid) {
                return std::any_of(options.entities.begin(), options.entities.end(),
                                   [&](const SimEntity& e) { return e.entity_uid == uid; });
            });
            if (!all_known) {
                response.message = "unknown entity";
            } else {
                response.accepted = true;
                for (const std::string& uid : wanted) {
                    if (attach) {
                        held.insert(uid);
                    } else {
                        held.erase(uid);
                    }
                }
            }
        }
        // The reply lists what the peer holds after the request, also when that was refused, so a
        // station can correct its own view.
        response.entity_uids.assign(held.begin(), held.end());
        return reply_to(request, 3, attach ? 5 : 7, protocol::core_type("attachment_response"),
                        or_empty(protocol::encode_attachment_response(response)));
    }

    // A goal that starts an action is accepted (or, refused, failed) in one update; a
    // re-send of a running action (its root id as correlation id) is accepted silently,
    // unless refused; a cancel is cancelled. The update names the action by its root id.
    std::optional<Outgoing> action(const v2::Message& request, bool refuse) {
        // The states an update can start with; the two that only follow an acceptance stand
        // further down.
        constexpr std::uint8_t kAccepted = 2, kFailed = 5, kCancelled = 6;
        const bool cancel = request.operation == 3;
        if (request.operation != 1 && !cancel) return std::nullopt;
        // A goal that starts an action has no correlation id; a re-send or a cancel carries the
        // root id there.
        const bool continued = request.correlation_id != 0;
        // After a kill only another kill and cancels get through. A refusal by the script comes
        // first and keeps its own message.
        const bool stopped_refusal = !refuse && !cancel && emergency_stopped && request.type_ref.name != "EmergencyKillGoal";
        refuse = refuse || stopped_refusal;
        // Before the silent return below, because a re-send has no reply but still has to reach
        // the motion, as it renews a velocity lease.
        if (!refuse) drive(request, continued, cancel);
        if (!refuse && !cancel && continued) return std::nullopt;
        protocol::ActionUpdate update;
        update.state = refuse ? kFailed : cancel ? kCancelled : kAccepted;
        update.detail = stopped_refusal ? "emergency stop active: restart the vehicle's system to take goals again"
                        : refuse        ? "goal refused by the simulated vehicle"
                                        : "";
        Outgoing reply = reply_to(request, 5, 2, protocol::core_type("action_update"),
                                  or_empty(protocol::encode_action_update(update)));
        // A goal with message id 7 is reported under 7; a cancel with id 9 and correlation id 7 is
        // reported under 7 as well, not under 9.
        reply.correlation_id = continued ? request.correlation_id : request.message_id;
        // The update goes out on the channel of the first entity the request targets; without a
        // target the channel stays empty.
        if (!request.target.uids.empty()) reply.channel = request.target.uids.front();
        // Only an accepted new goal gets this far with kAccepted; refusals and cancels have
        // another state, and accepted re-sends have already returned.
        if (options.confirm_terminal && update.state == kAccepted) {
            // As a vehicle reports a goal it carries out: running, then done. A UGV's velocity
            // goal runs while its lease is renewed, until a cancel or a hold ends it.
            constexpr std::uint8_t kRunning = 3, kSucceeded = 4;
            const bool continuous = request.type_ref.name == "UgvVelocityGoal";
            // Queues one more update for the action `root`. It is sent after the reply, so a
            // station sees accepted, then running, then succeeded.
            const auto follow = [&](std::uint64_t root, std::uint8_t state) {
                protocol::ActionUpdate next;
                next.state = state;
                next.progress = state == kSucceeded ? 100 : 0;
                Outgoing m = reply_to(request, 5, 2, protocol::core_type("action_update"),
                                      or_empty(protocol::encode_action_update(next)));
                m.correlation_id = root;
                m.channel = reply.channel;
                follow_ups.push_back(std::move(m));
            };
            follow(reply.correlation_id, kRunning);
            if (!continuous) follow(reply.correlation_id, kSucceeded);
            // A hold also finishes the velocity goal it interrupts. With velocity root 7 and hold
            // 9 the updates are 9 accepted, 9 running, 9 succeeded, 7 succeeded; the exchange
            // clears the root so that it is finished once.
            if (request.type_ref.name == "UgvHoldGoal" && running_velocity) {
                follow(*std::exchange(running_velocity, std::nullopt), kSucceeded);
            }
            if (continuous && !continued) running_velocity = reply.correlation_id;
        }
        // A cancel of some other action leaves the running velocity goal alone; with none running
        // the comparison is false.
        if (cancel && running_velocity == request.correlation_id) running_velocity.reset();
        // Follow-ups or not, an accepted goal changes the flight state at once.
        if (update.state == kAccepted && !continued) follow_goal(request.type_ref.name);
        return reply;
    }

    // A UGV moves as the goal, re-send or cancel it took says.
    void drive(const v2::Message& request, bool continued, bool cancel) {
        // The motion is also read by the streamer and by ugv_pose on a caller's thread.
        std::lock_guard lock(mutex);
        if (motion) motion->follow(request.type_ref.name, request.payload, continued, cancel, Clock::now());
    }

    // The flight state follows the goals the vehicle took on.
    void follow_goal(const std::string& goal) {
        // There is no climb or descent: the next flight control sample shows the new state. Goals
        // not named here leave it as it is.
        if (goal == "TakeoffGoal") airborne = true;
        if (goal == "LandGoal" || goal == "EmergencyKillGoal") airborne = false;
        if (goal == "EmergencyKillGoal") emergency_stopped = true;
    }

    // The first entity owns whatever names no owner; without entities the uid is empty.
    std::string owner_uid() const {
        return options.entities.empty() ? std::string() : options.entities.front().entity_uid;
    }

    // A stream may name its own owner (another member of a swarm); else the first entity.
    // The entity's "vantor.agent_id", else its uid.
    std::string agent_id_of(const std::string& entity_uid) const {
        // Falls back to the uid twice: for an entity without the attribute and for an owner that
        // is not among this vehicle's entities.
        for (const SimEntity& e : options.entities) {
            if (e.entity_uid != entity_uid) continue;
            const auto id = e.attributes.find("vantor.agent_id");
            return id != e.attributes.end() ? id->second : entity_uid;
        }
        return entity_uid;
    }

    // The metadata key is the one the catalog and the samples carry, so an owner set there holds
    // in all three places.
    std::string owner_of(const SimStream& stream) const {
        const auto named = stream.metadata.find("owner.entity_uid");
        return named != stream.metadata.end() ? named->second : owner_uid();
    }

    // Describes the streams on offer, filling in metadata and types that a stream leaves open.
    Outgoing catalog(const v2::Message& request) const {
        protocol::StreamCatalog catalog{options.catalog_revision, {}};
        for (const SimStream& s : options.streams) {
            protocol::TextMap metadata = s.metadata;
            // emplace does nothing when the key is there, so a stream's own metadata wins over
            // these defaults.
            metadata.emplace("stream.name", sim_stream_name(s.kind));
            metadata.emplace("owner.entity_uid", owner_uid());
            metadata.emplace("stream.class", "state");
            catalog.streams.push_back({s.stream_uid, s.type_ref.value_or(sim_stream_type(s.kind)), s.encoding,
                                       std::move(metadata)});
        }
        return reply_to(request, 4, 2, protocol::core_type("stream_catalog"),
                        or_empty(protocol::encode_stream_catalog(catalog)));
    }

    // Derived from the session's uid, so a new session has a new output stream. Empty with no
    // session open, which is why callers test `shell_session` first.
    std::string shell_output_uid() const { return shell_session ? *shell_session + ".output" : std::string(); }

    // Open, write, resize and close on one session at a time; a refusal is SHELL_DISABLED.
    std::optional<Outgoing> shell(const v2::Message& request, bool refuse) {
        const std::string& name = request.type_ref.name;
        // Wraps a reply message as the RPC answer in the shell's namespace, version 1.0.
        auto reply_with = [&](const char* reply_name, google::protobuf::Message& reply) {
            return reply_to(request, 6, 2, v2::TypeRef{kShell, reply_name, 1, 0}, tessnet::profiles::encode(reply));
        };
        // Sets the error shared by write, resize and close, and returns whether the session may be
        // used. The refusal comes first, so a refused request does not tell whether the session
        // exists.
        auto judge = [&](auto& reply, const std::string& session_uid) {
            if (refuse) {
                reply.set_error(shell_v1::SHELL_DISABLED);
                reply.set_message("shell disabled on the simulated vehicle");
            } else if (shell_session != session_uid) {
                reply.set_error(shell_v1::SHELL_SESSION_NOT_FOUND);
                reply.set_message("no such shell session");
            } else {
                reply.set_error(shell_v1::SHELL_OK);
            }
            return reply.error() == shell_v1::SHELL_OK;
        };
        if (name == "ShellOpenRequest") {
            shell_v1::ShellOpenRequest asked;
            shell_v1::ShellOpenResponse reply;
            (void)tessnet::profiles::decode(request.payload, &asked);
            if (refuse) {
                reply.set_error(shell_v1::SHELL_DISABLED);
                reply.set_message("shell disabled on the simulated vehicle");
            } else {
                // Opening while a session is open replaces it, and requests for the old uid then
                // fail as not found. The running number gives "sim-shell-1", then "sim-shell-2",
                // so uids do not repeat within a run.
                shell_session = "sim-shell-" + std::to_string(++shell_sessions_opened);
                reply.set_error(shell_v1::SHELL_OK);
                reply.set_session_uid(*shell_session);
                reply.set_output_stream_uid(shell_output_uid());
                reply.set_shell_name("sh");
                // The size is echoed from the request; no terminal stands behind it.
                reply.set_cols(asked.cols());
                reply.set_rows(asked.rows());
            }
            return reply_with("ShellOpenResponse", reply);
        }
        if (name == "ShellWriteRequest") {
            shell_v1::ShellWriteRequest asked;
            shell_v1::ShellWriteResponse reply;
            (void)tessnet::profiles::decode(request.payload, &asked);
            // The input is only counted as written. It is not executed and does not affect the
            // output, which comes from the options.
            if (judge(reply, asked.session_uid())) reply.set_bytes_written(static_cast<std::uint32_t>(asked.data().size()));
            return reply_with("ShellWriteResponse", reply);
        }
        if (name == "ShellResizeRequest") {
            shell_v1::ShellResizeRequest asked;
            shell_v1::ShellResizeResponse reply;
            (void)tessnet::profiles::decode(request.payload, &asked);
            if (judge(reply, asked.session_uid())) {
                reply.set_cols(asked.cols());
                reply.set_rows(asked.rows());
            }
            return reply_with("ShellResizeResponse", reply);
        }
        if (name == "ShellCloseRequest") {
            shell_v1::ShellCloseRequest asked;
            shell_v1::ShellCloseResponse reply;
            (void)tessnet::profiles::decode(request.payload, &asked);
            if (judge(reply, asked.session_uid())) {
                reply.set_closed(true);
                // After this the same uid gets SHELL_SESSION_NOT_FOUND, also on a second close.
                shell_session.reset();
            }
            return reply_with("ShellCloseResponse", reply);
        }
        return std::nullopt;
    }

    // The open session's output chunks, in order, to the station that subscribed.
    void queue_shell_output(const v2::Message& request) {
        // Needs an open session, as `shell_session` is dereferenced below. The sequence starts at
        // 0 with each subscription, and the full output is queued again.
        std::uint64_t sequence = 0;
        for (const SimShellOutput& chunk : options.shell_output) {
            protocol::StreamSample sample;
            sample.stream_uid = shell_output_uid();
            sample.encoding = "raw-bytes";
            sample.metadata = chunk.metadata;
            sample.metadata.emplace("shell.session_uid", *shell_session);
            sample.sequence = sequence++;
            sample.timestamp_ns = wall_ns();
            sample.data.assign(chunk.data.begin(), chunk.data.end());
            // Queued as follow-ups, not published here, so that the subscription's status reaches
            // the station before the first chunk.
            follow_ups.push_back({v2::Peer{request.peer_id, "", 0}, request.session_id, 4, 4,
                                  v2::Target::endpoint({request.source_uid}), v2::TypeRef{kShell, "ShellOutput", 1, 0},
                                  or_empty(protocol::encode_stream_sample(sample)), 0, {}});
        }
    }

    // Starts (operation 3) or ends (5) a subscription and reports the result as a status. The
    // shell's output is handled first, since it is not in the list of streams and is sent in one
    // go instead of at a rate.
    Outgoing subscription(const v2::Message& request, bool refuse) {
        const bool subscribe = request.operation == 3;
        protocol::StreamSubscriptionStatus status;
        auto decoded = protocol::decode_stream_subscription(request.payload);
        // Without this branch the shell's output would be refused as an unknown stream.
        if (decoded && options.shell && shell_session && decoded->stream_uid == shell_output_uid()) {
            status.stream_uid = decoded->stream_uid;
            status.max_payload_bytes = decoded->max_payload_bytes;
            status.max_rate_hz = decoded->max_rate_hz;
            if (refuse) {
                status.message = "subscription refused by the simulated vehicle";
            } else {
                status.accepted = true;
                status.subscribed = subscribe;
                if (subscribe) queue_shell_output(request);
            }
            return reply_to(request, 4, 6, protocol::core_type("stream.subscription_status"),
                            or_empty(protocol::encode_stream_subscription_status(status)));
        }
        // Stays null for an undecodable request or an unknown uid; the checks below tell the two
        // apart.
        const SimStream* stream = nullptr;
        if (decoded) {
            status.stream_uid = decoded->stream_uid;
            status.max_payload_bytes = decoded->max_payload_bytes;
            for (const SimStream& s : options.streams) {
                if (s.stream_uid == decoded->stream_uid) stream = &s;
            }
        }
        if (!decoded) {
            status.message = "stream subscription could not be decoded";
        } else if (refuse) {
            status.message = "subscription refused by the simulated vehicle";
        } else if (stream == nullptr) {
            status.message = "unknown stream";
        } else {
            status.accepted = true;
            status.subscribed = subscribe;
            double rate_hz = stream->rate_hz;
            // The station can only lower the rate: for a stream of 20 Hz a limit of 5 gives 5, a
            // limit of 50 gives 20, and 0 means no limit.
            if (decoded->max_rate_hz > 0 && decoded->max_rate_hz < rate_hz) rate_hz = decoded->max_rate_hz;
            status.max_rate_hz = static_cast<float>(rate_hz);
            // The session is part of the key, so the same station in a new session starts again at
            // sequence 0.
            const SubscriptionKey key{request.peer_id, request.session_id, stream->stream_uid};
            // Held to the end of this branch, so the streamer cannot advance the sequence between
            // reading it here and storing the renewed subscription.
            std::lock_guard lock(mutex);
            const auto running = subscriptions.find(key);
            if (subscribe) {
                // A stream's sequence only grows within a session: a station that subscribes
                // again (a new rate, a recovery) must not see it start over and take the new
                // samples for old ones. The stamps go on from now, a period apart.
                std::uint64_t start = 0;
                std::optional<Clock::time_point> flood_until;
                // Still running: go on from the live sequence, and keep the flood's end so that a
                // renewal does not move it.
                if (running != subscriptions.end()) {
                    start = running->second.sequence;
                    flood_until = running->second.flood_until;
                } else if (const auto ended = ended_sequences.find(key); ended != ended_sequences.end()) {
                    start = ended->second;
                }
                // The floor on the rate avoids a division by zero; a stream of 0 Hz gets a period
                // of 1000 s, which leaves its first sample and practically no more.
                const auto period = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(1.0 / std::max(rate_hz, 0.001)));
                const auto period_ns = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(period).count());
                // The first sample is due at once. The start stamp is set back so that sample
                // `start` is stamped about now: going on from 40 at 5 Hz it lies 40 * 200 ms = 8 s
                // in the past.
                Subscription s{v2::Peer{request.peer_id, "", 0}, request.session_id, request.source_uid, *stream,
                               owner_of(*stream), period, Clock::now(), wall_ns() - start * period_ns, start};
                // A renewed subscription neither starts the flood again nor ends it early.
                s.flood_until = flood_until.value_or(Clock::now() + stream->flood_for);
                if (s.flooding(Clock::now())) {
                    // During the flood samples leave as fast as they can be sent, so their stamps
                    // step by only 1 µs: still growing, but not running far ahead of the clock.
                    s.flood_period = std::chrono::microseconds(1);
                    s.period = s.flood_period;
                }
                subscriptions.insert_or_assign(key, std::move(s));
            } else if (running != subscriptions.end()) {
                // Remembered before the entry goes, so that subscribing again in this session
                // continues the sequence.
                ended_sequences.insert_or_assign(key, running->second.sequence);
                subscriptions.erase(running);
            }
            counters.active_subscriptions = subscriptions.size();
            // The streamer may be asleep until a later sample; without this a new subscription
            // could wait up to the idle poll for its first one.
            streamer_wake.notify_all();
        }
        return reply_to(request, 4, 6, protocol::core_type("stream.subscription_status"),
                        or_empty(protocol::encode_stream_subscription_status(status)));
    }

    // Answers the request without touching any clock. An unreadable request is reported as invalid
    // even when the script refuses.
    Outgoing clock_sync(const v2::Message& request, bool refuse) const {
        system_v1::ClockSyncRequest asked;
        system_v1::ClockSyncResponse response;
        // decode returns an error, so this is the branch for a payload that could not be read.
        if (tessnet::profiles::decode(request.payload, &asked)) {
            response.set_error(system_v1::CLOCK_SYNC_INVALID_REQUEST);
            response.set_message("clock sync request could not be decoded");
        } else if (refuse) {
            response.set_error(system_v1::CLOCK_SYNC_ARMED_BLOCKED);
            response.set_message("vehicle is armed");
        } else {
            // The simulated vehicle keeps its own clock; it reports the change it would make.
            const auto previous = static_cast<std::uint64_t>(wall_ms());
            response.set_error(system_v1::CLOCK_SYNC_OK);
            response.set_previous_unix_time_ms(previous);
            response.set_applied_unix_time_ms(asked.unix_time_ms());
            // The difference is taken unsigned and then cast, which yields the sign: from 10000 to
            // 10500 it is 500, from 10000 to 9000 it is -1000.
            response.set_delta_ms(static_cast<std::int64_t>(asked.unix_time_ms() - previous));
        }
        auto type = tessnet::profiles::type_ref_of<system_v1::ClockSyncResponse>();
        type.minor = 1;
        return reply_to(request, 6, 2, std::move(type), tessnet::profiles::encode(response));
    }

    // Ends the subscriptions of one session, or without a session those of the whole peer, which
    // is then dropped too. Their sequences are not saved, unlike when a station unsubscribes.
    void forget(const std::string& peer_id, std::optional<std::uint64_t> session_id) {
        std::lock_guard lock(mutex);
        std::erase_if(subscriptions, [&](const auto& entry) {
            return std::get<0>(entry.first) == peer_id &&
                   (!session_id || std::get<1>(entry.first) == *session_id);
        });
        counters.active_subscriptions = subscriptions.size();
        if (!session_id) peers.erase(peer_id);
    }

    // Sorts one event. Links and sessions are followed even while the vehicle is quiet, so that
    // the peers and subscriptions stay right; requests are dropped then.
    void handle(const v2::Event& event) {
        if (const auto* link = std::get_if<v2::event::PeerLink>(&event)) {
            if (link->connected) {
                std::lock_guard lock(mutex);
                peers.insert(link->peer_id);
            } else {
                // The responder owns `attached`, so no lock is needed; the shared tables are
                // cleaned by `forget` under its own.
                attached.erase(link->peer_id);
                forget(link->peer_id, std::nullopt);
                ++links_closed;
            }
            return;
        }
        if (const auto* session = std::get_if<v2::event::Session>(&event)) {
            // The peer stays known, as only one of its sessions has ended.
            if (session->state >= 5) forget(session->peer_id, session->session_id);
            return;
        }
        // A request dropped here is not in the counters or in requests_seen; only directory
        // requests are counted, apart.
        if (quiet) {
            if (std::holds_alternative<v2::event::EntityDirectory>(event)) ++directory_requests_dropped;
            return;
        }
        // The kind of event supplies the family number on which `respond` and `answer` work.
        if (const auto* e = std::get_if<v2::event::EntityDirectory>(&event)) return respond(e->message, 3);
        if (const auto* e = std::get_if<v2::event::Stream>(&event)) return respond(e->message, 4);
        if (const auto* e = std::get_if<v2::event::Action>(&event)) return respond(e->message, 5);
        if (const auto* e = std::get_if<v2::event::Rpc>(&event)) return respond(e->message, 6);
        if (const auto* e = std::get_if<v2::event::Configuration>(&event)) return respond(e->message, 7);
        if (const auto* e = std::get_if<v2::event::Log>(&event)) return respond(e->message, 8);
        if (const auto* e = std::get_if<v2::event::Media>(&event)) return respond(e->message, 9);
    }

    // Sends the delayed replies whose time has come, or that were released by hand. Called by the
    // responder in each round before it handles the event it received.
    void send_due_replies() {
        // The flag is cleared even with nothing delayed, so a release does not linger and hit a
        // later reply.
        if (release_newest_requested.exchange(false) && !delayed.empty()) {
            // The newest reply and its follow-ups share one due time; everything older goes.
            const auto newest = delayed.back().due;
            std::erase_if(delayed, [&](const Delayed& d) { return d.due != newest; });
            // The earliest possible time makes what is left pass the test below in this same call.
            for (Delayed& d : delayed) d.due = Clock::time_point::min();
        }
        // With the latest possible time as "now", no due time lies ahead and everything held is
        // sent.
        const auto now = release_requested.exchange(false) ? Clock::time_point::max() : Clock::now();
        // Entries still waiting move to the front, the ready ones behind. The partition is stable,
        // so an action's updates keep their order: accepted before running before succeeded.
        auto due = std::stable_partition(delayed.begin(), delayed.end(), [&](const Delayed& d) { return d.due > now; });
        std::vector<Delayed> ready(std::make_move_iterator(due), std::make_move_iterator(delayed.end()));
        delayed.erase(due, delayed.end());
        for (const Delayed& d : ready) {
            // Already taken off the list, so a reply that falls due while the vehicle is quiet is
            // lost and not sent later.
            if (!quiet) publish(d.reply);
        }
    }

    // The responder's loop: wait for an event or the next delayed reply, send what is due, then
    // handle the event.
    void run_responder() {
        while (!stopping) {
            auto wait = kIdlePoll;
            for (const Delayed& d : delayed) {
                // With a reply due in 3 s the loop still wakes every 100 ms, and the last wait is
                // shortened to the time left. An overdue reply gives a negative wait, which is
                // raised to 0 below.
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(d.due - Clock::now()));
            }
            auto r = events.recv_for(std::max(wait, std::chrono::milliseconds(0)));
            send_due_replies();
            // No more events can come once the channel is closed.
            if (r.status == vantor::async::RecvStatus::closed) break;
            if (r.has_value()) handle(**r.value);
        }
    }

    // Only point clouds may be dropped on the way; states go out with the same QoS as replies.
    static std::uint8_t qos_of(const Subscription& s) {
        return s.stream.kind == SimStreamKind::point_cloud ? kQosVisual : kQosControl;
    }

    // Builds the sample that `s` has next, without advancing the sequence, which is the caller's
    // part. Needs the mutex held, because it reads the motion, the formation and the mapping
    // status.
    Outgoing sample_of(Subscription& s) const {
        const std::uint64_t period_ns =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(s.period).count());
        // Computed, not read from the clock, so the stamps are evenly spaced however unevenly the
        // samples leave. At 20 Hz sample 3 is stamped 150 ms after the start.
        const std::uint64_t stamp_ns = s.first_stamp_ns + s.sequence * period_ns;
        protocol::StreamSample sample;
        sample.stream_uid = s.stream.stream_uid;
        sample.encoding = s.stream.encoding;
        sample.metadata = s.stream.metadata;
        sample.metadata.emplace("stream.name", sim_stream_name(s.stream.kind));
        sample.metadata.emplace("owner.entity_uid", s.owner_uid);
        sample.sequence = s.sequence;
        sample.timestamp_ns = stamp_ns;
        // Null when no poses are configured, which puts the sample on the circle.
        const SimPose* held = options.poses.empty() ? nullptr : &options.poses[pose_index];
        std::optional<SimPose> at;
        if (motion) {
            // `at` keeps the pose alive, since `held` points into it until the data is built. A
            // UGV's motion takes precedence over the configured pose.
            at = motion->at(Clock::now());
            held = &*at;
        }
        const double running_s = std::chrono::duration<double>(Clock::now() - started).count();
        const bool ugv = motion.has_value();
        // The kinds that report vehicle state have builders of their own; the rest share
        // sim_sample_data, which depends on the sequence and the pose.
        sample.data = s.stream.kind == SimStreamKind::flight_control ? sim_flight_control_data(stamp_ns, airborne, running_s, emergency_stopped)
                      : s.stream.kind == SimStreamKind::status_summary
                          ? sim_status_summary_data(stamp_ns, ugv, ugv && motion->driving(Clock::now()))
                      : s.stream.kind == SimStreamKind::mapping ? sim_mapping_data(stamp_ns, mapping_status)
                      : s.stream.kind == SimStreamKind::formation ? sim_formation_data(stamp_ns, formation, agent_id_of(s.owner_uid))
                      : s.stream.kind == SimStreamKind::ugv_control
                          ? sim_ugv_control_data(stamp_ns, options.ugv_drive_type, held)
                          : sim_sample_data(s.stream.kind, s.sequence, stamp_ns, held);
        // A sample answers no request, so its correlation id is 0; it goes out on its owner's
        // channel.
        return {s.peer,
                s.session_id,
                4,
                4,
                v2::Target::endpoint({s.station_uid}),
                s.stream.type_ref.value_or(sim_stream_type(s.stream.kind)),
                or_empty(protocol::encode_stream_sample(sample)),
                0,
                s.owner_uid};
    }

    // The streamer's loop. Under the mutex it collects the due samples and the time of the next
    // one, then either publishes with the mutex released or sleeps.
    void run_streamer() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            auto next = Clock::now() + kIdlePoll;
            std::vector<std::pair<Outgoing, std::uint8_t>> due;
            const auto now = Clock::now();
            for (auto& [key, s] : subscriptions) {
                const bool flooding = s.flooding(now);
                // True once per flood, in the first round after its end: the period is replaced
                // here and then no longer equals the flood's. The zero check leaves out streams
                // that had none.
                if (!flooding && s.period == s.flood_period && s.flood_period != Clock::duration{}) {
                    // The flood is over: the stamps go on from where it left them, at the rate.
                    s.period = std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(1.0 / std::max(s.stream.rate_hz, 0.001)));
                    // Adds what the flood's stamps covered, then takes off what the same number of
                    // samples would cover at the new period. After 1000 samples, going to 50 ms:
                    // plus 1 ms, minus 50 s, so sample 1000 is stamped 1 ms after the start and
                    // later ones follow 50 ms apart.
                    s.first_stamp_ns += s.sequence * static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(s.flood_period).count());
                    s.first_stamp_ns -= s.sequence * static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(s.period).count());
                    // Otherwise the due time would still lie where the flood's tiny steps left it,
                    // and a burst would follow.
                    s.next_due = now + s.period;
                }
                // While quiet the sequence stands still, so the samples not sent leave no gap in
                // the numbers.
                if ((flooding || s.next_due <= now) && !quiet) {
                    due.emplace_back(sample_of(s), qos_of(s));
                    ++s.sequence;
                    // Counted from the planned time, not from now, so small delays do not add up
                    // and the rate holds on average.
                    s.next_due += s.period;
                    // A stalled streamer starts again from now instead of sending a burst.
                    if (s.next_due < now - std::chrono::seconds(1)) s.next_due = now + s.period;
                }
                // During a flood the next round is due immediately.
                next = std::min(next, flooding && !quiet ? now : s.next_due);
            }
            if (!due.empty()) {
                // publish locks the mutex itself. The collected messages are copies, so the table
                // may change meanwhile.
                lock.unlock();
                for (const auto& [m, qos] : due) publish(m, qos);
                lock.lock();
                // Sending took time and the table may have changed, so the due times are worked
                // out again before any sleep.
                continue;
            }
            // Gives up the mutex while it sleeps; an early wake-up does no harm, since the loop
            // looks at the due times again.
            streamer_wake.wait_until(lock, next);
        }
    }

    // Ends both loops and waits for them. This has to happen before the Impl goes, as both threads
    // work on a plain pointer to it.
    void stop_threads() {
        {
            // Set under the mutex so that the streamer cannot test the flag, find it false and
            // fall asleep after the notification has passed.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        streamer_wake.notify_all();
        if (responder.joinable()) responder.join();
        if (streamer.joinable()) streamer.join();
    }
};

std::vector<v2::Profile> SimVehicleOptions::default_profiles() {
    return {{"org.tessnet.mobility", "mobility-v1", 1, 0},
            {"com.kestrane.vantor", "vantor-v2.9", 2, 9},
            {"org.tessnet.system", "system-clock-sync-v1", 1, 1}};
}

// Its uid matches the prefix of the default streams; change one and the other has to follow.
SimEntity SimVehicleOptions::default_entity() {
    return {"uav-1", "uav", "Simulated UAV 1", "sim-hw-0001", {"com.kestrane.vantor.uav.v1"}, {}};
}

// A UAV that offers the full set of actions, for consoles that show a control only when its
// capability is announced; the default entity announces just the base one.
SimEntity SimVehicleOptions::complete_uav_entity(const std::string& entity_uid) {
    const std::string uav = "com.kestrane.vantor.uav.";
    return {entity_uid,
            "uav",
            "Simulated UAV " + entity_uid,
            "sim-hw-0001",
            {"com.kestrane.vantor.uav.v1", uav + "action.takeoff.v1", uav + "action.land.v1",
             uav + "action.hover.v1", uav + "action.emergency-kill.v1", uav + "direct-control.v1",
             uav + "waypoint-mission.v1", uav + "return-home.v1", uav + "planner.cancel-current.v1",
             uav + "planner.set-home.v1", uav + "nav-goal.v1", "com.kestrane.vantor.action.confirmed-terminal.v1",
             "com.kestrane.vantor.action.confirmed-cancel.v1"},
            {}};
}

// The type "ugv" matters beyond the display: on the first entity it gives the vehicle a motion
// that goals can drive.
SimEntity SimVehicleOptions::ugv_entity(const std::string& entity_uid) {
    const std::string ugv = "com.kestrane.vantor.ugv.";
    return {entity_uid,
            "ugv",
            "Simulated UGV " + entity_uid,
            "sim-hw-0002",
            {ugv + "move-point.v1", ugv + "velocity-lease.v1", ugv + "hold.v1", ugv + "control-state.v1",
             ugv + "nav-goal.v1", ugv + "waypoint-mission.v1", ugv + "return-home.v1", ugv + "planner.set-home.v1",
             ugv + "planner.cancel-current.v1", ugv + "planning-state.v1"},
            {}};
}

// The uid is the entity's followed by the stream's name, the scheme the other factories use too.
SimStream SimVehicleOptions::ugv_control_stream(const std::string& entity_uid, double rate_hz) {
    return {entity_uid + ".ugv_control_state", SimStreamKind::ugv_control, rate_hz};
}

std::vector<SimStream> SimVehicleOptions::default_streams() {
    return {{"uav-1.odometry", SimStreamKind::odometry, 20.0},
            {"uav-1.flight_control_state", SimStreamKind::flight_control, 5.0},
            {"uav-1.localization", SimStreamKind::localization, 5.0}};
}

// Sets the encoding explicitly, as the point cloud factory does, instead of leaving the stream's
// default.
SimStream SimVehicleOptions::localization_stream(const std::string& entity_uid, double rate_hz) {
    SimStream s{entity_uid + ".localization", SimStreamKind::localization, rate_hz};
    s.encoding = "protobuf";
    return s;
}

SimStream SimVehicleOptions::point_cloud_stream(const std::string& entity_uid, double rate_hz) {
    SimStream s{entity_uid + ".lidar", SimStreamKind::point_cloud, rate_hz};
    s.encoding = "application/vnd.tessnet.pointcloud.xyz-i-f32-le;version=1";
    // A zero translation and the unit quaternion: the points are taken as lying in "map" already.
    s.metadata = {{"visual.kind", "point_cloud"},
                  {"visual.role", "lidar"},
                  {"visual.reference_frame", "map"},
                  {"visual.reference_from_source.translation_xyz", "[0,0,0]"},
                  {"visual.reference_from_source.rotation_xyzw", "[0,0,0,1]"}};
    return s;
}

// Brings up the runtime, the recorder and the threads in that order, and gives the reason as text
// if a step fails. The threads come last, so no failure has to stop them.
boost::system::result<std::unique_ptr<SimVehicle>, std::string> SimVehicle::start(SimVehicleOptions options) {
    v2::RuntimeConfig config = v2::RuntimeConfig::make(options.endpoint_uid, options.listen_port);
    config.node_name = options.node_name;
    config.shared_secret = options.shared_secret;
    config.profiles = options.profiles;
    // Port 0 lets the system choose a free one.
    if (options.record_wire) config.listen_port = 0;  // the recorder takes the asked port
    // The shell's profile goes with the option that makes `answer` serve shell requests.
    if (options.shell) config.profiles.push_back({kShell, "shell-v1", 1, 0});
    auto runtime = v2::Runtime::start(config);
    if (!runtime) return runtime.error().to_string();
    // Two library calls the program does not bind, for a test peer only: without its
    // entity uids the library drops every frame that targets an entity.
    std::vector<tessnet_sys::v2::tessnet_v2_string_view_t> uids;
    // The views point into the strings held by `options`, so the call has to come before `options`
    // is moved from.
    for (const SimEntity& e : options.entities) uids.push_back({e.entity_uid.data(), e.entity_uid.size()});
    if (const std::uint16_t code =
            ::tessnet_v2_runtime_set_entity_uids((*runtime)->raw(), uids.data(), uids.size());
        code != 0) {
        return v2::Error{code}.to_string();
    }
    // An optional hook with the raw runtime handle. It runs before a request can be answered, and
    // its false fails the start.
    if (options.configure_library && !options.configure_library((*runtime)->raw())) {
        return std::string("the library's vehicle configuration was refused");
    }
    // `options` is empty from here on; the code below reads impl->options.
    auto impl = std::make_unique<Impl>(std::move(options), std::move(*runtime));
    // Asked of the library because the configured port may be 0.
    impl->port = ::tessnet_v2_runtime_listening_port(impl->runtime->raw());
    if (impl->options.record_wire) {
        try {
            // The recorder reports failure by throwing, for instance when the port is taken; here
            // that becomes an error result like the others.
            impl->recorder = std::make_unique<SimWireRecorder>(impl->port, impl->options.listen_port);
        } catch (const std::system_error& e) {
            return std::string(e.what());
        }
        // Stations have to connect to the recorder, or their traffic would go past it.
        impl->port = impl->recorder->port();
    }
    // The threads hold the bare pointer. It stays valid when the unique_ptr is moved into the
    // SimVehicle, because the Impl itself does not move.
    impl->responder = std::thread([raw = impl.get()] { raw->run_responder(); });
    impl->streamer = std::thread([raw = impl.get()] { raw->run_streamer(); });
    return std::unique_ptr<SimVehicle>(new SimVehicle(std::move(impl)));
}

SimVehicle::SimVehicle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joins the threads before the members they use are destroyed.
SimVehicle::~SimVehicle() { impl_->stop_threads(); }

std::uint16_t SimVehicle::port() const { return impl_->port; }

// The options as given at the start; what requests changed since is not in them.
const SimVehicleOptions& SimVehicle::options() const { return impl_->options; }

// A copy taken under the lock, so its figures belong together but do not follow later changes.
SimCounters SimVehicle::counters() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->counters;
}

std::vector<SimRequest> SimVehicle::requests_seen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

// Where the UGV is at this moment; none for a vehicle whose first entity is not a UGV.
std::optional<SimPose> SimVehicle::ugv_pose() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->motion) return std::nullopt;
    return impl_->motion->at(Clock::now());
}

// Empty unless the vehicle was started with `record_wire`.
std::vector<SimWireEntry> SimVehicle::wire_log() const {
    return impl_->recorder ? impl_->recorder->entries() : std::vector<SimWireEntry>{};
}

void SimVehicle::hang_up() {
    // Before the links are closed, so that a station that reconnects at once already finds the
    // vehicle quiet. It stays so until set_quiet(false).
    impl_->quiet = true;
    std::set<std::string> peers;
    {
        std::lock_guard lock(impl_->mutex);
        // A copy, because the responder removes peers from the set as their links go down, and
        // closing is done without the mutex.
        peers = impl_->peers;
        impl_->subscriptions.clear();
        impl_->counters.active_subscriptions = 0;
    }
    for (const std::string& peer : peers) impl_->runtime->close_peer(v2::Peer{peer, "", 0});
}

bool SimVehicle::emergency_stopped() const { return impl_->emergency_stopped; }

// Clears the emergency stop, puts the vehicle on the ground and closes its links. Unlike hang_up
// it does not go quiet, so stations that reconnect are served again.
void SimVehicle::restart_system() {
    impl_->emergency_stopped = false;
    impl_->airborne = false;
    std::set<std::string> peers;
    {
        std::lock_guard lock(impl_->mutex);
        peers = impl_->peers;
        // Cleared here and not only on the link events, so that no sample goes out for the old
        // sessions in between.
        impl_->subscriptions.clear();
        impl_->counters.active_subscriptions = 0;
    }
    for (const std::string& peer : peers) impl_->runtime->close_peer(v2::Peer{peer, "", 0});
}

// Suppresses or resumes answers and samples without closing a link.
void SimVehicle::set_quiet(bool quiet) { impl_->quiet = quiet; }

std::size_t SimVehicle::directory_requests_dropped() const { return impl_->directory_requests_dropped; }
std::size_t SimVehicle::links_closed() const { return impl_->links_closed; }

// Only leaves a flag; the responder sends the replies in its next round, not within this call.
void SimVehicle::release_delayed() { impl_->release_requested = true; }
// The newest reply goes out with its follow-ups, and the older ones are discarded, not sent later.
void SimVehicle::release_newest_delayed() { impl_->release_newest_requested = true; }

// Holds until the next call or the next accepted takeoff, landing or kill.
void SimVehicle::set_airborne(bool airborne) { impl_->airborne = airborne; }

// Moves on to the next configured pose and returns the index now in use. It stops at the last:
// with three poses successive calls return 1, 2, 2, and without poses 0.
std::size_t SimVehicle::next_pose() {
    std::size_t index = impl_->pose_index;
    if (index + 1 < impl_->options.poses.size()) impl_->pose_index = ++index;
    std::lock_guard lock(impl_->mutex);
    // A UGV gets a fresh motion at the pose, so whatever goal it was driving is dropped.
    if (impl_->motion && !impl_->options.poses.empty()) impl_->motion.emplace(impl_->options.poses[index]);
    return index;
}

}  // namespace tessnet_monitor::testing
