#pragma once

// The embedded gateway's configuration, its web source check and the status records it
// reports, with the LAN access token and the LAN URLs.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "app/shell/gateway_control.hpp"
#include "platform/or_error.hpp"
#include "record/record.hpp"

namespace vantor_gateway {

using vantor::app_shell::DevelopmentProxy;
using vantor::app_shell::GatewayWebSource;
using vantor::app_shell::StaticWebRoot;
using vantor::platform::OrError;

inline constexpr const char* kUnconfiguredWebRoot = "__vantor_gateway_unconfigured__";
inline constexpr const char* kDevProxyRefusal = "Gateway dev proxy is unavailable in release builds";
inline constexpr std::uint16_t kDefaultGatewayPort = 5175;

// The desktop program's version and the web-view profile a web build must name.
const std::string& desktop_version();
inline constexpr const char* kDesktopWebviewProfile = "modern";

struct GatewayConfig {
  GatewayWebSource web_source = StaticWebRoot{kUnconfiguredWebRoot};
  std::optional<std::string> access_token;
  std::uint16_t port = kDefaultGatewayPort;
  bool allow_lan = false;
};

struct GatewayBuildMeta {
  std::string version;
  std::string webview_profile;
  std::string source_revision;
  std::string build_id;
  std::string asset_manifest_sha256;
  bool operator==(const GatewayBuildMeta&) const = default;
};

struct GatewayWebSourceStatus {
  std::string kind;
  std::optional<GatewayBuildMeta> build_meta;
};

struct GatewayStatus {
  bool running = false;
  bool allow_lan = false;
  std::string bind_address;
  std::uint16_t port = 0;
  std::string local_url;
  std::vector<std::string> lan_urls;
  GatewayWebSourceStatus web_source;
  std::optional<std::string> last_error;
};

struct GatewayConfigUpdate {
  bool allow_lan = false;
  std::uint16_t port = 0;
  bool operator==(const GatewayConfigUpdate&) const = default;
};

constexpr auto describe(vantor::record::type_tag<GatewayBuildMeta>) {
  using R = GatewayBuildMeta;
  using vantor::record::field;
  return vantor::record::record<R>("GatewayBuildMeta", field("version", &R::version),
                                   field("webviewProfile", &R::webview_profile),
                                   field("sourceRevision", &R::source_revision), field("buildId", &R::build_id),
                                   field("assetManifestSha256", &R::asset_manifest_sha256));
}
constexpr auto describe(vantor::record::type_tag<GatewayWebSourceStatus>) {
  using R = GatewayWebSourceStatus;
  using vantor::record::field;
  return vantor::record::record<R>("GatewayWebSourceStatus", field("kind", &R::kind),
                                   field("buildMeta", &R::build_meta));
}
constexpr auto describe(vantor::record::type_tag<GatewayStatus>) {
  using R = GatewayStatus;
  using vantor::record::field;
  return vantor::record::record<R>("GatewayStatus", field("running", &R::running), field("allowLan", &R::allow_lan),
                                   field("bindAddress", &R::bind_address), field("port", &R::port),
                                   field("localUrl", &R::local_url), field("lanUrls", &R::lan_urls),
                                   field("webSource", &R::web_source), field("lastError", &R::last_error));
}
constexpr auto describe(vantor::record::type_tag<GatewayConfigUpdate>) {
  using R = GatewayConfigUpdate;
  using vantor::record::field;
  return vantor::record::record<R>("GatewayConfigUpdate", field("allowLan", &R::allow_lan), field("port", &R::port));
}

// "static" or "devProxy", with the metadata of the last successful check.
GatewayWebSourceStatus web_source_status(const GatewayWebSource& source, std::optional<GatewayBuildMeta> meta);

// Always refuses: this program proxies to no development server.
OrError<GatewayWebSource> dev_proxy_web_source(const std::string& url);

// The web root check every start runs before it binds: the root's build metadata (none
// when it has no "build-meta.json"), or the refusal text. Reads the file system only.
OrError<std::optional<GatewayBuildMeta>> validate_gateway_config(const GatewayConfig& config);

// Reads "build-meta.json" bytes; the reader's description of the fault on failure.
OrError<GatewayBuildMeta> read_build_meta(std::string_view bytes);

// A new LAN access token: 24 random bytes in unpadded URL-safe base64 (32 characters).
OrError<std::string> generate_gateway_access_token();
using AccessTokenDigest = std::array<std::uint8_t, 32>;
AccessTokenDigest access_token_digest(std::string_view token);

// Addresses of every local interface; empty when they cannot be listed.
std::vector<boost::asio::ip::address> local_interface_addresses();
// An address in text as the address writes itself; an IPv4 one without the C library's
// formatted printing, which the status answer would pay for on every call.
std::string address_text(const boost::asio::ip::address& address);
// Sorted, duplicate-free "http://A:PORT" for each usable IPv4 address; empty with LAN off.
std::vector<std::string> gateway_lan_urls(bool allow_lan, std::uint16_t port,
                                          const std::vector<boost::asio::ip::address>& addresses);

// The new configuration an update asks for: the current web source, the update's port
// and LAN switch, no pre-set token.
GatewayConfig apply_config_update(GatewayWebSource web_source, const GatewayConfigUpdate& update);

}  // namespace vantor_gateway

VANTOR_RECORD_EXTERN_READERS(vantor_gateway::GatewayBuildMeta);
VANTOR_RECORD_EXTERN_READERS(vantor_gateway::GatewayConfigUpdate);
VANTOR_RECORD_EXTERN_WRITERS(vantor_gateway::GatewayBuildMeta);
VANTOR_RECORD_EXTERN_WRITERS(vantor_gateway::GatewayConfigUpdate);
VANTOR_RECORD_EXTERN_WRITERS(vantor_gateway::GatewayWebSourceStatus);
VANTOR_RECORD_EXTERN_WRITERS(vantor_gateway::GatewayStatus);
