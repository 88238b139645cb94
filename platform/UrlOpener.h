#pragma once
// Hands URLs to the desktop's applications (a telephone link to the dialler, a mail link to the mail
// program) and asks whether any application takes a URL scheme. The shell installs the GIO one; tests
// install a recording one. Without one nothing is opened and no scheme is taken. Main thread.

#include <memory>
#include <string>

namespace tessarin {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Opens `url` in the user's default application for it; the outcome is only logged.
    virtual void openURL(const std::string& url) = 0;
    // Whether some application is registered for the scheme of `url` (false for text that is no URL).
    virtual bool canOpenURL(const std::string& url) = 0;

    static UrlOpener* current();
    static void install(std::shared_ptr<UrlOpener> opener);
};

} // namespace tessarin
