#pragma once
// The in-app browser's screen logic: builds the toolbar and address label from the options, keeps the
// bars' layout, follows the browsed page's loads (label, spinner, back and forward buttons), shows the
// page's dialogs titled with the application's display name, and hands every navigation decision,
// load event and script message to its navigation delegate, the plugin. The widgets themselves are the
// platform's (platform/InAppBrowserScreen.h). Main thread.

#include "bridge/VLMSettings.h"
#include "platform/InAppBrowserScreen.h"
#include "platform/StatusBarStyle.h"
#include "plugins/interface/inappbrowser/VLMInAppBrowserOptions.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

// Rotation answers of the host, when it gives them (plugins do not see the host's classes).
struct BrowserOrientationDelegate {
    std::function<bool()> shouldAutorotate;
    std::function<unsigned()> supportedInterfaceOrientations; // bit (1 << code) per orientation code
};

// Portrait (orientation code 1) only: the answer without an orientation delegate.
inline constexpr unsigned kPortraitOnly = 1u << 1;

// What the screen tells the plugin.
class VLMWKInAppBrowserNavigationDelegate {
public:
    virtual ~VLMWKInAppBrowserNavigationDelegate() = default;
    virtual bool decidePolicyForNavigationAction(const BrowserNavigation& navigation) = 0;
    virtual void didStartProvisionalNavigation() = 0;
    virtual void didFinishNavigation() = 0;
    virtual void didFailNavigation(const BrowserLoadError& error) = 0;
    virtual void didReceiveScriptMessage(const Value& body) = 0;
    virtual void browserExit() = 0;
    // Whether the browser is on screen (a hidden one's page dialogs are dismissed at once).
    virtual bool browserShown() const = 0;
};

// The toolbar's items for these options, close button included.
std::vector<BrowserToolbarItem> browserToolbarItems(bool hideNavigationButtons, bool leftToRight,
                                                    const BrowserToolbarItem& close,
                                                    const BrowserToolbarItem& back,
                                                    const BrowserToolbarItem& forward);

// The close button's tint: the colour text's colour, the default blue without a text, and none (the
// platform's) for a text that is no colour.
std::optional<Rgba> closeButtonTint(const std::optional<std::string>& colorText);

class VLMWKInAppBrowserViewController : public InAppBrowserScreenClient {
public:
    // Without a platform browser (no InAppBrowserUI installed) `screen()` is nullptr.
    VLMWKInAppBrowserViewController(VLMInAppBrowserOptions options, VLMSettings settings,
                                    std::string displayName);
    ~VLMWKInAppBrowserViewController() override;

    void setNavigationDelegate(VLMWKInAppBrowserNavigationDelegate* delegate) {
        navigationDelegate_ = delegate;
    }
    void setOrientationDelegate(const BrowserOrientationDelegate* delegate) {
        orientationDelegate_ = delegate;
    }

    const Value* settingForKey(std::string_view key) const;
    void showLocationBar(bool show);
    void showToolBar(bool show, const std::string& position);
    void setCloseButtonTitle(const std::optional<std::string>& title, const std::optional<std::string>& color,
                             std::size_t index);
    void navigateTo(const std::string& url);
    void goBack();
    void goForward();
    // Dismisses the view; the delegate's browserExit follows once it is gone (at once when it was not
    // on screen).
    void close();

    void present(bool animated);
    void dismissWithoutExit(bool animated);

    InAppBrowserScreen* screen() const { return screen_.get(); }
    const std::optional<std::string>& currentURL() const { return currentURL_; }
    const VLMInAppBrowserOptions& browserOptions() const { return options_; }
    const BrowserBars& bars() const { return bars_; }
    const std::vector<BrowserToolbarItem>& toolbarItems() const { return items_; }
    StatusBarStyle preferredStatusBarStyle() const;
    bool shouldAutorotate() const;
    unsigned supportedInterfaceOrientations() const;

    bool exiting() const { return exiting_; }

    // InAppBrowserScreenClient
    bool decidePolicyForNavigation(const BrowserNavigation& navigation) override;
    void didStartProvisionalNavigation() override;
    void didFinishNavigation() override;
    void didFailNavigation(const BrowserLoadError& error) override;
    void didReceiveScriptMessage(const std::string& handlerName, Value body) override;
    void runScriptDialog(ScriptDialog dialog, std::function<void(ScriptDialogAnswer)> done) override;
    void toolbarItemPressed(BrowserToolbarItemKind kind) override;
    void presentationWillDismiss() override;
    void didDisappear() override;

private:
    void applyBars();
    void updateButtons();

    VLMInAppBrowserOptions options_;
    VLMSettings settings_;
    std::string title_;
    std::optional<std::string> currentURL_;
    std::unique_ptr<InAppBrowserScreen> screen_;
    BrowserBars bars_;
    BrowserToolbarItem closeButton_;
    BrowserToolbarItem backButton_;
    BrowserToolbarItem forwardButton_;
    std::vector<BrowserToolbarItem> items_;
    bool exiting_ = false;
    VLMWKInAppBrowserNavigationDelegate* navigationDelegate_ = nullptr;
    const BrowserOrientationDelegate* orientationDelegate_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessarin
