/*
 * Writes each line, plus a newline, to standard error under one mutex, and while any LogCapture
 * lives also appends it to shared state that every capture reads. Captures are counted rather than
 * owned, so nested or concurrent captures see the same record, and the quiet flag is whatever the
 * most recent constructor set.
 */
#include "platform/Log.h"

#include <cstdio>
#include <mutex>

namespace tessarin {
namespace {

struct LogState {
    std::mutex mutex;
    int captures = 0;
    bool quiet = false;
    std::vector<std::string> captured;
};

LogState& state() {
    static LogState s;
    return s;
}

} // namespace

void logLine(std::string_view line) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.captures > 0) s.captured.emplace_back(line);
    if (s.captures > 0 && s.quiet) return;
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

LogCapture::LogCapture(bool quiet) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // Only the outermost capture empties the record, so an inner capture also sees lines from
    // before it began.
    if (s.captures++ == 0) s.captured.clear();
    s.quiet = quiet;
}

LogCapture::~LogCapture() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // Quiet is reset only when the last capture ends; an inner capture's destructor leaves it as
    // it was.
    if (--s.captures == 0) s.quiet = false;
}

std::vector<std::string> LogCapture::lines() const {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.captured;
}

std::size_t LogCapture::count(std::string_view text) const {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    std::size_t n = 0;
    for (const auto& line : s.captured)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.captured.clear();
}

} // namespace tessarin
