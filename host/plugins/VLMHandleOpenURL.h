#pragma once
// Hands a URL the application was asked to open to the page's handleOpenURL function, once a page has
// loaded. The URL travels as a quoted script string, so no URL can inject script.

#include "bridge/VLMPlugin.h"

#include <optional>
#include <string>

namespace tessarin {

class VLMHandleOpenURL : public VLMPlugin {
public:
    explicit VLMHandleOpenURL(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
        : VLMPlugin(engine) {}

    void pluginInitialize() override;

    void applicationLaunchedWithUrl(const std::string& url);
    void applicationPageDidLoad();

    // The script that delivers `url`.
    static std::string deliveryScript(const std::string& url);

    const std::optional<std::string>& waitingURL() const { return url_; }
    bool pageLoaded() const { return pageLoaded_; }

private:
    void processOpenUrl(const std::string& url);

    std::optional<std::string> url_;
    bool pageLoaded_ = false;
};

} // namespace tessarin
