// The request publishers against the fake C library: what each one hands the library, field
// by field and byte by byte, what it registers and which status fields it changes; and that
// a refused or failed publish registers nothing and changes nothing.
#include "tessnet_monitor/runtime/publishing_requests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessnet/v2/runtime.hpp"
#include "tessnet/v2/testing/fake_tessnet.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace tessnet_monitor::runtime {
namespace {

namespace v2 = tessnet::v2;
using model::ConnectionContext;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

// The expected registry keys in the rows spell this number out as text ("feature:42",
// "fc-log:c1/5/42"), so a new value here must be carried into those strings too.
constexpr std::uint64_t kAssignedId = 42;

// What the library was asked to send, in the fields a publisher chooses.
struct Sent {
    std::uint8_t family = 0;
    std::uint8_t operation = 0;
    // In the rows 1 goes with the connection's endpoint uid ("veh-1") and 2 with the entity target
    // the caller passes in ("uav-1").
    std::uint8_t target_kind = 0;
    Strings target_uids;
    std::string type_ns;
    std::uint16_t type_major = 0;
    std::uint16_t type_minor = 0;
    std::string type_name;
    Bytes payload;
    std::uint32_t ttl_ms = 0;
};

// Every pending record of the connection and the monitor, as "registry:key".
Strings registries(const model::TessnetMonitorInner& inner) {
    // The result is compared as an ordered list, so a row's `registered` has to follow the order
    // of the loops below: the connection's own records, then shell state, then the monitor-wide
    // maps.
    Strings out;
    // The monitor-wide maps are keyed by a tuple of connection, session and message; connection
    // "c1" in session 5 with message 42 becomes "c1/5/42".
    const auto session_key = [](const model::SessionRequestKey& k) {
        return std::get<0>(k) + "/" + std::to_string(std::get<1>(k)) + "/" + std::to_string(std::get<2>(k));
    };
    for (const auto& [id, c] : inner.connections) {
        for (const auto& [k, r] : c.pending_features) out.push_back("feature:" + std::to_string(k));
        for (const auto& [k, r] : c.pending_attachments) {
            // Printing the reply operation checks what the publisher derived from the request:
            // attach with operation 4 must wait for 5, detach with 6 for 7. "watched" means the
            // record kept a completion to answer.
            out.push_back("attachment:" + std::to_string(k) + " reply " + std::to_string(r.expected_reply_operation) +
                          (r.completion ? " watched" : " unwatched"));
        }
        for (const auto& [k, r] : c.pending_configuration) out.push_back("configuration:" + std::to_string(k));
        for (const auto& [k, r] : c.pending_runtime_logs) out.push_back("runtime-log:" + std::to_string(k));
        // `std::to_string` gives a float six decimals, hence "20.000000 Hz" in the shell output
        // row. A flag is printed only when set, so that row also proves `previously_subscribed`
        // and `tracked` stayed false.
        for (const auto& [k, r] : c.pending_topic_subscriptions) {
            out.push_back("topic:" + std::to_string(k) + " " + r.stream_uid + " '" + r.topic_name + "' " +
                          r.type_name + " at " + std::to_string(r.requested_at_ms) + " " +
                          std::to_string(r.max_rate_hz) + " Hz " + std::to_string(r.max_payload_bytes) + " B" +
                          (r.subscribe ? " subscribe" : "") + (r.previously_subscribed ? " previously" : "") +
                          (r.tracked ? " tracked" : ""));
        }
        // No row expects such an entry: the shell output subscription registers a pending record
        // but must not create a topic snapshot.
        for (const auto& [t, s] : c.topic_subscriptions) out.push_back("topic snapshot:" + t);
    }
    for (const auto& [id, shell] : inner.shell_sessions) {
        // The state is listed even when it holds no request, so an empty list after a refused
        // publish also proves that no empty shell state was left behind.
        out.push_back("shell state:" + id);
        for (const auto& [k, r] : shell.pending_requests) out.push_back("shell:" + id + "/" + std::to_string(k));
    }
    for (const auto& [k, r] : inner.pending_fc_log) out.push_back("fc-log:" + session_key(k));
    for (const auto& [k, r] : inner.pending_planner) out.push_back("planner:" + session_key(k));
    for (const auto& [k, r] : inner.pending_mapping) out.push_back("mapping:" + session_key(k));
    return out;
}

// feature status / feature error / configuration status / runtime-log status / last error
std::string status(const ConnectionContext& c) {
    // An absent error prints as "-", which lets a row tell a cleared error from one that was left
    // alone.
    return c.feature_status + "/" + c.feature_error.value_or("-") + "/" + c.configuration_status + "/" +
           c.runtime_log_status + "/" + c.last_error.value_or("-");
}

// The texts are the ones `open()` seeds; the two WAIT values are what a fresh ConnectionContext
// starts with, since `open()` does not set them.
constexpr const char* kUntouched = "READY/old feature error/WAIT/WAIT/old error";

// Returns only the sending half; the receiving half dies with the temporary pair. That is enough
// for the rows, which look at whether a record was registered and never wait for its reply.
template <class T>
model::Completion<T> completion() {
    return vantor::async::oneshot<model::ReplyOr<T>>().first;
}

using Publish = std::function<Published<MessageHandle>(model::TessnetMonitorInner&, const std::string&)>;

// One publisher call with all that it should cause: the envelope sent, the records registered and
// the status left. Both table-driven tests use it, and the refusal test ignores `sent`,
// `registered` and `status_after` because nothing may change there.
struct Row {
    const char* label;
    // The refusal test calls this twice for one row, so each callable builds its record and
    // completion anew inside the call instead of capturing one that the first call would use up.
    Publish publish;
    Sent sent;
    Strings registered;
    std::string status_after;
    bool shell = false;  // the two shell publishers name no connection id when it is unknown
};

const v2::Target kEntity = v2::Target::entity({"uav-1"});
// The zero byte in the middle would expose a payload treated as a C string: it would arrive as one
// byte instead of three.
const Bytes kPayload{0x0A, 0x00, 0xFF};

// The callables outlive this function inside the returned rows, so they capture its locals by
// value; a reference to `vantor` or `shell_open` would dangle by the time a test runs them.
std::vector<Row> rows() {
    // The major version is fixed at 2 and the caller picks the minor. TypeRef takes the name
    // before the version numbers, while Sent lists the versions before the name.
    const auto vantor = [](std::uint16_t minor, const char* name) {
        return v2::TypeRef{"com.kestrane.vantor", name, 2, minor};
    };
    const v2::TypeRef shell_open{"org.tessnet.shell", "ShellOpenRequest", 1, 0};
    return {
        {"feature list",
         [=](auto& inner, const auto& id) {
             // The expected reply name "FeatureListResponse" is what moves the status to LOADING
             // and clears the old feature error; the next row differs in the names alone and keeps
             // both.
             return publish_feature_request_locked(inner, id, kEntity, vantor(0, "FeatureListRequest"), kPayload,
                                                   {"FeatureListResponse", completion<model::Acknowledged>()});
         },
         {6, 1, 2, {"uav-1"}, "com.kestrane.vantor", 2, 0, "FeatureListRequest", kPayload, 8000},
         {"feature:42"},
         "LOADING/-/WAIT/WAIT/-"},
        {"feature get",
         [=](auto& inner, const auto& id) {
             // Any successful feature request clears `last_error`, but this one leaves "READY" and
             // the old feature error in place because its reply is not the feature list.
             return publish_feature_request_locked(inner, id, kEntity, vantor(0, "FeatureGetRequest"), kPayload,
                                                   {"FeatureGetResponse", completion<model::Acknowledged>()});
         },
         {6, 1, 2, {"uav-1"}, "com.kestrane.vantor", 2, 0, "FeatureGetRequest", kPayload, 8000},
         {"feature:42"},
         "READY/old feature error/WAIT/WAIT/-"},
        {"attach",
         [=](auto& inner, const auto& id) {
             return publish_attachment_request_locked(inner, id, 4, kPayload, completion<model::Acknowledged>());
         },
         {3, 4, 1, {"veh-1"}, "tessnet.core", 2, 0, "attachment_request", kPayload, 8000},
         {"attachment:42 reply 5 watched"},
         "READY/old feature error/WAIT/WAIT/-"},
        {"detach, unwatched",
         [=](auto& inner, const auto& id) {
             // Without a completion nobody is told the result, yet the record must still be
             // registered under the message id.
             return publish_attachment_request_locked(inner, id, 6, kPayload, std::nullopt);
         },
         {3, 6, 1, {"veh-1"}, "tessnet.core", 2, 0, "attachment_request", kPayload, 8000},
         {"attachment:42 reply 7 unwatched"},
         "READY/old feature error/WAIT/WAIT/-"},
        {"configuration",
         [=](auto& inner, const auto& id) {
             // The expected session 5 equals the one `open()` sets, so the session check passes;
             // the mismatch is covered by the test of links that are not ready.
             return publish_configuration_request_locked(
                 inner, id, 5, 9, "config.patch.request", kPayload,
                 {"camera", "day", completion<model::Acknowledged>(), 10});
         },
         {7, 9, 1, {"veh-1"}, "tessnet.core", 2, 0, "config.patch.request", kPayload, 8000},
         {"configuration:42"},
         "READY/old feature error/REQUESTED/WAIT/-"},
        {"runtime log list",
         [=](auto& inner, const auto& id) {
             // An empty payload is a valid request and must reach the library as zero bytes.
             return publish_runtime_log_request_locked(inner, id, 1, "log.list.request", {},
                                                       {std::nullopt, 0, completion<model::Acknowledged>(), 2});
         },
         {8, 1, 1, {"veh-1"}, "tessnet.core", 2, 0, "log.list.request", {}, 8000},
         {"runtime-log:42"},
         "READY/old feature error/WAIT/REQUESTED/-"},
        {"runtime log read",
         [=](auto& inner, const auto& id) {
             return publish_runtime_log_request_locked(inner, id, 3, "log.read.request", kPayload,
                                                       {"rt-1", 0, completion<model::Acknowledged>(), 4});
         },
         {8, 3, 1, {"veh-1"}, "tessnet.core", 2, 0, "log.read.request", kPayload, 8000},
         {"runtime-log:42"},
         "READY/old feature error/WAIT/REQUESTED/-"},
        {"shell request",
         [=](auto& inner, const auto& id) {
             // Two entries are expected because the publisher creates the connection's shell state
             // on first use and puts the request inside it. Unlike the requests above, it leaves
             // `last_error` as it was.
             return publish_shell_request_locked(inner, id, kEntity, shell_open, kPayload,
                                                 {"ShellOpenResponse", std::nullopt, completion<model::PayloadBytes>()});
         },
         {6, 1, 2, {"uav-1"}, "org.tessnet.shell", 1, 0, "ShellOpenRequest", kPayload, 8000},
         {"shell state:c1", "shell:c1/42"},
         kUntouched,
         true},
        {"shell output subscription",
         [=](auto& inner, const auto& id) { return publish_shell_subscription_locked(inner, id, "sh-1"); },
         // "sh-1", 20.0 Hz as a 32-bit float, 4096 bytes; little-endian.
         {4, 3, 1, {"veh-1"}, "tessnet.core", 2, 0, "stream.subscription",
          {0x04, 0x00, 's', 'h', '-', '1', 0x00, 0x00, 0xA0, 0x41, 0x00, 0x10, 0x00, 0x00}, 8000},
         {"topic:42 sh-1 '' ShellOutput at 1700000000000 20.000000 Hz 4096 B subscribe"},
         kUntouched,
         true},
        {"flight-controller log",
         [=](auto& inner, const auto& id) {
             // The one row whose time to live is not 8000 ms. Its record sits in a monitor-wide
             // map, so the key carries the connection and session besides the message id.
             return publish_fc_log_request_locked(inner, id, kEntity, vantor(0, "FcLogListRequest"), kPayload,
                                                  {"FcLogListResponse", completion<model::PayloadBytes>()});
         },
         {6, 1, 2, {"uav-1"}, "com.kestrane.vantor", 2, 0, "FcLogListRequest", kPayload, 180000},
         {"fc-log:c1/5/42"},
         kUntouched},
        {"planner",
         [=](auto& inner, const auto& id) {
             return publish_planner_request_locked(
                 inner, id, kEntity, vantor(0, "PlannerSetHomeRequest"), kPayload,
                 {"PlannerSetHomeResponse", completion<model::types::operations::TessnetPlannerOperationResult>()});
         },
         {6, 1, 2, {"uav-1"}, "com.kestrane.vantor", 2, 0, "PlannerSetHomeRequest", kPayload, 8000},
         {"planner:c1/5/42"},
         kUntouched},
        {"mapping",
         [=](auto& inner, const auto& id) {
             // The only row with a minor version other than 0, so it is the one that shows the
             // minor version being passed through.
             return publish_mapping_request_locked(
                 inner, id, kEntity, vantor(8, "MappingStartRequest"), kPayload,
                 {"MappingStartResponse", completion<model::TessnetMappingOperationResult>()});
         },
         {6, 1, 2, {"uav-1"}, "com.kestrane.vantor", 2, 8, "MappingStartRequest", kPayload, 8000},
         {"mapping:c1/5/42"},
         kUntouched},
    };
}

struct Publishers : ::testing::Test {
    // Declared before `state`, which is built from it: members are initialised in order and
    // destroyed in reverse. The tests never advance it, so the subscription's request time is its
    // starting value.
    model::testing::ManualClock clock;
    model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});

    // Connection "c1" to endpoint "veh-1" in session 5, ACTIVE, on a runtime of the fake
    // library that numbers every message 42 and answers publishes with `publish_result`.
    void open(std::uint16_t publish_result = 0) {
        // Resetting the fake also empties its recording, which is why each row can expect exactly
        // one publish. A `publish_result` of 0 accepts the message; the refusal tests pass 9.
        tessnet_fake::reset({.publish_result = publish_result, .assigned_message_id = kAssignedId});
        auto runtime = v2::Runtime::start(v2::RuntimeConfig::make("gcs:1", 9696));
        ASSERT_TRUE(runtime);
        model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
            inner.resources.runtime = *runtime;
            // A table-driven test reuses one state for all its rows, so records left by the
            // previous row must go or they would show up in the next row's registries.
            inner.connections.clear();
            inner.shell_sessions.clear();
            inner.pending_fc_log.clear();
            inner.pending_planner.clear();
            inner.pending_mapping.clear();
            ConnectionContext c(clock.steady_now());
            c.connection_id = "c1";
            c.endpoint_uid = "veh-1";
            c.peer.id = "tcp://127.0.0.1:9700";
            c.session_id = 5;
            // The attachment and configuration publishers refuse any other state, so their rows
            // depend on this.
            c.state = model::ConnectionState::active;
            // The seeded values differ from what a publisher writes, so a field that was changed
            // and one that was left alone can be told apart.
            c.feature_status = "READY";
            c.feature_error = "old feature error";
            c.last_error = "old error";
            inner.connections.emplace("c1", std::move(c));
        });
    }

    // The row's publish under the lock; with the registries and the status it left.
    struct Outcome {
        Published<MessageHandle> result;
        Strings registered;
        std::string status;
    };
    // Publishing and taking the snapshot happen in one hold of the lock, which the `_locked`
    // publishers require of their caller. `connection_id` is what the publisher is given; it need
    // not exist.
    Outcome run(const Publish& publish, const std::string& connection_id = "c1") {
        return model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
            auto result = publish(inner, connection_id);
            // The status is read from "c1" even when the call named another connection, and `at`
            // throws if `open()` has not run first.
            return Outcome{std::move(result), registries(inner), status(inner.connections.at("c1"))};
        });
    }

    void close() {
        // Tests that close at the end of each row reach this again through the destructor, so it
        // has to work when the runtime is already gone.
        model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) { inner.resources.runtime.reset(); });
    }
    // Covers the tests that do not close for themselves and those that a fatal assertion ends
    // early. The body runs before the members are destroyed, so `state` is still usable.
    ~Publishers() override { close(); }
};

