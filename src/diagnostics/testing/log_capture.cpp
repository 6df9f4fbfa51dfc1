#include "diagnostics/testing/log_capture.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "diagnostics/tracing_log.hpp"
#include "session_log/session_log.hpp"

namespace vantor::diagnostics::testing {

namespace {

std::filesystem::path make_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-logs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for the log capture");
    return pattern;
}

std::vector<LogLine> lines_of_files(const std::filesystem::path& folder, std::string_view prefix) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<LogLine> lines;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            auto parsed = LogLine::parse(line, nullptr, false);
            if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
        }
    }
    return lines;
}

std::optional<LogLine> wait_for(const std::function<std::vector<LogLine>()>& read, const LineMatch& match,
                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto& line : read()) {
            if (match(line)) return std::move(line);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool holds_fields(const LogLine& have, const LogLine& want) {
    if (!have.is_object()) return false;
    for (const auto& [key, value] : want.items()) {
        if (!have.contains(key) || have[key] != value) return false;
    }
    return true;
}

}  // namespace

LogCapture& LogCapture::instance() {
    static LogCapture* capture = [] {
        auto folder = make_folder();
        // Tests read the debug lines too.
        ::setenv(kDebugLogVariable, "1", 0);
        if (auto error = init_logging(folder)) throw std::runtime_error("tracing log: " + *error);
        if (auto ec = session_log::init(folder, "test")) throw std::runtime_error("session log: " + ec.message());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(capture->folder_, ignored);
        });
        return new LogCapture(std::move(folder));
    }();
    return *capture;
}

std::vector<LogLine> LogCapture::tracing_lines() const {
    flush_tracing_log();
    return lines_of_files(folder_, kTracingFilePrefix);
}

std::vector<LogLine> LogCapture::session_lines() const { return lines_of_files(folder_, "vantor-gcs-session-"); }

std::optional<LogLine> LogCapture::wait_tracing(const LineMatch& match, std::chrono::milliseconds timeout) const {
    return wait_for([this] { return tracing_lines(); }, match, timeout);
}

std::optional<LogLine> LogCapture::wait_session(const LineMatch& match, std::chrono::milliseconds timeout) const {
    return wait_for([this] { return session_lines(); }, match, timeout);
}

std::optional<LogLine> LogCapture::wait_tracing_event(std::string_view event, const LogLine& fields,
                                                      std::chrono::milliseconds timeout) const {
    return wait_tracing(
        [&](const LogLine& line) {
            const auto f = line.find("fields");
            return f != line.end() && f->is_object() && f->value("event", std::string()) == event &&
                   holds_fields(*f, fields);
        },
        timeout);
}

std::optional<LogLine> LogCapture::wait_session_event(std::string_view event, std::chrono::milliseconds timeout) const {
    return wait_session([&](const LogLine& line) { return line.value("event", std::string()) == event; }, timeout);
}

}  // namespace vantor::diagnostics::testing
