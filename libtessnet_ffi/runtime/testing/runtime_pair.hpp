#pragma once

// Two runtimes on 127.0.0.1: a station that connects and opens sessions, and a vehicle
// that accepts them, each with an event recorder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/testing/event_recorder.hpp"

namespace tessnet::v2::testing {

RuntimeConfig loopback_config(std::string endpoint_uid);

class RuntimePair {
public:
    // Both started; nothing connected yet.
    RuntimePair(RuntimeConfig station, RuntimeConfig vehicle);
    RuntimePair() : RuntimePair(loopback_config("gcs-1"), loopback_config("vehicle-1")) {}
    ~RuntimePair();

    // The station connects to the vehicle; false when either side did not see the link.
    bool connect();
    // Opens a session and waits until both sides hold it active; 0 on failure.
    std::uint64_t open_active_session();

    Runtime station;
    Runtime vehicle;
    std::unique_ptr<EventRecorder> station_events;
    std::unique_ptr<EventRecorder> vehicle_events;
    std::string to_vehicle;  // the vehicle as the station names it
    std::string to_station;  // the station's connection as the vehicle names it
};

}  // namespace tessnet::v2::testing
