/*
 * Prepares and checks what the gateway needs to serve its web files: a validated static folder
 * with its build data, an access token with its digest, and the addresses to show for the local
 * network. Failures come back as texts in OrError, except that a failed interface listing gives an
 * empty list. The address functions work as a chain: local_interface_addresses collects,
 * gateway_lan_urls filters and address_text formats.
 */
#include "vantor_gateway/config/gateway_config.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/read_file.hpp"
#include "text/base64.hpp"

// Build data and the config update are instantiated for reading and writing, the two status types
// below for writing alone.
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::GatewayBuildMeta);
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::GatewayConfigUpdate);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor_gateway::GatewayBuildMeta);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor_gateway::GatewayConfigUpdate);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor_gateway::GatewayWebSourceStatus);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor_gateway::GatewayStatus);

namespace vantor_gateway {

namespace fs = std::filesystem;

const std::string& desktop_version() {
  // Created on the first call, so other static objects can use it during their own construction.
  // The reference stays valid until static objects are destroyed.
  static const std::string version = VANTOR_DESKTOP_VERSION;
  return version;
}

GatewayWebSourceStatus web_source_status(const GatewayWebSource& source, std::optional<GatewayBuildMeta> meta) {
  return {std::holds_alternative<DevelopmentProxy>(source) ? "devProxy" : "static", std::move(meta)};
}

// Refuses whatever address it is given. validate_gateway_config gives the same refusal for a
// config whose source is not a static folder.
OrError<GatewayWebSource> dev_proxy_web_source(const std::string&) {
  return OrError<GatewayWebSource>::failure(kDevProxyRefusal);
}

OrError<GatewayBuildMeta> read_build_meta(std::string_view bytes) {
  auto read = vantor::record::from_body<GatewayBuildMeta>(bytes);
  if (!read.ok()) return OrError<GatewayBuildMeta>::failure(read.error().text());
  return std::move(read).value();
}

// Has three outcomes: a failure text, success with an empty optional when the folder has no
// build-meta.json, or success with build data that matches this desktop. The checks run from the
// folder to its content, so the first problem found is the one reported.
OrError<std::optional<GatewayBuildMeta>> validate_gateway_config(const GatewayConfig& config) {
  using Result = OrError<std::optional<GatewayBuildMeta>>;
  const auto* root_source = std::get_if<StaticWebRoot>(&config.web_source);
  if (root_source == nullptr) return Result::failure(kDevProxyRefusal);
  const fs::path& root = root_source->folder;
  // Passing an error code makes the file tests return false instead of throwing, so a folder that
  // cannot be examined is refused like a missing one.
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Result::failure("gateway web root does not exist: " + root.string());
  if (!fs::is_regular_file(root / "index.html", ec)) {
    return Result::failure("gateway web root has no index.html: " + root.string());
  }
  const fs::path meta_path = root / "build-meta.json";
  if (!fs::is_regular_file(meta_path, ec)) return std::optional<GatewayBuildMeta>{};
  // Close-on-exec: read on the blocking pool while the main window's web process may be
  // starting.
  std::string bytes;
  // The return value is an errno number, with 0 for success, which is why it can go to strerror.
  if (const int error = vantor::platform::read_whole_file(meta_path, bytes)) {
    return Result::failure("cannot read " + meta_path.string() + ": " + std::strerror(error));
  }
  auto meta = read_build_meta(bytes);
  if (!meta.ok()) return Result::failure("invalid " + meta_path.string() + ": " + meta.error());
  // The versions must be equal as text. Unlike in the updater's comparison, "1.2" and "1.2.0" do
  // not match here.
  if (meta.value().version != desktop_version()) {
    return Result::failure("gateway web version " + meta.value().version + " does not match desktop version " +
                           desktop_version());
  }
  if (meta.value().webview_profile != kDesktopWebviewProfile) {
    return Result::failure("gateway web profile " + meta.value().webview_profile +
                           " does not match desktop profile " + kDesktopWebviewProfile);
  }
  return std::optional<GatewayBuildMeta>{std::move(meta).value()};
}

OrError<std::string> generate_gateway_access_token() {
  // 24 random bytes are 192 bits. As 24 is a multiple of 3, base64 turns them into exactly 32
  // characters with no padding needed.
  std::array<std::uint8_t, 24> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The preset text remains when OpenSSL has no error queued; otherwise it is overwritten, cut
    // to the size of the buffer.
    char reason[256] = "random source failed";
    const unsigned long code = ERR_get_error();
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    return OrError<std::string>::failure(std::string("cannot generate Gateway access token: ") + reason);
  }
  return vantor::text::base64url_encode(bytes);
}

AccessTokenDigest access_token_digest(std::string_view token) {
  AccessTokenDigest digest{};
  // Writes the 32 raw digest bytes, not hexadecimal text, so AccessTokenDigest must hold at least
  // that many.
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
  return digest;
}

std::vector<boost::asio::ip::address> local_interface_addresses() {
  std::vector<boost::asio::ip::address> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface without an address has a null pointer here, which must be skipped before the
    // family is read.
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* in4 = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      // The system stores the address in network byte order, while address_v4 takes its number in
      // host order.
      out.emplace_back(boost::asio::ip::address_v4(ntohl(in4->sin_addr.s_addr)));
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      boost::asio::ip::address_v6::bytes_type b{};
      std::memcpy(b.data(), in6->sin6_addr.s6_addr, b.size());
      // The scope id is kept because a link-local IPv6 address is ambiguous without its interface.
      out.emplace_back(boost::asio::ip::address_v6(b, in6->sin6_scope_id));
    }
  }
  // The list belongs to the C library and is released once; the addresses in out are copies and
  // stay valid.
  freeifaddrs(list);
  return out;
}

std::string address_text(const boost::asio::ip::address& address) {
  if (!address.is_v4()) return address.to_string();
  const auto bytes = address.to_v4().to_bytes();
  std::string text;
  text.reserve(15);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += '.';
    const unsigned b = bytes[i];
    // Writes the digits without leading zeros: 7 gives "7" and 105 gives "1", "0", "5". The middle
    // digit depends on b >= 10, not on being non-zero, so the 0 in 105 is kept.
    if (b >= 100) text += static_cast<char>('0' + b / 100);
    if (b >= 10) text += static_cast<char>('0' + b / 10 % 10);
    text += static_cast<char>('0' + b % 10);
  }
  return text;
}

std::vector<std::string> gateway_lan_urls(bool allow_lan, std::uint16_t port,
                                          const std::vector<boost::asio::ip::address>& addresses) {
  if (!allow_lan) return {};
  std::set<std::string> urls;
  for (const auto& address : addresses) {
    if (!address.is_v4()) continue;
    const auto v4 = address.to_v4();
    if ((v4.to_uint() >> 24) == 127 || v4.is_unspecified()) continue;
    urls.insert("http://" + address_text(v4) + ":" + std::to_string(port));
  }
  return {urls.begin(), urls.end()};
}

GatewayConfig apply_config_update(GatewayWebSource web_source, const GatewayConfigUpdate& update) {
  // Builds a fresh config from the web source passed in and the update's port and LAN switch,
  // leaving the second member empty. Nothing is validated here.
  return GatewayConfig{std::move(web_source), std::nullopt, update.port, update.allow_lan};
}

}  // namespace vantor_gateway
