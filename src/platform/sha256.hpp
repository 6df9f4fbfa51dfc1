#pragma once

// SHA-256 through OpenSSL, the one home of the plain digest: of bytes at hand, of bytes fed
// as they pass (a file being written), and of a file read whole. As text a digest is its 64
// lower-case hex digits. (Keyed digests and signatures are the updater's, not this.)

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vantor::platform {

// A digest fed piece by piece. OpenSSL can fail to start one (out of memory); a caller with
// its own text for that asks `started()` before feeding it.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  bool started() const { return started_; }
  // Forgets what was fed and starts afresh; false when OpenSSL could not.
  bool restart();
  void update(std::string_view bytes);
  // The 32 bytes of the digest of everything fed since the start, or empty when it never
  // started. The digest is spent then: feed it again only after restart().
  std::string finish();
  std::string finish_hex();

 private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
  bool started_ = false;
};

// The digest of `bytes`: its 32 bytes, or its 64 hex digits; empty if OpenSSL failed.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// What digesting a file found: the 32 bytes when it was read to its end; else `error`, the
// errno of the failed open or read, or `started` false when the file opened but OpenSSL
// could not start a digest.
struct FileSha256 {
  std::string digest;
  int error = 0;
  bool started = true;
  bool ok() const { return error == 0 && started; }
};

// Reads the file at `path` in blocks, opened close-on-exec so that a program started
// meanwhile inherits nothing; a signal between blocks is no failure.
FileSha256 sha256_of_file(const std::filesystem::path& path);

}  // namespace vantor::platform