TEST_F(Publishers, EachHandsTheLibraryItsEnvelopeAndRegistersItsRecord) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.label);
        open();
        const Outcome out = run(row.publish);
        ASSERT_TRUE(out.result) << out.result.error();
        // The handle joins the connection's session with the id the library assigned; the caller
        // needs both to find the record again.
        EXPECT_EQ(*out.result, (MessageHandle{5, kAssignedId, 0}));
        EXPECT_EQ(out.registered, row.registered);
        EXPECT_EQ(out.status, row.status_after);

        const auto publishes = tessnet_fake::recorded().publishes;
        // Fatal, because `front()` on an empty list is undefined.
        ASSERT_EQ(publishes.size(), 1u);
        const tessnet_fake::PublishSeen& p = publishes.front();
        // The library is addressed by the peer's id, not by the connection id "c1" or the endpoint
        // uid "veh-1".
        EXPECT_EQ(p.peer_id, "tcp://127.0.0.1:9700");
        EXPECT_EQ(p.session_id, 5u);
        EXPECT_EQ(p.family, row.sent.family);
        EXPECT_EQ(p.operation, row.sent.operation);
        EXPECT_EQ(p.target_kind, row.sent.target_kind);
        EXPECT_EQ(p.target_uids, row.sent.target_uids);
        EXPECT_EQ(p.type_ns, row.sent.type_ns);
        EXPECT_EQ(p.type_major, row.sent.type_major);
        EXPECT_EQ(p.type_minor, row.sent.type_minor);
        EXPECT_EQ(p.type_name, row.sent.type_name);
        EXPECT_EQ(p.payload, row.sent.payload);
        // Correlation id, QoS and channel are the same for all publishers, so they are checked
        // here rather than stored in each row.
        EXPECT_EQ(p.correlation_id, 0u);
        EXPECT_EQ(p.ttl_ms, row.sent.ttl_ms);
        EXPECT_EQ(p.qos, 1u);
        EXPECT_EQ(p.channel, "");
        close();
    }
}

