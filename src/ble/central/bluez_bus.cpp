/*
 * Runs an sd-bus connection on an Asio executor. A call or match registers an entry whose address
 * sd-bus gets as userdata, and returns a task that waits on the entry's queue. The pump lets
 * sd-bus process until it is idle, running the callbacks that fill those queues, and then arms
 * waits on the descriptor and timer that lead back to it. The shared maps and flags have no lock,
 * so use has to stay on that executor. Once the connection breaks, close() fails what is pending
 * and later requests get an error.
 */
#include "ble/central/bluez_bus.hpp"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cstring>

#include <boost/asio/post.hpp>

#include "ble/central/bluez_mapping.hpp"

namespace vantor::ble::central::bluez {

Message Message::adopt(sd_bus_message* message) {
    Message out;
    out.message_ = message;
    return out;
}

// For a message that sd-bus only lends, as in a callback: takes an extra reference, where adopt
// takes over the caller's.
Message Message::share(sd_bus_message* message) { return adopt(sd_bus_message_ref(message)); }

Message::Message(const Message& other) : message_(other.message_ ? sd_bus_message_ref(other.message_) : nullptr) {}

// The by-value argument takes the old message in the swap and releases it on return, so
// self-assignment works too.
Message& Message::operator=(Message other) noexcept {
    std::swap(message_, other.message_);
    return *this;
}

Message::~Message() {
    if (message_) sd_bus_message_unref(message_);
}

struct Bus::Pending {
    Bus* bus = nullptr;
    std::uint64_t id = 0;
    sd_bus_slot* slot = nullptr;
    std::shared_ptr<AsyncQueue<Expected<Message>>> reply;
    ~Pending() {
        // Releasing the slot also cancels the call, so sd-bus cannot call back with a pointer to
        // the freed entry.
        if (slot) sd_bus_slot_unref(slot);
    }
};

struct Bus::Match {
    Bus* bus = nullptr;
    std::uint64_t id = 0;
    sd_bus_slot* slot = nullptr;
    SignalHandler handler;
    std::shared_ptr<AsyncQueue<Expected<Done>>> installed;
    ~Match() {
        if (slot) sd_bus_slot_unref(slot);
    }
};

namespace {

Error errno_error(std::string_view what, int negative_errno) {
    // sd-bus reports failure as a negative errno: -2 becomes the text for 2, "No such file or
    // directory".
    return error(std::string(what) + ": " + std::strerror(-negative_errno));
}

std::optional<Error> reply_error(sd_bus_message* message) {
    if (!sd_bus_message_is_method_error(message, nullptr)) return std::nullopt;
    const sd_bus_error* e = sd_bus_message_get_error(message);
    if (e == nullptr || e->name == nullptr) return error("D-Bus call failed");
    return error(error_text(e->name, e->message ? e->message : ""));
}

}  // namespace

Bus::Bus(Executor executor, sd_bus* bus)
    : executor_(executor),
      clock_(steady_clock(executor)),
      bus_(bus),
      descriptor_(executor, sd_bus_get_fd(bus)),
      timer_(executor) {}

Expected<std::shared_ptr<Bus>> Bus::open(Executor executor, const std::optional<std::string>& address) {
    sd_bus* bus = nullptr;
    int r = 0;
    if (address) {
        // Address and client mode must be set before the start; client mode makes sd-bus send the
        // Hello that a message bus expects. The first failure skips the remaining steps.
        r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address->c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
    } else {
        r = sd_bus_open_system(&bus);
    }
    if (r < 0) {
        if (bus) sd_bus_close_unref(bus);
        return errno_error("cannot reach the D-Bus system bus", r);
    }
    if (sd_bus_get_fd(bus) < 0) {
        sd_bus_close_unref(bus);
        return error("cannot reach the D-Bus system bus");
    }
    auto out = std::shared_ptr<Bus>(new Bus(std::move(executor), bus));
    // Has to wait until the shared_ptr exists: posted from the constructor, the pump would have an
    // empty weak pointer and never run.
    out->schedule_pump();
    return out;
}

Bus::~Bus() {
    // The descriptor belongs to sd-bus, which closes it.
    descriptor_.release();
    timer_.cancel();
    for (auto& [id, pending] : pending_) pending->reply->abandon();
    for (auto& [id, match] : matches_) {
        if (match->installed) match->installed->abandon();
    }
    pending_.clear();
    matches_.clear();
    sd_bus_close_unref(bus_);
}

namespace {

template <class T>
Task<Expected<T>> ready(Expected<T> value) {
    co_return value;
}

template <class T>
Task<Expected<T>> await_queue(std::shared_ptr<AsyncQueue<Expected<T>>> queue) {
    // No deadline is needed for a call, as sd-bus's own timeout yields an error reply. The
    // coroutine shares ownership of the queue because on_reply erases the Pending entry.
    auto pop = co_await queue->pop_until(std::nullopt);
    if (pop.status != PopStatus::value) co_return error("not connected: the D-Bus connection is closed");
    co_return std::move(*pop.value);
}

}  // namespace

Task<Expected<Message>> Bus::call(std::string_view destination, std::string_view path, std::string_view interface,
                                  std::string_view member) {
    return call(destination, path, interface, member, Fill());
}

// Not a coroutine: the message is built and handed to sd-bus before this returns, so the views and
// `fill` need to live only that long. Early failures come back as a ready task.
Task<Expected<Message>> Bus::call(std::string_view destination, std::string_view path, std::string_view interface,
                                  std::string_view member, const Fill& fill) {
    using Out = Expected<Message>;
    if (closed_) return ready<Message>(Out(error("not connected: the D-Bus connection is closed")));
    const std::string what(member);
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &raw, std::string(destination).c_str(), std::string(path).c_str(),
                                           std::string(interface).c_str(), what.c_str());
    if (r < 0) return ready<Message>(Out(errno_error("cannot build " + what, r)));
    Message request = Message::adopt(raw);
    if (fill) {
        r = fill(request.get());
        if (r < 0) return ready<Message>(Out(errno_error("cannot build " + what, r)));
    }
    auto pending = std::make_unique<Pending>();
    pending->bus = this;
    pending->id = ++next_id_;
    pending->reply = std::make_shared<AsyncQueue<Expected<Message>>>(clock_);
    // Callbacks run only inside sd_bus_process, so no reply can arrive before the entry is stored
    // below. The 0 selects sd-bus's default timeout.
    r = sd_bus_call_async(bus_, &pending->slot, request.get(), &Bus::on_reply, pending.get(), 0);
    if (r < 0) return ready<Message>(Out(errno_error("cannot send " + what, r)));
    auto reply = pending->reply;
    pending_.emplace(pending->id, std::move(pending));
    schedule_pump();
    return await_queue<Message>(std::move(reply));
}

