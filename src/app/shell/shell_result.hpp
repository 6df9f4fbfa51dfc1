#pragma once

#include "platform/or_error.hpp"

namespace vantor::app_shell {

// What every app-shell operation returns: its value or the error text the command hands to
// its caller unchanged.
template <class T>
using ShellResult = platform::OrError<T>;

}  // namespace vantor::app_shell
