#include "host/plugins/VLMLogger.h"

#include "platform/Log.h"
#include "values/Json.h"

namespace tessarin {
namespace {

// Absent arguments print as the platform prints nothing: "(null)"; other kinds as their JSON text.
std::string describe(const OptionalValue& value) {
    if (!value) return "(null)";
    if (value->isString()) return value->asString();
    return json::toJson(*value);
}

} // namespace

VLMLogger::VLMLogger(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("logLevel", &VLMLogger::logLevel);
}

void VLMLogger::logLevel(const VLMInvokedUrlCommand& command) {
    std::string level = describe(command.argumentAtIndex(0));
    std::string message = describe(command.argumentAtIndex(1));
    if (level == "LOG")
        logf("{}", message);
    else
        logf("{}: {}", level, message);
}

} // namespace tessarin
