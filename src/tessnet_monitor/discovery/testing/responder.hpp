/*
 * Plays one or two discovery hosts on loopback from a background thread. The constructor opens the
 * sockets, reads back the port the system chose and starts the thread, so port() is valid as soon
 * as the object exists. For each query the thread records its first bytes, then sends the junk,
 * the first host's replies and the second host's, in that order. The recorded list is shared with
 * the test's thread under a mutex, and the destructor stops the thread before it closes the
 * sockets.
 */
#pragma once

// A discovery endpoint on 127.0.0.1 for tests: answers every query with the library's
// reply for each of its advertisements (and, when asked, datagrams no station accepts
// first), then, when given, the replies of a second host on 127.0.0.2, and remembers the
// queries it saw.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"

namespace tessnet_monitor::discovery::testing {

class Responder {
public:
    Responder(std::vector<tessnet_testing::TapAdvertisement> ads, std::string key, bool send_junk = false,
              int junk_per_query = 1, std::vector<tessnet_testing::TapAdvertisement> second_host = {})
        : ads_(std::move(ads)), key_(std::move(key)), send_junk_(send_junk), junk_per_query_(junk_per_query),
          second_host_ads_(std::move(second_host)) {
        if (!second_host_ads_.empty()) {
            second_fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in b{};
            b.sin_family = AF_INET;
            b.sin_addr.s_addr = htonl(0x7F000002U);
            ::bind(second_fd_, reinterpret_cast<sockaddr*>(&b), sizeof b);
        }
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The bind asked for port 0, so the real port has to be read back before anyone can be
        // told where to send.
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        // A receive gives up after 50 ms, so the loop looks at stop_ again even when no query
        // comes.
        timeval tv{0, 50000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Started last, because run() uses the sockets and the timeout set above.
        thread_ = std::thread([this] { run(); });
    }
    Responder(tessnet_testing::TapAdvertisement ad, std::string key)
        : Responder(std::vector<tessnet_testing::TapAdvertisement>{std::move(ad)}, std::move(key)) {}
    ~Responder() {
        // The join must come before the closes, since the thread may still be using both
        // descriptors.
        stop_ = true;
        thread_.join();
        ::close(fd_);
        if (second_fd_ >= 0) ::close(second_fd_);
    }
    std::uint16_t port() const { return port_; }
    int queries() const { return static_cast<int>(magics().size()); }
    // The first four bytes of every query, in arrival order ("TNQ4", ...).
    std::vector<std::string> magics() const {
        // The thread may be appending at this moment, so the caller gets a copy made under the
        // lock.
        std::lock_guard lock(mutex_);
        return magics_;
    }

private:
    void run() {
        std::uint8_t buffer[512];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // Covers the timeout (-1) and an empty datagram (0); both go back to the stop_ test.
            if (got <= 0) continue;
            {
                // Recorded before any answer is tried, so a query under another key counts too.
                // The lock is released before the sends.
                std::lock_guard lock(mutex_);
                magics_.emplace_back(reinterpret_cast<const char*>(buffer), got < 4 ? got : 4);
            }
            if (send_junk_) {
                // Starts like a version 4 reply, and sizeof also sends the terminating null: 17
                // bytes.
                const char junk[] = "TNR4 not a reply";
                for (int i = 0; i < junk_per_query_; ++i) {
                    ::sendto(fd_, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&from), length);
                }
            }
            const auto answer = [&](int fd, const std::vector<tessnet_testing::TapAdvertisement>& ads) {
                for (const auto& ad : ads) {
                    // Each reply is built from the bytes of the query it answers. An empty result
                    // means there is no answer to that query, and nothing is sent.
                    auto reply = tessnet_testing::encode_discovery_reply(tessnet_testing::TapBytes(buffer, buffer + got),
                                                                         key_, ad);
                    if (!reply.empty()) {
                        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
                    }
                }
            };
            answer(fd_, ads_);
            if (second_fd_ >= 0) answer(second_fd_, second_host_ads_);
        }
    }
    std::vector<tessnet_testing::TapAdvertisement> ads_;
    std::string key_;
    bool send_junk_ = false;
    int junk_per_query_ = 1;
    std::vector<tessnet_testing::TapAdvertisement> second_host_ads_;
    int fd_ = -1;
    // Stays -1 without a second host; run() and the destructor test for that.
    int second_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> magics_;
    std::thread thread_;
};

}  // namespace tessnet_monitor::discovery::testing
