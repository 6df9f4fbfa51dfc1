#pragma once

// The frame text of each outward event, made once and shared by every event socket client:
// the first client to send an event serialises it, the others send the same bytes. A short
// ring per kind remembers the latest events; a client so far behind that its event has left
// the ring serialises it again (same bytes).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "async/broadcast.hpp"
#include "tessnet_monitor/model/broadcast/shell_records.hpp"
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"

namespace vantor_gateway::http::events {

using FrameText = std::shared_ptr<const std::string>;

class EventTexts {
 public:
  static constexpr std::size_t kRingSize = 16;

  FrameText text(const vantor::async::SharedValue<tessnet_monitor::model::TessnetTelemetrySnapshotEvent>& event);
  FrameText text(const vantor::async::SharedValue<tessnet_monitor::model::TessnetVisualSampleEvent>& event);
  FrameText text(const vantor::async::SharedValue<tessnet_monitor::model::TessnetShellOutputEvent>& event);

  // How many texts were made so far.
  std::uint64_t serialised() const { return serialised_.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    std::once_flag once;
    std::string text;
  };
  struct Slot {
    std::weak_ptr<const void> owner;  // keeps the event's identity; never its memory
    std::shared_ptr<Entry> entry;
  };
  struct Ring {
    std::mutex mutex;
    std::array<Slot, kRingSize> slots;
    std::size_t next = 0;
    std::shared_ptr<Entry> find_or_add(const std::shared_ptr<const void>& owner);
  };
  template <class T>
  FrameText text_in(Ring& ring, const vantor::async::SharedValue<T>& event, std::string_view kind);

  Ring telemetry_;
  Ring visual_;
  Ring shell_;
  std::atomic<std::uint64_t> serialised_{0};
};

// {"kind":"<kind>","payload":{...}}
std::string wrap_event(std::string_view kind, const tessnet_monitor::model::TessnetTelemetrySnapshotEvent& event);
std::string wrap_event(std::string_view kind, const tessnet_monitor::model::TessnetVisualSampleEvent& event);
std::string wrap_event(std::string_view kind, const tessnet_monitor::model::TessnetShellOutputEvent& event);

}  // namespace vantor_gateway::http::events
