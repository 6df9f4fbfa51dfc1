#pragma once

// A discovery answer for the simulated vehicle, for the command tests whose monitor finds
// it by discovery (the target needs tessnet_frame_tap).

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

namespace vantor::desktop::testing {

// A discovery responder on 127.0.0.1 advertising `vehicle` with `capabilities`, where the
// monitor's discovery now asks (VANTOR_GCS_TESSNET_DISCOVERY_PORT).
inline std::unique_ptr<tessnet_monitor::discovery::testing::Responder> advertise(
    const tessnet_monitor::testing::SimVehicle& vehicle, const std::string& secret,
    std::vector<std::string> capabilities = {}) {
  tessnet_testing::TapAdvertisement ad;
  ad.endpoint_uid = vehicle.options().endpoint_uid;
  ad.tcp_port = vehicle.port();
  ad.capabilities = std::move(capabilities);
  auto responder = std::make_unique<tessnet_monitor::discovery::testing::Responder>(ad, secret);
  ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", std::to_string(responder->port()).c_str(), 1);
  return responder;
}

}  // namespace vantor::desktop::testing
