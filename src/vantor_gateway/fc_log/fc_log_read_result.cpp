/*
 * The one place that instantiates the writers the header declares extern.
 */
#include "vantor_gateway/fc_log/fc_log_read_result.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(vantor_gateway::fc_log::TessnetFcLogReadResult);
