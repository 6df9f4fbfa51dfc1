#pragma once

// The update operations the desktop commands call. Each is one blocking call that works
// from the environment and the state folder's files; nothing is kept in memory.

#include <chrono>
#include <string>

#include "updater/outcome.hpp"
#include "updater/types.hpp"

namespace vantor::updater {

// VANTOR_UPDATE_SERVER_URL, trimmed and without trailing "/"; "http://" or "https://".
Outcome<std::string> update_server_url();

// Asks the server, accepts only a manifest whose signature verifies and whose "checkedAt"
// is recent, keeps it as the manifest cache and maps its releases. A failure leaves the
// cache as it was. Blocks for at most 2.5 s to connect and 5 s in all.
Outcome<UpdateCheckResult> check_for_updates(const UpdateCheckRequest& request);
// The same against a given time, for the age check.
Outcome<UpdateCheckResult> check_for_updates(const UpdateCheckRequest& request,
                                             std::chrono::system_clock::time_point now);

}  // namespace vantor::updater
