#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantor::updater {

// A value, or the one error text an update operation hands to the console unchanged.
// Steps without a value return std::optional<std::string> (the error, or nothing).
template <class T>
class Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    static Outcome failure(std::string error) { return Outcome(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const std::string& error() const { return std::get<1>(state_); }

private:
    template <std::size_t I, class V>
    Outcome(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}
    std::variant<T, std::string> state_;
};

}  // namespace vantor::updater
