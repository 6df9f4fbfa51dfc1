// The RPC reply handlers on crafted replies: matching by (connection, session,
// correlation), the per-family filters and texts, the shell replies, output samples and
// output subscription answers.
#include "tessnet_monitor/runtime/handlers/rpc_replies.hpp"

#include <gtest/gtest.h>

#include "com/kestrane/vantor/v2/features.pb.h"
#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "com/kestrane/vantor/v2/planner.pb.h"
#include "org/tessnet/shell/v1/shell.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/runtime/event_handler.hpp"
#include "tessnet_monitor/runtime/handlers/features.hpp"
#include "tessnet_monitor/runtime/shell/handlers.hpp"

namespace tessnet_monitor::runtime {
namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
namespace shell_v1 = org::tessnet::shell::v1;
using model::PayloadBytes;
using model::ReplyError;
using model::ReplyOr;
using model::SessionRequestKey;
using model::TessnetMonitorInner;
using model::types::operations::TessnetPlannerOperationResult;

// Shared by the connection, the crafted replies and the pending keys, so a reply matches its
// request unless a test changes it on purpose.
constexpr std::uint64_t kSession = 3;

// Flattens an outcome to one string that the case tables can compare. Any value gives "ok",
// including a refusal by the vehicle, while an error with an empty text gives "" and so stays
// distinct from success.
template <class T>
std::string text_of(const std::optional<ReplyOr<T>>& got) {
    if (!got) return "no completion";
    const auto* error = std::get_if<ReplyError>(&*got);
    return error ? error->text : "ok";
}

// Polls once and does not wait, so the tests rely on the completion having been sent by the time
// the delivering call returns.
template <class T>
std::optional<ReplyOr<T>> taken(vantor::async::OneshotReceiver<ReplyOr<T>>& receiver) {
    auto got = receiver.try_recv();
    if (!got.has_value()) return std::nullopt;
    return std::move(*got.value);
}

// A monitor state with one active connection, "c1", to peer "p" and endpoint "veh", on a clock
// that the tests set by hand.
struct Replies : ::testing::Test {
    // Has to stand before `state`, which is built from it: members are initialized in the order of
    // their declaration.
    model::testing::ManualClock clock;
    model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});
    // Kept as a member because shell_tx and shell_rx are references into this pair.
    std::pair<vantor::async::BroadcastSender<model::TessnetShellOutputEvent>,
              vantor::async::BroadcastReceiver<model::TessnetShellOutputEvent>>
        shell_channel = vantor::async::broadcast<model::TessnetShellOutputEvent>(8);
    vantor::async::BroadcastSender<model::TessnetShellOutputEvent>& shell_tx = shell_channel.first;
    vantor::async::BroadcastReceiver<model::TessnetShellOutputEvent>& shell_rx = shell_channel.second;

    // Runs f with the state locked and returns its result. The handlers take the lock themselves,
    // so replies are delivered outside such a call.
    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    // The values here are the ones reply() puts into its messages; if the two drift apart, the
    // replies no longer find the connection.
    Replies() {
        locked([&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(clock.steady_now());
            c.connection_id = "c1";
            c.endpoint_uid = "veh";
            c.peer.id = "p";
            c.session_id = kSession;
            c.state = model::ConnectionState::active;
            inner.connections.emplace("c1", std::move(c));
        });
    }

    // Builds a message from the fixture's vehicle, with operation 2 marking it as a reply. A test
    // that needs another sender or operation changes the returned message.
    static tessnet::v2::Message reply(std::string ns, std::string name, std::uint16_t major, std::uint16_t minor,
                                      std::uint64_t correlation, PayloadBytes payload = {}) {
        tessnet::v2::Message m;
        m.peer_id = "p";
        m.session_id = kSession;
        m.source_uid = "veh";
        m.correlation_id = correlation;
        m.operation = 2;
        m.type_ref = {std::move(ns), std::move(name), major, minor};
        m.payload = std::move(payload);
        return m;
    }

    // Every RPC goes through the whole chain, as the dispatcher offers it.
    void deliver(const tessnet::v2::Message& m) {
        // The telemetry and visual channels lose their receivers at once, as nothing here reads
        // them; shell output uses the fixture's own channel.
        OutwardSenders senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(1).first,
                               vantor::async::broadcast<model::TessnetVisualSampleEvent>(1).first, shell_tx};
        process_event(*state, tessnet::v2::Event{tessnet::v2::event::Rpc{m}}, senders);
    }

    std::size_t log_count() { return locked([](TessnetMonitorInner& inner) { return inner.logs.size(); }); }
};

