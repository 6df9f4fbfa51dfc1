/*
 * Runs the web root check against real folders on disk, then covers the reading of configuration
 * updates, the access token's form and the text form of addresses. The fixture gives each web root
 * test a folder holding an index.html; a test then rewrites or removes entries there and runs the
 * check again, so later expectations rest on what earlier steps left on disk. The other tests
 * share no state. The metadata cases are written for desktop version 0.8.2 and profile "modern",
 * and a version change has to be carried into them.
 */
#include "vantor_gateway/config/gateway_config.hpp"

#include <gtest/gtest.h>

#include "vantor_gateway/testing/gateway_fixture.hpp"

namespace vantor_gateway {
namespace {

using testing::write_file;
namespace fs = std::filesystem;

class WebRootCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs running at the same time out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("gateway-config-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run with the same process id would bring stale metadata into the
    // test.
    fs::remove_all(root_);
    write_file(root_ / "index.html", "x");
  }
  void TearDown() override { fs::remove_all(root_); }
  // Reads the disk anew on each call, so it reports the files as they are at that moment.
  OrError<std::optional<GatewayBuildMeta>> check() const {
    return validate_gateway_config(GatewayConfig{StaticWebRoot{root_}, std::nullopt, 0, false});
  }
  fs::path root_;
};

// The arguments are pasted in unescaped: a quote or backslash in them would break the JSON.
std::string meta(const std::string& version, const std::string& profile) {
  return R"({"version":")" + version + R"(","webviewProfile":")" + profile +
         R"(","sourceRevision":"abc","buildId":"b","assetManifestSha256":"00"})";
}

TEST_F(WebRootCheck, RootsAndMetadataFiles) {
  EXPECT_TRUE(check().ok());
  // A root without metadata is a success holding nullopt, not a failure.
  EXPECT_EQ(check().value(), std::nullopt);

  write_file(root_ / "build-meta.json", meta("0.8.2", "modern"));
  ASSERT_TRUE(check().ok());
  EXPECT_EQ(check().value()->build_id, "b");

  const std::string path = (root_ / "build-meta.json").string();
  struct Case {
    std::string content;
    std::string error_start;
  };
  // The first case has both version and profile wrong and expects the version text, so the version
  // is compared first. Both comparisons are exact: a trailing space in "0.8.2 " is enough to fail
  // and shows up as the double space in the message.
  const std::vector<Case> cases = {
      {meta("0.8.3", "Modern"), "gateway web version 0.8.3 does not match desktop version 0.8.2"},
      {meta("0.8.2 ", "modern"), "gateway web version 0.8.2  does not match desktop version 0.8.2"},
      {meta("0.8.2", "Modern"), "gateway web profile Modern does not match desktop profile modern"},
      {"", "invalid " + path + ": "},
      {"\xEF\xBB\xBF" + meta("0.8.2", "modern"), "invalid " + path + ": "},
      {R"({"version":"0.8.2","webviewProfile":"modern","sourceRevision":"a","buildId":1,"assetManifestSha256":"0"})",
       "invalid " + path + ": buildId: "},
      {R"({"version":"0.8.2","webviewProfile":"modern","sourceRevision":"a","buildId":"b"})",
       "invalid " + path + ": missing field `assetManifestSha256`"},
  };
  for (const auto& c : cases) {
    write_file(root_ / "build-meta.json", c.content);
    const auto r = check();
    ASSERT_FALSE(r.ok()) << c.content;
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // reader's wording after it open.
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
  }
  // A JSON array is read by position, in the order of the fields in describe(); reordering them
  // there would change what this text means.
  write_file(root_ / "build-meta.json",
             R"(["0.8.2","modern","a","b","c"])");
  EXPECT_TRUE(check().ok());
  // The unknown key "channel" is ignored.
  write_file(root_ / "build-meta.json",
             R"({"channel":"x","version":"0.8.2","webviewProfile":"modern","sourceRevision":"a","buildId":"b","assetManifestSha256":"0"})");
  EXPECT_TRUE(check().ok());
  fs::remove(root_ / "build-meta.json");
  // A folder of this name does not fail the check as an unreadable file would.
  fs::create_directory(root_ / "build-meta.json");
  EXPECT_TRUE(check().ok());
}

TEST_F(WebRootCheck, MissingRootsAndIndexes) {
  // A folder named index.html does not count as the index.
  fs::remove(root_ / "index.html");
  fs::create_directory(root_ / "index.html");
  EXPECT_EQ(check().error(), "gateway web root has no index.html: " + root_.string());
  // This root exists but is a plain file, and it gets the same text as a missing one.
  const auto file = root_ / "index.html" / "f";
  write_file(file, "x");
  auto r = validate_gateway_config(GatewayConfig{StaticWebRoot{file}, std::nullopt, 0, false});
  EXPECT_EQ(r.error(), "gateway web root does not exist: " + file.string());
  r = validate_gateway_config(GatewayConfig{DevelopmentProxy{"http://x"}, std::nullopt, 0, false});
  EXPECT_EQ(r.error(), "Gateway dev proxy is unavailable in release builds");
  EXPECT_EQ(dev_proxy_web_source("http://127.0.0.1:5173").error(), "Gateway dev proxy is unavailable in release builds");
  // A default configuration still holds the placeholder root, so it is refused until a real one is
  // set.
  r = validate_gateway_config(GatewayConfig{});
  EXPECT_EQ(r.error(), std::string("gateway web root does not exist: ") + kUnconfiguredWebRoot);
}

TEST(ConfigUpdate, ReadsObjectsAndPairs) {
  auto r = vantor::record::from_body<GatewayConfigUpdate>(R"({"allowLan":true,"port":5175,"extra":1})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (GatewayConfigUpdate{true, 5175}));
  r = vantor::record::from_body<GatewayConfigUpdate>("[true,5180]");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (GatewayConfigUpdate{true, 5180}));
  // A repeated key is an error even when both values agree.
  EXPECT_FALSE(vantor::record::from_body<GatewayConfigUpdate>(R"({"allowLan":true,"allowLan":true,"port":1})").ok());
  const auto applied = apply_config_update(StaticWebRoot{"/w"}, GatewayConfigUpdate{true, 9});
  EXPECT_EQ(applied.port, 9);
  EXPECT_TRUE(applied.allow_lan);
  EXPECT_EQ(applied.access_token, std::nullopt);
}

TEST(AccessToken, ThirtyTwoUrlSafeCharactersFreshEachTime) {
  const auto a = generate_gateway_access_token();
  const auto b = generate_gateway_access_token();
  ASSERT_TRUE(a.ok() && b.ok());
  // 24 bytes are 192 bits, and at 6 bits a character that makes 32 with nothing left to pad.
  EXPECT_EQ(a.value().size(), 32u);
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(a.value().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

// An address reads as the address library writes it: every IPv4 form from one digit to
// three in each part, and IPv6 as the library has it.
TEST(AddressText, AsTheAddressWritesItself) {
  for (const char* text : {"0.0.0.0", "127.0.0.1", "10.0.9.1", "192.168.1.10", "100.64.99.200", "255.255.255.255",
                           "::1", "fe80::1", "::ffff:127.0.0.1"}) {
    const auto address = boost::asio::ip::make_address(text);
    EXPECT_EQ(address_text(address), address.to_string()) << text;
    // Comparing with the literal too requires each input to be in the form the library itself
    // writes.
    EXPECT_EQ(address_text(address), text);
  }
}

}  // namespace
}  // namespace vantor_gateway
