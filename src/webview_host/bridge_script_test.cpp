#include "webview_host/bridge_script.hpp"

#include <gtest/gtest.h>

namespace vantor::webview_host {
namespace {

TEST(BridgeScript, CarriesTheTokenAndTheHandlerName) {
  auto script = bridge_script("0123abcd");
  EXPECT_NE(script.find("const token = \"0123abcd\";"), std::string::npos);
  EXPECT_NE(script.find("messageHandlers.vantorIpc"), std::string::npos);
  EXPECT_NE(script.find("\"vantorHost\""), std::string::npos);
}

TEST(BridgeScript, NamesAndIdsAreQuotedAsJson) {
  EXPECT_EQ(settle_script("ab-1", true, "{\"a\":1}"), "window.__vantorBridge && window.__vantorBridge.settle(\"ab-1\",true,{\"a\":1});");
  EXPECT_EQ(settle_script("x\");alert(1);//", false, "\"e\""),
            "window.__vantorBridge && window.__vantorBridge.settle(\"x\\\");alert(1);//\",false,\"e\");");
  EXPECT_EQ(event_script("gcs://telemetry-snapshot", "[1,2]"),
            "window.__vantorBridge && window.__vantorBridge.emit(\"gcs://telemetry-snapshot\",[1,2]);");
  EXPECT_EQ(json_string("a\u2028b</script>"), "\"a\u2028b</script>\"");
  EXPECT_EQ(json_string(std::string("\xff", 1)), "\"\xEF\xBF\xBD\"");  // not UTF-8: replaced
}

}  // namespace
}  // namespace vantor::webview_host
