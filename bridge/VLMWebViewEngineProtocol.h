#pragma once
// The interface of the web view engines, through which the host, the command queue and the command
// delegate reach the page. Main thread only.

#include "values/Value.h"

#include <functional>
#include <optional>
#include <string>

namespace tessarin {

class VLMWebViewEngineProtocol {
public:
    // The evaluation's completion value (text, number, ... or absent) and an error text when it failed.
    using EvaluationHandler = std::function<void(OptionalValue value, std::optional<std::string> error)>;

    virtual ~VLMWebViewEngineProtocol() = default;

    virtual void loadRequest(const std::string& url) = 0;
    // The same for a request with a time-out: a load that has not started to arrive after `seconds` fails
    // as timed out (the error page). Engines without a timer load it like any request.
    virtual void loadRequestWithTimeout(const std::string& url, double seconds) {
        (void)seconds;
        loadRequest(url);
    }
    virtual void loadHTMLString(const std::string& html, const std::string& baseURL) = 0;
    virtual void evaluateJavaScript(const std::string& script, EvaluationHandler completion) = 0;
    // Evaluates in the page `page` (a web view of the engine, nullptr: the main one). A page that is
    // gone evaluates nothing.
    virtual void evaluateJavaScriptInPage(const void* page, const std::string& script,
                                          EvaluationHandler completion) {
        if (page) {
            if (completion) completion(std::nullopt, std::string("no such page"));
            return;
        }
        evaluateJavaScript(script, std::move(completion));
    }
    // The page a command entry names (its runtime's page token), else `fallback`: commands of a batch may
    // come from any window, since windows share the script message handlers.
    virtual const void* pageNamedBy(const Value& /*entry*/, const void* fallback) const { return fallback; }
    virtual std::string URL() const = 0;
    virtual bool canLoadRequest(const std::string& url) const = 0;
    virtual void updateWithInfo(const Dict& info) = 0;
    // The platform web view (a GtkWidget* in the shell); also the identity that filters notifications.
    virtual void* engineWebView() const = 0;

    // What the page posts to a plugin's script message channel (main thread).
    using ScriptMessageHandler = std::function<void(Value body)>;
    // Runs `source` at document start in the main frame of every later document and in the current one
    // now, and hands what any frame posts to window.webkit.messageHandlers[handlerName] to `handler`.
    // False when the engine cannot: no web view, or a channel of that name exists.
    virtual bool addUserScript(const std::string& source, const std::string& handlerName,
                               ScriptMessageHandler handler) {
        (void)source, (void)handlerName, (void)handler;
        return false;
    }
};

} // namespace tessarin
