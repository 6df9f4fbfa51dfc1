#pragma once

#include "platform/or_error.hpp"

namespace vantor::updater {

// What an update operation returns: its value or the one error text the console shows.
template <class T>
using Outcome = platform::OrError<T>;

}  // namespace vantor::updater