TEST_F(Publishers, ALibraryRefusalOrAnUnknownConnectionRegistersAndChangesNothing) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.label);
        open(9);
        Outcome out = run(row.publish);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error(), "设备拒绝了该请求（Wire v2 错误码 9）");
        EXPECT_EQ(out.registered, Strings{});
        EXPECT_EQ(out.status, kUntouched);
        // The count of one shows that the library was asked and refused, so this error comes from
        // after the send and not from an earlier check.
        EXPECT_EQ(tessnet_fake::recorded().publishes.size(), 1u);

        // Same runtime and recording as above: the count must stay at one, which proves that the
        // connection look-up fails before anything is sent.
        out = run(row.publish, "c9");
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error(), row.shell ? "unknown TessNet connection" : "unknown TessNet connection: c9");
        EXPECT_EQ(out.registered, Strings{});
        EXPECT_EQ(tessnet_fake::recorded().publishes.size(), 1u) << "nothing more reached the library";
        close();
    }
}

TEST_F(Publishers, AFailedPublishClosesTheWaitersChannel) {
    open(9);
    // Both halves are kept here, unlike in `completion()`, because the receiving half is what
    // shows the fate of the record.
    auto [tx, rx] = vantor::async::oneshot<model::ReplyOr<model::Acknowledged>>();
    const v2::TypeRef type{"com.kestrane.vantor", "FeatureListRequest", 2, 0};
    EXPECT_FALSE(run([&](auto& inner, const auto& id) {
                     return publish_feature_request_locked(inner, id, kEntity, type, kPayload,
                                                           {"FeatureListResponse", std::move(tx)});
                 }).result);
    // `closed` means the sending half was destroyed together with the record; `empty` would mean
    // that something still holds it and a waiter could sit until its deadline.
    EXPECT_EQ(rx.try_recv().status, vantor::async::RecvStatus::closed);
}

