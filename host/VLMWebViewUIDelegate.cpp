/*
 * Shows the page's script dialogs as native dialogs through the process-wide DialogPresenter and
 * keeps the related web views a page opens as windows. runScriptDialog turns the dialog kind into
 * one or two buttons and maps the chosen button back into a ScriptDialogAnswer. createWebView
 * either sends the opener to the target URL or creates a related view, presents it over the host
 * and stores it. window looks those stored views up by address, and closeWebView dismisses one and
 * defers its destruction to the run loop.
 */
#include "host/VLMWebViewUIDelegate.h"

#include "platform/DialogPresenter.h"
#include "platform/HostView.h"
#include "platform/Log.h"
#include "platform/PlatformUI.h"
#include "platform/RunLoop.h"

#include <algorithm>

namespace tessarin {

void VLMWebViewUIDelegate::runScriptDialog(const ScriptDialog& dialog,
                                           std::function<void(ScriptDialogAnswer)> done) {
    DialogPresenter* presenter = DialogPresenter::current();
    if (!presenter) {
        logf("VLMWebViewUIDelegate: no dialog presenter; dialog dismissed");
        // Without a presenter the page still gets a default-constructed answer, so it is never
        // left waiting for a reply.
        done({});
        return;
    }
    DialogRequest request;
    request.title = title_;
    request.message = dialog.message;
    if (dialog.kind == ScriptDialogKind::Alert)
        request.buttonLabels = {"OK"};
    else
        request.buttonLabels = {"OK", "Cancel"};
    if (dialog.kind == ScriptDialogKind::Prompt) request.defaultText = dialog.defaultText;
    // The kind is copied because `dialog` is a reference and may not outlive the asynchronous
    // presenter callback.
    ScriptDialogKind kind = dialog.kind;
    presenter->present(std::move(request), [kind, done = std::move(done)](DialogAnswer answer) {
        ScriptDialogAnswer result;
        bool ok = answer.buttonIndex == 1;
        // Only a confirm sets `confirmed`, and only a prompt answered with button index 1 returns
        // its text; an alert gets the default answer.
        if (kind == ScriptDialogKind::Confirm) result.confirmed = ok;
        if (kind == ScriptDialogKind::Prompt && ok) result.text = answer.text;
        done(std::move(result));
    });
}

WebView* VLMWebViewUIDelegate::createWebView(WebView& opener, const NavigationAction& action,
                                             WebViewClient& client, HostView* hostView) {
    // With new windows off, the opener navigates to the target itself and the platform gets no new
    // view.
    if (!allowNewWindows_) {
        opener.loadURL(action.url);
        return nullptr;
    }
    PlatformUI* ui = PlatformUI::current();
    if (!ui) return nullptr;
    std::unique_ptr<WebView> view = ui->createRelatedWebView(opener, client);
    if (!view) return nullptr;
    if (hostView) hostView->presentOverlay(*view);
    // windows_ owns the view, so the returned pointer stays valid until closeWebView removes it.
    windows_.push_back(std::move(view));
    return windows_.back().get();
}

WebView* VLMWebViewUIDelegate::window(const void* page) const {
    // The page is matched only by address, so a pointer to an already closed window yields
    // nullptr.
    for (const auto& w : windows_)
        if (w.get() == page) return w.get();
    return nullptr;
}

bool VLMWebViewUIDelegate::closeWebView(WebView& view, HostView* hostView) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == &view; });
    if (it == windows_.end()) return false;
    if (hostView) hostView->dismissOverlay(view);
    // The platform may still be inside a callback of this view; let it unwind before the view goes.
    std::shared_ptr<WebView> closing(std::move(*it));
    windows_.erase(it);
    // The posted lambda holds the last reference, so the view is destroyed only after that queued
    // task has run.
    runloop::post([closing] {});
    return true;
}

} // namespace tessarin
