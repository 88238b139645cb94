#pragma once
// The native log: free text, one line per event, to standard error. Tests capture it with LogCapture.

#include <fmt/format.h>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

void logLine(std::string_view line);

template <typename... Args> void logf(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Records every line logged while it lives (from any thread). Lines still go to standard error unless
// `quiet` is set.
class LogCapture {
public:
    explicit LogCapture(bool quiet = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Number of lines that contain `text`.
    std::size_t count(std::string_view text) const;
    bool contains(std::string_view text) const { return count(text) > 0; }
    void clear();
};

} // namespace tessarin
