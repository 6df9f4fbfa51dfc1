#pragma once

// A one-line text of a profile message for logs and test failures: the message name and
// its fields in declaration order, for example
//   ShellWriteResponse { error: ShellOk, message: "", bytes_written: 5 }
// Enum fields show the variant name (enum_names.hpp) or, for a number without a name, the
// number; an absent sub-message and an unset oneof show `None`; a oneof shows as its
// group's name with the set member, `value: DoubleValue(1.5)`; sequences show in brackets;
// bytes show their count and at most their first 32 bytes in hex.

#include <google/protobuf/message.h>

#include <string>

namespace tessnet::profiles {

std::string diagnostic_text(const google::protobuf::Message& message);

}  // namespace tessnet::profiles
