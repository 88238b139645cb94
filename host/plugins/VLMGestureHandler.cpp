/*
 * Reads two settings when the plugin starts. When the first is true, it has the web view suppress
 * long presses for a duration chosen by the second, and records that duration in appliedDuration_.
 */
#include "host/plugins/VLMGestureHandler.h"

#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "platform/Log.h"
#include "platform/WebView.h"

namespace tessarin {

bool VLMGestureHandler::textIsTrue(const Value* value) {
    if (!value) return false;
    if (value->isBool()) return value->asBool();
    if (value->isNumber()) return value->numberOr(0) != 0;
    if (!value->isString()) return false;
    for (char c : value->asString()) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
        // The first non-blank character decides: "  yes" and "10" are true, while "0", "no" and ""
        // are false.
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

void VLMGestureHandler::pluginInitialize() {
    auto delegate = commandDelegate();
    if (!delegate) return;
    const Dict& settings = delegate->settings().values();
    auto lookup = [&](const char* key) -> const Value* {
        auto it = settings.find(key);
        return it == settings.end() ? nullptr : &it->second;
    };
    // Keys are looked up in lower case. If the suppress setting is not true, nothing is applied
    // and appliedDuration_ stays empty.
    if (!textIsTrue(lookup("suppresseslongpressgesture"))) return;
    double duration =
        textIsTrue(lookup("suppresses3dtouchgesture")) ? k3DTouchPressDuration : kLongPressDuration;
    auto* view = static_cast<WebView*>(webView());
    if (!view) {
        logf("No webview subviews found, not applying the longpress fix.");
        return;
    }
    view->suppressLongPress(duration);
    appliedDuration_ = duration;
}

} // namespace tessarin
