/*
 * Gives callers a handle to the BLE worker. A method packs its arguments and a one-shot reply
 * sender into a command, puts it on the worker's queue and awaits the answer, so the device state
 * itself stays with the worker. The worker runs either on an executor the caller supplies, through
 * launch, or on a thread of its own, through start. If the queue refuses a command or the reply is
 * dropped unanswered, the caller gets the kWorkerGone error.
 */
#include "ble/controller.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"
#include "async/oneshot.hpp"

namespace vantor::ble {
namespace {

// For failures that leave no worker to report to. The text is flushed first because abort need not
// flush open streams.
[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

// Creates a fresh state with every call, so two controllers never share one; the handlers and scan
// tasks of one worker share it through the pointer.
WorkerEnv make_env(std::shared_ptr<central::Clock> clock, std::shared_ptr<central::Manager> manager,
                   client::EventLog log, async::BroadcastSender<BleStatusSnapshot> status) {
    return WorkerEnv{std::move(clock), std::move(manager), std::move(log), std::move(status),
                     std::make_shared<async::AsyncMutex<BleInner>>()};
}

// The reply, or the worker's absence when it dropped the command unanswered.
template <class T>
central::Task<central::Expected<T>> wait_reply(async::OneshotReceiver<central::Expected<T>>& answer) {
    // Two layers: the outer result says whether a reply came at all, and the Expected inside it is
    // the command's own success or error.
    auto got = co_await async::async_recv(answer, boost::asio::use_awaitable);
    if (!got) co_return central::error(std::string(kWorkerGone));
    co_return std::move(*got.value);
}

// For the methods that return a snapshot; the scan methods return another type and build the same
// error themselves.
central::Expected<BleStatusSnapshot> gone() { return central::error(std::string(kWorkerGone)); }

}  // namespace

// A missing value gives the default, and a given one is pulled into the range: 0 becomes
// kScanMinS, and anything above kScanMaxS becomes kScanMaxS.
std::uint64_t clamp_scan_timeout_s(std::optional<std::uint64_t> timeout_secs) {
    if (!timeout_secs) return kScanDefaultS;
    return std::clamp(*timeout_secs, kScanMinS, kScanMaxS);
}

BleController BleController::launch(std::shared_ptr<central::Clock> clock, std::shared_ptr<central::Manager> manager,
                                    client::EventLog log, std::uint32_t seed) {
    auto [commands, inbox] = async::unbounded<BleCmd>();
    auto [status, unused] = async::broadcast<BleStatusSnapshot>(kStatusCapacity);
    // Taken before the clock is moved into the environment; afterwards the pointer would be empty.
    const central::Executor executor = clock->executor();
    WorkerEnv env = make_env(std::move(clock), std::move(manager), std::move(log), status);
    // The worker advances only while the caller runs this executor. The seed comes from the
    // caller, so it can be fixed, whereas start draws a random one.
    boost::asio::co_spawn(executor, run_worker(std::move(inbox), std::move(env), seed), boost::asio::detached);
    return BleController(std::move(commands), std::move(status));
}

BleController BleController::start(ManagerFactory make_manager, client::EventLog log) {
    auto [commands, inbox] = async::unbounded<BleCmd>();
    // Named rather than bound: clang cannot capture a structured binding in a lambda.
    auto status_halves = async::broadcast<BleStatusSnapshot>(kStatusCapacity);
    auto& status = std::get<0>(status_halves);
    // The thread outlives this call, so the lambda owns all it needs. The status sender is copied,
    // not moved, because the controller returned below needs it too; mutable allows the body to
    // move its captures on.
    auto body = [make_manager = std::move(make_manager), log = std::move(log), status,
                 inbox = std::move(inbox)]() mutable {
        pthread_setname_np(pthread_self(), "gcs-ble");
        // Declared outside the try block so that the context lives on until the end of the thread,
        // past the guarded construction.
        std::unique_ptr<boost::asio::io_context> context;
        try {
            context = std::make_unique<boost::asio::io_context>(1);
        } catch (const std::exception& e) {
            fatal(std::string("BLE runtime: ") + e.what());
        }
        auto clock = central::steady_clock(context->get_executor());
        // Made on the new thread, because the factory needs the clock and the clock is bound to
        // this thread's context.
        auto manager = make_manager(clock);
        WorkerEnv env = make_env(clock, std::move(manager), std::move(log), std::move(status));
        // A plain pointer is enough for the handler below: it runs inside context->run(), while
        // the context still exists.
        boost::asio::io_context* run = context.get();
        // The thread ends with the worker loop; scan tasks still running are dropped.
        boost::asio::co_spawn(*context, run_worker(std::move(inbox), std::move(env), std::random_device{}()),
                              [run](std::exception_ptr) { run->stop(); });
        context->run();
    };
    try {
        // Nobody joins the thread. The constructor throws system_error when the system cannot
        // start one.
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        fatal(std::string("BLE thread: ") + e.what());
    }
    return BleController(std::move(commands), std::move(status));
}

// Returns when the worker has launched the scan, not when the scan is over. The arguments are
// taken by value, so they live in the coroutine and the caller's strings need not.
central::Task<central::Expected<central::Done>> BleController::scan_start(std::string prefix,
                                                                          std::optional<std::uint64_t> timeout_secs) const {
    auto [reply, answer] = async::oneshot<central::Expected<central::Done>>();
    // A refused send means no reply can come, so the method returns at once instead of waiting;
    // the other methods do the same.
    if (!commands_.send(cmd::ScanStart{std::move(prefix), clamp_scan_timeout_s(timeout_secs), std::move(reply)})) {
        co_return central::error(std::string(kWorkerGone));
    }
    co_return co_await wait_reply(answer);
}

// Also succeeds when no scan is running.
central::Task<central::Expected<central::Done>> BleController::scan_stop() const {
    auto [reply, answer] = async::oneshot<central::Expected<central::Done>>();
    if (!commands_.send(cmd::ScanStop{std::move(reply)})) co_return central::error(std::string(kWorkerGone));
    co_return co_await wait_reply(answer);
}

// The name must be in the worker's scan list. The answer can take a while, as the worker first
// lets a cancelled scan store its list and then connects.
central::Task<central::Expected<BleStatusSnapshot>> BleController::connect(std::string name) const {
    auto [reply, answer] = async::oneshot<central::Expected<BleStatusSnapshot>>();
    if (!commands_.send(cmd::Connect{std::move(name), std::move(reply)})) co_return gone();
    co_return co_await wait_reply(answer);
}

central::Task<central::Expected<BleStatusSnapshot>> BleController::disconnect() const {
    auto [reply, answer] = async::oneshot<central::Expected<BleStatusSnapshot>>();
    if (!commands_.send(cmd::Disconnect{std::move(reply)})) co_return gone();
    co_return co_await wait_reply(answer);
}

// The alias goes out unchecked; the worker applies alias_error before it contacts the device.
central::Task<central::Expected<BleStatusSnapshot>> BleController::set_alias(std::string alias) const {
    auto [reply, answer] = async::oneshot<central::Expected<BleStatusSnapshot>>();
    if (!commands_.send(cmd::SetAlias{std::move(alias), std::move(reply)})) co_return gone();
    co_return co_await wait_reply(answer);
}

central::Task<central::Expected<BleStatusSnapshot>> BleController::query_device() const {
    auto [reply, answer] = async::oneshot<central::Expected<BleStatusSnapshot>>();
    if (!commands_.send(cmd::QueryDevice{std::move(reply)})) co_return gone();
    co_return co_await wait_reply(answer);
}

central::Task<central::Expected<BleStatusSnapshot>> BleController::wifi_scan() const {
    auto [reply, answer] = async::oneshot<central::Expected<BleStatusSnapshot>>();
    if (!commands_.send(cmd::WifiScan{std::move(reply)})) co_return gone();
    co_return co_await wait_reply(answer);
}

// A missing password is passed on as missing, not turned into an empty one.
central::Task<central::Expected<BleStatusSnapshot>> BleController::wifi_provision(
    std::string ssid, std::optional<std::string> password) const {
    auto [reply, answer] = async::oneshot<central::Expected<BleStatusSnapshot>>();
    if (!commands_.send(cmd::WifiProvision{std::move(ssid), std::move(password), std::move(reply)})) co_return gone();
    co_return co_await wait_reply(answer);
}

central::Task<central::Expected<BleStatusSnapshot>> BleController::status() const {
    auto [reply, answer] = async::oneshot<BleStatusSnapshot>();
    if (!commands_.send(cmd::Status{std::move(reply)})) co_return gone();
    // Waits directly instead of through wait_reply, because this reply is a bare snapshot and has
    // no error layer to unwrap.
    auto got = co_await async::async_recv(answer, boost::asio::use_awaitable);
    if (!got) co_return gone();
    co_return std::move(*got.value);
}

}  // namespace vantor::ble
