/*
 * Two layers turn a service name into a live plugin. VLMPluginClasses is a mutex-guarded table
 * from class name to factory. VLMPluginRegistry maps lower-cased service names to class names
 * through pluginsMap and caches one instance per class in pluginObjects. getCommandInstance
 * resolves the class, builds it through the class table on first use and hands it to
 * registerPlugin, which wires it to the host before pluginInitialize runs. disposeAll ends every
 * cached plugin's life.
 */
#include "bridge/VLMPluginRegistry.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMPlugin.h"
#include "bridge/VLMSettings.h"
#include "platform/Bundle.h"
#include "platform/Log.h"

namespace tessarin {

VLMPluginClasses& VLMPluginClasses::shared() {
    // Static local initialisation runs once even across threads, and the table is never deleted,
    // so no destructor runs for it at exit.
    static auto* classes = new VLMPluginClasses();
    return *classes;
}

void VLMPluginClasses::add(std::string className, Factory factory) {
    std::lock_guard lock(mutex_);
    // Adding a name that is already present replaces its earlier factory.
    factories_.insert_or_assign(std::move(className), std::move(factory));
}

bool VLMPluginClasses::contains(std::string_view className) const {
    std::lock_guard lock(mutex_);
    return factories_.find(className) != factories_.end();
}

std::shared_ptr<VLMPlugin>
VLMPluginClasses::create(std::string_view className,
                         const std::shared_ptr<VLMWebViewEngineProtocol>& engine) const {
    Factory factory;
    {
        std::lock_guard lock(mutex_);
        auto it = factories_.find(className);
        if (it == factories_.end()) return nullptr;
        // The factory is copied out so that it runs after the lock is released; a factory that
        // calls add or contains on the same table therefore cannot block on this non-recursive
        // mutex.
        factory = it->second;
    }
    return factory(engine);
}

std::shared_ptr<VLMPlugin> VLMPluginRegistry::getCommandInstance(std::string_view serviceName,
                                                                 const std::shared_ptr<VLMBridgeHost>& host) {
    // Only the service name is lower-cased here, so the keys of pluginsMap must already be
    // lower-case to be found.
    auto mapped = pluginsMap.find(lowercase(serviceName));
    if (mapped == pluginsMap.end()) return nullptr;
    const std::string& className = mapped->second;
    // The cache is keyed by class name, so two service names mapped to the same class share one
    // instance.
    if (auto existing = pluginObjects.find(className); existing != pluginObjects.end())
        return existing->second;

    auto engine = host->webViewEngine();
    auto plugin = classes_.create(className, engine);
    // The module-qualified retry: for executable "shell" and class "Echo", it looks up
    // "shell.Echo".
    if (!plugin) plugin = classes_.create(host->bundle().executableName() + "." + className, engine);
    if (!plugin) {
        logf("VLMPlugin class {} (pluginName: {}) does not exist.", className, serviceName);
        return nullptr;
    }
    registerPlugin(plugin, className, host);
    return plugin;
}

void VLMPluginRegistry::registerPlugin(const std::shared_ptr<VLMPlugin>& plugin, const std::string& className,
                                       const std::shared_ptr<VLMBridgeHost>& host) {
    plugin->setViewController(host);
    plugin->setCommandDelegate(host->commandDelegate());
    // The plugin is stored before pluginInitialize runs, so a getCommandInstance for the same
    // class made during initialisation returns this instance instead of building a second.
    pluginObjects.insert_or_assign(className, plugin);
    plugin->pluginInitialize();
}

void VLMPluginRegistry::disposeAll() {
    for (auto& [name, plugin] : pluginObjects)
        plugin->dispose();
    pluginObjects.clear();
}

} // namespace tessarin
