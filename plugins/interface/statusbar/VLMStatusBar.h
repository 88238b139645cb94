#pragma once
// VLMStatusBar: the status bar strip above the web view (platform/StatusBar.h): shows and hides it, sets
// its style and colour, lets it overlay the page or pushes the web view below it, and tells the page
// (through the callback of `_ready`) when it shows or hides and when the user clicks it. With the
// view-controller-based appearance (Info.plist "UIViewControllerBasedStatusBarAppearance", true when
// absent) hidden flag and style go through the host controller. Main thread.

#include "bridge/VLMPlugin.h"
#include "platform/Color.h"
#include "platform/RunLoop.h"

#include <optional>
#include <string>

namespace tessarin {

class VLMStatusBar : public VLMPlugin {
public:
    explicit VLMStatusBar(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);
    ~VLMStatusBar() override;

    void pluginInitialize() override;
    void onReset() override;

    void _ready(const VLMInvokedUrlCommand& command);
    void overlaysWebView(const VLMInvokedUrlCommand& command);
    void styleDefault(const VLMInvokedUrlCommand& command);
    void styleLightContent(const VLMInvokedUrlCommand& command);
    void styleBlackTranslucent(const VLMInvokedUrlCommand& command);
    void styleBlackOpaque(const VLMInvokedUrlCommand& command);
    void backgroundColorByName(const VLMInvokedUrlCommand& command);
    void backgroundColorByHexString(const VLMInvokedUrlCommand& command);
    void hide(const VLMInvokedUrlCommand& command);
    void show(const VLMInvokedUrlCommand& command);

    bool statusBarOverlaysWebView() const { return statusBarOverlaysWebView_; }
    bool statusBarVisible() const { return statusBarVisible_; }
    const Rgba& statusBarBackgroundColor() const { return statusBarBackgroundColor_; }

    void resizeWebView();

private:
    const Value* settingForKey(std::string_view key);
    void fireTappedEvent();
    void updateIsVisible(bool visible);
    void initializeStatusBarBackgroundView();
    void setStatusBarOverlaysWebView(bool overlays);
    void refreshStatusBarAppearance();
    void setStyleForStatusBar(int style);
    void setStatusBarStyle(const std::string& style);
    void _backgroundColorByHexString(const std::string& text);
    void hideStatusBar();
    void showStatusBar();
    void showStrip();

    bool statusBarOverlaysWebView_ = false;
    bool uiviewControllerBasedStatusBarAppearance_ = true;
    Rgba statusBarBackgroundColor_{0, 0, 0, 1};
    std::optional<std::string> eventsCallbackId_;
    bool statusBarVisible_ = true;
    bool defaultScrollToTop_ = false;
    // The strip is in the view hierarchy, and not hidden.
    bool stripInHierarchy_ = false;
    bool stripHidden_ = false;
    bool lastHidden_ = false;
    runloop::OneShotTimer frameChangeTimer_;
};

} // namespace tessarin