// Serves as a payload in the mismatch case too, where its real type does not matter because the
// names are compared before decoding.
PayloadBytes planner_reply(bool accepted, std::string text) {
    vantor_v2::PlannerSetHomeResponse r;
    r.set_accepted(accepted);
    r.set_message(std::move(text));
    return tessnet::profiles::encode(r);
}

// Sends one reply per case to one waiting request, then repeats a correlation id that has been
// used up, and last sends a reply from an unknown peer.
TEST_F(Replies, PlannerRepliesCompleteTheirRequestOnceAndLateOnesAreWarnings) {
    struct Case {
        const char* what;
        const char* expected;
        const char* received;
        PayloadBytes payload;
        std::string text;
    };
    // A refusal counts as "ok" because it reaches the waiter as a value. The single byte 0xFF
    // cannot be decoded: as a protobuf tag it announces a further byte that never comes.
    const std::vector<Case> cases{
        {"accepted", "PlannerSetHomeResponse", "PlannerSetHomeResponse", planner_reply(true, "ok"), "ok"},
        {"refused is a result", "PlannerSetHomeResponse", "PlannerSetHomeResponse", planner_reply(false, "no"), "ok"},
        {"other type", "PlannerSetHomeResponse", "PlannerCancelTaskResponse", planner_reply(true, ""),
         "Planner RPC response type mismatch: expected PlannerSetHomeResponse, received PlannerCancelTaskResponse"},
        {"undecodable", "PlannerCancelTaskResponse", "PlannerCancelTaskResponse", {0xFF},
         "PlannerCancelTaskResponse decode failed: "},
    };
    std::uint64_t correlation = 10;
    for (const auto& c : cases) {
        // Each case gets its own id, 11 to 14, so a record left by one case could not be taken for
        // that of the next.
        ++correlation;
        auto [tx, rx] = vantor::async::oneshot<ReplyOr<TessnetPlannerOperationResult>>();
        locked([&](TessnetMonitorInner& inner) {
            inner.pending_planner.emplace(SessionRequestKey{"c1", kSession, correlation},
                                          model::PendingPlannerRequest{c.expected, std::move(tx)});
        });
        deliver(reply("com.kestrane.vantor", c.received, 2, 1, correlation, c.payload));
        const auto got = taken(rx);
        const std::string text = text_of(got);
        // An expected text ending in ": " is compared as a prefix, since what follows is the
        // codec's own wording.
        if (c.text.ends_with(": ")) {
            EXPECT_TRUE(text.starts_with(c.text)) << c.what << ": " << text;
        } else {
            EXPECT_EQ(text, c.text) << c.what;
        }
        // The request is used up whatever the outcome, also after a mismatch or a decode failure.
        EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.pending_planner.empty(); })) << c.what;
    }
    EXPECT_EQ(log_count(), 0u) << "answered replies leave no log entry";

    // The same correlation again: nothing waits any more.
    deliver(reply("com.kestrane.vantor", "PlannerSetHomeResponse", 2, 1, correlation, planner_reply(true, "")));
    // `correlation` is still 14 from the last case, whose record is gone, so this reply counts as
    // late.
    locked([&](TessnetMonitorInner& inner) {
        ASSERT_EQ(inner.logs.size(), 1u);
        EXPECT_EQ(inner.logs[0].level, "warning");
        EXPECT_EQ(inner.logs[0].source, "planner");
        EXPECT_EQ(inner.logs[0].message,
                  "late or unmatched Planner RPC response session=3 correlation=" + std::to_string(correlation));
    });
    // A reply from no known connection is dropped without a word.
    auto stranger = reply("com.kestrane.vantor", "PlannerSetHomeResponse", 2, 1, 99, planner_reply(true, ""));
    // Changing the peer alone is enough to break the match with "c1", although session and source
    // still agree.
    stranger.peer_id = "elsewhere";
    deliver(stranger);
    // Still the one entry from the late reply above, so the stranger added none.
    EXPECT_EQ(log_count(), 1u);
}

