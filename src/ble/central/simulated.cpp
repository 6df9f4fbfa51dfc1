/*
 * Plays a BLE device and its adapter in memory, so that the client can be run against scripted
 * behaviour and injected faults. A write is parsed as a request, applied to the device state and
 * turned into answers; these are altered by the active faults, cut into frames and sent as
 * notifications by clock timers. The client must therefore connect, take a notification stream and
 * subscribe before it writes, or the answers are lost. Losing the link cancels unsent frames and
 * closes the streams. The adapter replays the advertisement schedules of its peripherals while a
 * scan runs.
 */
#include "ble/central/simulated.hpp"

#include <algorithm>

#include "ble/protocol/chunking.hpp"
#include "ble/protocol/device.hpp"

namespace vantor::ble::central {
namespace {

using namespace protocol;

// The text must be a valid UUID, since the parse result is dereferenced unchecked; meant for
// constants.
Uuid uuid_of(std::string_view text) { return *Uuid::parse(text); }

const Uuid kForeignCharacteristic = uuid_of("6E400004-B5A3-F393-E0A9-E50E24DCCA9E");

Error not_connected() { return error("Not connected"); }

// Copies the request's id and command name into a successful response, so that the client can
// match the two.
CommandResponse result_for(const CommandRequest& request, record::JsonObject data) {
    CommandResponse response;
    response.id = request.id;
    response.cmd = std::string(request.payload.command_name());
    response.ok = true;
    response.code = "OK";
    response.data = std::move(data);
    return response;
}

// The older chunk form: the response's "text" cut into pieces of 100 characters.
std::vector<CommandResponse> older_chunks(const CommandResponse& whole) {
    std::vector<std::string> pieces;
    std::string_view rest = whole.text;
    // Runs at least once, so an empty text still gives one empty piece.
    while (!rest.empty() || pieces.empty()) {
        std::size_t cut = 0;
        // Counts characters, not bytes: after each lead byte the UTF-8 continuation bytes
        // (10xxxxxx) are taken too, so no character is split. "é" is two bytes but one step, and
        // 250 ASCII characters give pieces of 100, 100 and 50.
        for (std::size_t chars = 0; cut < rest.size() && chars < 100; ++chars) {
            ++cut;
            while (cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) ++cut;
        }
        pieces.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(cut);
    }
    std::vector<CommandResponse> chunks;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        CommandResponse chunk = whole;
        chunk.text = pieces[i];
        // Each chunk repeats the whole data of the response; without data, an empty object gives
        // the chunk marker a place.
        if (!chunk.data) chunk.data = record::JsonObject{};
        // Indexes count from 1: three pieces are marked 1, 2 and 3 of 3.
        chunk.data->value["chunk"] = nlohmann::ordered_json{{"index", i + 1}, {"total", pieces.size()}};
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

}  // namespace

SimulatedPeripheral::SimulatedPeripheral(PeripheralId id, std::shared_ptr<Clock> clock)
    : id_(std::move(id)), clock_(std::move(clock)) {
    set_uart_properties(kPropertyWrite | kPropertyWriteWithoutResponse, kPropertyNotify);
}

SimulatedPeripheral::~SimulatedPeripheral() {
    // A hung disconnect is a cycle: the queue holds the waiting task, and the task's frame holds
    // the queue. Abandoning the wait breaks it; otherwise neither would be freed.
    for (auto& hung : hung_) hung->abandon();
}

void SimulatedPeripheral::set_uart_properties(std::uint8_t write_bits, std::uint8_t notify_bits) {
    const Uuid service = uuid_of(kUartServiceUuid);
    characteristics_ = {{uuid_of(kUartWriteUuid), service, write_bits, {}},
                        {uuid_of(kUartNotifyUuid), service, notify_bits, {}}};
}

void SimulatedPeripheral::advertise(const Advertisement& advertisement) {
    // Starts from empty properties, so nothing of an earlier advertisement is carried over.
    PeripheralProperties properties;
    properties.local_name = advertisement.name;
    properties.rssi = advertisement.rssi;
    properties_ = properties;
}

Task<Expected<std::optional<PeripheralProperties>>> SimulatedPeripheral::properties() {
    if (faults_.properties_error) co_return error(*faults_.properties_error);
    co_return properties_;
}

Task<Expected<Done>> SimulatedPeripheral::connect() {
    if (faults_.connect_delay.count() > 0) {
        // Nothing is pushed to this queue, so the wait ends at the deadline. The link counts as up
        // only after it, which lets a caller's shorter time limit expire first.
        auto slow = std::make_shared<AsyncQueue<bool>>(clock_);
        const TimePoint deadline = clock_->now() + faults_.connect_delay;
        co_await slow->pop_until(deadline);
    }
    connected_ = true;
    ++connects_;
    co_return Done{};
}

Task<Expected<Done>> SimulatedPeripheral::discover_services() {
    if (!connected_) co_return not_connected();
    services_known_ = true;
    co_return Done{};
}

std::vector<CharacteristicInfo> SimulatedPeripheral::characteristics() const {
    return services_known_ ? characteristics_ : std::vector<CharacteristicInfo>{};
}

Task<Expected<Done>> SimulatedPeripheral::subscribe(const CharacteristicInfo& characteristic) {
    if (!connected_) co_return not_connected();
    // Either bit is enough, notify or indicate. The subscription is one flag for the whole
    // peripheral, not one per characteristic.
    if ((characteristic.properties & (kPropertyNotify | kPropertyIndicate)) == 0) {
        co_return error("characteristic does not notify");
    }
    subscribed_ = true;
    co_return Done{};
}

Task<Expected<Done>> SimulatedPeripheral::unsubscribe(const CharacteristicInfo&) {
    // Comes before the link check, so the injected error is reported even when the link is gone,
    // and the subscription stays as it was.
    if (faults_.unsubscribe_error) co_return error(*faults_.unsubscribe_error);
    if (!connected_) co_return not_connected();
    subscribed_ = false;
    co_return Done{};
}

Task<Expected<NotificationStream>> SimulatedPeripheral::notifications() {
    if (!connected_) co_return not_connected();
    // Each call gets its own queue, and `notify` copies every frame it delivers into all of them.
    // A stream sees nothing sent before it was opened.
    auto stream = std::make_shared<AsyncQueue<Notification>>(clock_);
    streams_.push_back(stream);
    co_return stream;
}

Task<Expected<bool>> SimulatedPeripheral::is_connected() { co_return connected_; }

Task<Expected<Done>> SimulatedPeripheral::disconnect() {
    if (faults_.hanging_disconnect) {
        // Never completes; the caller's own time limit ends the wait.
        auto never = std::make_shared<AsyncQueue<bool>>(clock_);
        // Kept so that `release_hung_disconnects` can end the wait. Until then the link stays up,
        // because `lose_link` below is not reached.
        hung_.push_back(never);
        co_await never->pop_until(std::nullopt);
    }
    lose_link();
    co_return Done{};
}

void SimulatedPeripheral::release_hung_disconnects() {
    // Cleared first so that later disconnects go straight through. Closing a queue posts the
    // resumption, so the waiting calls reach `lose_link` after this function has returned, not
    // during it.
    faults_.hanging_disconnect = false;
    for (auto& hung : hung_) hung->close();
    hung_.clear();
}

void SimulatedPeripheral::lose_link() {
    connected_ = false;
    subscribed_ = false;
    // Frames still waiting for their send time are dropped with the link, while notifications
    // already in a stream can still be taken before it reports closed.
    for (auto& timer : timers_) timer->cancel();
    timers_.clear();
    for (auto& stream : streams_) stream->close();
    streams_.clear();
}

void SimulatedPeripheral::notify(std::string frame, std::optional<Uuid> characteristic) {
    const Uuid target = characteristic.value_or(uuid_of(kUartNotifyUuid));
    // The subscription gates the UART notify characteristic alone; a frame for another
    // characteristic needs just the link.
    if (!connected_ || (target == uuid_of(kUartNotifyUuid) && !subscribed_)) return;
    for (auto& stream : streams_) stream->push(Notification{target, frame});
}

Task<Expected<Done>> SimulatedPeripheral::write(const CharacteristicInfo& characteristic, std::string bytes,
                                                WriteType type) {
    if (!connected_) co_return not_connected();
    // Recorded before the refusals below, so refused attempts show up in `writes_` as well; writes
    // without a link do not.
    writes_.push_back({characteristic.uuid, bytes, type});
    const bool with_response = type == WriteType::with_response;
    // Injected refusals take precedence over the property bits, so a write type can fail although
    // the characteristic offers it.
    if (with_response ? faults_.refuse_write_with_response : faults_.refuse_write_without_response) {
        co_return error(with_response ? "write with response refused" : "write without response refused");
    }
    const std::uint8_t needed = with_response ? kPropertyWrite : kPropertyWriteWithoutResponse;
    if ((characteristic.properties & needed) == 0) co_return error("write not permitted");
    if (write_delay_.count() > 0) co_await sleep_until(clock_, clock_->now() + write_delay_);
    // The link may have gone during the delay, so it is checked again.
    if (!connected_) co_return not_connected();
    if (characteristic.uuid != uuid_of(kUartWriteUuid)) co_return Done{};

    // The command takes effect on the device here, before the faults below decide whether the
    // client hears of it. A lost answer can thus belong to a change that was made.
    std::vector<CommandResponse> answers = answers_to(bytes);
    if (answers.empty()) co_return Done{};  // an acknowledgement, or nothing to answer
    ++requests_;
    // With a limit of 2, requests 1 and 2 are answered and the third drops the link. The write
    // itself still succeeds, so the client learns of the loss from its stream. Acknowledgements
    // returned earlier and are not counted.
    if (faults_.link_lost_after_requests && requests_ > *faults_.link_lost_after_requests) {
        lose_link();
        co_return Done{};
    }
    if (faults_.unanswered_requests > 0) {
        --faults_.unanswered_requests;
        co_return Done{};
    }
    std::vector<std::pair<Uuid, std::string>> frames;
    // The malformed frames go out ahead of the real answer, and once: the count is reset after
    // this request.
    for (std::size_t i = 0; i < faults_.bad_frames; ++i) frames.emplace_back(uuid_of(kUartNotifyUuid), "not json {");
    faults_.bad_frames = 0;
    for (CommandResponse& answer : answers) {
        // Used up per answer, not per request: an accepted response and its result take two. A
        // count of 2 gives the ids "foreign-1" and "foreign-0".
        if (faults_.foreign_answers > 0) {
            --faults_.foreign_answers;
            answer.id = "foreign-" + std::to_string(faults_.foreign_answers);
        }
        // Still valid JSON, but with numbers where a list and a text belong, so decoding the data
        // fails rather than parsing the frame.
        if (faults_.unreadable_data && answer.ok && answer.data) {
            answer.data = record::JsonObject{nlohmann::ordered_json{{"networks", 5}, {"hostname", 5}}};
        }
        // Applied last, so a refusal also discards data replaced by the step above.
        if (faults_.not_ok) {
            answer.ok = false;
            answer.code = "FAILED";
            answer.text = faults_.refusal_text;
            answer.data.reset();
        }
        for (std::string& frame : frames_for(answer)) {
            // The copy goes ahead of the genuine frame, so a client that does not filter by
            // characteristic sees the content twice.
            if (faults_.foreign_characteristic) frames.emplace_back(kForeignCharacteristic, frame);
            frames.emplace_back(uuid_of(kUartNotifyUuid), std::move(frame));
        }
    }
    // Only schedules the frames; the write completes without waiting for them.
    send_later(std::move(frames));
    co_return Done{};
}

std::vector<std::string> SimulatedPeripheral::frames_for(const CommandResponse& response) {
    // The older form is used just for responses above the size limit; everything else goes through
    // `chunk_response`.
    std::vector<CommandResponse> chunks =
        faults_.chunk_form == ChunkForm::older && encode_response(response).size() > kChunkLimitBytes
            ? older_chunks(response)
            : chunk_response(response);
    // A single frame can be a chunk too: `older_chunks` returns one marked piece when large data
    // comes with a text of at most 100 characters.
    const bool chunked = chunks.size() > 1 || (chunks.front().data && chunks.front().data->value.contains("chunk"));
    if (chunked && faults_.chunk_form == ChunkForm::current) {
        for (CommandResponse& chunk : chunks) {
            if (faults_.chunks_without_ack) chunk.data->value["chunk"]["ack_required"] = false;
        }
        if (faults_.index_zero_chunk) {
            // Repeats the first chunk under index 0, ahead of the regular ones.
            CommandResponse zero = chunks.front();
            zero.data->value["chunk"]["index"] = 0;
            chunks.insert(chunks.begin(), zero);
        }
    }
    if (chunked && faults_.chunk_order != ChunkOrder::in_order) {
        std::reverse(chunks.begin(), chunks.end());
        // Chunks 1, 2, 3 go out as 3, 2, 1, or with the repeat as 3, 3, 2, 1.
        if (faults_.chunk_order == ChunkOrder::reversed_with_repeat && chunks.size() > 1) {
            chunks.insert(chunks.begin() + 1, chunks.front());
        }
    }
    std::vector<std::string> frames;
    for (const CommandResponse& chunk : chunks) frames.push_back(encode_response(chunk));
    return frames;
}

void SimulatedPeripheral::send_later(std::vector<std::pair<Uuid, std::string>> frames) {
    // The timers are stored in the peripheral itself, so a strong reference in their callbacks
    // would keep it alive through its own member.
    std::weak_ptr<SimulatedPeripheral> weak = weak_from_this();
    for (auto& [characteristic, frame] : frames) {
        // Frames are spaced out and stay in order across answers. With a delay of 20 ms and an
        // idle link at 100 ms, three frames go at 120, 140 and 160; an answer queued at 130 starts
        // at 180.
        next_send_ = std::max(next_send_, clock_->now()) + notify_delay_;
        timers_.push_back(clock_->at(next_send_, [weak, target = characteristic, frame = std::move(frame)] {
            if (auto self = weak.lock()) self->notify(frame, target);
        }));
    }
}

// Returns the responses to one written message in sending order; empty means that nothing is to be
// sent, which `write` treats as done.
std::vector<CommandResponse> SimulatedPeripheral::answers_to(std::string_view bytes) {
    auto request = parse_request(bytes);
    if (!request) {
        // A message that does not parse gets an error response if one can be built from its bytes,
        // otherwise silence.
        auto refusal = parse_error_response(bytes, request.error());
        if (!refusal) return {};
        return {*refusal};
    }
    const CommandRequest& r = request.value();
    if (!device_.unknown_commands.empty()) {
        // The name is read from the raw JSON because the request is already typed by now. This
        // lets the device refuse a command that the protocol layer itself knows, as a device with
        // a smaller command set would.
        const auto wire = nlohmann::ordered_json::parse(bytes, nullptr, false);
        const std::string cmd = wire.is_object() && wire.contains("cmd") && wire["cmd"].is_string() ? wire["cmd"].get<std::string>() : "";
        if (std::find(device_.unknown_commands.begin(), device_.unknown_commands.end(), cmd) != device_.unknown_commands.end()) {
            auto refusal = parse_error_response(bytes, ProtocolError::bad_request("unknown command: " + cmd));
            if (refusal) return {*refusal};
        }
    }
    record::JsonObject data;
    // Builds the data for the command's type. Alias, provisioning and deletion also change
    // `device_`, so later status and list requests show their effect.
    std::visit(
        [&](const auto& command) {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, LinkHeartbeat>) {
                // Whole seconds since the clock's epoch. A manual clock starts there, so after
                // 90.5 s of simulated time this is 90.
                data = to_data(HeartbeatResponseData{static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count())});
            } else if constexpr (std::is_same_v<T, SystemStatus>) {
                StatusResponseData status;
                status.device_name = device_.device_name;
                status.alias = device_.alias;
                status.hostname = "sim-" + device_.device_name;
                status.system = "Linux";
                status.user = "kestrane";
                status.interfaces = device_.interfaces;
                status.ip = device_.ip;
                status.pending_device_name = device_.pending_device_name;
                data = to_data(status);
            } else if constexpr (std::is_same_v<T, SystemCapabilities>) {
                data = to_data(CapabilitiesResponseData{
                    {"link.ack", "link.heartbeat", "system.status", "system.capabilities", "system.set_alias",
                     "wifi.scan", "wifi.provision", "wifi.profiles.list", "wifi.profiles.delete"},
                    kChunkLimitBytes});
            } else if constexpr (std::is_same_v<T, SystemSetAlias>) {
                device_.alias = command.alias;
                data = to_data(SetAliasResponseData{device_.device_name, device_.alias, false});
            } else if constexpr (std::is_same_v<T, WifiScan>) {
                data = to_data(WifiScanResponseData{command.ifname.value_or("wlan0"), device_.networks.size(),
                                                    device_.networks});
            } else if constexpr (std::is_same_v<T, WifiProvision>) {
                // Looks at the network name alone and succeeds at once, adding a profile even when
                // one for that name exists.
                device_.profiles.push_back({"profile-" + std::to_string(device_.profiles.size() + 1), command.ssid, true});
                data = to_data(ProvisionResponseData{command.ssid, ProvisionState::connected, "192.168.1.50"});
            } else if constexpr (std::is_same_v<T, WifiProfilesList>) {
                data = to_data(WifiProfilesResponseData{device_.profiles});
            } else if constexpr (std::is_same_v<T, WifiProfilesDelete>) {
                WifiProfilesDeleteResponseData result;
                // Works through the ids in order, so an id given twice is deleted the first time
                // and skipped as "not found" the second.
                for (const std::string& uuid : command.uuids) {
                    auto it = std::find_if(device_.profiles.begin(), device_.profiles.end(),
                                           [&](const WifiProfile& p) { return p.uuid == uuid; });
                    if (it == device_.profiles.end()) {
                        result.skipped.push_back({uuid, "not found"});
                    } else {
                        // Copied before the erase, which invalidates the iterator.
                        result.deleted.push_back({it->uuid, it->ssid});
                        device_.profiles.erase(it);
                    }
                }
                data = to_data(result);
            }
        },
        r.payload.value);
    // Answering an acknowledgement would start an endless exchange; the visitor has no branch for
    // it either.
    if (std::holds_alternative<LinkAck>(r.payload.value)) return {};
    std::vector<CommandResponse> out;
    CommandResponse result = result_for(r, std::move(data));
    // Sends two responses with the same id: a non-final one without data, then the result as
    // number 2. A client must not stop at the first.
    if (faults_.accepted_first) {
        CommandResponse accepted = result;
        accepted.phase = ResponsePhase::accepted;
        accepted.final = false;
        accepted.text = "accepted";
        accepted.data.reset();
        out.push_back(std::move(accepted));
        result.seq = 2;
    }
    out.push_back(std::move(result));
    return out;
}

