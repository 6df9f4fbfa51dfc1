#include "vantor_gateway/operations/gateway.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "diagnostics/redaction.hpp"
#include "diagnostics/tracing_log.hpp"
#include "platform/sockets.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/runtime/media/live_sessions.hpp"
#include "vantor_gateway/http/auth/auth.hpp"
#include "vantor_gateway/http/events/client_events.hpp"
#include "vantor_gateway/http/events/event_texts.hpp"
#include "vantor_gateway/http/router.hpp"
#include "vantor_gateway/http/server.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
using asio::ip::tcp;
using vantor::diagnostics::Level;

namespace {
constexpr const char* kLogTarget = "vantor_gcs::gateway";
constexpr std::size_t kChannelCapacity = 256;
constexpr auto kStopWait = std::chrono::milliseconds(1000);
constexpr auto kRestartDelay = std::chrono::milliseconds(20);

void log(Level level, nlohmann::ordered_json fields) {
  // Every text field passes the redaction routine; targets and bodies are never logged.
  for (auto& [key, value] : fields.items()) {
    if (value.is_string()) value = vantor::diagnostics::sanitize_text(value.get<std::string>());
  }
  vantor::diagnostics::log_event(level, kLogTarget, fields);
}

std::string endpoint_text(const tcp::endpoint& e) {
  return address_text(e.address()) + ":" + std::to_string(e.port());
}
}  // namespace

// ---- upgraded sockets

std::uint64_t UpgradedSockets::next_generation() {
  std::lock_guard lock(mutex_);
  return ++generations_;
}
void UpgradedSockets::make_current(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    current_ = generation;
  }
  close_where(false);
}
void UpgradedSockets::end_generation() { make_current(0); }
std::optional<std::uint64_t> UpgradedSockets::add(bool loopback, std::uint64_t generation, Closer close) {
  std::lock_guard lock(mutex_);
  if (!loopback && (current_ == 0 || generation != current_)) return std::nullopt;
  const auto id = next_id_++;
  sockets_.emplace(id, Entry{loopback, generation, std::move(close)});
  return id;
}
void UpgradedSockets::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  sockets_.erase(id);
}
// All of them, or the LAN ones whose generation is not current.
void UpgradedSockets::close_where(bool everything) {
  std::vector<Closer> closers;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sockets_.begin(); it != sockets_.end();) {
      const Entry& e = it->second;
      if (!everything && (e.loopback || (current_ != 0 && e.generation == current_))) {
        ++it;
        continue;
      }
      closers.push_back(std::move(it->second.close));
      it = sockets_.erase(it);
    }
  }
  for (auto& close : closers) close();
}
void UpgradedSockets::close_all() { close_where(true); }
std::size_t UpgradedSockets::size() const {
  std::lock_guard lock(mutex_);
  return sockets_.size();
}

// ---- the object

