#include "diagnostics/redaction.hpp"
#include "diagnostics/whatwg_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor::diagnostics {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }


class SanitizeTextCase : public ::testing::TestWithParam<Case> {};

TEST_P(SanitizeTextCase, RedactsAsExpected) {
  EXPECT_EQ(sanitize_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Redaction, SanitizeTextCase,
    ::testing::Values(
        Case{"Empty", "", ""},
        Case{"OnlyControls", "\t\n\r\x01\x7f\xc2\x85", ""},
        Case{"LinesRunTogether", "one\nline\ttwo", "onelinetwo"},
        Case{"AuthorizationHeader", "Authorization: Bearer abc.def more",
             "Authorization: [REDACTED] more"},
        Case{"BearerAnyCase", "x BEARER tok", "x [REDACTED]"},
        Case{"BearerInsideWord", "unbearer value rest", "un[REDACTED] rest"},
        Case{"BearerAfterSeveralBlanks", "Bearer  tok rest", "[REDACTED] rest"},
        Case{"BearerAfterATab", "Bearer\ttok rest", "[REDACTED] rest"},
        Case{"BearerAfterALineBreak", "Authorization: bearer\r\ntok next", "Authorization: [REDACTED] next"},
        Case{"BearerWordAlone", "a bearer", "a bearer"},
        Case{"SeveralBearers", "bearer a, bearer b", "[REDACTED], [REDACTED]"},
        Case{"JsonSharedSecret", R"({"SharedSecret": "s3cr3t","x":1})",
             R"({"[REDACTED]","x":1})"},
        Case{"JsonSecretWithBlank", R"({"sharedSecret":"ab cd","x":1})", R"({"[REDACTED]","x":1})"},
        Case{"JsonSecretWithCommaAndQuote", R"({"gatewayToken":"a,b\"c}d"})", R"({"[REDACTED]"})"},
        Case{"QuotedKeyValue", "password='a b' ok", "[REDACTED]' ok"},
        Case{"QueryGatewayToken", "gatewayToken=abc&next=1", "[REDACTED]&next=1"},
        Case{"BareTokenParameter", "x?token=abc&next=1", "x?[REDACTED]&next=1"},
        Case{"AccessTokenField", "accessToken: abc ok", "[REDACTED] ok"},
        Case{"Password", "login password=hunter2 ok", "login [REDACTED] ok"},
        Case{"TokenInProse", "a token for you", "a token for you"},
        Case{"SeparatedNamesPassWithoutValue", "shared-secret=abc", "shared-secret=abc"},
        Case{"SeparatedTokenNameStillEndsInToken", "gateway-token=abc", "gateway-[REDACTED]"},
        Case{"NameAtEnd", "the sharedsecret", "the [REDACTED]"},
        Case{"NameInsideWord", "mysharedsecret=1;", "my[REDACTED];"},
        Case{"KeyValueSharedSecret", "sharedSecret = 'abc' ok", "[REDACTED]' ok"},
        Case{"AccessTokenQuery", "/api/v1/x?access_token=abc", "/api/v1/x?[REDACTED]"},
        Case{"AccessTokenAnywhere", "GET /events?x=1&ACCESS_TOKEN=abc&y=2",
             "GET /events?x=1&[REDACTED]&y=2"},
        Case{"RuntimeSecretField", "shared_secret=tessnet-sharing-phrase",
             "[REDACTED]"},
        Case{"LanUrlFragment", "open http://192.168.1.5:5175/#gatewayToken=abc now",
             "open http://192.168.1.5:5175/ now"},
        Case{"UrlQueryTokenLeavesNoBracket", "ws://h/events?access_token=tok", "ws://h/events"},
        Case{"UrlWithEverything", "see https://user:pw@Example.COM:8443/a/b?q=1#frag",
             "see https://example.com:8443/a/b"},
        Case{"UrlUserInfoCut", "http://admin:secret@CAMERA.local/stream",
             "http://camera.local/stream"},
        Case{"UrlPlain", "http://Example.com", "http://example.com/"},
        Case{"UrlDefaultPortDropped", "https://h:443/x", "https://h/x"},
        Case{"UrlWrapped", "(<https://u@h/p?x>) tail", "(<https://h/p>) tail"},
        Case{"UrlBlankKept", "rtsp://u:p@cam/live next", "rtsp://cam/live next"},
        Case{"UrlDotSegments", "http://h/a/./b/../c", "http://h/a/c"},
        Case{"UrlIpv4Numbers", "http://0x7f.1/x", "http://127.0.0.1/x"},
        Case{"UrlIpv6", "http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]/"},
        Case{"UrlGluedToWordUnchanged", "key=http://h/p?x", "key=http://h/p?x"},
        Case{"UrlGluedToWordLosesUserInfo", "url=https://user:pass@host/p", "url=https://host/p"},
        Case{"UrlBehindSchemeLosesUserInfo", "dsn:postgres://admin:pw@db/x", "dsn:postgres://db/x"},
        Case{"BadUrlLosesUserInfo", "see http://u:p@[zz]/x?q", "see http://[zz]/x?q"},
        Case{"AtInPathKept", "key=http://h/a@b", "key=http://h/a@b"},
        Case{"NotAUrl", "a://", "a://"},
        Case{"UrlCutAtBlank", "http://exa mple", "http://exa/ mple"},
        Case{"BadUrlUnchanged", "see http://[zz]/x?q", "see http://[zz]/x?q"},
        Case{"BadPortUnchanged", "http://h:99999/x?q", "http://h:99999/x?q"},
        Case{"InvalidUtf8Replaced", std::string("a\xff" "b"), "a\xef\xbf\xbd" "b"}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

TEST(SanitizeText, CutsToFirst2048CharactersBeforeRedaction) {
  EXPECT_EQ(sanitize_text(std::string(3000, 'a')), std::string(2048, 'a'));

  // Characters, not bytes: 2100 two-byte letters keep 2048 of them.
  std::string cyrillic;
  for (int i = 0; i < 2100; ++i) cyrillic += "\xd0\x96";
  EXPECT_EQ(sanitize_text(cyrillic).size(), 2048u * 2);

  // Controls are dropped before the cut, and a short name grows into "[REDACTED]".
  std::string text(2040, 'x');
  text += "\n\n\nbearer t";
  const std::string out = sanitize_text(text);
  EXPECT_EQ(out, std::string(2040, 'x') + "[REDACTED]");
  EXPECT_GT(out.size(), 2048u);
}

TEST(SanitizeText, HelpersFollowTheirContracts) {
  EXPECT_EQ(sensitive_value_end("abc def", 0), 3u);
  EXPECT_EQ(sensitive_value_end("abc", 3), 3u);
  EXPECT_EQ(sensitive_value_end("\"x", 0), 0u);
  EXPECT_EQ(sensitive_value_end("ab\xc2\xa0" "c", 0), 2u);  // no-break space ends a value
  EXPECT_EQ(redact_named_value("a GatewayToken:\"v\"} b", "gatewaytoken"), "a [REDACTED]\"} b");
  EXPECT_EQ(redact_url_segment("https://u:p@h/x "), "https://h/x ");
  EXPECT_EQ(redact_url_segment("plain "), "plain ");
  for (const char* key : {"sharedSecret", "SHARED_SECRET", "gateway-token", "accessToken", "password",
                          "dbPassword", "token", "refresh_token", "clientSecret"}) {
    EXPECT_TRUE(is_sensitive_key(key)) << key;
  }
  for (const char* key : {"tokenCount", "peer", "url", "message"}) EXPECT_FALSE(is_sensitive_key(key)) << key;
}

}  // namespace
}  // namespace vantor::diagnostics

namespace vantor::diagnostics {
namespace {

// Arbitrary bytes, many of them near the markers, always give bounded valid UTF-8.
TEST(SanitizeText, AnyBytesGiveValidBoundedText) {
  const std::string alphabet[] = {"bearer ", "sharedSecret", "=", "\"", "://", "http", "https://u:p@", "[",
                                  "]", "%", "?", "#", " ", "\xc2\xa0", "\xff", "\xe2\x80", "a", "\n", "@", ":"};
  std::uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    const int pieces = static_cast<int>(next() % 40);
    for (int i = 0; i < pieces; ++i) input += alphabet[next() % std::size(alphabet)];
    const std::string out = sanitize_text(input);
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < out.size(); ++chars) {
      const auto lead = static_cast<unsigned char>(out[pos]);
      const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      ASSERT_FALSE(lead >= 0x80 && lead < 0xC2) << input;
      ASSERT_LE(pos + length, out.size()) << input;
      pos += length;
    }
    EXPECT_LE(chars, 2048u * 5) << input;
  }
}

}  // namespace
}  // namespace vantor::diagnostics
