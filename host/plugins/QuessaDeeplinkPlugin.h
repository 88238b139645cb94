#pragma once
// Links that open a place inside the web application. The page registers listeners (onDeepLink); a link
// in the application's own scheme ("url_scheme"), or of its web scheme and host ("deeplink_scheme",
// "deeplink_host"), becomes an event {url, path, queryString, scheme, host, fragment} sent to every
// listener with the callback kept alive. A link that comes before any listener waits for the first one
// (only the newest waits). Also: whether an application takes a URL, and the vendor identifier.
// Main thread.

#include "bridge/VLMPlugin.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class QuessaDeeplinkPlugin : public VLMPlugin {
public:
    static constexpr const char* kServiceName = "QuessaDeeplinkPlugin";

    explicit QuessaDeeplinkPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void pluginInitialize() override;
    void onAppTerminate() override;

    // Actions.
    void onDeepLink(const VLMInvokedUrlCommand& command);
    void canOpenApp(const VLMInvokedUrlCommand& command);
    void getHardwareInfo(const VLMInvokedUrlCommand& command);

    // Whether the link matched (and was taken).
    bool handleLink(std::string_view url);

    const std::vector<std::string>& handlers() const { return handlers_; }
    bool hasWaitingEvent() const { return lastEvent_.has_value(); }

private:
    bool checkUrl(std::string_view url) const;
    std::optional<std::string> preference(std::string_view key) const;
    void sendToAllHandlers();

    std::vector<std::string> handlers_;
    std::optional<VLMPluginResult> lastEvent_;
};

} // namespace tessarin
