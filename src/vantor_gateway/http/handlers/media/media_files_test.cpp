// The published media files over the real server on 127.0.0.1: byte ranges, tokens,
// expiry and the headers that keep a vehicle's file from acting as a page; and the pure
// rules the route is made of.

#include "vantor_gateway/http/handlers/media/media_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include "vantor_gateway/operations/media_tokens.hpp"
#include "vantor_gateway/operations/operations_media.hpp"
#include "vantor_gateway/testing/gateway_fixture.hpp"

namespace vantor_gateway {
namespace {

using boost::beast::http::verb;
using http::media::attachment_file_name;
using http::media::ByteRange;
using http::media::parse_range;
using operations_media::CachedMediaFile;
using operations_media::sanitize_file_name;

// Flattens a parse result to one string, so a single table column can hold either the error text
// or the inclusive bounds, such as "0-999" for all of 1000 bytes.
std::string range_text(const vantor::platform::OrError<ByteRange>& r) {
  if (!r) return r.error();
  return std::to_string(r.value().first) + "-" + std::to_string(r.value().last);
}

TEST(MediaRanges, OneRangeOfTheBytesUnitIsServedAndEverythingElseRefused) {
  struct Case {
    // No value means the header is absent, which selects the whole file; an empty string is a
    // header that is present but names no unit.
    std::optional<std::string> header;
    std::uint64_t size;
    std::string want;
  };
  // Ends past the file are clamped: 500-5000 of 1000 bytes gives 500-999. A suffix counts back
  // from the end, so -100 gives 900-999 and -5000 the whole file. A start of 1000 is already
  // outside, as the last offset is 999. 18446744073709551616 is one more than 64 bits hold and
  // must be refused, not wrapped to 0. An empty file fails whatever the header says.
  const Case cases[] = {
      {std::nullopt, 1000, "0-999"},
      {"bytes=0-", 1000, "0-999"},
      {"bytes=0-0", 1000, "0-0"},
      {"bytes=500-5000", 1000, "500-999"},
      {"bytes=+5-+7", 1000, "5-7"},
      {"bytes=-100", 1000, "900-999"},
      {"bytes=-5000", 1000, "0-999"},
      {"bytes=-1000", 1000, "0-999"},
      {"bytes=999-", 1000, "999-999"},
      {std::nullopt, 0, "media file is empty"},
      {"bytes=0-0", 0, "media file is empty"},
      {"Bytes=0-10", 1000, "0-10"},
      {"items=0-10", 1000, "unsupported range unit"},
      {"bytes", 1000, "unsupported range unit"},
      {"", 1000, "unsupported range unit"},
      {"bytes=0-1,5-6", 1000, "multiple ranges are unsupported"},
      {"bytes=,", 1000, "multiple ranges are unsupported"},
      {"bytes=abc", 1000, "invalid byte range"},
      {"bytes= 0-10", 1000, "invalid byte range"},
      {"bytes=+-5", 1000, "invalid byte range"},
      {"bytes=0-x", 1000, "invalid byte range"},
      {"bytes=18446744073709551616-", 1000, "invalid byte range"},
      {"bytes=1000-", 1000, "byte range is outside the media file"},
      {"bytes=5-3", 1000, "invalid byte range"},
      {"bytes=-", 1000, "invalid suffix byte range"},
      {"bytes=-+", 1000, "invalid suffix byte range"},
      {"bytes=--", 1000, "invalid suffix byte range"},
      {"bytes=-1-2", 1000, "invalid suffix byte range"},
      {"bytes=-0", 1000, "suffix byte range must be non-zero"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range_text(parse_range(c.header, c.size)), c.want) << c.header.value_or("(none)") << " of " << c.size;
  }
}

// A Range header the server does not serve is ignored (the whole file), never refused:
// only a range the file cannot hold is unsatisfiable.
TEST(MediaRanges, UnservedHeadersAreIgnoredAndOnlyUnsatisfiableOnesRefused) {
  using http::media::answer_range;
  using http::media::RangeAnswer;
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    RangeAnswer::Kind kind;
  };
  // The syntax is judged before the file size: on an empty file "items=0-0" is still ignored,
  // while the well-formed "bytes=0-0" is unsatisfiable. "bytes=5-3" is malformed rather than out
  // of bounds, so it yields the whole file.
  const Case cases[] = {
      {std::nullopt, 1000, RangeAnswer::whole},   {"bytes=0-9", 1000, RangeAnswer::part},
      {"BYTES=0-9", 1000, RangeAnswer::part},     {"bytes=5-3", 1000, RangeAnswer::whole},
      {"items=0-9", 1000, RangeAnswer::whole},    {"bytes=0-1,5-6", 1000, RangeAnswer::whole},
      {"bytes=abc", 1000, RangeAnswer::whole},    {"", 1000, RangeAnswer::whole},
      {"bytes=-", 1000, RangeAnswer::whole},      {"bytes=1000-", 1000, RangeAnswer::unsatisfiable},
      {"bytes=-0", 1000, RangeAnswer::unsatisfiable}, {"bytes=0-0", 0, RangeAnswer::unsatisfiable},
      {"items=0-0", 0, RangeAnswer::whole},       {std::nullopt, 0, RangeAnswer::whole},
  };
  for (const Case& c : cases) {
    const auto got = answer_range(c.header, c.size);
    EXPECT_EQ(got.kind, c.kind) << c.header.value_or("(none)") << " of " << c.size;
    // An empty file has no last byte, and size - 1 would wrap to the largest 64-bit value, so the
    // bounds are compared only when there are bytes.
    if (c.kind == RangeAnswer::whole && c.size > 0) {
      EXPECT_EQ(got.bytes, (http::media::ByteRange{0, c.size - 1}));
    }
  }
}

TEST(MediaNames, TheStoredNameIsSafeForAFolderAndTheHeaderNameForAQuotedValue) {
  struct Case {
    std::string name;
    std::string mime;
    std::string stored;
  };
  // Spaces and dots are trimmed from the ends, forbidden and control characters each become one
  // underscore, and an extension is added only if the name has none. So " ..a:b*c.. " becomes
  // "a_b_c" and then gains ".png" or ".mp4" from the type. A name with nothing left becomes
  // "media", and an unknown type falls back to ".png". The bytes c2 85 form one control character,
  // hence two underscores for "\x7f\xc2\x85x" and not three.
  const Case cases[] = {
      {" ..a:b*c.. ", "image/png", "a_b_c.png"},
      {" ..a:b*c.. ", "video/mp4", "a_b_c.mp4"},
      {"", "image/png", "media.png"},
      {"....", "video/mp4", "media.mp4"},
      {"clip.mov", "video/mp4", "clip.mov"},
      {"clip.mov", "image/jpeg", "clip.mov"},
      {"\tclip", "image/png", "_clip.png"},
      {"a/b\\c|d\"e<f>g?h", "image/png", "a_b_c_d_e_f_g_h.png"},
      {"\x7f\xc2\x85x", "image/png", "__x.png"},
      {"飞行 01.mp4", "video/mp4", "飞行 01.mp4"},
      {"Flight 01 (1).mp4", "video/mp4", "Flight 01 (1).mp4"},
      // Named by the content type: a JPEG photo is not saved as ".png".
      {"Library photo 3", "image/jpeg", "Library photo 3.jpg"},
      {"Library photo 3", "image/png", "Library photo 3.png"},
      {"clip", "video/quicktime", "clip.mov"},
      {"video", "Video/MP4", "video.mp4"},
      {"shot", "image/jpeg; q=1", "shot.jpg"},
      {"raw", "application/x-unknown", "raw.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.name, c.mime), c.stored) << c.name;
  const std::string long_name(200, 'x');
  // The limit of 120 applies to the stem; the extension comes on top, so the stored name has 124
  // characters.
  EXPECT_EQ(sanitize_file_name(long_name, "image/png"), std::string(120, 'x') + ".png");
  // Characters, not bytes: 130 three-byte letters keep 120 of them.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "飞";
  std::string kept;
  for (int i = 0; i < 120; ++i) kept += "飞";
  EXPECT_EQ(sanitize_file_name(wide, "image/png"), kept + ".png");

  // The header name is stricter than the stored one: spaces, brackets and non-ASCII letters are
  // replaced too, one underscore per character. " (" therefore gives two underscores, and the two
  // Chinese letters give two rather than one for each of their six bytes.
  EXPECT_EQ(attachment_file_name("Flight 01 (1).mp4"), "Flight_01__1_.mp4");
  EXPECT_EQ(attachment_file_name("飞行.mp4"), "__.mp4");
  EXPECT_EQ(attachment_file_name("a\"b\\c\r\n.png"), "a_b_c__.png");
  EXPECT_EQ(attachment_file_name("ok-name_1.PNG"), "ok-name_1.PNG");
}

// Forty-eight hex digits stand for 24 bytes. Both tokens are asserted first because a failed
// result has no value to compare.
TEST(MediaNames, TokensAreFortyEightLowerCaseHexDigitsAndDiffer) {
  auto first = operations_media::random_media_token();
  auto second = operations_media::random_media_token();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(first.value(), std::regex("[0-9a-f]{48}")));
  EXPECT_NE(first.value(), second.value());
}

// One rule for both file routes: raster images, video, octet-stream and the point-cloud
// and raw-image types go out as they are; anything else (SVG, HTML, scripts, a type with a
// control character) as an attachment.
TEST(MediaTypes, OnlyPassiveTypesAreShownInline) {
  struct Case {
    std::string type;
    bool passive;
  };
  // Types are matched without regard to case but not by family: an unlisted image type or
  // pointcloud subtype is refused although its prefix looks familiar. The last two rows start with
  // an accepted type and must still fail because of the control characters after it.
  const std::vector<Case> cases = {
      {"image/png", true},
      {"image/JPEG", true},
      {"IMAGE/JPEG", true},
      {"video/mp4", true},
      {"video/quicktime", true},
      {"application/octet-stream", true},
      {"application/vnd.tessnet.pointcloud.xyz-i-f32-le;version=1", true},
      {"application/vnd.tessnet.pointcloud.draco;version=1", true},
      {"application/vnd.tessnet.image.raw;version=1", true},
      {"application/vnd.pcl.pcd", true},
      {"application/vnd.ply", true},
      {"application/vnd.las", true},
      {"application/vnd.laszip", true},
      {"text/html", false},
      {"image/svg+xml", false},
      {"image/x-unknown", false},
      {"application/xhtml+xml", false},
      {"text/javascript", false},
      {"application/javascript", false},
      {"application/pdf", false},
      {"application/vnd.tessnet.pointcloud.other", false},
      {"", false},
      {"image/png\r\nSet-Cookie: x=1", false},
      {"video/mp4\x01", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::media::is_passive_media_type(c.type), c.passive) << c.type;
  }
}

// Runs each test against a started server and a small cache folder. Tests publish entries directly
// into the gateway's token table, fetch them over HTTP with get(), and look into the table again
// with has_entry().
class MediaFiles : public testing::GatewayFixture {
 protected:
  // The base set-up comes first, since start() and root_ belong to the fixture it prepares.
  void SetUp() override {
    GatewayFixture::SetUp();
    port_ = start();
    // The step of 7 makes neighbouring bytes differ and the pattern repeat only after 256 bytes:
    // it runs 3, 10, 17 and so on. A range that is off by one byte therefore fails the body
    // comparison.
    for (int i = 0; i < 1000; ++i) body_ += static_cast<char>((i * 7 + 3) & 0xff);
    testing::write_file(root_ / "cache" / "a.png", body_);
    testing::write_file(root_ / "cache" / "empty.png", "");
  }

  // Puts the entry in the table under a fresh token and returns that token. The table is held only
  // until this function returns, so the server can read it when the test sends its request.
  std::string publish(CachedMediaFile entry) {
    auto token = operations_media::random_media_token();
    EXPECT_TRUE(token);
    auto table = gateway_->media_cache().try_write();
    EXPECT_TRUE(table);
    (*table)->insert_or_assign(token.value(), std::move(entry));
    return token.value();
  }
  // Only the path follows the argument. An entry for "empty.png" or "gone.png" still carries the
  // name "a.png" and the type image/png, so tests change those fields themselves where they
  // matter.
  CachedMediaFile entry(const std::string& file = "a.png") const {
    return CachedMediaFile{std::nullopt, "c1::uav-1", "asset-1", std::string(64, 'a'), (root_ / "cache" / file).string(),
                           "image/png", "a.png", 1000, false};
  }
  testing::Reply get(const std::string& token, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return request(port_, verb::get, "/api/v1/media/" + token, std::move(headers));
  }
  // True only if the table could be read at once and holds the token.
  bool has_entry(const std::string& token) {
    auto table = gateway_->media_cache().try_read();
    return table && (*table)->contains(token);
  }

  std::uint16_t port_ = 0;
  std::string body_;
};

TEST_F(MediaFiles, AThousandByteFileAnswersEachRangeAsOneTable) {
  const std::string token = publish(entry());
  // The defaults let the 416 rows leave out the body bounds, which are not checked for them, and
  // let most rows leave out If-Range.
  struct Case {
    std::optional<std::string> range;
    unsigned status;
    std::string content_range;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    std::string if_range = {};
  };
  // Each served row gives the slice of body_ to expect: "bytes=500-5000" is 500 bytes from offset
  // 500. The literal "bytes=\xff" "0-1" is split because a hex escape would otherwise swallow the
  // 0 after it. The If-Range rows try an entity tag and a date, and both turn a valid range into a
  // full 200 answer.
  const Case cases[] = {
      {std::nullopt, 200, "", 0, 1000},
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"bytes=500-5000", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=\xff" "0-1", 200, "", 0, 1000},  // not visible ASCII: as if absent
      {"bytes=1000-", 416, "bytes */1000"},
      {"bytes=-0", 416, "bytes */1000"},
      // Not served, so ignored: the whole file.
      {"bytes=5-3", 200, "", 0, 1000},
      {"Bytes=0-10", 206, "bytes 0-10/1000", 0, 11},
      {"bytes= 0-10", 200, "", 0, 1000},
      {"items=0-10", 200, "", 0, 1000},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"bytes=abc", 200, "", 0, 1000},
      {"bytes=-", 200, "", 0, 1000},
      {"", 200, "", 0, 1000},
      // No validator of the answer can match: the whole file.
      {"bytes=0-0", 200, "", 0, 1000, "\"stale\""},
      {"bytes=0-0", 200, "", 0, 1000, "Sat, 01 Jan 2000 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.value_or("(no Range)") + (c.if_range.empty() ? "" : " If-Range " + c.if_range));
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.range) headers.emplace_back("Range", *c.range);
    if (!c.if_range.empty()) headers.emplace_back("If-Range", c.if_range);
    const auto reply = get(token, headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Range"), c.content_range);
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("Content-Security-Policy"), "sandbox");
    // A refusal has the guard headers and Content-Range but no body, so the checks below apply
    // only to answers that carry the file.
    if (c.status == 416) {
      EXPECT_TRUE(reply.body.empty());
      continue;
    }
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(reply.header("Cache-Control"), "private, max-age=3600");
    EXPECT_EQ(reply.header("Content-Type"), "image/png");
    EXPECT_EQ(reply.header("Content-Disposition"), "");
    EXPECT_EQ(reply.body, body_.substr(c.first, c.length));
  }
  EXPECT_TRUE(has_entry(token)) << "serving never removes a live token";
}

TEST_F(MediaFiles, UnknownEmptyOrMissingFilesAnswerNotFound) {
  const std::string token = publish(entry());
  std::string upper = token;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string empty = publish(entry("empty.png"));
  const std::string missing = publish(entry("gone.png"));
  struct Case {
    std::string token;
    unsigned status;
  };
  // The upper-case token shows that the lookup is case-sensitive. The empty file is answered 404
  // before its range is looked at, so it does not become a 416.
  for (const Case& c : {Case{upper, 404}, Case{std::string(48, '0'), 404}, Case{empty, 404}, Case{missing, 404},
                        Case{token, 200}}) {
    const auto reply = get(c.token, {{"Range", "bytes=0-0"}});
    // Every request carries a Range, so the row marked 200 is in fact answered with 206.
    EXPECT_EQ(reply.status, c.status == 200 ? 206u : c.status) << c.token;
    if (c.status == 404) {
      EXPECT_TRUE(reply.body.empty());
    }
  }
  EXPECT_TRUE(has_entry(missing)) << "a missing file leaves its entry";
}

// The first request for an expired token finds the entry, erases it and answers 410; the second
// finds nothing and answers 404. An entry whose time lies ahead is served as usual.
TEST_F(MediaFiles, AnExpiredTokenAnswersGoneOnceThenNotFound) {
  auto live = entry();
  // One hour ahead in milliseconds, far longer than the test runs.
  live.expires_at_ms = operations_media::now_ms() + 3'600'000;
  live.as_attachment = true;
  live.file_name = "Flight 01 (1).mp4";
  const std::string served = publish(live);
  auto expired = entry();
  // The route compares with a strict less-than, so one millisecond in the past is enough to count
  // as expired.
  expired.expires_at_ms = operations_media::now_ms() - 1;
  const std::string gone = publish(expired);

  const auto reply = get(served);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=\"Flight_01__1_.mp4\"");
  EXPECT_EQ(get(gone).status, 410u);
  EXPECT_FALSE(has_entry(gone));
  EXPECT_EQ(get(gone).status, 404u);
}

