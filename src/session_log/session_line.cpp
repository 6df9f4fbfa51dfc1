/*
 * Turns an event name and JSON fields into one redacted line of JSON with a UTC stamp and the
 * process id. encode_line writes the three leading keys and passes each field to put_field, which
 * hides the value because of its key or hands it to sanitize_value. Those two call each other, so
 * nested objects get the same treatment as the top level. The stamp comes from integer arithmetic
 * alone and does not depend on the time zone.
 */
#include "session_log/session_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "diagnostics/redaction.hpp"

namespace vantor::session_log {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilDate civil_from_days(std::int64_t days) {
  // Counts from 0000-03-01, so a leap day falls at the end of its year. Day 11016 becomes 730484:
  // era 4, doe 146096, yoe 399, doy 365, mp 11, which gives 2000-02-29.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the March-based year, so they belong to the next calendar year.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// A key that only names a secret ("sharedSecret") is kept so the line says what was
// hidden; any other key is redacted as free text (it may hold the value itself).
std::string written_key(const std::string& key) {
  const bool plain_name = !key.empty() && key.size() <= 64 &&
                          std::all_of(key.begin(), key.end(), [](char c) {
                            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '_' || c == '-' || c == '.';
                          });
  // "gatewayToken=a" fails the plain-name test because of its "=", so it goes through
  // sanitize_text instead of being kept.
  if (plain_name && diagnostics::is_sensitive_key(key)) return key;
  return diagnostics::sanitize_text(key);
}

// One field: a secret's value, whatever its kind, becomes "[REDACTED]".
void put_field(Json& out, const std::string& key, const Json& value) {
  if (diagnostics::is_sensitive_key(key)) {
    out[written_key(key)] = diagnostics::kRedacted;
  } else {
    // Two keys that redact to the same text share one entry: the later value wins and the first
    // position stays.
    out[diagnostics::sanitize_text(key)] = sanitize_value(value);
  }
}

}  // namespace

std::string format_stamp(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  const CivilDate date = civil_from_days(unix_seconds / 86400);
  // For 1741940102 the day is 20161 and 29702 seconds remain, which print as 081502.
  const std::int64_t time_of_day = unix_seconds % 86400;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04lld%02u%02uT%02lld%02lld%02lldZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<long long>(time_of_day / 3600),
                static_cast<long long>(time_of_day / 60 % 60),
                static_cast<long long>(time_of_day % 60));
  return buffer;
}

std::string timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return format_stamp(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

Json sanitize_value(const Json& value) {
  if (value.is_string()) return diagnostics::sanitize_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    std::size_t taken = 0;
    for (const auto& element : value) {
      if (taken++ == kMaxNestedEntries) break;
      out.push_back(sanitize_value(element));
    }
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    std::size_t taken = 0;
    for (const auto& [key, element] : value.items()) {
      // Counts the entries read, not those written, so keys that merge still use up the limit.
      if (taken++ == kMaxNestedEntries) break;
      put_field(out, key, element);
    }
    return out;
  }
  return value;
}

std::optional<std::string> encode_line(std::string_view event, const Json& fields) {
  try {
    Json line = Json::object();
    line["ts"] = timestamp();
    line["event"] = diagnostics::sanitize_text(event);
    line["pid"] = static_cast<std::uint64_t>(::getpid());
    if (fields.is_object()) {
      for (const auto& [key, value] : fields.items()) put_field(line, key, value);
    }
    // dump() escapes newlines inside strings, so the record stays on one line; it throws on
    // invalid UTF-8, which ends as an absent result.
    return line.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vantor::session_log
