/*
 * Pins the text of the scripts sent to the page and of the JSON inside them. The first two tests
 * compare built scripts with literal text, so a change to the quoting or to the shape of a bridge
 * call shows up here. The last one holds json_text against nlohmann's own dump, the reference for
 * escapes, UTF-8 repair and numbers.
 */
#include "webview_host/bridge_script.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vantor::webview_host {
namespace {

TEST(BridgeScript, CarriesTheTokenAndTheHandlerName) {
  auto script = bridge_script("0123abcd");
  EXPECT_NE(script.find("const token = \"0123abcd\";"), std::string::npos);
  EXPECT_NE(script.find("messageHandlers.vantorIpc"), std::string::npos);
  EXPECT_NE(script.find("\"vantorHost\""), std::string::npos);
}

TEST(BridgeScript, NamesAndIdsAreQuotedAsJson) {
  // settle gets its answer as a quoted string of JSON text, whereas emit below gets the payload as
  // a bare JavaScript value.
  EXPECT_EQ(settle_script("ab-1", true, "{\"a\":1}"), "window.__vantorBridge && window.__vantorBridge.settle(\"ab-1\",true,\"{\\\"a\\\":1}\");");
  // The quote inside the id comes out escaped, so the rest of the id, alert(1) included, stays
  // within the string argument.
  EXPECT_EQ(settle_script("x\");alert(1);//", false, "\"e\""),
            "window.__vantorBridge && window.__vantorBridge.settle(\"x\\\");alert(1);//\",false,\"\\\"e\\\"\");");
  EXPECT_EQ(event_script("gcs://telemetry-snapshot", "[1,2]"),
            "window.__vantorBridge && window.__vantorBridge.emit(\"gcs://telemetry-snapshot\",[1,2]);");
  EXPECT_EQ(json_string("a\u2028b</script>"), "\"a\u2028b</script>\"");
  EXPECT_EQ(json_string(std::string("\xff", 1)), "\"\xEF\xBF\xBD\"");  // not UTF-8: replaced
}


// The event text is written by the host's own writer: for every kind of value and every
// string (escapes, controls, well- and ill-formed UTF-8) it is nlohmann's text exactly.
TEST(BridgeScript, EventTextIsTheJsonLibrarysTextExactly) {
  using nlohmann::ordered_json;
  const std::vector<std::string> strings = {
      "", "plain", "quote \" and back\\slash", "\b\f\n\r\t", std::string("nul \0 and \x01\x1f\x7f", 16),
      "中文 ✓ 😀", "\xc3\x28", "\xa0\xa1", "\xe2\x28\xa1", "\xe2\x82\x28", "\xf0\x28\x8c\xbc", "\xf0\x90\x28\xbc",
      "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "tail \xe2\x82",
      "\xff", "ok \xce\xbb then \xff bad"};
  for (const auto& s : strings) {
    // Each string is tried alone, as array elements and as an object's key and value, since keys
    // need the same escaping.
    const ordered_json values[] = {s, ordered_json::array({s, s}), ordered_json{{s, s}}};
    for (const auto& v : values) {
      EXPECT_EQ(json_text(v), v.dump(-1, ' ', false, ordered_json::error_handler_t::replace)) << v.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
    }
  }
  // Long strings, with each kind of byte that needs a look at every place of a 16-byte step.
  for (const std::string& special : std::vector<std::string>{"\"", "\\", "\n", std::string("\0", 1), "\x1f", "\x7f", "\xce\xbb", "\xff", "\xe2\x82"}) {
    // Counted from the string's start, at = 15 puts a two-byte sequence across the border between
    // two steps; the 40 places cover two whole steps and half of a third.
    for (std::size_t at = 0; at < 40; ++at) {
      std::string s = std::string(at, 'a') + special + std::string(40 - at, 'b');
      ordered_json v = s;
      EXPECT_EQ(json_text(v), v.dump(-1, ' ', false, ordered_json::error_handler_t::replace)) << at;
    }
  }
  // The value of "u" is 2^64 - 1, which does not fit a signed 64-bit integer.
  const ordered_json mixed = ordered_json::parse(
      R"({"b":true,"n":null,"i":-42,"u":18446744073709551615,"f":[0.1,1e20,1.5e-7,-0.0,3.0],"o":{"z":{},"a":[]},"s":"x"})");
  EXPECT_EQ(json_text(mixed), mixed.dump());
  EXPECT_EQ(json_text(ordered_json(std::nan(""))), "null");
  EXPECT_EQ(json_text(ordered_json::binary({1, 2})), ordered_json::binary({1, 2}).dump());
}

}  // namespace
}  // namespace vantor::webview_host
