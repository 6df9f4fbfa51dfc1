#pragma once

// What a simulated camera's own RTSP stream says of itself, for the camera record the
// simulated vehicle reports: the picture size and frame rate of the stream's SPS.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tessnet_monitor::testing {

struct CameraStreamFacts {
    std::uint32_t width = 0;  // 0: not known
    std::uint32_t height = 0;
    double frame_rate_hz = 0;  // 0: the SPS has no timing information
};

// Asks every camera at once: the description's parameter sets, else the first picture of
// the stream itself. A camera that does not answer within `limit` keeps zeros.
std::vector<CameraStreamFacts> probe_cameras(const std::vector<std::string>& urls, std::chrono::milliseconds limit);

}  // namespace tessnet_monitor::testing
