/*
 * Produces the JavaScript that links a page to the host, and the JSON text placed in it.
 * bridge_script() installs the page side, where each call is posted with the token and a fresh id
 * and waits in a map; settle_script() later resolves or rejects it by that id, and event_script()
 * calls the listeners of a named event. The JSON writer walks containers and strings itself for
 * speed and leaves other values, and strings that are not valid UTF-8, to nlohmann's serializer.
 * Both write to the same output string, so their pieces come out in order.
 */
#include "webview_host/bridge_script.hpp"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

namespace vantor::webview_host {
namespace {

// Kept in one piece so the README's contract can be checked against it at a glance.
constexpr std::string_view kBridgeBody = R"JS(
  if (window.__vantorBridge) return;
  const handler = window.webkit.messageHandlers.vantorIpc;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify.bind(JSON);
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  const doc = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  let next = 0;
  const pending = new Map();
  const listeners = new Map();
  const invoke = (name, args, options) => new Promise((resolve, reject) => {
    const id = doc + "-" + (++next);
    let text;
    try {
      text = stringify({ token, id, cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      reject(String(e && e.message ? e.message : e));
      return;
    }
    pending.set(id, { resolve, reject, text: Boolean(options && options.text) });
    post(text);
  });
  const moveCursor = (x, y) => new Promise((resolve, reject) => {
    const id = doc + "-" + (++next);
    const text = stringify({ token, id, op: "moveCursor", x: Number(x), y: Number(y) });
    pending.set(id, { resolve: () => resolve(undefined), reject });
    post(text);
  });
  const listen = (event, callback) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { callback };
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  };
  const bridge = Object.freeze({
    settle(id, ok, text) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok && call.text) { call.resolve(text); return; }
      let value;
      try { value = JSON.parse(text); } catch (e) { call.reject(String(e && e.message ? e.message : e)); return; }
      if (ok) call.resolve(value); else call.reject(value);
    },
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try { entry.callback({ event, payload }); } catch (e) { console.error(e); }
      }
    },
    emitText(event, text) {
      if (listeners.has(event)) bridge.emit(event, JSON.parse(text));
    },
  });
  Object.defineProperty(window, "__vantorBridge", { value: bridge });
  Object.defineProperty(window, "vantorHost", { value: Object.freeze({ invoke, listen, moveCursor, isNative: true }), enumerable: true });
)JS";

}  // namespace