// Also reached on a timeout, which sd-bus delivers as an error message. The erase frees `pending`,
// so it comes last and `bus` is read beforehand.
int Bus::on_reply(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    Bus* bus = pending->bus;
    if (auto failure = reply_error(message)) {
        pending->reply->push(*failure);
    } else {
        pending->reply->push(Message::share(message));
    }
    bus->pending_.erase(pending->id);  // sd-bus holds its own reference to the slot while it calls
    return 0;
}

// The task completes once the bus has accepted or refused the rule. Two callbacks share the entry:
// the inner one reports through `installed` and clears it, and on_signal then runs for matching
// messages. The entry stays until the Bus is destroyed.
Task<Expected<Done>> Bus::match(std::string_view rule, const SignalHandler& handler) {
    using Out = Expected<Done>;
    if (closed_) return ready<Done>(Out(error("not connected: the D-Bus connection is closed")));
    auto entry = std::make_unique<Match>();
    entry->bus = this;
    entry->id = ++next_id_;
    entry->handler = handler;
    entry->installed = std::make_shared<AsyncQueue<Expected<Done>>>(clock_);
    const int r = sd_bus_add_match_async(
        bus_, &entry->slot, std::string(rule).c_str(), &Bus::on_signal,
        [](sd_bus_message* message, void* userdata, sd_bus_error*) -> int {
            auto* match = static_cast<Match*>(userdata);
            if (!match->installed) return 0;
            if (auto failure = reply_error(message)) {
                match->installed->push(*failure);
            } else {
                match->installed->push(Done{});
            }
            match->installed.reset();
            return 0;
        },
        entry.get());
    if (r < 0) return ready<Done>(Out(errno_error("cannot add a D-Bus match", r)));
    auto installed = entry->installed;
    matches_.emplace(entry->id, std::move(entry));
    schedule_pump();
    return await_queue<Done>(std::move(installed));
}

