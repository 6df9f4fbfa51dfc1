/*
 * Computes SHA-256 through OpenSSL's EVP calls, either in one go or piece by piece through a
 * context that the class owns. A flag guards the piecewise form: feeding and finishing do nothing
 * useful until a start has succeeded, and finishing clears it. The file digest feeds 64 KiB blocks
 * through that class, so memory use does not grow with the file. Failures show as empty strings or
 * result fields.
 */
#include "platform/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "text/hex.hpp"

namespace vantor::platform {

// Defined here because the header only forward-declares the context and so needs no OpenSSL
// include.
void Sha256::FreeContext::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) { restart(); }
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

// The context is null if OpenSSL could not allocate it; the digest then stays unstarted and finish
// returns an empty string.
bool Sha256::restart() {
  started_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  return started_;
}

void Sha256::update(std::string_view bytes) {
  if (started_) EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string Sha256::finish() {
  if (!started_) return {};
  // Cleared before the final step, so a second finish gives an empty string whether or not this
  // one succeeds.
  started_ = false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Sha256::finish_hex() { return text::lower_hex(finish()); }

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256_hex(std::string_view bytes) { return text::lower_hex(sha256(bytes)); }

FileSha256 sha256_of_file(const std::filesystem::path& path) {
  FileSha256 out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  Sha256 digest;
  // Asked before reading, so a digest that cannot start is told apart from a failed read, which
  // sets error instead.
  if (!digest.started()) {
    ::close(fd);
    out.started = false;
    return out;
  }
  std::vector<char> block(65536);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      ::close(fd);
      return out;
    }
    // Only a read of 0 bytes means the end; a short block is digested and the loop goes on.
    if (n == 0) break;
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  out.digest = digest.finish();
  // A finished digest is 32 bytes, so an empty one means the final step failed; that is reported
  // through started too.
  out.started = !out.digest.empty();
  return out;
}

}  // namespace vantor::platform
