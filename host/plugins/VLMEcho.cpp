/*
 * Each registered action answers from the command's own arguments, except fetch and ping, which
 * send nothing. This lets the page test result shapes, keep-callback streams, errors, background
 * replies and the fetch path.
 */
#include "host/plugins/VLMEcho.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMCommandQueue.h"

#include <algorithm>

namespace tessarin {

VLMEcho::VLMEcho(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("echo", &VLMEcho::echo);
    registerAction("echoMultipart", &VLMEcho::echoMultipart);
    registerAction("echoArrayBuffer", &VLMEcho::echoArrayBuffer);
    registerAction("repeat", &VLMEcho::repeat);
    registerAction("fail", &VLMEcho::fail);
    registerAction("echoAsync", &VLMEcho::echoAsync);
    registerAction("fetch", &VLMEcho::fetch);
    registerAction("ping", &VLMEcho::ping);
}

void VLMEcho::echo(const VLMInvokedUrlCommand& command) {
    sendPluginResult(VLMPluginResult(OK, command.argumentAtIndex(0, Value())), command);
}

void VLMEcho::echoMultipart(const VLMInvokedUrlCommand& command) {
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsMultipart(OK, command.arguments()), command);
}

void VLMEcho::echoArrayBuffer(const VLMInvokedUrlCommand& command) {
    // An argument 0 of any other type gives an empty buffer.
    Value arg = command.argumentAtIndex(0, Value());
    Bytes bytes;
    if (arg.isBytes())
        bytes = arg.asBytes();
    else if (arg.isString())
        bytes.assign(arg.asString().begin(), arg.asString().end());
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsArrayBuffer(OK, bytes), command);
}

void VLMEcho::repeat(const VLMInvokedUrlCommand& command) {
    // A missing or non-integer count counts as 1, and the count is clamped to 1..1000: 0 gives one
    // result, 5000 gives 1000.
    std::int64_t count = std::clamp<std::int64_t>(command.argumentAtIndex(0, Value(1)).intOr(1), 1, 1000);
    for (std::int64_t i = 1; i <= count; ++i) {
        auto result = VLMPluginResult::resultWithStatusMessageAsNSInteger(OK, i);
        // Only the last result drops keep-callback, so the page's callback stays registered until
        // result number count.
        result.setKeepCallbackAsBool(i < count);
        sendPluginResult(result, command);
    }
}

void VLMEcho::fail(const VLMInvokedUrlCommand& command) {
    sendPluginResult(VLMPluginResult(ERROR, command.argumentAtIndex(0, Value("failed"))), command);
}

void VLMEcho::echoAsync(const VLMInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    // Without a delegate the command never gets a result.
    if (!delegate) return;
    // The task captures copies of the delegate pointer and the command, because it runs after this
    // call returns.
    delegate->runInBackground([delegate, command] {
        delegate->sendPluginResult(VLMPluginResult(OK, command.argumentAtIndex(0, Value())),
                                   command.callbackIdOrEmpty());
    });
}

void VLMEcho::fetch(const VLMInvokedUrlCommand&) {
    if (auto host = viewController()) host->commandQueue()->fetchCommandsFromJs();
}

void VLMEcho::ping(const VLMInvokedUrlCommand&) {}

} // namespace tessarin
