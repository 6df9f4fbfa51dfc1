/*
 * Parses absolute URL text into a ParsedUrl and writes one back as text, along the lines of the
 * WHATWG URL standard. parse_url cleans the input, reads the scheme, and then follows a route
 * chosen by the scheme and the slashes after it: file, authority, plain path or opaque path. Each
 * step takes its part off the front of `rest`, so host, path, query and fragment must be handled
 * in that order. Hosts go through parse_host, which tells IPv6, IPv4, domain and opaque hosts
 * apart. A part that is refused makes the whole parse return nullopt.
 */
#include "diagnostics/whatwg_url.hpp"

#include <array>
#include <cstddef>

#include "text/utf8.hpp"

namespace vantor::diagnostics {
namespace {

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a byte that is_hex accepts; for others the last line yields a meaningless number, so
// callers check first.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Covers all bytes from 0x7F up, so UTF-8 text is escaped byte by byte: "é" (C3 A9) becomes
// "%C3%A9".
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// The sets nest: this one contains the control set, and the userinfo set contains this one. '%' is
// in none of them, so escapes already present in the input pass through without being escaped
// twice.
bool in_path_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
         c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// Escaping '/', ':' and '@' keeps a name or password from being read as a delimiter once the URL
// is written out.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         c == '[' || c == '\\' || c == ']' || c == '|';
}

template <typename InSet>
void percent_encode_into(std::string& out, std::string_view text, InSet in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Unsigned, so that 0xC3 indexes kHex at 12 and 3; a negative char would index outside the
    // table.
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Needs two hex digits after the '%'. Anything else, such as "%4" at the end or "%zz", is
    // copied as it stands.
    if (c == '%' && i + 2 < text.size() &&
        is_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_hex(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Serves two purposes: is_special treats a scheme with a default port as special, and parse_url
// leaves out a port equal to the default. "file" has no port, so is_special names it separately.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// RFC 3492 encoding of one label's code points.
std::optional<std::string> punycode_encode(std::u32string_view input) {
  constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  // Computes the next bias from the delta just written, so that the digit thresholds follow the
  // size of recent deltas. The first delta is damped by 700 instead of 2, as it tends to be far
  // larger. The loop limit works out as 35 * 26 / 2 = 455.
  auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t cp : input) {
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
  }
  const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  // The ASCII characters come first, then a '-' if there were any. For "bücher" this gives
  // "bcher-", and the loop below appends "kva".
  if (basic > 0) out.push_back('-');
  std::uint32_t n = 128, delta = 0, bias = 72;
  const auto total = static_cast<std::uint32_t>(input.size());
  while (handled < total) {
    // Finds the smallest code point not yet handled. One exists, because `handled` is still below
    // `total`.
    std::uint32_t m = UINT32_MAX;
    for (char32_t cp : input) {
      if (cp >= n && cp < m) m = static_cast<std::uint32_t>(cp);
    }
    // Tests by division before multiplying, so the addition below cannot wrap. For "bücher", m is
    // 252 and six positions count, so delta grows by 124 * 6 = 744.
    if (m - n > (UINT32_MAX - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t cp : input) {
      // Each smaller code point passed moves the insertion position by one; a result of 0 means
      // the counter wrapped. In "bücher" the 'b' raises 744 to 745.
      if (cp < n && ++delta == 0) return std::nullopt;
      if (cp == n) {
        std::uint32_t q = delta;
        // Writes delta as a variable-length number, lowest digit first. A digit below its
        // threshold t ends the number. With bias 72, 745 gives the digits 10, 21 and 0, which are
        // "kva".
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
          if (q < t) break;
          out.push_back(digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(digit(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ASCII case folding and Punycode for labels outside ASCII. Full UTS 46 mapping is not
// applied: hosts of this system's own URLs are ASCII.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    bool ascii = true;
    for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      for (char c : label) out.push_back(ascii_lower(c));
    } else {
      // Only labels with a byte of 0x80 or above come here; if they do not decode, the host is
      // refused.
      auto points = vantor::text::decode_utf8(label);
      if (!points) return std::nullopt;
      for (auto& cp : *points) {
        if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
      }
      auto encoded = punycode_encode(*points);
      if (!encoded) return std::nullopt;
      out += "xn--";
      out += *encoded;
    }
    if (dot == std::string_view::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Returns at least one part, even for empty text, so callers may use back() unchecked. "a." gives
// "a" and an empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// A leading "0x" selects hex and a leading "0" octal, so "0x1F" is 31 and "010" is 8, while "08"
// is refused. A bare "0x" counts as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned d = 0;
    if (radix == 16 && is_hex(c)) {
      d = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      d = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // Anything past 2^32 fails later anyway; cap so long inputs cannot wrap.
    value = value > (std::uint64_t{1} << 40) ? value : value * radix + d;
  }
  return value;
}

// Decides whether a host must be an IPv4 address, looking only at the last label and ignoring one
// trailing dot. All-digit labels count even when they are not valid numbers: "a.09" is sent to
// parse_ipv4 and refused there, not accepted as a domain.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
  return digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t count = numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Returns -1 past the end, so lookahead such as at(p + 1) needs no bounds check of its own.
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // `compress` is the index of the first piece after "::". Moving `piece` on first makes "::"
    // stand for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    // The digits just read as hex were really the first decimal number, so p steps back to read
    // them again. The dotted form fills two pieces, hence the limit of 6 on `piece`.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          // -1 means no digit has been read yet. A 0 followed by another digit is refused, so "01"
          // is not a valid part.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon may not end the address. "1::" still passes, because its second colon is
      // left for the top of the loop.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "::1" the 1 sits
    // at index 1 with `compress` 1 and `piece` 2, so one swap takes it to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> zero_start;
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps the
  // first of equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      zero_start = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (zero_start == i) {
      // Past index 0 the piece before has already written one colon, so a second completes the
      // "::".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string hex;
    // Drops leading zeros but still writes one digit for zero.
    for (unsigned v = address[i]; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    out += hex;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Hosts of other schemes keep their case and are only escaped; no IPv4 or Punycode rules apply
  // to them.
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    std::string out;
    percent_encode_into(out, input, in_c0_control_set);
    return out;
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  // Runs on the decoded text, so an escaped delimiter is caught too: "a%2Fb" has become "a/b" and
  // is refused. A '%' left after decoding, as from "%2541", is refused as well.
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_windows_drive_letter(std::string_view s, bool normalized_only) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// Accepts the escaped spellings of ".." too. parse_path leaves '%' alone, so such escapes arrive
// here as the input wrote them.
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string folded;
  for (char c : s) folded.push_back(ascii_lower(c));
  return folded == ".." || folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

// Path state of the standard, from `rest` up to its query or fragment; returns the
// number of bytes consumed.
std::size_t parse_path(ParsedUrl& url, std::string_view rest, bool special) {
  const bool file = url.scheme == "file";
  std::string buffer;
  std::size_t i = 0;
  while (true) {
    const bool at_end = i >= rest.size();
    const char c = at_end ? '\0' : rest[i];
    const bool separator = !at_end && (c == '/' || (special && c == '\\'));
    if (at_end || separator || c == '?' || c == '#') {
      if (is_double_dot(buffer)) {
        if (!(file && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) &&
            !url.path.empty()) {
          url.path.pop_back();
        }
        // A dot segment that ends the path leaves an empty segment behind, so "/a/b/.." becomes
        // "/a/" with its final slash.
        if (!separator) url.path.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!separator) url.path.emplace_back();
      } else {
        // A first segment "C|" is stored as "C:", the only form the drive check for ".." looks
        // for.
        if (file && url.path.empty() && is_windows_drive_letter(buffer, false)) buffer[1] = ':';
        url.path.push_back(buffer);
      }
      buffer.clear();
      // The '?' or '#' is not consumed; the caller hands it on to parse_query_and_fragment.
      if (!separator) return i;
    } else {
      percent_encode_into(buffer, std::string_view(&rest[i], 1), in_path_set);
    }
    ++i;
  }
}

void parse_query_and_fragment(ParsedUrl& url, std::string_view rest) {
  if (rest.empty()) return;
  if (rest.front() == '?') {
    // A '?' after the '#' never gets here, as it belongs to the fragment. A bare "?" stores an
    // empty query, which is distinct from none and is written back as "?".
    const std::size_t hash = rest.find('#');
    url.query = std::string(rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1));
    if (hash == std::string_view::npos) return;
    rest.remove_prefix(hash);
  }
  if (!rest.empty() && rest.front() == '#') url.fragment = std::string(rest.substr(1));
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view raw) {
  std::string input;
  {
    std::size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    // Tabs and line breaks are dropped wherever they stand, even inside the scheme, while other
    // control characters and spaces are trimmed only at the ends.
    for (char c : raw.substr(begin, end - begin)) {
      if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    }
  }
  ParsedUrl url;
  std::size_t colon = 0;
  // There is no base URL to resolve against, so relative text such as "/a" fails here or in the
  // scheme loop.
  if (input.empty() || !is_alpha(static_cast<unsigned char>(input[0]))) return std::nullopt;
  for (colon = 1; colon < input.size() && input[colon] != ':'; ++colon) {
    const auto c = static_cast<unsigned char>(input[colon]);
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  if (colon >= input.size()) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) url.scheme.push_back(ascii_lower(input[i]));
  const bool special = is_special(url.scheme);
  // A view into `input`, which must not change from here on.
  std::string_view rest = std::string_view(input).substr(colon + 1);

  bool authority = false;
  if (url.scheme == "file") {
    url.host = "";
    if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true)) {
      rest.remove_prefix(2);
      std::size_t end = 0;
      while (end < rest.size() && !is_slash(rest[end], true) && rest[end] != '?' && rest[end] != '#') ++end;
      const std::string_view host_text = rest.substr(0, end);
      if (!is_windows_drive_letter(host_text, false)) {
        if (!host_text.empty()) {
          auto host = parse_host(host_text, true);
          if (!host) return std::nullopt;
          url.host = *host == "localhost" ? std::string() : *host;
        }
        rest.remove_prefix(end);
      }
    }
    if (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
    rest.remove_prefix(parse_path(url, rest, true));
    parse_query_and_fragment(url, rest);
    return url;
  }
  if (special) {
    while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
    authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    authority = true;
  }

  if (authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end], special) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view auth = rest.substr(0, end);
    rest.remove_prefix(end);
    const std::size_t at = auth.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = auth.substr(0, at);
      const std::size_t split = userinfo.find(':');
      percent_encode_into(url.username, userinfo.substr(0, split), in_userinfo_set);
      if (split != std::string_view::npos) {
        percent_encode_into(url.password, userinfo.substr(split + 1), in_userinfo_set);
      }
      auth.remove_prefix(at + 1);
      if (auth.empty()) return std::nullopt;
    }
    std::size_t port_colon = std::string_view::npos;
    // Colons inside brackets belong to an IPv6 address; in "[::1]:8080" the port colon is the one
    // at index 5.
    bool in_brackets = false;
    for (std::size_t i = 0; i < auth.size(); ++i) {
      if (auth[i] == '[') in_brackets = true;
      if (auth[i] == ']') in_brackets = false;
      if (auth[i] == ':' && !in_brackets) {
        port_colon = i;
        break;
      }
    }
    const std::string_view host_text = auth.substr(0, port_colon);
    if (host_text.empty() && (special || port_colon != std::string_view::npos)) return std::nullopt;
    auto host = host_text.empty() ? std::optional<std::string>("") : parse_host(host_text, special);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    if (port_colon != std::string_view::npos) {
      const std::string_view port_text = auth.substr(port_colon + 1);
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(static_cast<unsigned char>(c))) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so `port` cannot overflow however long the text is.
        if (port > 65535) return std::nullopt;
      }
      if (!port_text.empty() && default_port(url.scheme) != port) {
        url.port = static_cast<std::uint16_t>(port);
      }
    }
    if (special) {
      if (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
      rest.remove_prefix(parse_path(url, rest, true));
    } else if (!rest.empty() && rest[0] == '/') {
      rest.remove_prefix(1);
      rest.remove_prefix(parse_path(url, rest, false));
    }
  } else if (!rest.empty() && rest[0] == '/') {
    rest.remove_prefix(1);
    rest.remove_prefix(parse_path(url, rest, false));
  } else {
    // Reached by text such as "mailto:x", which has no slash after the scheme. It is kept as one
    // string, without splitting segments or resolving dots.
    url.opaque_path = true;
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '?' && rest[end] != '#') ++end;
    percent_encode_into(url.opaque_path_text, rest.substr(0, end), in_c0_control_set);
    // A space just before the query or fragment is encoded, so that dropping them cannot
    // leave a trailing space that a second parse would strip.
    if (end < rest.size() && !url.opaque_path_text.empty() && url.opaque_path_text.back() == ' ') {
      url.opaque_path_text.replace(url.opaque_path_text.size() - 1, 1, "%20");
    }
    rest.remove_prefix(end);
  }
  parse_query_and_fragment(url, rest);
  return url;
}

std::string serialize_url(const ParsedUrl& url, bool with_query_and_fragment) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) {
      // Appended in two steps: gcc 12 at -O3 warns falsely on ":" + std::string.
      out += ':';
      out += std::to_string(*url.port);
    }
  } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    out += "/.";
  }
  if (url.opaque_path) {
    out += url.opaque_path_text;
  } else {
    for (const auto& segment : url.path) out += "/" + segment;
  }
  if (with_query_and_fragment) {
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
  }
  return out;
}

}  // namespace vantor::diagnostics
