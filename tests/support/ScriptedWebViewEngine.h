#pragma once
// A web view engine without a display: records every script it is asked to evaluate and answers with
// batch texts that a test queued, the way the page's runtime returns its pending commands.

#include "bridge/VLMWebViewEngineProtocol.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tessarin::testing {

class ScriptedWebViewEngine : public VLMWebViewEngineProtocol {
public:
    // Completions run on a later main-loop turn (as in a real web view) unless `synchronous`.
    explicit ScriptedWebViewEngine(bool synchronous = false)
        : synchronous_(synchronous) {}

    void loadRequest(const std::string& url) override { url_ = url; }
    void loadHTMLString(const std::string&, const std::string& baseURL) override { url_ = baseURL; }
    void evaluateJavaScript(const std::string& script, EvaluationHandler completion) override;
    std::string URL() const override { return url_; }
    bool canLoadRequest(const std::string&) const override { return true; }
    void updateWithInfo(const Dict&) override {}
    void* engineWebView() const override { return const_cast<int*>(&webViewIdentity_); }
    // Records the script; a test posts the page's messages through `userHandlers`.
    bool addUserScript(const std::string& source, const std::string& handlerName,
                       ScriptMessageHandler handler) override {
        if (!acceptsUserScripts || userHandlers.contains(handlerName)) return false;
        userScripts.push_back(source);
        userHandlers.emplace(handlerName, std::move(handler));
        return true;
    }

    // The next evaluation returns this text (the page's pending batch).
    void queueBatch(std::string batchText) { batches_.push_back(std::move(batchText)); }

    std::vector<std::string> scripts;
    bool recordScripts = true; // benchmarks turn recording off
    bool acceptsUserScripts = true;
    std::vector<std::string> userScripts;
    std::map<std::string, ScriptMessageHandler> userHandlers;

private:
    bool synchronous_;
    std::string url_;
    std::deque<std::string> batches_;
    int webViewIdentity_ = 0;
};

} // namespace tessarin::testing
