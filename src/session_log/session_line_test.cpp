/*
 * Pins down the stamp format, the layout of an encoded line and what redaction hides or keeps.
 * Most cases parse the encoded line back and compare keys or values, while the secrecy checks also
 * search the raw text. The nesting cases call sanitize_value directly as well, to separate its
 * limits from those of the top level.
 */
#include "session_log/session_line.hpp"

#include <gtest/gtest.h>
#include <unistd.h>


namespace vantor::session_log {
namespace {

TEST(SessionStamp, FormatsUtcCivilTime) {
  EXPECT_EQ(format_stamp(1741940102), "20250314T081502Z");
  EXPECT_EQ(format_stamp(0), "19700101T000000Z");
  // Without the clamp, the remainder of -5 would put a negative number in the seconds.
  EXPECT_EQ(format_stamp(-5), "19700101T000000Z");
  EXPECT_EQ(format_stamp(951782400), "20000229T000000Z");  // leap day
  EXPECT_EQ(format_stamp(253402300799), "99991231T235959Z");
  const std::string now = timestamp();
  // Eight date digits, "T", six time digits and "Z".
  ASSERT_EQ(now.size(), 16u);
  EXPECT_EQ(now[8], 'T');
  EXPECT_EQ(now[15], 'Z');
  // Comparing as text works because the year is written first with four digits.
  EXPECT_GE(now.substr(0, 4), "2024");
}

TEST(EncodeLine, LeadsWithStampEventAndPidThenTheFields) {
  const auto line = encode_line("tessnet.connect", Json{{"peer", "10.0.0.2"}, {"ok", true}});
  ASSERT_TRUE(line.has_value());
  const Json parsed = Json::parse(*line);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  // The keys are compared as a sequence, so this checks their order as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "event", "pid", "peer", "ok"}));
  EXPECT_EQ(parsed["pid"], static_cast<std::uint64_t>(::getpid()));
  // Neither the event nor the fields contain a space, so one found here would come from the JSON
  // layout.
  EXPECT_EQ(line->find(' '), std::string::npos);
  EXPECT_EQ(line->find('\n'), std::string::npos);
}

TEST(EncodeLine, FieldsReplaceLeadingKeysInPlace) {
  const Json parsed = Json::parse(*encode_line("x", Json{{"pid", 1}, {"a", "b"}}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  // "pid" stays third although the caller supplied it, because assigning to an existing key keeps
  // its position.
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "event", "pid", "a"}));
  EXPECT_EQ(parsed["pid"], 1);
}

TEST(EncodeLine, NonObjectFieldsAreIgnored) {
  for (const Json& fields : {Json(), Json("text"), Json(3), Json::array({1, 2})}) {
    // The three are "ts", "event" and "pid"; the array's elements are not added either.
    EXPECT_EQ(Json::parse(*encode_line("x", fields)).size(), 3u) << fields.dump();
  }
}

TEST(EncodeLine, RedactsEventKeysAndValues) {
  const Json fields = {{"note", "Authorization: Bearer abc"},
                       {"sharedSecret", "x"},
                       {"nested", {{"url", "https://u:p@H/x?q"}}}};
  const Json parsed = Json::parse(*encode_line("bearer tok", fields));
  EXPECT_EQ(parsed["event"], "[REDACTED]");
  // The header name survives, while the scheme and the token go together.
  EXPECT_EQ(parsed["note"], "Authorization: [REDACTED]");
  EXPECT_EQ(parsed["sharedSecret"], "[REDACTED]");
  // The user info and the query are dropped, and the host is written in lower case.
  EXPECT_EQ(parsed["nested"]["url"], "https://h/x");
}

TEST(EncodeLine, ASecretKeyHidesItsWholeValue) {
  const Json fields = {{"sharedSecret", "hunter2"},
                       {"gatewayToken", 987654321},  // digits no time stamp of the line can hold
                       {"config", {{"password", {{"a", "b"}}}, {"port", 7000}}},
                       {"list", Json::array({Json{{"access_token", "t"}}})}};
  const std::string line = *encode_line("x", fields);
  EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  // A secret number has to vanish too, so the raw text is searched for its digits.
  EXPECT_EQ(line.find("987654321"), std::string::npos) << line;
  const Json parsed = Json::parse(line);
  EXPECT_EQ(parsed["sharedSecret"], "[REDACTED]");
  EXPECT_EQ(parsed["gatewayToken"], "[REDACTED]");
  // The object under "password" is replaced whole, while its neighbour "port" keeps its value.
  EXPECT_EQ(parsed["config"], (Json{{"password", "[REDACTED]"}, {"port", 7000}}));
  EXPECT_EQ(parsed["list"][0]["access_token"], "[REDACTED]");
}

TEST(SanitizeValue, KeepsThe32FirstNestedEntriesAndMergesEqualKeys) {
  Json array = Json::array();
  Json object = Json::object();
  Json top = Json::object();
  for (int i = 0; i < 40; ++i) {
    array.push_back(i);
    object["k" + std::to_string(100 + i)] = i;
    top["t" + std::to_string(100 + i)] = i;
  }
  EXPECT_EQ(sanitize_value(array).size(), 32u);
  // The last kept element is 31, which shows that the cut drops the tail and not the head.
  EXPECT_EQ(sanitize_value(array).back(), 31);
  EXPECT_EQ(sanitize_value(object).size(), 32u);
  top["nested"] = array;
  const Json parsed = Json::parse(*encode_line("x", top));
  // The 32-entry limit does not apply to the top level: three leading keys, 40 numbers and
  // "nested" all remain.
  EXPECT_EQ(parsed.size(), 3u + 41u);
  EXPECT_EQ(parsed["nested"].size(), 32u);

  // Keys holding a secret of their own are redacted as text, and their values with them.
  const Json merged = sanitize_value(Json{{"gatewayToken=a", 1}, {"x", 2}, {"gatewayToken=b", 3}});
  // Both token keys redact to the same text, so three entries become two, with the merged one
  // still ahead of "x".
  EXPECT_EQ(merged.dump(), R"({"[REDACTED]":"[REDACTED]","x":2})");
  EXPECT_EQ(sanitize_value(Json(2.5)), Json(2.5));
  EXPECT_EQ(sanitize_value(Json()), Json());
}

}  // namespace
}  // namespace vantor::session_log