TEST_F(Publishers, AttachmentAndConfigurationRefuseALinkThatIsNotReady) {
    struct Case {
        const char* label;
        model::ConnectionState link;
        bool manual_disconnect;
        // Passed to the configuration request only; the attachment publisher has no session
        // argument. That is why the third case, expecting 6 on a connection in session 5, still
        // publishes the attachment.
        std::uint64_t expected_session;
        const char* attachment;     // error text, or "" when published
        const char* configuration;  // error text, or "" when published
    };
    const char* const kDown = "设备连接已中断，请重新连接后重试。";
    const char* const kChanged = "configuration session changed or disconnected before publish";
    const Case cases[] = {
        {"interrupted", model::ConnectionState::interrupted, false, 5, kDown, kChanged},
        {"operator disconnected", model::ConnectionState::active, true, 5, kDown, kChanged},
        {"another session, active", model::ConnectionState::active, false, 6, "", kChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        open();
        // `open()` always leaves a ready link, so each case spoils it afterwards.
        model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
            auto& connection = inner.connections.at("c1");
            connection.state = c.link;
            connection.manual_disconnect = c.manual_disconnect;
        });
        auto attach = run([](auto& inner, const auto& id) {
            return publish_attachment_request_locked(inner, id, 4, kPayload, std::nullopt);
        });
        EXPECT_EQ(attach.result ? std::string() : attach.result.error(), c.attachment);
        auto configure = run([&](auto& inner, const auto& id) {
            return publish_configuration_request_locked(inner, id, c.expected_session, 9, "config.patch.request",
                                                        kPayload, {"camera", "day", completion<model::Acknowledged>(), 10});
        });
        ASSERT_FALSE(configure.result);
        EXPECT_EQ(configure.result.error(), c.configuration);
        // Comparing with `kUntouched` would not work here: in the third case the attachment just
        // published has already cleared `last_error`. What matters is that the refused
        // configuration did not mark itself as requested.
        EXPECT_EQ(configure.status.find("REQUESTED"), std::string::npos);
        // One publish where the attachment went out, none otherwise; either way the configuration
        // request never reached the library.
        EXPECT_EQ(tessnet_fake::recorded().publishes.size(), std::string(c.attachment).empty() ? 1u : 0u);
        close();
    }
}

TEST_F(Publishers, TwoShellRequestsShareTheConnectionsShellState) {
    open();
    const v2::TypeRef write{"org.tessnet.shell", "ShellWriteRequest", 1, 0};
    for (int i = 0; i < 2; ++i) {
        // The fake numbers every message alike; a second number shows the two records.
        tessnet_fake::reset({.assigned_message_id = kAssignedId + static_cast<std::uint64_t>(i)});
        // The second pass registers 43 while 42 is still pending, so a publisher that replaced the
        // shell state instead of adding to it would lose the first record.
        ASSERT_TRUE(run([&](auto& inner, const auto& id) {
                        return publish_shell_request_locked(
                            inner, id, kEntity, write, kPayload,
                            {"ShellWriteResponse", "s-1", completion<model::PayloadBytes>()});
                    }).result);
    }
    // This callable publishes nothing; it only borrows `run` to read the registries. A single
    // "shell state:c1" followed by both requests shows that the state was reused.
    EXPECT_EQ(run([](auto&, const auto&) { return Published<MessageHandle>(MessageHandle{}); }).registered,
              (Strings{"shell state:c1", "shell:c1/42", "shell:c1/43"}));
}

}  // namespace
}  // namespace tessnet_monitor::runtime
