/*
 * Checks lookup and content types against a real bundle of test pages, whose index page is
 * compared with its source on disk.
 */
#include "webview_host/embedded_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

const vantor::webview_host::EmbeddedFiles& webview_test_pages();
const char* test_pages_dir();

namespace vantor::webview_host {
namespace {

TEST(EmbeddedFiles, FilesAreFoundByPathWithTheirExactBytes) {
  const auto& files = webview_test_pages();
  EXPECT_GE(files.size(), 5u);
  const EmbeddedFile* index = files.find("/index.html");
  ASSERT_NE(index, nullptr);
  // Compares addresses: "/" must yield the very same entry, not an equal one.
  EXPECT_EQ(files.find("/"), index);
  // Binary mode keeps the bytes as they are on disk, so the comparison is byte for byte.
  std::ifstream source(std::string(test_pages_dir()) + "/index.html", std::ios::binary);
  std::string expected((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(index->data), index->size_bytes), expected);
  EXPECT_EQ(files.find("/missing.html"), nullptr);
  // The leading slash is part of the stored path and is not added for the caller.
  EXPECT_EQ(files.find("index.html"), nullptr);
  EXPECT_EQ(EmbeddedFiles().find("/index.html"), nullptr);
}

TEST(EmbeddedFiles, ContentTypesByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/a.wasm"), "application/wasm");
  // The dot belongs to the directory, so it must not start an extension.
  EXPECT_EQ(content_type_for("/dir.v2/file"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace vantor::webview_host
