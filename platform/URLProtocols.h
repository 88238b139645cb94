#pragma once
// Schemes served by the services rather than by a web view engine (a plugin's own URLs, such as the file
// system's vlmfile:). A service registers its scheme at start-up; every web view made afterwards serves
// requests of that scheme through the handler, secure and CORS-enabled like the application scheme.

#include "platform/WebView.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class URLProtocols {
public:
    // Called on the main thread; must call `respond` exactly once, on the main thread, possibly later.
    using Handler =
        std::function<void(const SchemeRequest& request, std::function<void(SchemeResponse)> respond)>;

    // `scheme` in lower case. A second registration of a scheme replaces the first.
    static void registerProtocol(const std::string& scheme, Handler handler);
    // The handler of a scheme (any letter case), or an empty function.
    static Handler handlerFor(std::string_view scheme);
    static std::vector<std::string> schemes();
};

} // namespace tessarin
