#pragma once
// The page's alert, confirm and prompt as native dialogs (through the process-wide DialogPresenter, so
// they queue with the dialogs plugin's), and its requests for new windows. Main thread.

#include "platform/WebView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessarin {

class HostView;

class VLMWebViewUIDelegate {
public:
    explicit VLMWebViewUIDelegate(std::string title)
        : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    bool allowNewWindows() const { return allowNewWindows_; }
    void setAllowNewWindows(bool allow) { allowNewWindows_ = allow; }

    void runScriptDialog(const ScriptDialog& dialog, std::function<void(ScriptDialogAnswer)> done);

    // With new windows allowed: a related web view presented over `hostView`, kept until the page closes
    // it. Otherwise the opener loads the URL and nothing is returned.
    WebView* createWebView(WebView& opener, const NavigationAction& action, WebViewClient& client,
                           HostView* hostView);
    // Dismisses and forgets a window made by createWebView; false when `view` is none of them.
    bool closeWebView(WebView& view, HostView* hostView);
    std::size_t windowCount() const { return windows_.size(); }
    // The window made by createWebView that is `page`, if it is still open.
    WebView* window(const void* page) const;

private:
    std::string title_;
    bool allowNewWindows_ = false;
    std::vector<std::unique_ptr<WebView>> windows_;
};

} // namespace tessarin