// The entry does not ask for an attachment; the type alone forces one. The declared text/html is
// also replaced by application/octet-stream, while the bytes stay unchanged.
TEST_F(MediaFiles, AnActiveTypeIsHandedOverAsAnAttachmentOfOctets) {
  auto page = entry();
  page.mime_type = "text/html";
  page.file_name = "index.html";
  const auto reply = get(publish(page));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=\"index.html\"");
  EXPECT_EQ(reply.body, body_);
}

// An allowed origin is echoed back exactly, and a request without an Origin header gets no allow
// header at all. The gateway's own origin includes the port, which is why it is built from port_.
// A foreign origin is turned away with 403 even though the token is valid.
TEST_F(MediaFiles, TheWindowsOriginMayReadTheFileAndAForeignOriginIsRefused) {
  const std::string token = publish(entry());
  const auto window = get(token, {{"Origin", "vantor://app"}});
  EXPECT_EQ(window.status, 200u);
  EXPECT_EQ(window.header("Access-Control-Allow-Origin"), "vantor://app");
  EXPECT_EQ(window.header("Vary"), "Origin");
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(get(token, {{"Origin", own}}).header("Access-Control-Allow-Origin"), own);
  EXPECT_EQ(get(token).header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(get(token, {{"Origin", "http://evil.example"}}).status, 403u);
}

TEST_F(MediaFiles, HeadAnswersTheHeadOnly) {
  const auto reply = request(port_, verb::head, "/api/v1/media/" + publish(entry()));
  EXPECT_EQ(reply.status, 200u);
  // The length describes the file a GET would send, although no body follows.
  EXPECT_EQ(reply.header("Content-Length"), "1000");
  EXPECT_TRUE(reply.body.empty());
}

// A file that shrinks under the answer ends it early: the client sees fewer bytes than the
// declared length and a closed connection, never bytes that are not in the file.
TEST_F(MediaFiles, LargeFilesAndRangesArriveWholeWhetherTheirPagesAreInMemoryOrNot) {
  // Several of the server's send windows, with bytes that differ along the file so a piece
  // sent twice, out of place or skipped shows.
  std::string big(9 * 1024 * 1024 + 123, '\0');
  // Without the second term the pattern would repeat every 256 bytes. Adding i / 4096 shifts it by
  // one for each 4 KiB block, so byte 0 is 0 and byte 4096 is 1, and swapped neighbouring blocks
  // are noticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  testing::write_file(root_ / "cache" / "big.png", big);
  const std::string token = publish(entry("big.png"));
  struct Case {
    const char* range;
    std::uint64_t first;
    std::uint64_t length;
  };
  const std::uint64_t window = 4 * 1024 * 1024;
  // The second range runs from the last byte of the first 4 MiB window to the second byte of the
  // third: 8388609 - 4194303 + 1 is window + 3 bytes.
  const Case cases[] = {
      {nullptr, 0, big.size()},
      {"bytes=4194303-8388609", window - 1, window + 3},  // across two window edges
      {"bytes=-5000000", big.size() - 5000000, 5000000},
      {"bytes=1-1", 1, 1},
  };
  for (const bool cached : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(cached ? "in memory, " : "dropped from memory, ") + (c.range ? c.range : "(no Range)"));
      // Repeated before each request because the previous answer brings pages back into memory.
      // The sync has to come before the drop, as pages not yet written to disk would stay.
      if (!cached) {
        // Written back and dropped, so the answer starts from the disk.
        const int fd = ::open((root_ / "cache" / "big.png").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      }
      std::vector<std::pair<std::string, std::string>> headers;
      if (c.range) headers.emplace_back("Range", c.range);
      const auto reply = get(token, headers);
      EXPECT_EQ(reply.status, c.range ? 206U : 200U);
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.length));
      EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(reply.header("Content-Security-Policy"), "sandbox");
      // The size is asserted first, so a short answer stops here. The contents are then compared
      // as a plain bool, which keeps a mismatch from printing megabytes.
      ASSERT_EQ(reply.body.size(), c.length);
      EXPECT_TRUE(reply.body == big.substr(c.first, c.length));
    }
  }
}