// Every case has a start request waiting, and the table varies the name and version of the reply
// to show which ones the filter lets through.
TEST_F(Replies, MappingFilterAndResults) {
    vantor_v2::MappingStartResponse refused;
    refused.set_success(false);
    refused.set_message("lidar busy");
    struct Case {
        const char* what;
        const char* name;
        std::uint16_t major, minor;
        PayloadBytes payload;
        std::string text;  // "pending": left alone
    };
    // "Mapping" and "MappingStopResponse" pass the filter and end the request with a mismatch,
    // whereas minor 7 and "MapStartResponse" never get as far as the record.
    const std::vector<Case> cases{
        {"a refusal is a result", "MappingStartResponse", 2, 8, tessnet::profiles::encode(refused), "ok"},
        {"any major of minor 8", "MappingStartResponse", 3, 8, tessnet::profiles::encode(refused), "ok"},
        {"minor 7 is not mapping", "MappingStartResponse", 2, 7, tessnet::profiles::encode(refused), "pending"},
        {"other reply type", "MappingStopResponse", 2, 8, {}, "Mapping RPC response type mismatch"},
        {"the bare family name", "Mapping", 2, 8, {}, "Mapping RPC response type mismatch"},
        {"not of the family", "MapStartResponse", 2, 8, {}, "pending"},
    };
    std::uint64_t correlation = 20;
    for (const auto& c : cases) {
        ++correlation;
        auto [tx, rx] = vantor::async::oneshot<ReplyOr<model::TessnetMappingOperationResult>>();
        locked([&](TessnetMonitorInner& inner) {
            // A "pending" case leaves its record in the map, so it is cleared before the next one
            // is registered.
            inner.pending_mapping.clear();
            inner.pending_mapping.emplace(SessionRequestKey{"c1", kSession, correlation},
                                          model::PendingMappingRequest{"MappingStartResponse", std::move(tx)});
        });
        deliver(reply("com.kestrane.vantor", c.name, c.major, c.minor, correlation, c.payload));
        const auto got = taken(rx);
        if (c.text == "pending") {
            // The sender is still held by the pending record here, so an empty poll means that the
            // request goes on waiting.
            EXPECT_FALSE(got) << c.what;
            continue;
        }
        EXPECT_EQ(text_of(got), c.text) << c.what;
        // Both "ok" cases carry the same refusal, so the flag and the text must come through
        // although the request itself succeeded.
        if (c.text == "ok") {
            const auto& result = std::get<model::TessnetMappingOperationResult>(*got);
            EXPECT_FALSE(result.success) << c.what;
            EXPECT_EQ(result.message, "lidar busy") << c.what;
        }
    }
    EXPECT_EQ(log_count(), 0u) << "mapping never logs";
}

// Two requests wait at once under ids 31 and 32: one gets the reply it expects, the other a reply
// of a different log type.
TEST_F(Replies, FlightControllerLogRepliesCarryTheRawBytes) {
    auto [tx, rx] = vantor::async::oneshot<ReplyOr<PayloadBytes>>();
    auto [tx2, rx2] = vantor::async::oneshot<ReplyOr<PayloadBytes>>();
    locked([&](TessnetMonitorInner& inner) {
        inner.pending_fc_log.emplace(SessionRequestKey{"c1", kSession, 31},
                                     model::PendingFcLogRequest{"FcLogReadResponse", std::move(tx)});
        inner.pending_fc_log.emplace(SessionRequestKey{"c1", kSession, 32},
                                     model::PendingFcLogRequest{"FcLogListResponse", std::move(tx2)});
    });
    // These three bytes are no encoded reply, which does no harm as the handler passes them on
    // without decoding.
    deliver(reply("com.kestrane.vantor", "FcLogReadResponse", 2, 19, 31, {1, 2, 3}));
    const auto got = taken(rx);
    ASSERT_EQ(text_of(got), "ok");
    EXPECT_EQ(std::get<PayloadBytes>(*got), (PayloadBytes{1, 2, 3}));
    // A pull reply to the list request: the waiter gets the mismatch text, and its record is
    // removed all the same.
    deliver(reply("com.kestrane.vantor", "FcLogPullResponse", 2, 19, 32));
    EXPECT_EQ(text_of(taken(rx2)), "飞控日志响应类型不匹配：期望 FcLogListResponse，收到 FcLogPullResponse");
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.pending_fc_log.empty(); }));
    // Id 32 was used up by the mismatch, so this second reply finds no request.
    deliver(reply("com.kestrane.vantor", "FcLogPullResponse", 2, 19, 32));
    EXPECT_EQ(log_count(), 0u) << "a late log reply is dropped silently";
}

