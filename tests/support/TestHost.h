#pragma once
// A host for bridge tests: a plugin registry over its own class table, a command queue and delegate,
// and a scripted engine. Build it with TestHost::make().

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegateImpl.h"
#include "bridge/VLMCommandQueue.h"
#include "bridge/VLMPlugin.h"
#include "bridge/VLMPluginRegistry.h"
#include "bridge/VLMSettings.h"
#include "platform/Bundle.h"
#include "tests/support/ScriptedWebViewEngine.h"

#include <memory>

namespace tessarin::testing {

class TestHost : public VLMBridgeHost, public std::enable_shared_from_this<TestHost> {
public:
    static std::shared_ptr<TestHost> make(bool synchronousEngine = false, Bundle bundle = {});

    std::shared_ptr<VLMPlugin> getCommandInstance(std::string_view serviceName) override {
        return registry.getCommandInstance(serviceName, shared_from_this());
    }
    std::shared_ptr<VLMCommandDelegate> commandDelegate() const override { return delegate; }
    std::shared_ptr<VLMCommandQueue> commandQueue() const override { return queue; }
    std::shared_ptr<VLMWebViewEngineProtocol> webViewEngine() const override { return engine; }
    VLMSettings& settings() override { return preferences; }
    std::string wwwFolderName() const override { return "www"; }
    const Bundle& bundle() const override { return bundle_; }

    // Maps a service to a class and registers the class's factory in this host's table.
    template <typename P> void addPlugin(const std::string& service, const std::string& className) {
        classes.add<P>(className);
        registry.pluginsMap[lowercase(service)] = className;
    }

    // Runs one command entry (JSON text) the way a script message does.
    bool send(const std::string& entryJson);
    // Callback scripts evaluated so far (the engine's recorded scripts that are callbacks).
    std::vector<std::string> callbacks() const;

    VLMPluginClasses classes;
    VLMPluginRegistry registry{classes};
    VLMSettings preferences;
    std::shared_ptr<ScriptedWebViewEngine> engine;
    std::shared_ptr<VLMCommandQueue> queue;
    std::shared_ptr<VLMCommandDelegateImpl> delegate;

private:
    Bundle bundle_;
};

} // namespace tessarin::testing
