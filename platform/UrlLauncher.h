#pragma once
// Hands a URL to the desktop (mail client, dialer, maps, browser, ...). The shell installs the GIO one at
// start-up; without one nothing is opened. Main thread.

#include <memory>
#include <string>

namespace tessarin {

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;

    // False when no application could take the URL.
    virtual bool openURL(const std::string& url) = 0;

    static UrlLauncher* current();
    static void install(std::shared_ptr<UrlLauncher> launcher);
};

} // namespace tessarin