// The byte count is fixed at 3 because no test looks at it; the cases differ in the error code and
// message.
PayloadBytes shell_write_reply(shell_v1::ShellError error, std::string text) {
    shell_v1::ShellWriteResponse r;
    r.set_error(error);
    r.set_message(std::move(text));
    r.set_bytes_written(3);
    return tessnet::profiles::encode(r);
}

// Shows which check wins when several would fail: a changed session is reported even if the reply
// is of the wrong type as well.
TEST_F(Replies, ShellRepliesAreJudgedInTheirOrder) {
    struct Case {
        const char* what;
        std::optional<std::string> bound_session;  // the request was made for this session
        std::optional<std::string> current_session;
        const char* expected;
        const char* received;
        PayloadBytes payload;
        std::string text;
    };
    const auto ok = shell_write_reply(shell_v1::SHELL_OK, "");
    // A request made without a session accepts any current one. A vehicle error with no message
    // gives an error with empty text, not "ok", and an unknown name fails even though expected and
    // received types agree.
    const std::vector<Case> cases{
        {"ok", "s1", "s1", "ShellWriteResponse", "ShellWriteResponse", ok, "ok"},
        {"unbound matches any session", std::nullopt, "s9", "ShellWriteResponse", "ShellWriteResponse", ok, "ok"},
        {"session changed", "s1", "s2", "ShellWriteResponse", "ShellWriteResponse", ok,
         "Shell session changed before response"},
        {"session cleared", "s1", std::nullopt, "ShellWriteResponse", "ShellWriteResponse", ok,
         "Shell session changed before response"},
        {"the session first", "s1", "s2", "ShellWriteResponse", "ShellOpenResponse", ok,
         "Shell session changed before response"},
        {"other type", "s1", "s1", "ShellWriteResponse", "ShellCloseResponse", ok, "Shell response type mismatch"},
        {"vehicle error, empty text", "s1", "s1", "ShellWriteResponse", "ShellWriteResponse",
         shell_write_reply(shell_v1::SHELL_BUSY, ""), ""},
        {"vehicle error", "s1", "s1", "ShellWriteResponse", "ShellWriteResponse",
         shell_write_reply(shell_v1::SHELL_IO_ERROR, "pty gone"), "pty gone"},
        {"undecodable", "s1", "s1", "ShellResizeResponse", "ShellResizeResponse", {0xFF},
         "invalid ShellResizeResponse"},
        {"unknown name", "s1", "s1", "ShellPingResponse", "ShellPingResponse", {}, "unsupported Shell response"},
    };
    std::uint64_t correlation = 40;
    for (const auto& c : cases) {
        ++correlation;
        auto [tx, rx] = vantor::async::oneshot<ReplyOr<PayloadBytes>>();
        locked([&](TessnetMonitorInner& inner) {
            // The first case creates the shell entry and later ones reuse it, so the current
            // session is set again every time.
            auto& shell = inner.shell_sessions["c1"];
            shell.session_uid = c.current_session;
            shell.pending_requests.emplace(correlation,
                                           model::PendingShellRequest{c.expected, c.bound_session, std::move(tx)});
        });
        deliver(reply("org.tessnet.shell", c.received, 1, 0, correlation, c.payload));
        const auto got = taken(rx);
        EXPECT_EQ(text_of(got), c.text) << c.what;
        if (c.text == "ok") {
            // On success the waiter gets the whole encoded reply, byte for byte, and not a decoded
            // part of it.
            EXPECT_EQ(std::get<PayloadBytes>(*got), c.payload) << c.what;
        }
    }
    // Unknown correlation, or a connection without a shell: nothing changes.
    deliver(reply("org.tessnet.shell", "ShellWriteResponse", 1, 0, 999, {}));
    // The fixture's shell has no waiting request left, so the reply with id 999 must change
    // nothing, and unlike a late planner reply it is not logged.
    locked([](TessnetMonitorInner& inner) {
        EXPECT_TRUE(inner.shell_sessions.at("c1").pending_requests.empty());
        EXPECT_TRUE(inner.logs.empty());
        EXPECT_EQ(inner.shell_sessions.at("c1").state, "") << "a reply writes no shell field";
    });
}

