/*
 * Builds a bridge host around a scripted engine, feeds it command entries as parsed JSON, and
 * reads callback scripts back out of the engine's record.
 */
#include "tests/support/TestHost.h"

#include "values/Json.h"

namespace tessarin::testing {

std::shared_ptr<TestHost> TestHost::make(bool synchronousEngine, Bundle bundle) {
    auto host = std::make_shared<TestHost>();
    host->bundle_ = std::move(bundle);
    host->engine = std::make_shared<ScriptedWebViewEngine>(synchronousEngine);
    // Queue and delegate receive the host's shared pointer, so the host must already be owned by
    // make_shared here.
    host->queue = std::make_shared<VLMCommandQueue>(host);
    host->delegate = std::make_shared<VLMCommandDelegateImpl>(host);
    return host;
}

bool TestHost::send(const std::string& entryJson) {
    auto parsed = json::parse(entryJson);
    if (!parsed.value) return false;
    auto command = VLMInvokedUrlCommand::commandFromJson(std::move(*parsed.value));
    // False for text that is not JSON, an entry commandFromJson rejects, or a queue that refuses
    // to execute.
    return command && queue->execute(*command);
}

std::vector<std::string> TestHost::callbacks() const {
    std::vector<std::string> out;
    for (const auto& script : engine->scripts)
        if (script.rfind("velmora.require('velmora/exec').nativeCallback(", 0) == 0) out.push_back(script);
    return out;
}

} // namespace tessarin::testing
