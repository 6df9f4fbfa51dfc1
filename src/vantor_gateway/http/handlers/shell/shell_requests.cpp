/*
 * Reads the query of the shell output stream by hand and instantiates the readers of the JSON
 * request records. The query is cut at "&", then at the first "=", and only then decoded, so an
 * escaped separator stays part of its key or value. The first fault found ends the reading with
 * its text.
 */
#include "vantor_gateway/http/handlers/shell/shell_requests.hpp"

#include "text/utf8.hpp"

namespace vantor_gateway::http {

namespace {

// Gives -1 for a character that is no hex digit; form_decode tests both digits before it combines
// them.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank; "%" with two hex digits is that byte; any other "%" stays.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, "A". A cut-off "%4" at the end fails the length test and
      // stays as it is.
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

vantor::record::Result<ShellEventsQuery, std::string> read_shell_events_query(std::optional<std::string_view> query) {
  std::optional<std::string> connection_id;
  std::optional<std::string> session_uid;
  std::string_view rest = query.value_or(std::string_view{});
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Keys are decoded before they are compared, so "connection%49d" also names connectionId.
    const std::string key = form_decode(pair.substr(0, eq));
    std::optional<std::string>* slot = key == "connectionId" ? &connection_id
                                       : key == "sessionUid" ? &session_uid
                                                             : nullptr;
    // Skipped before the checks below, so an unknown key may repeat or hold broken UTF-8.
    if (slot == nullptr) continue;
    if (slot->has_value()) return std::string("duplicate field `" + key + "`");
    // A key without "=" counts as present with an empty value, so "connectionId" alone passes the
    // check for a missing field.
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (!vantor::text::is_valid_utf8(value)) return std::string("invalid UTF-8 in `" + key + "`");
    *slot = std::move(value);
  }
  if (!connection_id) return std::string("missing field `connectionId`");
  return ShellEventsQuery{std::move(*connection_id), std::move(session_uid)};
}

}  // namespace vantor_gateway::http

// One line for each VANTOR_RECORD_EXTERN_READERS in the header; keep the two lists the same.
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::ShellOpenRequest);
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::ShellWriteRequest);
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::ShellResizeRequest);
VANTOR_RECORD_INSTANTIATE_READERS(vantor_gateway::http::ShellSessionRequest);