// The defaults fit the open session's stream, so each case spells out only what it changes.
protocol::StreamSample output(std::map<std::string, std::string> metadata, std::string encoding = "raw-bytes",
                              std::string stream = "s1.out") {
    protocol::StreamSample s;
    s.stream_uid = std::move(stream);
    s.encoding = std::move(encoding);
    s.metadata = std::move(metadata);
    s.data = {'a', 'b', 'c'};
    return s;
}

// Calls the output handler directly with samples. An event is due only if session, stream and
// encoding all fit the open shell.
TEST_F(Replies, ShellOutputSamplesBecomeEventsOnlyForTheOpenSession) {
    clock.set_wall_ms(5000);
    locked([](TessnetMonitorInner& inner) {
        auto& shell = inner.shell_sessions["c1"];
        shell.session_uid = "s1";
        shell.output_stream_uid = "s1.out";
        shell.state = "OPEN";
    });
    // All samples come with this same envelope, so any difference in the outcome is due to the
    // sample.
    const auto m = reply("org.tessnet.shell", "ShellOutput", 1, 0, 0);
    struct Case {
        const char* what;
        protocol::StreamSample sample;
        bool event;
        std::uint64_t dropped;
        std::optional<std::int32_t> exit_code;
    };
    // Numbers that do not parse never hold back the event: "abc" counts as 0 dropped bytes.
    // 2147483648 is one more than a signed 32-bit value can hold, so the exit code stays empty and
    // does not wrap; "+7" is read as 7.
    const std::vector<Case> cases{
        {"dropped count", output({{"shell.session_uid", "s1"}, {"shell.dropped_bytes", "17"}}), true, 17, {}},
        {"dropped abc", output({{"shell.session_uid", "s1"}, {"shell.dropped_bytes", "abc"}}), true, 0, {}},
        {"exit +7", output({{"shell.session_uid", "s1"}, {"shell.exit_code", "+7"}}), true, 0, 7},
        {"exit overflow", output({{"shell.session_uid", "s1"}, {"shell.exit_code", "2147483648"}}), true, 0, {}},
        {"other session", output({{"shell.session_uid", "s2"}}), false, 0, {}},
        {"no session", output({}), false, 0, {}},
        {"other encoding", output({{"shell.session_uid", "s1"}}, "protobuf"), false, 0, {}},
        {"other stream", output({{"shell.session_uid", "s1"}}, "raw-bytes", "s1.err"), false, 0, {}},
    };
    for (const auto& c : cases) {
        shell_handler::process_output(*state, m, c.sample, shell_tx);
        auto got = shell_rx.try_recv();
        // Has to be an ASSERT: a missing event must stop the test before the value is dereferenced
        // below.
        ASSERT_EQ(got.has_value(), c.event) << c.what;
        if (!c.event) continue;
        const auto& e = **got.value;
        EXPECT_EQ(e.connection_id, "c1") << c.what;
        EXPECT_EQ(e.session_uid, "s1") << c.what;
        EXPECT_EQ(e.dropped_bytes, c.dropped) << c.what;
        EXPECT_EQ(e.exit_code, c.exit_code) << c.what;
        EXPECT_FALSE(e.eof) << c.what;
    }
    // The clock has stood at 5000 since the start of the test, so this is the time the handler
    // read from it.
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return inner.shell_sessions.at("c1").last_output_at_ms; }),
              5000u);

    shell_handler::process_output(*state, m, output({{"shell.session_uid", "s1"}, {"shell.eof", "TRUE"}}), shell_tx);
    EXPECT_FALSE((**shell_rx.try_recv().value).eof) << "only exactly \"true\" ends the stream";
    // The end mark closes the shell and the exit code is kept with it; -2 shows that negative
    // codes come through.
    shell_handler::process_output(
        *state, m, output({{"shell.session_uid", "s1"}, {"shell.eof", "true"}, {"shell.exit_code", "-2"}}), shell_tx);
    EXPECT_TRUE((**shell_rx.try_recv().value).eof);
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.shell_sessions.at("c1").state, "CLOSED");
        EXPECT_EQ(inner.shell_sessions.at("c1").exit_code, -2);
    });
}

