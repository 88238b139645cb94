// The in-app browser's two readers of untrusted text: the features text of `open` (the host page's) and
// the messages the browsed page posts. The first byte picks the reader. Checks that nothing crashes or
// hangs, and that a features text without "=" leaves every option at its default.

#include "bridge/VLMInvokedUrlCommand.h"
#include "plugins/interface/inappbrowser/VLMInAppBrowserOptions.h"
#include "plugins/interface/inappbrowser/VLMWKInAppBrowser.h"
#include "values/Json.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tessarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        auto options = VLMInAppBrowserOptions::parseOptions(input);
        if (input.find('=') == std::string_view::npos && !(options == VLMInAppBrowserOptions{})) std::abort();
        return 0;
    }
    // A plugin without host or screen: answers go nowhere, but every message is read.
    static auto plugin = std::make_shared<VLMWKInAppBrowser>(nullptr);
    plugin->open(VLMInvokedUrlCommand(Array{Value(1)}, std::string("open"), "VLMWKInAppBrowser", "open"));
    plugin->injectScriptCode(
        VLMInvokedUrlCommand(Array{Value("1")}, std::string("inj"), "VLMWKInAppBrowser", "injectScriptCode"));
    auto parsed = json::parse(input);
    Value body = parsed.value ? std::move(*parsed.value) : Value(std::string(input));
    plugin->didReceiveScriptMessage(body);
    plugin->didReceiveScriptMessage(body);
    if (body.isDict()) plugin->didReceiveScriptMessage(Value(Dict{{"id", Value("inj")}, {"d", Value("[1]")}}));
    return 0;
}
