// GET /data-files/{token} over the real server on 127.0.0.1: one byte range is answered
// 206 as the media files are, a range the file cannot serve 416, no range the whole file.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "vantor_gateway/testing/gateway_fixture.hpp"

namespace vantor_gateway {
namespace {

using boost::beast::http::verb;

// Puts a file and its cache entry in place directly, so a GET by token can be tested without a
// download first.
class DataFileRoute : public testing::GatewayFixture {
 protected:
  // A cached copy of `bytes` under a token of its own.
  std::string publish(const std::string& bytes) {
    const auto path = root_ / "cache" / "scan.pcd";
    testing::write_file(path, bytes);
    // No expiry is set, which keeps the route's 410 branch out of these cases.
    CachedDataFile entry;
    entry.path = path;
    entry.mime_type = "application/vnd.pcl.pcd";
    entry.name = "scan.pcd";
    entry.size_bytes = bytes.size();
    // Gateway and entry come in as parameters because the coroutine frame keeps its own copies of
    // those; captures would live in the lambda object and be lost if it went away while the lock
    // is awaited.
    run([](SharedGateway gateway, CachedDataFile e) -> boost::asio::awaitable<void> {
      auto locking = gateway->data_file_cache().write();
      auto table = co_await std::move(locking);
      table->emplace("tok-1", std::move(e));
    }(gateway_, entry));
    return "tok-1";
  }
};

TEST_F(DataFileRoute, OneByteRangeIsAnsweredAsTheMediaFilesAre) {
  std::string bytes(1000, '\0');
  // The letters repeat every 26 bytes, so a body read from a wrong offset shows unless it is off
  // by a multiple of 26: byte 10 is 'k', byte 900 is 'q'.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const std::string token = publish(bytes);
  const auto port = start();
  struct Case {
    std::optional<std::string> range;
    unsigned status;
    std::string content_range;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
  };
  // With 1000 bytes the last position is 999: "-100" starts at 1000 - 100 = 900, "990-5000" is
  // clamped to 990-999, and "1000-" starts one past the end. Two ranges, another unit or a
  // reversed range count as no range.
  const Case cases[] = {
      {std::nullopt, 200, "", 0, 1000},
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=1000-", 416, "bytes */1000"},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"items=0-1", 200, "", 0, 1000},
      {"bytes=20-10", 200, "", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.value_or("(no Range)"));
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.range) headers.emplace_back("Range", *c.range);
    const auto reply = request(port, verb::get, "/api/v1/data-files/" + token, headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Range"), c.content_range);
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    if (c.status == 416) {
      EXPECT_TRUE(reply.body.empty());
      continue;
    }
    EXPECT_EQ(reply.header("Content-Type"), "application/vnd.pcl.pcd");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(reply.body, bytes.substr(c.first, c.length));
  }
}

}  // namespace
}  // namespace vantor_gateway
