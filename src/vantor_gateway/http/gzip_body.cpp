#include "vantor_gateway/http/gzip_body.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "text/ascii.hpp"

namespace vantor_gateway::http {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The quality of one list member's parameters: 1 unless "q=" says otherwise; a "q" that
// does not read as a number in [0, 1] counts as 0, so a garbled member never turns gzip on.
double quality(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semi = parameters.find(';');
    std::string_view one = trimmed(parameters.substr(0, semi));
    parameters = semi == std::string_view::npos ? std::string_view{} : parameters.substr(semi + 1);
    const std::size_t eq = one.find('=');
    if (eq == std::string_view::npos || !vantor::text::ascii_iequals(trimmed(one.substr(0, eq)), "q")) continue;
    const std::string_view value = trimmed(one.substr(eq + 1));
    if (value.empty() || value.size() > 5 || (value[0] != '0' && value[0] != '1')) return 0;
    double q = value[0] - '0';
    if (value.size() > 1) {
      if (value[1] != '.') return 0;
      double scale = 0.1;
      for (const char c : value.substr(2)) {
        if (c < '0' || c > '9') return 0;
        q += (c - '0') * scale;
        scale /= 10;
      }
    }
    return q > 1 ? 0 : q;
  }
  return 1;
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  std::optional<double> named, any;
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    const std::string_view member = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    const std::size_t semi = member.find(';');
    const std::string_view coding = trimmed(member.substr(0, semi));
    const double q = quality(semi == std::string_view::npos ? std::string_view{} : member.substr(semi + 1));
    if (vantor::text::ascii_iequals(coding, "gzip") || vantor::text::ascii_iequals(coding, "x-gzip")) {
      named = named ? std::max(*named, q) : q;
    } else if (coding == "*") {
      any = q;
    }
  }
  // A coding named outright overrides "*".
  if (named) return *named > 0;
  return any && *any > 0;
}

std::string gzip_fast(std::string_view plain) { return GzipWriter().pack(plain); }

GzipWriter::GzipWriter() : z_(std::make_unique<z_stream>()) {}

GzipWriter::~GzipWriter() {
  if (ready_) deflateEnd(z_.get());
}

std::string GzipWriter::pack(std::string_view plain) {
  z_stream& z = *z_;
  if (!ready_) {
    z = z_stream{};
    // 15 window bits plus 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    ready_ = true;
  } else if (deflateReset(&z) != Z_OK) {
    throw std::logic_error("gzip: deflate reset");
  }
  // Written a chunk at a time and appended: a buffer of the whole bound (the size of the
  // plain text) would be cleared, page by page, for an answer a tenth of it.
  std::string packed;
  packed.reserve(plain.size() / 8 + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  unsigned char chunk[16384];
  int done = Z_OK;
  while (done == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    done = deflate(&z, Z_FINISH);
    packed.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
  }
  if (done != Z_STREAM_END) throw std::logic_error("gzip: deflate");
  return packed;
}

std::optional<std::string> gunzip(std::string_view packed, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  std::string plain;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  char chunk[16384];
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const std::size_t got = sizeof chunk - z.avail_out;
    if (plain.size() + got > limit) {
      status = Z_BUF_ERROR;
      break;
    }
    plain.append(chunk, got);
    if (status == Z_OK && got == 0 && z.avail_in == 0) status = Z_BUF_ERROR;  // cut short
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return plain;
}

}  // namespace vantor_gateway::http