namespace {

using Json = nlohmann::ordered_json;
using Serializer = nlohmann::detail::serializer<Json>;

// The length of the well-formed UTF-8 sequence that starts at `p` (a byte of 0x80 or more),
// or 0: the Unicode standard's table of byte sequences (no overlong forms, no surrogates,
// nothing past U+10FFFF), the same set nlohmann's writer accepts.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  // `n` is the number of continuation bytes the lead byte calls for, and `lo` to `hi` is the range
  // allowed for the second byte. Lead bytes 0xC0 and 0xC1 fall through to 0, since they could only
  // begin overlong forms.
  const unsigned char c = *p;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2;
    // After E0 a second byte below A0 would encode a value under U+0800, which fits in two bytes.
    // After ED one above 9F would be a surrogate: ED A0 80 is U+D800 and is refused.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3;
    // After F0 a second byte below 90 would encode a value under U+10000, and after F4 one above
    // 8F would pass U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The sequence takes n + 1 bytes. E2 82 at the end of the text has n = 2 and 2 bytes left, so it
  // counts as cut off, and nothing past `end` is read.
  if (static_cast<std::size_t>(end - p) <= n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i <= n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n + 1;
}

// Whether any of the 8 bytes of `w` needs a look: not ASCII, a control, '"' or '\'.
bool needs_look(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // Sets the high bit of a byte that is zero; the XOR below turns a sought character into zero. A
  // borrow can also mark a byte above a real match, which does no harm because only "any match" is
  // asked.
  const auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // Subtracting 0x20 from a control sets its high bit: 0x0A gives 0xEA, while 'A' (0x41) gives
  // 0x21. Bytes of 0x80 or more show their high bit in `w` itself. Borrows start only at bytes
  // below 0x20, which are flagged already.
  return ((w | (w - 0x2020202020202020ULL) | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\'))) & kHigh) != 0;
}

void write_string(std::string& out, Serializer& scalars, const std::string& text) {
  const std::size_t start = out.size();
  // Room for the text and its two quotes; escapes make the string grow beyond this.
  out.reserve(start + text.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // First byte not yet copied to `out`. Plain bytes only move `p`, and a whole run is appended at
  // once when an escape or the end is reached.
  const auto* run = p;
  while (p < end) {
#if defined(__SSE2__)
    // 16 bytes a step: a signed compare below 0x20 catches the controls and every byte of
    // 0x80 or more at once, so a megabyte of payload is scanned at about the speed it is copied.
    if (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i look = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
      if (_mm_movemask_epi8(look) == 0) {
        p += 16;
        continue;
      }
    }
#endif
    // Takes over when fewer than 16 bytes are left or the 16-byte block held something special,
    // and does the wide scanning where SSE2 is absent. memcpy allows the load from an unaligned
    // address.
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (!needs_look(w)) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(p, end);
      if (n == 0) {
        // Not UTF-8: the bad bytes are replaced as nlohmann does it.
        out.resize(start);
        scalars.dump(Json(text), false, false, 0);
        return;
      }
      // A valid sequence stays in the current run and is copied unescaped.
      p += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
    // Steps over the escaped byte and starts the next run behind it, so the byte is not copied a
    // second time.
    run = ++p;
  }
  // The last run; it is empty when the text ends in an escaped byte.
  out.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(end));
  out += '"';
}

// Recurses once for each level of nesting, so the stack used grows with the depth of the value.
// Members come out in insertion order, which ordered_json keeps.
void write_value(std::string& out, Serializer& scalars, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        write_string(out, scalars, key);
        out += ':';
        write_value(out, scalars, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, scalars, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      write_string(out, scalars, value.get_ref<const std::string&>());
      return;
    default:
      scalars.dump(value, false, false, 0);  // numbers, booleans, null, binary: nlohmann's own forms
  }
}

}  // namespace

std::string json_text(const Json& value) {
  std::string out;
  json_text_into(out, value);
  return out;
}

// Appends, leaving what `out` already holds. The serializer is bound to the same string, so `out`
// must outlive the call's writer and no other string may be passed beside it.
void json_text_into(std::string& out, const Json& value) {
  Serializer scalars(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace);
  write_value(out, scalars, value);
}

std::string json_string(std::string_view text) {
  std::string out;
  Serializer scalars(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace);
  // Copied into a std::string because write_string() may have to build a Json value from it.
  write_string(out, scalars, std::string(text));
  return out;
}

std::string bridge_script(std::string_view token) {
  std::string script = "(() => {\n  const token = ";
  // Written as a JSON string, so a quote or backslash in the token cannot end the literal early.
  // The body reads this constant, and the enclosing function keeps it from becoming a global of
  // the page.
  script += json_string(token);
  script += ";";
  script += kBridgeBody;
  script += "})();\n";
  return script;
}

std::string settle_script(std::string_view call_id, bool ok, std::string_view json_text) {
  // The answer goes as a string: the page parses it, or hands it to a caller that asked for the
  // text (whole numbers past 2^53 would be rounded by any script parse).
  std::string script = "window.__vantorBridge && window.__vantorBridge.settle(";
  script += json_string(call_id);
  script += ok ? ",true," : ",false,";
  // Encoded a second time, from JSON text to a string literal: {"a":1} goes out as "{\"a\":1}".
  script += json_string(json_text);
  script += ");";
  return script;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string script;
  // The fixed text and the event's quotes take 57 characters, so 64 covers them and a large
  // payload is appended without a reallocation, unless the event name needs many escapes.
  script.reserve(payload_json.size() + event.size() + 64);
  script += "window.__vantorBridge && window.__vantorBridge.emit(";
  script += json_string(event);
  script += ",";
  // Pasted in as an expression without quoting, so it must already be complete JSON text; an empty
  // payload would leave the call with no second argument.
  script += payload_json;
  script += ");";
  return script;
}

}  // namespace vantor::webview_host
