/*
 * Turns an event into its JSON frame text and lets callers holding the same event object share one
 * string. Each public overload picks the ring of its event type; the ring finds or adds the entry
 * under its mutex, and the entry's once flag then guards the serialisation outside that mutex, so
 * a long one doesn't block lookups of other events.
 */
#include "vantor_gateway/http/events/event_texts.hpp"

#include "record/record.hpp"

namespace vantor_gateway::http::events {

namespace {

template <class T>
std::string wrap(std::string_view kind, const T& event) {
  std::string out = "{\"kind\":\"";
  out += kind;
  out += "\",\"payload\":";
  vantor::record::append_text(out, event);
  out += "}";
  return out;
}

// Compares control blocks, not addresses: the slot's weak pointer keeps its block allocated after
// the event dies, so a later event can't be mistaken for it.
bool same_owner(const std::weak_ptr<const void>& a, const std::shared_ptr<const void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::string wrap_event(std::string_view kind, const tessnet_monitor::model::TessnetTelemetrySnapshotEvent& event) {
  return wrap(kind, event);
}
std::string wrap_event(std::string_view kind, const tessnet_monitor::model::TessnetVisualSampleEvent& event) {
  return wrap(kind, event);
}
std::string wrap_event(std::string_view kind, const tessnet_monitor::model::TessnetShellOutputEvent& event) {
  return wrap(kind, event);
}

std::shared_ptr<EventTexts::Entry> EventTexts::Ring::find_or_add(const std::shared_ptr<const void>& owner) {
  std::lock_guard lock(mutex);
  for (const auto& slot : slots) {
    if (slot.entry && same_owner(slot.owner, owner)) return slot.entry;
  }
  // Replaces the oldest slot: with 16 slots, the 17th distinct event overwrites slot 0.
  auto& slot = slots[next];
  next = (next + 1) % slots.size();
  slot.owner = owner;
  slot.entry = std::make_shared<Entry>();
  return slot.entry;
}

template <class T>
FrameText EventTexts::text_in(Ring& ring, const vantor::async::SharedValue<T>& event, std::string_view kind) {
  auto entry = ring.find_or_add(event);
  // Clients that meet the same event at once wait for the one text instead of making their own.
  std::call_once(entry->once, [&] {
    // If this throws, the flag stays unset and the next caller tries again.
    entry->text = wrap(kind, *event);
    serialised_.fetch_add(1, std::memory_order_relaxed);
  });
  // Points at the text but owns the whole entry, so the string outlives its slot's replacement.
  return FrameText(entry, &entry->text);
}

FrameText EventTexts::text(const vantor::async::SharedValue<tessnet_monitor::model::TessnetTelemetrySnapshotEvent>& event) {
  return text_in(telemetry_, event, "telemetry");
}
FrameText EventTexts::text(const vantor::async::SharedValue<tessnet_monitor::model::TessnetVisualSampleEvent>& event) {
  return text_in(visual_, event, "visual");
}
FrameText EventTexts::text(const vantor::async::SharedValue<tessnet_monitor::model::TessnetShellOutputEvent>& event) {
  return text_in(shell_, event, "shell");
}

}  // namespace vantor_gateway::http::events
