#include "async/poisonable_mutex.hpp"
#include "ble/central/queue.hpp"
#include "ble/worker.hpp"

namespace vantor::ble {

central::Task<void> run_scan_task(ScanTask task) {
    // The task's own list, behind a plain lock: a device found never waits for the worker.
    auto found = std::make_shared<async::PoisonableMutex<CandidateMap>>("BLE scan list poisoned");
    auto status = task.status;
    auto on_candidate = [found, status](const client::ScannedDevice& device) mutable {
        auto held = found->try_lock_healthy();
        if (!held) return;
        (**held)[device.name] = device;
        BleStatusSnapshot live;
        live.scanning = true;
        live.candidates = candidates_by_name(**held);
        emit(status, live);
    };
    // Built outside the co_await: gcc 12 mishandles temporaries inside its operand.
    auto scan = client::scan_candidates_live(task.client, task.prefix, task.timeout_secs, on_candidate, task.cancel);
    auto outcome = co_await std::move(scan);

    CandidateMap copy;
    if (auto held = found->try_lock_healthy()) copy = **held;

    auto inner = co_await task.state->lock();
    // A newer scan start owns the state now; this one ends without a trace.
    if (inner->scan_generation != task.generation) {
        inner.unlock();
        task.stored->push(true);
        co_return;
    }
    inner->scanning = false;
    inner->scan_cancel.reset();
    inner->scan_stored.reset();
    const bool nothing_found = copy.empty();
    inner->candidates = std::move(copy);
    if (!outcome && nothing_found) inner->last_error = outcome.error().text;
    emit(task.status, inner->snapshot());
    inner.unlock();
    task.stored->push(true);
}

}  // namespace vantor::ble
