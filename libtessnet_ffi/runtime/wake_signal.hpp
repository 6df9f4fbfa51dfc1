#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tessnet::v2 {

// A descriptor that a waiting thread polls beside its socket and another thread makes
// readable: the wait needs no time limit to notice news. fd() is -1 when the system had
// no eventfd to give; such waiters fall back to a bounded wait.
class WakeSignal {
public:
    WakeSignal() noexcept : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeSignal() {
        if (fd_ >= 0) ::close(fd_);
    }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    int fd() const noexcept { return fd_; }
    // Readable from now until drained (for ever, if nobody drains it).
    void signal() const noexcept {
        if (fd_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(fd_, &one, sizeof one);
    }
    void drain() const noexcept {
        if (fd_ < 0) return;
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(fd_, &count, sizeof count);
    }

private:
    int fd_;
};

}  // namespace tessnet::v2
