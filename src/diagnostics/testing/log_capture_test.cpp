#include "diagnostics/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include "diagnostics/tracing_log.hpp"
#include "session_log/session_log.hpp"

namespace vantor::diagnostics::testing {
namespace {

TEST(LogCapture, ReadsATracingLineAndASessionLineOnceTheWritersFlush) {
    auto& logs = LogCapture::instance();
    EXPECT_EQ(&logs, &LogCapture::instance()) << "one capture per process";

    log_event(Level::warn, "vantor_gcs::tessnet",
              LogLine{{"message", "capture probe"}, {"event", "test.capture.probe"}, {"code", 7}});
    auto line = logs.wait_tracing_event("test.capture.probe", LogLine{{"code", 7}});
    ASSERT_TRUE(line) << "the tracing line never reached the file";
    EXPECT_EQ((*line)["level"], "WARN");
    EXPECT_EQ((*line)["target"], "vantor_gcs::tessnet");
    EXPECT_EQ((*line)["fields"]["message"], "capture probe");
    EXPECT_FALSE(logs.wait_tracing_event("test.capture.probe", LogLine{{"code", 8}}, std::chrono::milliseconds(50)));

    session_log::emit("test.capture.session", LogLine{{"answer", 42}});
    auto session = logs.wait_session_event("test.capture.session");
    ASSERT_TRUE(session) << "the session line never reached the file";
    EXPECT_EQ((*session)["answer"], 42);
    EXPECT_TRUE(logs.wait_session_event("session.start"));
}

}  // namespace
}  // namespace vantor::diagnostics::testing