int Bus::on_signal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* match = static_cast<Match*>(userdata);
    if (match->handler) match->handler(message);
    // Returning 0 lets other handlers see the same message.
    return 0;
}

// Three requests made before the executor gets to run share one pump. Posting also keeps a request
// made inside a handler from entering sd_bus_process a second time.
void Bus::schedule_pump() {
    if (pump_posted_ || closed_) return;
    pump_posted_ = true;
    std::weak_ptr<Bus> weak = weak_from_this();
    boost::asio::post(executor_, [weak] {
        if (auto self = weak.lock()) self->pump();
    });
}

void Bus::pump() {
    // Cleared before processing, so a request made by a handler can post the next pump.
    pump_posted_ = false;
    if (closed_) return;
    auto keep = shared_from_this();  // a handler may drop the last outside reference
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        // A positive result means progress, with perhaps more waiting: two queued replies may give
        // 1, 1, 0, and only the 0 leads on to arm().
        if (r > 0) continue;
        if (r < 0 || !sd_bus_is_open(bus_)) {
            // Broken or closed: sd-bus answers every pending call with an error as it winds down.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            close();
            return;
        }
        break;
    }
    arm();
}

// The flags allow one open wait per direction, since a pump started by the timer or a request gets
// here while an earlier wait is still open. Writability is awaited only when sd-bus asks for it;
// an idle socket is usually writable and would keep the pump spinning.
void Bus::arm() {
    const int events = sd_bus_get_events(bus_);
    std::weak_ptr<Bus> weak = weak_from_this();
    if (events > 0 && (events & POLLIN) && !reading_) {
        reading_ = true;
        descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_read, [weak](const boost::system::error_code& ec) {
            auto self = weak.lock();
            if (!self) return;
            self->reading_ = false;
            if (!ec) self->pump();
        });
    }
    if (events > 0 && (events & POLLOUT) && !writing_) {
        writing_ = true;
        descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_write, [weak](const boost::system::error_code& ec) {
            auto self = weak.lock();
            if (!self) return;
            self->writing_ = false;
            if (!ec) self->pump();
        });
    }
    std::uint64_t usec = 0;
    if (sd_bus_get_timeout(bus_, &usec) >= 0 && usec != UINT64_MAX) {
        // sd-bus gives CLOCK_MONOTONIC, the steady clock's own base on Linux.
        timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(usec)));
        // Setting the new expiry cancelled any earlier wait, which ends with an error code and
        // does nothing.
        timer_.async_wait([weak](const boost::system::error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->pump();
        });
    }
}

void Bus::close() {
    if (closed_) return;
    // Set first, so a request made by a closing handler fails at once and a nested close returns.
    closed_ = true;
    timer_.cancel();
    descriptor_.cancel();
    for (auto& [id, pending] : pending_) pending->reply->push(error("not connected: the D-Bus connection is closed"));
    pending_.clear();
    // Moved out so that a handler may touch closed_handlers_ without disturbing the loop.
    auto handlers = std::move(closed_handlers_);
    for (auto& handler : handlers) handler();
}

}  // namespace vantor::ble::central::bluez
