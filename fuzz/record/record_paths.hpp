#pragma once

// The property every record fuzz target checks: the same bytes through the body path and,
// once parsed, through the value path and the argument reader. Every path accepts and
// refuses alike and reads the same record, and what is read writes back as text that
// reads to the same record again.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "record/body_source.hpp"
#include "record/record.hpp"

namespace vantor::record::fuzzing {

inline void require(bool condition) {
    if (!condition) std::abort();
}

// A parsed value keeps the last of repeated keys, where the body path refuses the repeat.
inline bool has_repeated_keys(const Content& content) {
    for (std::size_t i = 0; i < content.entries.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (content.entries[j].key == content.entries[i].key) return true;
        }
        if (has_repeated_keys(content.entries[i].value)) return true;
    }
    for (const Content& item : content.items) {
        if (has_repeated_keys(item)) return true;
    }
    return false;
}

// One fuzz input, parsed once for every record checked against it.
struct Input {
    std::string_view bytes;
    std::optional<nlohmann::ordered_json> parsed;
    bool repeated_keys = false;

    explicit Input(std::string_view body) : bytes(body) {
        if (auto value = parse_json(bytes)) parsed = std::move(value).value();
        if (parsed) {
            BodySource source(bytes);
            Content content;
            require(source.capture(content) && source.finish());
            repeated_keys = has_repeated_keys(content);
        }
    }
};

template <class T>
void check(const Input& input) {
    using Json = nlohmann::ordered_json;
    auto by_body = from_body<T>(input.bytes);
    if (!input.parsed) {
        require(!by_body);  // nothing reads what is not JSON
        return;
    }
    if (by_body) {
        const std::string text = to_text(by_body.value());
        require(value_text(to_value(by_body.value())) == text);
        auto again = from_body<T>(text);
        require(again && again.value() == by_body.value());
    }
    if (input.repeated_keys) return;
    auto by_value = from_value<T>(*input.parsed);
    require(by_value.ok() == by_body.ok());
    if (by_value) require(by_value.value() == by_body.value());
    Json payload = Json::object();
    payload["request"] = *input.parsed;
    auto by_argument = from_command<T>("fuzz", "request", payload);
    require(by_argument.ok() == by_value.ok());
    if (!by_argument) {
        require(by_argument.error().text ==
                "invalid args `request` for command `fuzz`: " + by_value.error().message);
    }
}

}  // namespace vantor::record::fuzzing
