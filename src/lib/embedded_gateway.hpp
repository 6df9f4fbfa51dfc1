#pragma once

// The embedded gateway's start at program start: a task reads the port and LAN switch from
// the settings and the web root beside the program (on the blocking pool), then starts the
// HTTP server. Progress goes to the start-up marks, failures to standard error; nothing
// here can fail or delay the window.

#include <memory>

#include "app/shell/gateway_control.hpp"
#include "app/shell/shell_result.hpp"
#include "async/executor.hpp"
#include "webview_host/application.hpp"

namespace vantor::desktop {

// The static web root: "gateway-web" in the folder that holds the program file, or in an
// installed tree the installed one (lib/install_layout.hpp); or "packaged Gateway web
// resources are unavailable". That it exists is the gateway's check.
app_shell::ShellResult<app_shell::GatewayWebSource> gateway_web_source(const webview_host::Application& app);

// Spawns the start task and returns at once.
void start_embedded_gateway(webview_host::Application& app, async::Executor& executor);

}  // namespace vantor::desktop