VantorGateway::VantorGateway(asio::any_io_executor executor, GatewayOptions options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      // Each channel's first receiver is dropped at once: it has receivers only while
      // somebody holds a subscription.
      telemetry_tx_(vantor::async::broadcast<TessnetTelemetrySnapshotEvent>(kChannelCapacity).first),
      visual_tx_(vantor::async::broadcast<TessnetVisualSampleEvent>(kChannelCapacity).first),
      shell_tx_(vantor::async::broadcast<TessnetShellOutputEvent>(kChannelCapacity).first) {
  monitor_ = tessnet_monitor::model::create_tessnet_monitor_state(options_.monitor);
  // The camera blocks of every snapshot list the relay's live-view sessions; without the
  // hook the console would never see a session's diagnostics.
  if (options_.monitor.live_relay) {
    tessnet_monitor::model::with_monitor_state(*monitor_, [](tessnet_monitor::model::TessnetMonitorInner& inner) {
      inner.snapshot_hooks.live_sessions = tessnet_monitor::runtime::media_supervisor::live_sessions_from_relay;
    });
  }
  event_texts_ = std::make_unique<http::events::EventTexts>();
  event_losses_ = std::make_shared<http::events::StreamLosses>();
}

VantorGateway::~VantorGateway() {
  upgraded_.close_all();
  if (server_.server) server_.server->abort();
}

std::shared_ptr<VantorGateway> VantorGateway::create(asio::any_io_executor executor, GatewayOptions options) {
  return std::shared_ptr<VantorGateway>(new VantorGateway(std::move(executor), std::move(options)));
}

std::shared_ptr<VantorGateway> VantorGateway::create(vantor::async::Executor& executor, GatewayOptions options) {
  auto gateway = create(executor.executor(), std::move(options));
  gateway->tasks_ = &executor;
  return gateway;
}

tessnet_monitor::model::TessnetMonitorPublicConfig VantorGateway::defaults() const {
  return tessnet_monitor::model::TessnetMonitorPublicConfig::from(tessnet_monitor::model::build_tessnet_monitor_defaults());
}

tessnet_monitor::model::TessnetMonitorSnapshot VantorGateway::snapshot() const {
  return tessnet_monitor::model::take_monitor_snapshot(*monitor_);
}

std::string VantorGateway::snapshot_body(bool gzip) const { return snapshot_body_.answer(*monitor_, gzip); }

vantor::async::BroadcastReceiver<TessnetTelemetrySnapshotEvent> VantorGateway::subscribe_telemetry() const {
  return telemetry_tx_.subscribe();
}
vantor::async::BroadcastReceiver<TessnetVisualSampleEvent> VantorGateway::subscribe_visual() const {
  return visual_tx_.subscribe();
}
vantor::async::BroadcastReceiver<TessnetShellOutputEvent> VantorGateway::subscribe_shell() const {
  return shell_tx_.subscribe();
}

// ---- status and web source

GatewayStatus VantorGateway::status_now() const {
  // Only the fields the status names are taken under the lock (the configuration's web
  // root, a path, is never copied): the status route answers with this on every call.
  GatewayStatus s;
  std::optional<tcp::endpoint> bound;
  std::optional<std::string> token;
  {
    std::lock_guard lock(server_mutex_);
    bound = server_.bound_addr;
    s.allow_lan = server_.config.allow_lan;
    s.port = bound ? bound->port() : server_.config.port;
    if (s.allow_lan) token = server_.access_token;
    s.web_source = web_source_status(server_.config.web_source, server_.build_meta);
    s.last_error = server_.last_error;
  }
  s.running = bound.has_value();
  s.bind_address = s.running ? address_text(bound->address()) : (s.allow_lan ? "0.0.0.0" : "127.0.0.1");
  s.local_url = "http://127.0.0.1:" + std::to_string(s.port);
  if (s.allow_lan) s.lan_urls = gateway_lan_urls(true, s.port, local_interface_addresses());
  if (token) {
    for (auto& url : s.lan_urls) url += "/#gatewayToken=" + *token;
  }
  return s;
}

GatewayWebSource VantorGateway::web_source_now() const {
  std::lock_guard lock(server_mutex_);
  return server_.config.web_source;
}

namespace {
http::HttpServer::Counts counts_of(const std::shared_ptr<http::HttpServer>& server) {
  return server ? server->connection_counts() : http::HttpServer::Counts{};
}
}  // namespace

std::size_t VantorGateway::open_http_connections() const {
  std::lock_guard lock(server_mutex_);
  return counts_of(server_.server).open;
}
std::uint64_t VantorGateway::admitted_http_connections() const {
  std::lock_guard lock(server_mutex_);
  return counts_of(server_.server).admitted;
}
std::uint64_t VantorGateway::examined_http_connections() const {
  std::lock_guard lock(server_mutex_);
  return counts_of(server_.server).examined;
}

asio::awaitable<GatewayStatus> VantorGateway::status() { co_return status_now(); }
asio::awaitable<GatewayWebSource> VantorGateway::web_source() { co_return web_source_now(); }

// ---- lifecycle

asio::awaitable<OrError<GatewayStatus>> VantorGateway::start_http(GatewayConfig config) {
  using Result = OrError<GatewayStatus>;
  auto meta = validate_gateway_config(config);
  if (!meta.ok()) co_return Result::failure(meta.error());

  auto held = co_await lifecycle_.lock();
  log(Level::info, {{"event", "gateway.start.requested"}, {"allow_lan", config.allow_lan}, {"port", config.port}});

  std::optional<std::string> token;
  std::optional<AccessTokenDigest> digest;
  if (config.allow_lan) {
    std::optional<std::string> refused;
    if (config.access_token) {
      if (config.access_token->find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
        refused = "Gateway LAN access token cannot be empty";
      } else {
        token = config.access_token;
      }
    } else {
      auto made = generate_gateway_access_token();
      if (made.ok()) {
        token = std::move(made).value();
      } else {
        refused = made.error();
      }
    }
    if (refused) {
      // A start that fails leaves nothing serving.
      co_await stop_locked(false);
      co_return Result::failure(std::move(*refused));
    }
    digest = access_token_digest(*token);
  }

  // The old listener stays open until the new one is bound: a port left free in between can be
  // taken by any socket (an outgoing connection's ephemeral port, a client's bind) and the
  // rebind would then fail with "Address already in use".
  const tcp::endpoint wanted(config.allow_lan ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(),
                             config.port);
  // On the same port (a LAN switch, a new token) the two listeners share it for the moment of
  // the hand-over. A first start never shares, so that a second program on the port is refused.
  bool share = false;
  if (config.port != 0 && serving_port() == config.port) {
    std::shared_ptr<http::HttpServer> current;
    {
      std::lock_guard lock(server_mutex_);
      current = server_.server;
    }
    if (current) {
      auto sharing = current->share_port();
      share = co_await std::move(sharing);
    }
  }
  tcp::acceptor acceptor(executor_);
  boost::system::error_code ec = open_listener(acceptor, wanted, share);
  if (ec == asio::error::address_in_use && share) {
    // A kernel that does not let the two listeners share the port: stop first, then bind.
    co_await stop_locked(false);
    ec = open_listener(acceptor, wanted, false);
  }
  if (ec) {
    co_await stop_locked(false);
    std::string text = "gateway bind failed on " + endpoint_text(wanted) + ": " + ec.message();
    {
      std::lock_guard lock(server_mutex_);
      server_.config = config;
      server_.last_error = text;
    }
    co_return Result::failure(std::move(text));
  }
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) {
    co_await stop_locked(false);
    co_return Result::failure(ec.message());
  }

  const auto* root = std::get_if<StaticWebRoot>(&config.web_source);
  const auto generation = upgraded_.next_generation();
  http::RouterState state{shared_from_this(), root->folder, digest,
                          http::OriginPolicy{bound.port(), config.allow_lan, options_.window_origin}, generation};
  auto router = std::make_shared<const http::Router>(std::move(state));
  std::weak_ptr<VantorGateway> weak = weak_from_this();
  // The access right of a LAN client's event socket ends with the token it was opened with;
  // one the old server lets in from now on is closed as it registers.
  upgraded_.make_current(generation);
  auto server = http::HttpServer::start(
      executor_, tasks_ != nullptr ? tasks_->lanes() : std::vector<asio::any_io_executor>{}, std::move(acceptor),
      std::move(router),
      [weak](const http::HttpServer* s, const std::string& error) {
        if (auto self = weak.lock()) self->server_ended(s, error);
      },
      options_.transport);
  std::shared_ptr<http::HttpServer> previous;
  {
    std::lock_guard lock(server_mutex_);
    previous = std::move(server_.server);
    server_.config = config;
    server_.config.port = bound.port();
    server_.build_meta = std::move(meta).value();
    server_.bound_addr = bound;
    server_.last_error.reset();
    server_.access_token = token;
    server_.server = server;
  }
  // Every start stops what ran before it, and says so even when nothing did.
  log(Level::info, {{"event", "gateway.stop.requested"}});
  if (previous) {
    previous->shutdown();
    if (!co_await previous->wait_ended(kStopWait)) {
      previous->abort();
      co_await previous->wait_ended(kStopWait);
    }
  }
  // The port was shared for the hand-over only: from now on no other socket may join it.
  if (share) {
    auto unsharing = server->unshare_port();
    co_await std::move(unsharing);
  }
  log(Level::info, {{"event", "gateway.started"}, {"allow_lan", config.allow_lan}, {"bind_address", endpoint_text(bound)}});
  co_return status_now();
}

