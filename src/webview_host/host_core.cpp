#include "webview_host/host_core.hpp"

#include "webview_host/application.hpp"
#include "webview_host/event_payload.hpp"
#include "webview_host/main_thread.hpp"

namespace vantor::webview_host {

void HostCore::deliver_to_window(std::uint64_t window_serial, std::string script) {
  post_to_main([self = shared_from_this(), window_serial, script = std::move(script)] {
    if (self->app_ == nullptr) return;
    if (Window* window = self->app_->window_by_serial(window_serial)) window->evaluate_script(script);
  });
}

void HostCore::deliver_to_all(std::shared_ptr<const std::string> script) {
  post_to_main([self = shared_from_this(), script = std::move(script)] {
    if (self->app_ == nullptr) return;
    for (const auto& [serial, window] : self->app_->windows_) window->evaluate_script(*script);
  });
}

void HostCore::deliver_event_to_all(std::string event, std::shared_ptr<const EventPayload> payload) {
  post_to_main([self = shared_from_this(), event = std::move(event), payload = std::move(payload)] {
    if (self->app_ == nullptr) return;
    for (const auto& [serial, window] : self->app_->windows_) window->deliver_event(event, payload);
  });
}

void HostCore::on_main(std::function<void(Application&)> work) {
  post_to_main([self = shared_from_this(), work = std::move(work)] {
    if (self->app_ != nullptr) work(*self->app_);
  });
}

}  // namespace vantor::webview_host
