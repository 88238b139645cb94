#pragma once
// Implemented by plugins that take part in navigation decisions (the navigation filter). The engines ask
// every plugin that implements it before the web view loads a URL. Main thread.

#include "platform/WebView.h"

#include <string>

namespace tessarin {

// The request of one navigation: its URL and the URL of the main document it belongs to (the same URL
// when the navigation loads the main document itself, the page's URL when it loads a frame).
struct VLMURLRequest {
    std::string url;
    std::string mainDocumentURL;
};

class VLMNavigationPolicy {
public:
    virtual ~VLMNavigationPolicy() = default;
    // True lets the web view load the request.
    virtual bool shouldOverrideLoadWithRequest(const VLMURLRequest& request,
                                               NavigationType navigationType) = 0;
};

} // namespace tessarin