boost::system::error_code VantorGateway::open_listener(tcp::acceptor& acceptor, const tcp::endpoint& wanted,
                                                        bool share) {
  boost::system::error_code ec;
  if (acceptor.is_open()) acceptor.close(ec);
  ec = vantor::platform::open_close_on_exec(acceptor, wanted.protocol());
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && share) acceptor.set_option(http::HttpServer::ShareablePort(true), ec);
  if (!ec) acceptor.bind(wanted, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

std::uint16_t VantorGateway::serving_port() const {
  std::lock_guard lock(server_mutex_);
  return server_.bound_addr ? server_.bound_addr->port() : 0;
}

asio::awaitable<void> VantorGateway::stop_http() {
  auto held = co_await lifecycle_.lock();
  co_await stop_locked(true);
}

asio::awaitable<void> VantorGateway::stop_locked(bool final_stop) {
  log(Level::info, {{"event", "gateway.stop.requested"}});
  std::shared_ptr<http::HttpServer> server;
  {
    std::lock_guard lock(server_mutex_);
    server_.bound_addr.reset();
    server_.access_token.reset();
    server = std::move(server_.server);
    server_.server.reset();
  }
  if (server) {
    server->shutdown();
    if (!co_await server->wait_ended(kStopWait)) {
      server->abort();
      co_await server->wait_ended(kStopWait);
    }
  }
  // The token is gone: LAN clients lose their event sockets. Loopback clients keep theirs
  // across a restart; the final stop closes all.
  upgraded_.end_generation();
  if (final_stop) upgraded_.close_all();
}

void VantorGateway::server_ended(const http::HttpServer* ended, const std::string& error) {
  std::shared_ptr<http::HttpServer> server;
  {
    std::lock_guard lock(server_mutex_);
    if (server_.server.get() != ended) return;
    server = std::move(server_.server);
    server_.server.reset();
    server_.bound_addr.reset();
    server_.access_token.reset();
    server_.last_error = error;
  }
  upgraded_.end_generation();
  // Its connections end as in a stop: an event stream answered by it (never done by
  // itself) must not outlive the token that let it in.
  asio::co_spawn(
      executor_,
      [server]() -> asio::awaitable<void> {
        server->shutdown();
        if (!co_await server->wait_ended(kStopWait)) server->abort();
      },
      asio::detached);
  log(Level::error, {{"event", "gateway.http.stopped"}, {"error", error}});
}

void VantorGateway::schedule_http_restart(GatewayConfig config) {
  auto self = shared_from_this();
  asio::co_spawn(
      executor_,
      [self, config = std::move(config)]() mutable -> asio::awaitable<void> {
        asio::steady_timer timer(self->executor_, kRestartDelay);
        co_await timer.async_wait(asio::use_awaitable);
        auto started = co_await self->start_http(std::move(config));
        if (!started.ok()) {
          std::lock_guard lock(self->server_mutex_);
          self->server_.last_error = started.error();
        }
      },
      asio::detached);
}

}  // namespace vantor_gateway
