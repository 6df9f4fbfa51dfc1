#pragma once

// The one compressed answer body the gateway sends: gzip at zlib's fastest level, for a
// large JSON answer whose client said it takes gzip. The bytes decode to the plain answer
// exactly; nothing else about the answer changes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct z_stream_s;

namespace vantor_gateway::http {

// Whether an Accept-Encoding value admits gzip: "gzip" or "x-gzip" (or "*") listed with no
// quality or a quality above 0; names without regard to case. An absent header is no.
bool accepts_gzip(std::string_view accept_encoding);

// `plain` as one gzip member (level 1, the default window).
std::string gzip_fast(std::string_view plain);

// The same, for one caller's bodies one after the other: the deflate state (some 270 KB)
// is set up at the first body and reset for each next one, instead of taken and given back
// each time. One thread at a time.
class GzipWriter {
public:
  GzipWriter();
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  std::string pack(std::string_view plain);

private:
  std::unique_ptr<z_stream_s> z_;
  bool ready_ = false;
};

// The plain bytes of one gzip member; none when `packed` is not one whole member or would
// decode past `limit` bytes.
std::optional<std::string> gunzip(std::string_view packed, std::size_t limit);

}  // namespace vantor_gateway::http
