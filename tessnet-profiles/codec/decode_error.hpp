#pragma once

// Why a profile payload did not decode: a description and the message and field names the
// failure passed through, innermost first. Its text is what callers report, for example
// "failed to decode Protobuf message: Metric.key: invalid string value: data is not UTF-8
// encoded".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessnet::profiles {

struct FieldStep {
    std::string message;  // the message name without its package
    std::string field;    // the field name, or the oneof group's name for a oneof member

    friend bool operator==(const FieldStep&, const FieldStep&) = default;
};

class DecodeError {
  public:
    explicit DecodeError(std::string description) : description_(std::move(description)) {}

    // Adds the next level outward.
    void push(std::string_view message, std::string_view field) {
        path_.push_back({std::string(message), std::string(field)});
    }

    const std::string& description() const noexcept { return description_; }
    const std::vector<FieldStep>& path() const noexcept { return path_; }

    std::string text() const;

    friend bool operator==(const DecodeError&, const DecodeError&) = default;

  private:
    std::string description_;
    std::vector<FieldStep> path_;
};

}  // namespace tessnet::profiles