// Takes the waiter through three answers: one to another request, one that accepts and one that
// refuses.
TEST_F(Replies, TheOutputSubscriptionAnswerOpensOrFailsTheShell) {
    // Puts the shell in the state of a request waiting for its subscription, replacing any earlier
    // waiter, and returns the receiving end.
    auto subscribe = [&](std::uint64_t request_id) {
        auto [tx, rx] = vantor::async::oneshot<ReplyOr<model::Acknowledged>>();
        locked([&, request_id](TessnetMonitorInner& inner) {
            auto& shell = inner.shell_sessions["c1"];
            shell.state = "SUBSCRIBING";
            shell.waiter = model::ShellWaiter{request_id, std::move(tx)};
        });
        // The move is needed because rx is a structured binding, which a return statement does not
        // move by itself.
        return std::move(rx);
    };
    // The correlation id 7 names the request being answered, so a waiter for 8 is passed over and
    // one for 7 is completed.
    auto m = reply("tessnet.core", "stream.subscription_status", 2, 0, 7);
    // Replaces the reply operation that the helper sets, since a subscription status is not an RPC
    // reply.
    m.operation = 6;
    protocol::StreamSubscriptionStatus status{true, true, "s1.out", 20, 4096, ""};

    auto rx = subscribe(8);
    shell_handler::process_subscription(*state, m, status);
    EXPECT_FALSE(taken(rx)) << "another request's answer leaves the waiter in place";
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.shell_sessions.at("c1").waiter.has_value(); }));

    // The new waiter takes the place of the one for 8, which was never answered.
    rx = subscribe(7);
    shell_handler::process_subscription(*state, m, status);
    EXPECT_EQ(text_of(taken(rx)), "ok");
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return inner.shell_sessions.at("c1").state; }), "OPEN");

    // The same id can be used again because the accepted answer completed the earlier waiter.
    rx = subscribe(7);
    status.accepted = false;
    status.message = "no such stream";
    // The vehicle's message goes to both the waiter and the shell's last error, so the reason
    // outlives the request.
    shell_handler::process_subscription(*state, m, status);
    EXPECT_EQ(text_of(taken(rx)), "no such stream");
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.shell_sessions.at("c1").state, "ERROR");
        EXPECT_EQ(inner.shell_sessions.at("c1").last_error, "no such stream");
    });
}

vantor_v2::FeatureDescriptor descriptor(std::string name, std::string description) {
    vantor_v2::FeatureDescriptor d;
    d.set_name(std::move(name));
    d.set_description(std::move(description));
    return d;
}

// Adds the round trip of one feature request, from registering it to the text of its outcome.
struct FeatureReplies : Replies {
    std::string feed(const char* expected, const char* received, PayloadBytes payload, std::uint64_t correlation) {
        auto [tx, rx] = vantor::async::oneshot<ReplyOr<model::Acknowledged>>();
        locked([&](TessnetMonitorInner& inner) {
            // Feature requests are kept on their connection and keyed by the correlation id alone,
            // unlike the monitor-wide maps of the other families.
            inner.connections.at("c1").pending_features.insert_or_assign(
                correlation, model::PendingFeatureRequest{expected, std::move(tx)});
        });
        deliver(reply("com.kestrane.vantor", received, 2, 0, correlation, std::move(payload)));
        return text_of(taken(rx));
    }
};

