#include "diagnostics/whatwg_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor::diagnostics {
namespace {

struct UrlCase {
  std::string input;
  std::string serialized;  // empty: parsing fails
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.input; }


class ParseUrlCase : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlCase, SerialisesAsTheStandardDoes) {
  const auto url = parse_url(GetParam().input);
  if (GetParam().serialized.empty()) {
    EXPECT_FALSE(url.has_value()) << serialize_url(*url);
  } else {
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(serialize_url(*url), GetParam().serialized);
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhatwgUrl, ParseUrlCase,
    ::testing::Values(
        UrlCase{"HTTP://EXAMPLE.com", "http://example.com/"},
        UrlCase{"https://u:p@h:443/a?b#c", "https://u:p@h/a?b#c"},
        UrlCase{"http://h:8080", "http://h:8080/"},
        UrlCase{"http://h:0080/", "http://h/"},
        UrlCase{"http:\\\\h\\a\\b", "http://h/a/b"},
        UrlCase{"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
        UrlCase{"http://h/a/..", "http://h/"},
        UrlCase{"http://h/a b<c>", "http://h/a%20b%3Cc%3E"},
        UrlCase{"http://h/\xc3\xa9", "http://h/%C3%A9"},
        UrlCase{"http://%41.com/", "http://a.com/"},
        UrlCase{"http://192.168.0.257/", ""},
        UrlCase{"http://0300.0250.0.1/", "http://192.168.0.1/"},
        UrlCase{"http://4294967295/", "http://255.255.255.255/"},
        UrlCase{"http://4294967296/", ""},
        UrlCase{"http://[2001:db8::0:1]/", "http://[2001:db8::1]/"},
        UrlCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        UrlCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        UrlCase{"http://[::1/", ""},
        UrlCase{"http://b\xc3\xbc" "cher.de/", "http://xn--bcher-kva.de/"},
        UrlCase{"http://exa%mple/", ""},
        UrlCase{"http:///", ""},
        UrlCase{"http://@h/", "http://h/"},
        UrlCase{"http://u@/", ""},
        UrlCase{"http://h:x/", ""},
        UrlCase{"rtsp://Cam:554/Live", "rtsp://Cam:554/Live"},
        UrlCase{"foo://", "foo://"},
        UrlCase{"foo:bar://x", "foo:bar://x"},
        UrlCase{"foo:a b ?q", "foo:a b%20?q"},
        UrlCase{"foo:/a/../b", "foo:/b"},
        UrlCase{"foo://h:/p", "foo://h/p"},
        UrlCase{"foo://:80/p", ""},
        UrlCase{"file:///C|/x", "file:///C:/x"},
        UrlCase{"file://LOCALHOST/etc", "file:///etc"},
        UrlCase{"FILE://host/share", "file://host/share"},
        UrlCase{"  http://h/\t x  ", "http://h/%20x"},
        UrlCase{"1http://h", ""},
        UrlCase{"://h", ""},
        UrlCase{"nocolon", ""}));

TEST(WhatwgUrl, KeepsUserInformationApartFromTheHost) {
  const auto url = parse_url("ws://a:b:c@h/x");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username, "a");
  EXPECT_EQ(url->password, "b%3Ac");
  EXPECT_EQ(url->host, "h");
  EXPECT_EQ(serialize_url(*url, false), "ws://a:b%3Ac@h/x");
}

}  // namespace
}  // namespace vantor::diagnostics
