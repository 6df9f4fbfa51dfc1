/*
 * Holds the default runtime mode and instantiates the record readers and writers for the update
 * check's types.
 */
#include "updater/types.hpp"

namespace vantor::updater {

std::string default_runtime_mode() { return "desktop"; }

}  // namespace vantor::updater

VANTOR_RECORD_INSTANTIATE_READERS(vantor::updater::UpdateCheckRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor::updater::UpdateCheckRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor::updater::UpdateCheckResult);
