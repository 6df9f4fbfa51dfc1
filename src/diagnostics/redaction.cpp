#include "diagnostics/redaction.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "diagnostics/whatwg_url.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantor::diagnostics {
namespace {

constexpr std::string_view kBearerWord = "bearer";
constexpr std::string_view kUrlMarker = "://";
// The two names every component redacts, then the forms the gateway, the protocol runtime
// and common clients write themselves (query parameters, configuration fields, JSON keys).
// A name that holds a shorter one comes first; the bare "token" only counts before "=".
constexpr std::array<std::string_view, 8> kSensitiveNames = {
    "sharedsecret", "gatewaytoken", "access_token", "shared_secret",
    "accesstoken",  "gateway_token", "password",    "token="};

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the input
  bool valid;
};

// One character at `pos`, by the shared strict decoder; a malformed sequence yields U+FFFD
// for its first byte only, and the bytes after it are read again.
CodePoint decode_at(std::string_view text, std::size_t pos) {
  const vantor::text::Utf8Step step = vantor::text::decode_utf8_step(text, pos);
  if (!step.valid) return {0xFFFD, 1, false};
  return {step.code_point, step.size, true};
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool is_blank(char32_t cp) { return vantor::text::is_unicode_white_space(cp); }

bool is_separator(char32_t cp) {
  return is_blank(cp) || cp == ':' || cp == '=' || cp == '"' || cp == '\'';
}

bool is_value_terminator(char32_t cp) {
  return is_blank(cp) || cp == '"' || cp == '&' || cp == '\'' || cp == ',' || cp == ';' ||
         cp == ']' || cp == '}';
}

bool is_url_wrapper(char c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case '<': case '>': case '[': case ']':
    case '{': case '}':
      return true;
    default:
      return false;
  }
}

struct CutText {
  std::string text;
  // Byte offsets in `text` where a blank control character (tab, line break) was dropped:
  // the words on both sides were apart in the input.
  std::vector<std::size_t> joins;
};

CutText cut_and_drop_controls(std::string_view text) {
  CutText out;
  out.text.reserve(text.size() < 4 * kSanitizedTextMaxChars ? text.size() : 4 * kSanitizedTextMaxChars);
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < text.size() && kept < kSanitizedTextMaxChars;) {
    const CodePoint cp = decode_at(text, pos);
    pos += cp.length;
    if (is_control(cp.value)) {
      if (is_blank(cp.value) && (out.joins.empty() || out.joins.back() != out.text.size())) {
        out.joins.push_back(out.text.size());
      }
      continue;
    }
    vantor::text::append_utf8(out.text, cp.value);
    ++kept;
  }
  return out;
}

// "bearer" followed by blanks (any number) or by a dropped tab or line break, and the token
// behind them, become "[REDACTED]".
std::string redact_bearer_tokens(const CutText& cut) {
  const std::string& text = cut.text;
  const std::string lower = vantor::text::ascii_lower(text);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t start = lower.find(kBearerWord); start != std::string::npos;
       start = lower.find(kBearerWord, start + 1)) {
    if (start < copied) continue;
    std::size_t value = start + kBearerWord.size();
    bool marked = std::find(cut.joins.begin(), cut.joins.end(), value) != cut.joins.end();
    while (value < text.size()) {
      const CodePoint cp = decode_at(text, value);
      if (!is_blank(cp.value)) break;
      marked = true;
      value += cp.length;
    }
    if (!marked) continue;
    const std::size_t end = sensitive_value_end(text, value);
    out.append(text, copied, start - copied);
    out += kRedacted;
    copied = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// Where a quoted value that opens just before `start` ends: at its closing quote, past
// escaped quotes and any blank, comma or bracket inside it.
std::size_t quoted_value_end(std::string_view text, std::size_t start, char quote) {
  for (std::size_t pos = start; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
      continue;
    }
    if (text[pos] == quote) return pos;
  }
  return text.size();
}

