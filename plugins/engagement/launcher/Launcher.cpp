/*
 * Checks whether an installed application takes a URL and opens it there; both page actions read
 * the "uri" option through uriOrAnswer, which answers the error itself.
 */
#include "plugins/engagement/launcher/Launcher.h"

#include "platform/UrlOpener.h"

namespace tessarin {

namespace {

constexpr const char* kNoApplication = "No app installed that can handle that uri.";

// False when no URL opener is current, so both actions then report that no app can handle the uri.
bool canOpen(const std::string& uri) {
    UrlOpener* opener = UrlOpener::current();
    return opener && opener->canOpenURL(uri);
}

} // namespace

Launcher::Launcher(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("canLaunch", &Launcher::canLaunch);
    registerAction("launch", &Launcher::launch);
}

std::optional<std::string> Launcher::uriOrAnswer(const VLMInvokedUrlCommand& command) {
    OptionalValue options = command.argumentAtIndex(0);
    const Value* uri = options ? options->find("uri") : nullptr;
    // Absent options, a missing key or a non-text value all give the same error; callers then
    // return without a second answer.
    if (!uri || !uri->isString()) {
        sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Missing option: 'uri' required."),
            command);
        return std::nullopt;
    }
    return uri->asString();
}

void Launcher::canLaunch(const VLMInvokedUrlCommand& command) {
    auto uri = uriOrAnswer(command);
    if (!uri) return;
    sendPluginResult(canOpen(*uri) ? VLMPluginResult::resultWithStatus(OK)
                                   : VLMPluginResult::resultWithStatusMessageAsString(ERROR, kNoApplication),
                     command);
}

void Launcher::launch(const VLMInvokedUrlCommand& command) {
    auto uri = uriOrAnswer(command);
    if (!uri) return;
    if (!canOpen(*uri))
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, kNoApplication),
                                command);
    // canOpen succeeded just above, so a current opener exists; OK is sent once the open is
    // requested.
    UrlOpener::current()->openURL(*uri);
    sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
}

} // namespace tessarin
