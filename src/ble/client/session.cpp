/*
 * Opens a session on a peripheral by finding its write and notify characteristics, then exchanges
 * requests and responses over them. Incoming notifications pass through a bounded queue to the
 * decoder; chunks and complete responses are acknowledged by writes before a response reaches the
 * caller. Sending repeats a request, up to a fixed number of attempts, until a response with its
 * id arrives, and a further loop waits for the final one. Connecting must succeed before the other
 * session calls, since it fills the characteristics and the queue they use.
 */
#include "ble/client/session.hpp"

#include "ble/client/qos.hpp"
#include "ble/protocol/uart.hpp"

namespace vantor::ble::client {

using central::Done;
using central::Error;
using central::Expected;
using central::Task;
using protocol::CommandResponse;

namespace {

const central::Uuid kWriteUuid = *central::Uuid::parse(protocol::kUartWriteUuid);
const central::Uuid kNotifyUuid = *central::Uuid::parse(protocol::kUartNotifyUuid);

constexpr std::string_view kStreamClosed = "Notification stream closed before a response was received";

Error timed_out(std::uint64_t seconds) {
    return central::error("Timed out waiting for BLE response after " + std::to_string(seconds) + "s");
}

}  // namespace

Task<Expected<std::unique_ptr<BleSession>>> BleSession::connect(std::shared_ptr<central::Peripheral> peripheral,
                                                                 std::string device_name,
                                                                 std::optional<std::int16_t> rssi, EventLog log) {
    std::unique_ptr<BleSession> session(new BleSession());
    // Shared rather than owned outright, because an acknowledgement write that runs on past its
    // deadline still needs the context.
    session->link_ = std::make_shared<const LinkContext>(LinkContext{std::move(device_name), rssi, std::move(log)});
    session->peripheral_ = std::move(peripheral);
    session->log("ble.session.connecting");
    central::Peripheral& p = *session->peripheral_;
    if (auto up = co_await p.connect(); !up) co_return up.error();
    if (auto known = co_await p.discover_services(); !known) co_return known.error();

    std::optional<central::CharacteristicInfo> write;
    std::optional<central::CharacteristicInfo> notify;
    for (const central::CharacteristicInfo& c : p.characteristics()) {
        // The UUID alone isn't enough: the characteristic must also support the operation. If
        // several qualify, the last one is used.
        if (c.uuid == kWriteUuid && (c.properties & central::kPropertyWrite) != 0) {
            write = c;
        } else if (c.uuid == kNotifyUuid &&
                   (c.properties & (central::kPropertyNotify | central::kPropertyIndicate)) != 0) {
            notify = c;
        }
    }
    if (!write) co_return central::error("Write characteristic not found");
    if (!notify) co_return central::error("Read/Notify characteristic not found");
    session->write_characteristic_ = *write;
    session->notify_characteristic_ = *notify;
    if (auto subscribed = co_await p.subscribe(*notify); !subscribed) co_return subscribed.error();
    auto stream = co_await p.notifications();
    if (!stream) co_return stream.error();
    session->notifications_ = std::move(stream).value();
    // Keeps unread notifications from piling up without bound; those dropped because of the limit
    // are counted, and note_dropped_notifications reports them.
    session->notifications_->limit(kMaxQueuedNotifications);
    session->log("ble.session.ready");
    co_return std::move(session);
}

// A link found to be gone while unsubscribing or asking for its state counts as a successful
// disconnect; the result of the final call is passed on as it is.
Task<Expected<Done>> BleSession::disconnect() {
    // Passing true skips the logging interval, so drops since the last record aren't lost with the
    // session.
    note_dropped_notifications(true);
    if (auto off = co_await peripheral_->unsubscribe(notify_characteristic_);
        !off && !is_already_disconnected_error(off.error().text)) {
        co_return off.error();
    }
    auto connected = co_await peripheral_->is_connected();
    if (!connected) {
        if (is_already_disconnected_error(connected.error().text)) co_return Done{};
        co_return connected.error();
    }
    if (!connected.value()) co_return Done{};
    co_return co_await peripheral_->disconnect();
}

// The empty sink turns tracing off. The temporary lives until the awaited call is done, so the
// reference to it stays valid.
Task<Expected<CommandResponse>> BleSession::next_event(std::uint64_t timeout_s) {
    co_return co_await next_event_traced(timeout_s, TraceSink());
}

void BleSession::trace_ack(const TraceSink& sink, TransmitKind kind, const std::string& bytes) const {
    emit(sink, RawTransmit::make(kind, bytes));
    emit(sink, QosTransmit{kind, bytes.size(), "with-response"});
}

// The queue's dropped() is a running total. With 12 dropped and 5 already logged, the record says
// 7 new and 12 in all.
void BleSession::note_dropped_notifications(bool now_anyway) {
    if (!notifications_) return;
    const std::size_t total = notifications_->dropped();
    if (total == dropped_logged_) return;
    const auto now = peripheral_->clock()->now();
    // Returning here leaves both members as they are, so the suppressed drops are included in the
    // next record.
    if (!now_anyway && dropped_logged_at_ && now - *dropped_logged_at_ < kDroppedNotificationsLogInterval) return;
    log("ble.session.notifications_dropped",
        {{"dropped", total - dropped_logged_}, {"dropped_total", total}, {"queue_limit", kMaxQueuedNotifications}},
        diagnostics::Level::warn);
    dropped_logged_ = total;
    dropped_logged_at_ = now;
}

Task<Expected<central::Notification>> BleSession::next_notification(std::optional<central::TimePoint> deadline,
                                                                    std::uint64_t timeout_s) {
    note_dropped_notifications(false);
    if (auto ready = notifications_->try_pop()) co_return std::move(*ready);
    auto next = co_await notifications_->pop_until(deadline);
    if (next.status == central::PopStatus::timed_out) co_return timed_out(timeout_s);
    if (next.status != central::PopStatus::value) co_return central::error(std::string(kStreamClosed));
    co_return std::move(*next.value);
}

// An empty outcome tells the caller to read on; otherwise it holds the response or the error that
// ends the wait. Acknowledging is part of the work here, so a response whose acknowledgement fails
// isn't delivered.
Task<std::optional<Expected<CommandResponse>>> BleSession::handle_notification(
    const central::Notification& notification, std::optional<central::TimePoint> deadline, std::uint64_t timeout_s,
    const TraceSink& sink) {
    using Outcome = std::optional<Expected<CommandResponse>>;
    // Frames of other characteristics are no part of the exchange.
    if (notification.characteristic != notify_characteristic_.uuid) co_return Outcome{};
    auto clock = peripheral_->clock();
    const std::string& bytes = notification.value;
    // Traced before decoding, so bytes that can't be decoded still show up in the trace.
    if (sink) {
        for (TraceEvent& event : response_trace_events(bytes)) emit(sink, std::move(event));
    }
    // The decoder belongs to the session, so what it gathers from one chunk is there for the next.
    auto decoded = decoder_.decode_event(bytes);
    if (!decoded) co_return Outcome{central::error(decoded.error().text())};
    DecodedEvent& event = decoded.value();

    // The chunk is acknowledged first, as one notification can bring both a chunk to acknowledge
    // and the response that it completes.
    if (event.chunk_ack) {
        const ChunkAckInfo ack = *event.chunk_ack;
        const protocol::LinkAck args{protocol::AckType::chunk, ack.response_seq, ack.chunk_index};
        if (sink) trace_ack(sink, TransmitKind::chunk_ack, link_ack_bytes(ack.response_id, args));
        // Made as statements, then awaited: the write may run on past the deadline, and owns
        // copies of all it uses.
        auto write = send_link_ack(peripheral_, write_characteristic_, ack.response_id, args, link_);
        auto bounded = central::within(clock, deadline, std::move(write));
        auto sent = co_await std::move(bounded);
        if (!sent) co_return Outcome{timed_out(timeout_s)};
        if (!*sent) co_return Outcome{sent->error()};
        log("qos.chunk.ack.sent", {{"response_id", ack.response_id},
                                   {"response_seq", ack.response_seq},
                                   {"chunk_index", ack.chunk_index},
                                   {"chunk_total", ack.chunk_total}});
        emit(sink, ChunkAcknowledged{ack.response_id, ack.response_seq, ack.chunk_index, ack.chunk_total});
    }
    if (!event.response) co_return Outcome{};
    CommandResponse response = std::move(*event.response);
    if (sink) {
        trace_ack(sink, TransmitKind::event_ack,
                  link_ack_bytes(response.id, {protocol::AckType::event, response.seq, std::nullopt}));
    }
    auto write = send_event_ack(peripheral_, write_characteristic_, response.id, response.seq, link_);
    auto bounded = central::within(clock, deadline, std::move(write));
    auto sent = co_await std::move(bounded);
    if (!sent) co_return Outcome{timed_out(timeout_s)};
    if (!*sent) co_return Outcome{sent->error()};
    log("qos.event.ack.sent", {{"response_id", response.id}, {"response_seq", response.seq}});
    if (sink) {
        emit(sink, EventAcknowledged{response.id, response.seq});
        // Only a response built from chunks is traced again in full; a single notification already
        // showed all of it.
        if (event.acknowledged_chunk) emit(sink, AssembledResponse{protocol::encode_response(response)});
    }
    log("ble.response.received", {{"response_id", response.id}, {"ok", response.ok}, {"code", response.code}});
    co_return Outcome{std::move(response)};
}

Task<Expected<CommandResponse>> BleSession::next_event_traced(std::uint64_t timeout_s, const TraceSink& sink) {
    // One deadline covers the whole loop: with 10 s, a chunk that arrives after 6 s leaves 4 s for
    // the rest.
    const std::optional<central::TimePoint> deadline = peripheral_->clock()->deadline_after_s(timeout_s);
    for (;;) {
        auto notification = co_await next_notification(deadline, timeout_s);
        if (!notification) co_return notification.error();
        auto outcome = co_await handle_notification(notification.value(), deadline, timeout_s, sink);
        if (outcome) co_return std::move(*outcome);
    }
}

// Each attempt sends the same id and bytes. A failed write ends the call at once, while a failed
// wait leads to another attempt as long as one is left.
Task<Expected<CommandResponse>> BleSession::send_request_reliably(const PreparedRequest& prepared,
                                                                  std::uint64_t timeout_s) {
    // Caps the wait of one attempt, so the waits together can reach kAttemptsPerRequest times this
    // value.
    const std::uint64_t wait_s = std::min(timeout_s, kAttemptWaitCapS);
    const std::string& id = prepared.request.id;
    std::optional<Error> last_error;
    for (int attempt = 1; attempt <= kAttemptsPerRequest; ++attempt) {
        log("ble.request.sent", {{"cmd", prepared.request.payload.command_name()},
                                 {"request_id", id},
                                 {"payload_bytes", prepared.bytes.size()}});
        auto write = write_payload(peripheral_, write_characteristic_, prepared.bytes, link_);
        if (auto written = co_await std::move(write); !written) co_return written.error();
        auto answer = co_await next_event(wait_s);
        if (!answer) {
            log("qos.request.retry", {{"request_id", id}, {"attempt", attempt}, {"error", answer.error().text}});
            last_error = answer.error();
        } else if (answer.value().id == id) {
            log("qos.request.accepted",
                {{"request_id", id}, {"attempt", attempt}, {"phase", protocol::phase_label(answer.value().phase)}});
            co_return std::move(answer).value();
        } else {
            // A response to another request uses up this attempt; it's logged but not passed on.
            log("qos.request.ignored_other_response", {{"request_id", id}, {"response_id", answer.value().id}});
        }
    }
    // The recorded error may stem from an earlier attempt than the final one; without it, every
    // attempt got a response to another request.
    if (last_error) co_return *last_error;
    co_return central::error("request was not accepted");
}

// The timeout applies to each wait, not to the whole run, so a steady flow of other responses can
// keep it going beyond that time. on_dropped may be empty.
Task<Expected<CommandResponse>> BleSession::run_request_until_final(
    const PreparedRequest& prepared, std::uint64_t timeout_s,
    std::function<void(const CommandResponse&)> on_dropped) {
    auto first = co_await send_request_reliably(prepared, timeout_s);
    if (!first) co_return first.error();
    if (first.value().id == prepared.request.id && first.value().final) co_return std::move(first).value();
    if (on_dropped) on_dropped(first.value());
    for (;;) {
        auto next = co_await next_event(timeout_s);
        if (!next) co_return next.error();
        if (next.value().id == prepared.request.id && next.value().final) co_return std::move(next).value();
        if (on_dropped) on_dropped(next.value());
    }
}

Task<Expected<BleClient>> BleClient::create(central::Manager& manager, EventLog log) {
    auto adapters = co_await manager.adapters();
    if (!adapters) co_return adapters.error();
    // Tested before front(), which must not be called on an empty list.
    if (adapters.value().empty()) co_return central::error("No Bluetooth adapters found");
    co_return BleClient(adapters.value().front(), std::move(log));
}

// The device is taken by reference and its peripheral must not be null, so keep it alive while the
// task is awaited; the session gets its own copies.
Task<Expected<std::unique_ptr<BleSession>>> BleClient::connect_session(const ScannedDevice& device) const {
    log_.write("ble.connect.started", device.name, device.rssi);
    co_return co_await BleSession::connect(device.peripheral, device.name, device.rssi, log_);
}

}  // namespace vantor::ble::client