// Runs a list, a get and a refused list on one connection, so each step starts from the catalog
// that the one before left behind.
TEST_F(FeatureReplies, CatalogRepliesKeepTheVehiclesOrderAndMarkTheirStatus) {
    vantor_v2::FeatureListResponse list;
    list.set_success(true);
    *list.add_features() = descriptor("zeta", "first");
    *list.add_features() = descriptor("alpha", "");
    *list.add_features() = descriptor("zeta", "second");
    EXPECT_EQ(feed("FeatureListResponse", "FeatureListResponse", tessnet::profiles::encode(list), 1), "ok");
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at("c1");
        // The order is the one sent, duplicates included, while the two zeta descriptors share one
        // entry in the details.
        EXPECT_EQ(c.feature_names, (std::vector<std::string>{"zeta", "alpha", "zeta"}));
        EXPECT_EQ(c.feature_details.size(), 2u);
        EXPECT_EQ(c.feature_details.at("zeta").description, "second") << "the later descriptor wins";
        EXPECT_EQ(c.feature_status, "READY");
    });

    vantor_v2::FeatureGetResponse got;
    got.set_success(true);
    got.set_message("fetched");
    *got.mutable_feature() = descriptor("beta", "b");
    EXPECT_EQ(feed("FeatureGetResponse", "FeatureGetResponse", tessnet::profiles::encode(got), 2), "ok");
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at("c1");
        // beta was new, so the whole list has been sorted and the vehicle's order from the list
        // reply is gone.
        EXPECT_EQ(c.feature_names, (std::vector<std::string>{"alpha", "beta", "zeta", "zeta"}));
        EXPECT_EQ(c.feature_details.at("beta").last_message, "fetched");
    });

    // Left at its defaults, the reply has success false and an empty message, which brings out the
    // fallback text.
    vantor_v2::FeatureListResponse refused;
    EXPECT_EQ(feed("FeatureListResponse", "FeatureListResponse", tessnet::profiles::encode(refused), 3),
              "Bridge rejected FeatureListRequest");
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at("c1");
        EXPECT_EQ(c.feature_status, "ERROR");
        EXPECT_EQ(c.feature_error, "Bridge rejected FeatureListRequest");
        EXPECT_EQ(inner.last_error, "Bridge rejected FeatureListRequest");
        ASSERT_FALSE(inner.logs.empty());
        EXPECT_EQ(inner.logs.back().level, "error");
        EXPECT_EQ(inner.logs.back().source, "feature");
    });
}

// Covers a start that succeeds, a refused stop, a mismatch and two replies that match no request.
TEST_F(FeatureReplies, StartAndStopRepliesNoteTheFeatureAndMakeTheCatalogDue) {
    // Any value but 0 will do here, so that the check below shows the reply has made the catalog
    // due.
    locked([](TessnetMonitorInner& inner) { inner.connections.at("c1").catalog_due_at_ms = 99; });
    vantor_v2::FeatureStartResponse start;
    start.set_success(true);
    start.set_name("not-listed");
    start.set_message("started");
    EXPECT_EQ(feed("FeatureStartResponse", "FeatureStartResponse", tessnet::profiles::encode(start), 4), "ok");
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.connections.at("c1").catalog_due_at_ms, 0u);
        EXPECT_TRUE(inner.connections.at("c1").feature_details.empty()) << "an unlisted feature changes no detail";
    });

    // success is never set, so protobuf leaves it false and the stop counts as refused.
    vantor_v2::FeatureStopResponse stop;
    stop.set_name("x");
    EXPECT_EQ(feed("FeatureStopResponse", "FeatureStopResponse", tessnet::profiles::encode(stop), 5),
              "Bridge rejected FeatureStopRequest");
    // The payload can stay empty because the type names are compared before anything is decoded.
    EXPECT_EQ(feed("FeatureGetResponse", "FeatureStopResponse", {}, 6),
              "Feature RPC response type mismatch: expected FeatureGetResponse, received FeatureStopResponse");
    // No list reply came in this test, so the status still has its initial value after two failed
    // requests.
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return inner.connections.at("c1").feature_status; }), "WAIT")
        << "errors of other requests leave the catalog status";

    // Nothing was registered under 77. The connection is known, though, so the error is recorded
    // on it.
    deliver(reply("com.kestrane.vantor", "FeatureStopResponse", 2, 0, 77));
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return *inner.connections.at("c1").last_error; }),
              "Feature RPC response has no pending request connection=c1 session=3 correlation=77");
    auto stranger = reply("com.kestrane.vantor", "FeatureStopResponse", 2, 0, 78);
    stranger.peer_id = "elsewhere";
    deliver(stranger);
    // Read from the monitor and not from "c1", because a reply from an unknown peer has no
    // connection to carry the error.
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return *inner.last_error; }),
              "unmatched Feature RPC response session=3 source=veh correlation=78");
}

}  // namespace
}  // namespace tessnet_monitor::runtime