// Cuts the user information out of every "scheme://user:pass@host" in `text`, also where
// the URL is glued to a word or does not parse: from behind "://" to the last "@" before
// the authority ends.
std::string strip_user_info(std::string text) {
  for (std::size_t marker = text.find(kUrlMarker); marker != std::string::npos;
       marker = text.find(kUrlMarker, marker + 1)) {
    const std::size_t authority = marker + kUrlMarker.size();
    std::size_t at = std::string::npos;
    for (std::size_t pos = authority; pos < text.size(); ++pos) {
      const char c = text[pos];
      if (c == '/' || c == '\\' || c == '?' || c == '#' || c == ' ' || (c >= '\t' && c <= '\r') ||
          is_url_wrapper(c)) {
        break;
      }
      if (c == '@') at = pos;
    }
    if (at != std::string::npos) text.erase(authority, at + 1 - authority);
  }
  return text;
}

}  // namespace

std::size_t sensitive_value_end(std::string_view text, std::size_t start) {
  std::size_t pos = start;
  while (pos < text.size()) {
    const CodePoint cp = decode_at(text, pos);
    if (is_value_terminator(cp.value)) return pos;
    pos += cp.length;
  }
  return text.size();
}

std::string redact_named_value(std::string text, std::string_view lower_name) {
  while (true) {
    const std::size_t start = vantor::text::ascii_lower(text).find(lower_name);
    if (start == std::string::npos) return text;
    std::size_t pos = start + lower_name.size();
    char opening = 0;
    while (pos < text.size()) {
      const CodePoint cp = decode_at(text, pos);
      if (!is_separator(cp.value)) break;
      opening = static_cast<char>(cp.value);
      pos += cp.length;
    }
    // A value that opens with a quote runs to its closing quote, whatever it holds.
    const bool quoted = pos > start + lower_name.size() && (opening == '"' || opening == '\'');
    const std::size_t end = quoted ? quoted_value_end(text, pos, opening) : sensitive_value_end(text, pos);
    text.replace(start, end - start, kRedacted);
  }
}

std::string redact_url_segment(std::string_view segment) {
  // The tail is the trailing run of blanks; walk characters to find where it begins.
  std::size_t body_end = 0;
  for (std::size_t pos = 0; pos < segment.size();) {
    const CodePoint cp = decode_at(segment, pos);
    pos += cp.length;
    if (!is_blank(cp.value)) body_end = pos;
  }
  const std::string_view body = segment.substr(0, body_end);
  const std::string_view tail = segment.substr(body_end);

  std::size_t front = 0, back = body.size();
  while (front < back && is_url_wrapper(body[front])) ++front;
  while (back > front && is_url_wrapper(body[back - 1])) --back;
  const std::string_view candidate = body.substr(front, back - front);
  if (candidate.find(kUrlMarker) == std::string_view::npos) return std::string(segment);
  const std::size_t at = body.find(candidate);
  if (at == std::string_view::npos) return strip_user_info(std::string(segment));
  auto url = parse_url(candidate);
  if (!url) return strip_user_info(std::string(segment));
  if (!url->username.empty() || !url->password.empty()) {
    url->username.clear();
    url->password.clear();
  }
  url->query.reset();
  url->fragment.reset();

  std::string out(body.substr(0, at));
  out += serialize_url(*url, false);
  out += body.substr(at + candidate.size());
  out += tail;
  return strip_user_info(std::move(out));
}

std::string sanitize_text(std::string_view text) {
  // URLs are cleaned before named values are replaced, so that a replacement's brackets
  // are never taken for a URL's wrappers.
  const std::string cut = redact_bearer_tokens(cut_and_drop_controls(text));
  std::string out;
  out.reserve(cut.size());
  std::size_t segment_start = 0;
  for (std::size_t pos = 0; pos < cut.size();) {
    const CodePoint cp = decode_at(cut, pos);
    pos += cp.length;
    if (is_blank(cp.value)) {
      out += redact_url_segment(std::string_view(cut).substr(segment_start, pos - segment_start));
      segment_start = pos;
    }
  }
  if (segment_start < cut.size()) out += redact_url_segment(std::string_view(cut).substr(segment_start));
  for (std::string_view name : kSensitiveNames) out = redact_named_value(std::move(out), name);
  return out;
}

bool is_sensitive_key(std::string_view key) {
  std::string folded;
  for (char c : key) {
    if (c == '_' || c == '-' || c == '.' || c == ' ') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (std::string_view name : {"sharedsecret", "gatewaytoken", "accesstoken", "password"}) {
    if (folded.find(name) != std::string::npos) return true;
  }
  return folded.ends_with("token") || folded.ends_with("secret");
}

}  // namespace vantor::diagnostics
