/*
 * Writes a download to disk piece by piece and hashes it on the way. The order is open, write for
 * each piece, finish, then the digest; open can also start the same object over with an empty file
 * and a new digest. The destructor closes the descriptor but leaves the file in place.
 */
#include "tessnet_monitor/actions/media/part_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessnet_monitor::actions::media {

PartFile::PartFile(std::filesystem::path path) : path_(std::move(path)) {}

PartFile::~PartFile() { close(); }

std::optional<std::string> PartFile::open() {
    if (!digest_.restart()) return std::string("cannot compute SHA-256");
    close();
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

std::optional<std::string> PartFile::write(std::string_view bytes) {
    if (fd_ < 0) return std::string(std::strerror(EBADF));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        // A signal before a byte was written is no failure, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string(std::strerror(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    digest_.update(bytes);
    return std::nullopt;
}

std::optional<std::string> PartFile::finish() {
    if (fd_ < 0) return std::nullopt;
    const int fd = fd_;
    // Cleared first, so a failed close is not repeated by remove or the destructor.
    fd_ = -1;
    if (::close(fd) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

std::string PartFile::sha256_hex() { return digest_.finish_hex(); }

void PartFile::remove() {
    close();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void PartFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace tessnet_monitor::actions::media
