#pragma once
// Implemented by plugins that take part in navigation decisions (the navigation filter). The engines ask
// every plugin that implements it before the web view loads a URL. Main thread.

#include "platform/WebView.h"

#include <string>

namespace tessarin {

class VLMNavigationPolicy {
public:
    virtual ~VLMNavigationPolicy() = default;
    // True lets the web view load the URL.
    virtual bool shouldOverrideLoadWithRequest(const std::string& url, NavigationType navigationType) = 0;
};

} // namespace tessarin