// Uses its own socket instead of get(), because the file has to be cut between reading the
// response head and reading the body.
TEST_F(MediaFiles, AFileThatShrinksWhileServedCutsTheAnswerShort) {
  // Far more than the socket buffers hold, so the server is still reading when it is cut.
  const std::string big(32 * 1024 * 1024, 'b');
  testing::write_file(root_ / "cache" / "big.png", big);
  const std::string token = publish(entry("big.png"));
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port_});
  boost::beast::http::request<boost::beast::http::empty_body> req{verb::get, "/api/v1/media/" + token, 11};
  req.set(boost::beast::http::field::host, "127.0.0.1:" + std::to_string(port_));
  boost::beast::http::write(socket, req);
  boost::beast::flat_buffer buffer;
  boost::beast::http::response_parser<boost::beast::http::buffer_body> parser;
  // Beast limits a response body to 8 MB by default, which the 32 MiB declared here would exceed.
  parser.body_limit(boost::none);
  boost::beast::http::read_header(socket, buffer, parser);
  // Confirms that the full length was promised before the file is cut, otherwise a short body
  // would prove nothing.
  ASSERT_EQ(parser.get()[boost::beast::http::field::content_length], std::to_string(big.size()));
  std::filesystem::resize_file(root_ / "cache" / "big.png", 1000);
  std::size_t received = 0;
  char chunk[8192];
  boost::system::error_code ec;
  while (!parser.is_done() && !ec) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    boost::beast::http::read(socket, buffer, parser, ec);
    // need_buffer only says that the chunk is full, so it is cleared and the loop goes on; any
    // other error ends the loop.
    if (ec == boost::beast::http::error::need_buffer) ec = {};
    // After a read, size holds the room left in the chunk, so the difference is what arrived: a
    // full chunk leaves 0 and counts 8192 bytes.
    received += sizeof chunk - parser.get().body().size;
  }
  // The loop can also end because the parser is done, which would mean a complete answer; a
  // remaining error shows that the connection ended first. The number of bytes received depends on
  // what was already buffered, so only an upper bound is checked.
  EXPECT_TRUE(ec) << "the answer ends short of its length";
  EXPECT_LT(received, big.size());
}

}  // namespace
}  // namespace vantor_gateway
