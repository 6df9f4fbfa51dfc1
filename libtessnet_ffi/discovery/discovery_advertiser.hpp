#pragma once

// The answering side of LAN discovery: listens on a UDP port, is a member of the group
// 239.255.96.97, and answers every valid query with the published advertisement, sent back
// to the query's source. One worker thread of its own; independent of any Runtime.

#include <cstdint>
#include <memory>
#include <string>

#include "libtessnet_ffi/discovery/discovery_advertiser_event.hpp"
#include "libtessnet_ffi/discovery/discovery_datagrams.hpp"
#include "libtessnet_ffi/wire/error_code.hpp"

namespace tessnet::v2 {

inline constexpr const char* kDiscoveryMulticastGroup = "239.255.96.97";

class DiscoveryAdvertiser {
public:
    DiscoveryAdvertiser();
    ~DiscoveryAdvertiser();
    DiscoveryAdvertiser(const DiscoveryAdvertiser&) = delete;
    DiscoveryAdvertiser& operator=(const DiscoveryAdvertiser&) = delete;

    // invalid_argument when running, for port 0 or an invalid advertisement; internal when
    // the socket cannot be opened, bound or made non-blocking. A started_at_ms of 0 becomes
    // the current wall-clock time. The callback runs on the worker thread and must not call
    // stop().
    ErrorCode start(std::uint16_t port, DiscoveryAdvertisement advertisement, std::string key,
                    DiscoveryAdvertiserCallback callback);

    // Replies use it from the next query on; the start time (when 0) and the sequence carry
    // over. An invalid advertisement is ignored.
    void set_advertisement(DiscoveryAdvertisement advertisement);

    bool running() const noexcept;

    // Idempotent; the advertisement, key and callback stay until the next start.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessnet::v2
