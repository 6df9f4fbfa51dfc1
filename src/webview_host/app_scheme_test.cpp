/*
 * Checks the two URI helpers as plain string functions, with no web context or display. A table of
 * URIs covers what app_uri_path() accepts and refuses, and a second test covers the joining done
 * by app_page_uri().
 */
#include "webview_host/app_scheme.hpp"

#include <gtest/gtest.h>

namespace vantor::webview_host {
namespace {

TEST(AppScheme, PathsOfTheApplicationOriginOnly) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"vantor://app/index.html", "/index.html"},
      {"vantor://app/", "/"},
      {"vantor://app", "/"},
      {"vantor://app/assets/a.js?v=1#x", "/assets/a.js"},
      {"vantor://app.evil/index.html", std::nullopt},
      {"vantor://app:8080/index.html", std::nullopt},
      {"vantor://apps/index.html", std::nullopt},
      {"vantor://other/index.html", std::nullopt},
      {"http://app/index.html", std::nullopt},
      {"https://127.0.0.1:5175/", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  // The URI is streamed into the message so that a failure names its table entry.
  for (const auto& c : cases) EXPECT_EQ(app_uri_path(c.uri), c.path) << c.uri;
}

TEST(AppScheme, PageUrisAndTheOrigin) {
  EXPECT_EQ(app_page_uri("/index.html"), "vantor://app/index.html");
  EXPECT_EQ(app_page_uri("ble.html"), "vantor://app/ble.html");
  EXPECT_EQ(std::string(kAppOrigin), "vantor://app");
}

}  // namespace
}  // namespace vantor::webview_host
