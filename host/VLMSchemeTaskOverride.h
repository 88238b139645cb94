#pragma once
// Implemented by plugins that want to answer requests of the application scheme themselves. The scheme
// handler offers every request to each such plugin first. Main thread.

#include "platform/WebView.h"

#include <functional>
#include <string>

namespace tessarin {

class VLMSchemeTaskOverride {
public:
    virtual ~VLMSchemeTaskOverride() = default;
    // True: the plugin owns the request and calls `respond` (once, on the main thread).
    virtual bool overrideSchemeTask(const std::string& url, std::function<void(SchemeResponse)>& respond) = 0;
};

} // namespace tessarin
