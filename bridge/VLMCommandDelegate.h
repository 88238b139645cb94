#pragma once
// What a plugin uses to answer the page, run script there, run background work, read preferences and
// find the bundle's files. sendPluginResult and evalJs may be called from any thread.

#include "bridge/VLMPluginResult.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class VLMPlugin;
class VLMSettings;

class VLMCommandDelegate {
public:
    using UrlTransformer = std::function<std::string(const std::string&)>;

    virtual ~VLMCommandDelegate() = default;

    // A file of the www folder (path relative to it), or nothing.
    virtual std::optional<std::filesystem::path> pathForResource(std::string_view resourcePath) = 0;
    virtual std::shared_ptr<VLMPlugin> getCommandInstance(std::string_view serviceName) = 0;
    // `result` nullptr sends "no result": status 0, null message, keep-callback 0.
    virtual void sendPluginResult(const VLMPluginResult* result, const std::string& callbackId) = 0;
    virtual void evalJs(const std::string& script, bool scheduledOnRunLoop) = 0;
    virtual void runInBackground(std::function<void()> work) = 0;
    virtual const VLMSettings& settings() = 0;
    virtual UrlTransformer urlTransformer() const = 0;
    virtual void setUrlTransformer(UrlTransformer transformer) = 0;

    void sendPluginResult(const VLMPluginResult& result, const std::string& callbackId) {
        sendPluginResult(&result, callbackId);
    }
    void evalJs(const std::string& script) { evalJs(script, true); }
};

} // namespace tessarin
