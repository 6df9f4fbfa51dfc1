/*
 * Fills the command table with the update commands, each row pairing a name with a callable and
 * the arguments read from the invocation. Checking, downloading and verifying are spawned rows:
 * they go through one helper that moves the blocking call to the executor's pool and awaits its
 * Outcome. The remaining rows are inline and call the update operation directly.
 */
#include <exception>

#include "lib/commands.hpp"
#include "updater/operations.hpp"

namespace vantor::desktop {
namespace {

using updater::Outcome;

// Runs a blocking update operation on the executor's blocking pool. What it throws becomes
// `failed_prefix` and the text, as the check's worker failure does.
template <class T, class F>
boost::asio::awaitable<Outcome<T>> on_blocking_pool(async::Executor& executor, std::string failed_prefix, F call) {
  // The closure owns the callable and its own copy of the prefix, so the work on the pool needs
  // nothing from this coroutine's frame.
  auto pending = executor.run_blocking([call = std::move(call), failed_prefix]() -> Outcome<T> {
    try {
      // A failed Outcome that the call returns passes through unchanged; only a thrown exception
      // gets the prefix, so "disk full" thrown during a check reads "update check worker failed:
      // disk full".
      return call();
    } catch (const std::exception& e) {
      return Outcome<T>::failure(failed_prefix + e.what());
    }
  });
  co_return co_await std::move(pending);
}

}  // namespace

void register_updater_commands(CommandTable& table, async::Executor& executor) {
  using namespace updater;
  // The spawned rows copy this pointer and use it whenever their command runs, so the executor
  // must outlive them.
  async::Executor* pool = &executor;
  table.add(spawned_command(
      "check_for_updates",
      [pool](UpdateCheckRequest request) {
        return on_blocking_pool<UpdateCheckResult>(*pool, "update check worker failed: ",
                                                   [request] { return check_for_updates(request); });
      },
      arg<UpdateCheckRequest>("request")));
  // Spawned on the blocking pool, not inline: a whole transfer or hash would otherwise
  // freeze every window.
  table.add(spawned_command(
      "download_update",
      [pool](std::string id) {
        return on_blocking_pool<DownloadUpdateResult>(*pool, "update download worker failed: ",
                                                      [id] { return download_update(id); });
      },
      arg<std::string>("releaseId")));
  table.add(spawned_command(
      "verify_update",
      [pool](std::string id) {
        return on_blocking_pool<VerifyUpdateResult>(*pool, "update verify worker failed: ",
                                                    [id] { return verify_update(id); });
      },
      arg<std::string>("releaseId")));
  // The rows from here on bypass on_blocking_pool and hold up their caller until the operation
  // returns, so work that grows long belongs in a spawned row.
  table.add(inline_command("stage_update", [](std::string id) { return stage_update(id); },
                           arg<std::string>("releaseId")));
  table.add(inline_command("install_update", [](std::string id) { return install_update(id); },
                           arg<std::string>("releaseId")));
  table.add(inline_command("rollback_update", [](std::string id) { return rollback_update(id); },
                           arg<std::string>("releaseId")));
  table.add(inline_command("repair_update", [](std::string id) { return repair_update(id); },
                           arg<std::string>("releaseId")));
  table.add(inline_command("cancel_before_flash", [](std::string id) { return cancel_before_flash(id); },
                           arg<std::string>("releaseId")));
  table.add(inline_command("export_update_logs", [] { return export_update_logs(); }));
}

}  // namespace vantor::desktop