std::shared_ptr<SimulatedPeripheral> SimulatedAdapter::add_peripheral(PeripheralId id) {
    auto peripheral = std::make_shared<SimulatedPeripheral>(id, clock_);
    // An id already present is replaced; the earlier peripheral lives on just for those who still
    // hold it. One added during a scan is not heard until the next `start_scan`.
    peripherals_[id] = peripheral;
    return peripheral;
}

void SimulatedAdapter::publish(CentralEvent event) {
    std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : subscribers_) {
        if (auto queue = weak.lock()) queue->push(event);
    }
}

Task<Expected<EventStream>> SimulatedAdapter::events() {
    auto stream = std::make_shared<AsyncQueue<CentralEvent>>(clock_);
    // Held weakly: the caller owns the stream, and dropping it ends the subscription. `publish`
    // clears out the expired entries.
    subscribers_.push_back(stream);
    co_return stream;
}

Task<Expected<Done>> SimulatedAdapter::start_scan() {
    // As BlueZ answers a second discovery start of one client.
    if (scanning_) co_return error("Operation already in progress");
    scanning_ = true;
    std::weak_ptr<SimulatedAdapter> weak = weak_from_this();
    for (auto& [id, peripheral] : peripherals_) {
        // Times count from the start of this scan, so an advertisement at 2 s is heard again 2 s
        // into every later scan that lasts that long.
        for (const Advertisement& advert : peripheral->schedule()) {
            std::weak_ptr<SimulatedPeripheral> weak_peripheral = peripheral;
            adverts_.push_back(clock_->at(clock_->now() + advert.after, [weak, weak_peripheral, advert] {
                auto self = weak.lock();
                auto p = weak_peripheral.lock();
                // Cancelling cannot recall a callback that the clock has already posted; the flag
                // stops one that runs after the scan has ended.
                if (!self || !p || !self->scanning_) return;
                // The properties are updated before the event, so a task woken by it reads the new
                // values.
                p->advertise(advert);
                self->publish({CentralEvent::Kind::device_updated, p->id()});
            }));
        }
    }
    co_return Done{};
}

Task<Expected<Done>> SimulatedAdapter::stop_scan() {
    scanning_ = false;
    for (auto& timer : adverts_) timer->cancel();
    adverts_.clear();
    co_return Done{};
}

Task<Expected<std::shared_ptr<Peripheral>>> SimulatedAdapter::peripheral(const PeripheralId& id) {
    auto it = peripherals_.find(id);
    // An unknown id is an error text, never a null pointer in a successful result.
    if (it == peripherals_.end()) co_return error("unknown peripheral " + id);
    co_return std::shared_ptr<Peripheral>(it->second);
}

Task<Expected<std::vector<std::shared_ptr<Adapter>>>> SimulatedManager::adapters() {
    co_return std::vector<std::shared_ptr<Adapter>>(adapters_.begin(), adapters_.end());
}

}  // namespace vantor::ble::central
