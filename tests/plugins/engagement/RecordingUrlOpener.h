#pragma once
// A URL opener for the engagement plugins' tests: records what was opened and on which thread, and
// takes the schemes it is told to.

#include "platform/RunLoop.h"
#include "platform/UrlOpener.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tessarin::testing {

class RecordingUrlOpener : public UrlOpener {
public:
    void openURL(const std::string& url) override {
        std::lock_guard lock(mutex);
        opened.push_back(url);
        onMainThread.push_back(runloop::isMainThread());
    }
    bool canOpenURL(const std::string& url) override {
        auto colon = url.find(':');
        return colon != std::string::npos && schemes.count(url.substr(0, colon));
    }
    std::vector<std::string> openedURLs() {
        std::lock_guard lock(mutex);
        return opened;
    }

    std::mutex mutex;
    std::set<std::string> schemes{"mailto", "https"};
    std::vector<std::string> opened;
    std::vector<bool> onMainThread;
};

} // namespace tessarin::testing
