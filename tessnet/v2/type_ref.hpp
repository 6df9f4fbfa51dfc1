#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tessnet::v2 {

// The type of a message payload: the profile namespace ("tessnet.core" for the core
// messages), the message name, and the profile version the message needs.
struct TypeRef {
    std::string ns;
    std::string name;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;

    // A reference of minor version 0.
    static TypeRef make(std::string ns, std::uint16_t major, std::string name) {
        return {std::move(ns), std::move(name), major, 0};
    }

    friend bool operator==(const TypeRef&, const TypeRef&) = default;
};

}  // namespace tessnet::v2
