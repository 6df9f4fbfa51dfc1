#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::diagnostics {

// An absolute URL parsed by the WHATWG URL Standard's rules, without a base URL. The
// query and fragment are kept only as found (the redaction drops them unread).
struct ParsedUrl {
  std::string scheme;
  std::string username;  // already percent-encoded
  std::string password;  // already percent-encoded
  std::optional<std::string> host;  // serialised host; absent for URLs without one
  std::optional<std::uint16_t> port;  // absent when empty or the scheme's default
  bool opaque_path = false;
  std::string opaque_path_text;
  std::vector<std::string> path;  // segments, percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Parses `input` as an absolute URL; absent on a parse failure.
std::optional<ParsedUrl> parse_url(std::string_view input);

// The standard serialisation of `url`, with or without its query and fragment.
std::string serialize_url(const ParsedUrl& url, bool with_query_and_fragment = true);

}  // namespace vantor::diagnostics
