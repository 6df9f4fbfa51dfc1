/*
 * Holds the one instantiation of the log request's readers and of the summary's and content's
 * writers, which the header declares extern.
 */
#include "tessnet_monitor/model/types/operations/runtime_logs/runtime_logs.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogSummary);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogContent);
