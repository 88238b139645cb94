#pragma once
// Plugin classes by name, and the host's registry of plugin instances (one per class, made on first use).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tessarin {

class VLMBridgeHost;
class VLMCommandDelegate;
class VLMPlugin;
class VLMWebViewEngineProtocol;

// Class name → factory. The shell fills the shared table explicitly at start-up; tests fill their own.
class VLMPluginClasses {
public:
    using Factory =
        std::function<std::shared_ptr<VLMPlugin>(const std::shared_ptr<VLMWebViewEngineProtocol>&)>;

    static VLMPluginClasses& shared();

    void add(std::string className, Factory factory);
    template <typename P> void add(std::string className) {
        add(std::move(className), [](const std::shared_ptr<VLMWebViewEngineProtocol>& engine) {
            return std::static_pointer_cast<VLMPlugin>(std::make_shared<P>(engine));
        });
    }
    bool contains(std::string_view className) const;
    std::shared_ptr<VLMPlugin> create(std::string_view className,
                                      const std::shared_ptr<VLMWebViewEngineProtocol>& engine) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Factory, std::less<>> factories_;
};

class VLMPluginRegistry {
public:
    explicit VLMPluginRegistry(const VLMPluginClasses& classes = VLMPluginClasses::shared())
        : classes_(classes) {}

    // Lower-cased service name → class name (from config.xml).
    std::map<std::string, std::string, std::less<>> pluginsMap;
    // Class name → the one instance.
    std::map<std::string, std::shared_ptr<VLMPlugin>, std::less<>> pluginObjects;

    // Finds or creates the plugin of a service. `executableName` gives the module-qualified fallback.
    std::shared_ptr<VLMPlugin> getCommandInstance(std::string_view serviceName,
                                                  const std::shared_ptr<VLMBridgeHost>& host);
    void registerPlugin(const std::shared_ptr<VLMPlugin>& plugin, const std::string& className,
                        const std::shared_ptr<VLMBridgeHost>& host);
    // Teardown: dispose every plugin and forget them.
    void disposeAll();

private:
    const VLMPluginClasses& classes_;
};

} // namespace tessarin
