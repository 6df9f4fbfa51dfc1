/*
 * Hands out the server paths as functions; the build must define both path macros for this code.
 */
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"

namespace tessnet_monitor::runtime::rtsp::testing {

const char* script_server_program() { return RTSP_SCRIPT_SERVER_PATH; }
const char* gst_server_program() { return RTSP_GST_SERVER_PATH; }

}  // namespace tessnet_monitor::runtime::rtsp::testing
