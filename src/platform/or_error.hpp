#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantor::platform {

// A value, or the one error text an operation hands to its caller (a desktop command, the
// console) unchanged. Steps without a value return std::optional<std::string> (the error,
// or nothing on success).
template <class T>
class OrError {
public:
    OrError(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    static OrError failure(std::string error) { return OrError(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const std::string& error() const { return std::get<1>(state_); }

private:
    template <std::size_t I, class V>
    OrError(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}
    std::variant<T, std::string> state_;
};

}  // namespace vantor::platform
