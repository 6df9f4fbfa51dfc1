#pragma once

// The two names of an enum value. The protobuf name is the one in the .proto file
// ("SHELL_BUSY"); the variant name is what diagnostic texts print ("ShellBusy"). The
// variant name follows from the protobuf name: the enum's own name in upper snake case and
// an underscore are dropped when they lead it ("MEDIA_ERROR_UNSPECIFIED" of `MediaError`
// gives `Unspecified`, "MEDIA_OK" gives `MediaOk`), and the words are joined in upper camel
// case ("ACTIVE_CONTROLLER_PX4" of `ActiveControllerType` gives `ActiveControllerPx4`).
// A new enum therefore chooses its protobuf names so that this rule yields its variant
// names.

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessnet::profiles {

std::string variant_name(const google::protobuf::EnumValueDescriptor& value);

// The variant name of a number, or nothing for a number the enum does not name.
std::optional<std::string> variant_name(const google::protobuf::EnumDescriptor& type,
                                        std::int32_t number);

// The number whose protobuf name equals the text byte for byte; nothing for any other text.
std::optional<std::int32_t> number_from_protobuf_name(const google::protobuf::EnumDescriptor& type,
                                                      std::string_view name);

}  // namespace tessnet::profiles
