#pragma once
// The navigation policy of the main web view, from config.xml: <allow-navigation href> entries say what
// the web view may load, <allow-intent href> entries what may be handed to another application. Every
// other URL is refused and logged. Reads the document once, when created (a start-up plugin). Main thread.

#include "bridge/VLMPlugin.h"
#include "host/VLMNavigationPolicy.h"
#include "host/VLMWhitelist.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class VLMIntentAndNavigationFilter : public VLMPlugin, public VLMNavigationPolicy {
public:
    // Filter values.
    static constexpr int kIntentAllowed = 0;
    static constexpr int kNavigationAllowed = 1;
    static constexpr int kNoneAllowed = 2;

    explicit VLMIntentAndNavigationFilter(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
        : VLMPlugin(engine) {}

    void pluginInitialize() override;

    // Reader callbacks.
    void parserDidStartDocument();
    void didStartElement(std::string_view elementName, const std::map<std::string, std::string>& attributes);
    void parserDidEndDocument();

    int filterUrl(std::string_view url) const;
    static int filterUrl(std::string_view url, const VLMWhitelist& intentsWhitelist,
                         const VLMWhitelist& navigationsWhitelist);

    bool shouldOverrideLoadWithRequest(const VLMURLRequest& request, NavigationType navigationType) override;
    static bool shouldOverrideLoadWithRequest(const VLMURLRequest& request, NavigationType navigationType,
                                              int filterValue);
    // Whether a navigation may leave for another application: a link the user activated, or a load of
    // the main document itself (never a frame's).
    static bool shouldOpenURLRequest(const VLMURLRequest& request, NavigationType navigationType);

    const std::vector<std::string>& allowNavigations() const { return allowNavigations_; }
    const std::vector<std::string>& allowIntents() const { return allowIntents_; }

private:
    std::vector<std::string> allowNavigations_;
    std::vector<std::string> allowIntents_;
    VLMWhitelist allowNavigationsWhitelist_;
    VLMWhitelist allowIntentsWhitelist_;
};

} // namespace tessarin
