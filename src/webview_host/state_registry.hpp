#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace vantor::webview_host {

// Shared objects of the application, one per type, registered before the application is
// built and looked up by type from any thread afterwards. The registry is frozen when the
// application is built, so lookups need no lock.
class StateRegistry {
 public:
  // Registers `value` under its type; false when that type is already registered or the
  // registry is frozen (nothing is replaced).
  template <class T>
  bool manage(T value) {
    if (frozen_) return false;
    return values_.emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value))).second;
  }

  template <class T>
  T* try_get() const {
    auto found = values_.find(std::type_index(typeid(T)));
    return found == values_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

  // The registered value; looking up a type that was never registered is a programming
  // error of the caller and stops the process.
  template <class T>
  T& get() const {
    if (T* value = try_get<T>()) return *value;
    std::fprintf(stderr, "webview host: no managed state of type %s\n", typeid(T).name());
    std::abort();
  }

  void freeze() { frozen_ = true; }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
  bool frozen_ = false;
};

}  // namespace vantor::webview_host
