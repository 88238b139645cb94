/*
 * Builds and drives one in-app browser screen: the constructor turns options and host settings
 * into web settings, toolbar items and bar visibility, and every later call goes through
 * `screen_`, which stays null when no browser UI exists. The screen's navigation callbacks update
 * the address text, spinner and back/forward buttons, then pass on to the navigation delegate, the
 * plugin. Closing is posted: `close` releases the page and either dismisses the screen or calls
 * `didDisappear` directly. `exiting_` lets exactly one `didDisappear` report `browserExit`, and
 * the delegate is cleared before that call. `alive_` is shared with posted tasks and turned false
 * by the destructor so they do nothing afterwards.
 */
#include "plugins/interface/inappbrowser/VLMWKInAppBrowserViewController.h"

#include "platform/DialogPresenter.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Url.h"
#include "plugins/interface/inappbrowser/InAppBrowserScripts.h"

namespace tessarin {
namespace {

// Width of the gap between the back and forward buttons.
constexpr double kFixedSpaceWidth = 20;
// The close button's tint when a caption or colour asks for a bordered button without a colour.
constexpr Rgba kDefaultCloseTint{60 / 255.0, 136 / 255.0, 230 / 255.0, 1.0};

// Field order is kind, title, tint, enabled, width; spaces are always enabled.
BrowserToolbarItem flexibleSpace() {
    return {BrowserToolbarItemKind::FlexibleSpace, {}, std::nullopt, true, 0};
}

BrowserToolbarItem fixedSpace() {
    return {BrowserToolbarItemKind::FixedSpace, {}, std::nullopt, true, kFixedSpaceWidth};
}

// No colour text means no tint, unlike `closeButtonTint`.
std::optional<Rgba> tintOf(const std::optional<std::string>& colorText) {
    return colorText ? parseHexColor(*colorText) : std::nullopt;
}

} // namespace

// Returns one of four orders, with the close button first in the right-to-left layouts and last in
// the left-to-right ones; the plugin's close-button index relies on these positions.
std::vector<BrowserToolbarItem> browserToolbarItems(bool hideNavigationButtons, bool leftToRight,
                                                    const BrowserToolbarItem& close,
                                                    const BrowserToolbarItem& back,
                                                    const BrowserToolbarItem& forward) {
    if (hideNavigationButtons) {
        if (leftToRight) return {flexibleSpace(), close};
        return {close, flexibleSpace()};
    }
    if (leftToRight) return {back, fixedSpace(), forward, flexibleSpace(), close};
    return {close, flexibleSpace(), back, fixedSpace(), forward};
}

std::optional<Rgba> closeButtonTint(const std::optional<std::string>& colorText) {
    // A caption given without a colour still gets the default tint.
    if (!colorText) return kDefaultCloseTint;
    return parseHexColor(*colorText);
}

VLMWKInAppBrowserViewController::VLMWKInAppBrowserViewController(VLMInAppBrowserOptions options,
                                                                 VLMSettings settings,
                                                                 std::string displayName)
    : options_(std::move(options))
    , settings_(std::move(settings))
    , title_(std::move(displayName)) {
    BrowserWebSettings web;
    web.allowsInlineMediaPlayback = options_.allowinlinemediaplayback;
    web.mediaPlaybackRequiresUserAction = options_.mediaplaybackrequiresuseraction;
    // An override string replaces the whole user agent and wins over an append; a value that is
    // not a string is ignored.
    const Value* override = settingForKey("OverrideUserAgent");
    const Value* append = settingForKey("AppendUserAgent");
    if (override && override->isString())
        web.customUserAgent = override->asString();
    else if (append && append->isString())
        web.applicationNameForUserAgent = append->asString();
    // Registering the handler name is what delivers page messages to `didReceiveScriptMessage`.
    web.scriptMessageHandlers = {std::string(iab::kMessageHandlerName)};
    // Viewport scale, overscroll and the content mode are read but have no counterpart in a desktop web
    // view.
    if (auto* ui = InAppBrowserUI::current()) screen_ = ui->createScreen(web, *this);

    // The toolbar starts visible whatever the option says; the plugin's `showToolBar` call hides
    // it afterwards when asked.
    bars_.toolbar = true;
    bars_.toolbarAtTop = options_.toolbarposition == "top";
    bars_.locationBar = options_.location;

    closeButton_ = {BrowserToolbarItemKind::Close, "Done", std::nullopt, true, 0};
    std::optional<Rgba> navigationTint = tintOf(options_.navigationbuttoncolor);
    // Back and forward start disabled until `updateButtons` asks the screen.
    backButton_ = {BrowserToolbarItemKind::Back, "◄", navigationTint, false, 0};
    forwardButton_ = {BrowserToolbarItemKind::Forward, "►", navigationTint, false, 0};
    items_ = browserToolbarItems(options_.hidenavigationbuttons, options_.lefttoright, closeButton_,
                                 backButton_, forwardButton_);
    if (screen_) {
        screen_->setToolbarStyle(tintOf(options_.toolbarcolor), options_.toolbartranslucent);
        screen_->setToolbarItems(items_);
        screen_->setAddressText("Loading...");
        screen_->setSpinnerAnimating(false);
        screen_->setBars(bars_);
    }
}

VLMWKInAppBrowserViewController::~VLMWKInAppBrowserViewController() {
    *alive_ = false;
}

// `VLMSettings::velmoraSettingForKey` looks the key up; a missing key gives null, which callers
// check.
const Value* VLMWKInAppBrowserViewController::settingForKey(std::string_view key) const {
    return settings_.velmoraSettingForKey(key);
}

StatusBarStyle VLMWKInAppBrowserViewController::preferredStatusBarStyle() const {
    const Value* style = settingForKey("InAppBrowserStatusBarStyle");
    // Only the exact lower-case value "lightcontent" selects light content.
    if (style && style->isString() && style->asString() == "lightcontent")
        return StatusBarStyle::LightContent;
    return StatusBarStyle::Default;
}

bool VLMWKInAppBrowserViewController::shouldAutorotate() const {
    // The orientation delegate and each of its functions are optional; without them the answers
    // are autorotate and portrait only.
    if (orientationDelegate_ && orientationDelegate_->shouldAutorotate)
        return orientationDelegate_->shouldAutorotate();
    return true;
}

unsigned VLMWKInAppBrowserViewController::supportedInterfaceOrientations() const {
    if (orientationDelegate_ && orientationDelegate_->supportedInterfaceOrientations)
        return orientationDelegate_->supportedInterfaceOrientations();
    return kPortraitOnly;
}

void VLMWKInAppBrowserViewController::applyBars() {
    // The layout is computed only for the log line; the screen gets the bars themselves.
    BrowserLayout layout = browserLayout(screen_ ? screen_->bounds() : ViewBounds{}, bars_);
    logf("Setting the WebView's frame to {}", layout.webView.text());
    if (screen_) screen_->setBars(bars_);
}

void VLMWKInAppBrowserViewController::showLocationBar(bool show) {
    // An unchanged value skips the relayout.
    if (bars_.locationBar == show) return;
    bars_.locationBar = show;
    applyBars();
}

void VLMWKInAppBrowserViewController::showToolBar(bool show, const std::string& position) {
    if (bars_.toolbar == show) return;
    bars_.toolbar = show;
    // The toolbar keeps the place it was built with.
    (void)position;
    applyBars();
}

void VLMWKInAppBrowserViewController::setCloseButtonTitle(const std::optional<std::string>& title,
                                                          const std::optional<std::string>& color,
                                                          std::size_t index) {
    // No caption falls back to "Done" and no colour to the default tint. An index past the items
    // leaves the toolbar as it is, though the stored button changes.
    closeButton_.title = title.value_or("Done");
    closeButton_.tint = closeButtonTint(color);
    closeButton_.enabled = true;
    if (index < items_.size()) items_[index] = closeButton_;
    if (screen_) screen_->setToolbarItems(items_);
}

void VLMWKInAppBrowserViewController::navigateTo(const std::string& url) {
    if (!screen_) return;
    // File URLs take the screen's separate file-loading path.
    if (isFileURL(url))
        screen_->loadFileURL(url);
    else
        screen_->loadURL(url);
}

void VLMWKInAppBrowserViewController::goBack() {
    if (screen_) screen_->goBack();
}

void VLMWKInAppBrowserViewController::goForward() {
    if (screen_) screen_->goForward();
}

void VLMWKInAppBrowserViewController::present(bool animated) {
    if (!screen_) return;
    BrowserPresentation presentation = BrowserPresentation::FullScreen;
    // Style names are compared in lower case; an unknown or missing name keeps full screen and a
    // vertical cover.
    std::string style = lowercase(options_.presentationstyle.value_or(""));
    if (style == "pagesheet") presentation = BrowserPresentation::PageSheet;
    if (style == "formsheet") presentation = BrowserPresentation::FormSheet;
    BrowserTransition transition = BrowserTransition::CoverVertical;
    std::string kind = lowercase(options_.transitionstyle.value_or(""));
    if (kind == "fliphorizontal") transition = BrowserTransition::FlipHorizontal;
    if (kind == "crossdissolve") transition = BrowserTransition::CrossDissolve;
    // The desktop has no status bar over the page: the frame is the bars' layout.
    applyBars();
    screen_->present(presentation, transition, animated);
}

void VLMWKInAppBrowserViewController::dismissWithoutExit(bool animated) {
    // This does not set `exiting_`, so the dismissal sends no exit by way of this method.
    if (screen_ && screen_->isPresented()) screen_->dismiss(animated);
}

void VLMWKInAppBrowserViewController::close() {
    // Cleared at once, so the plugin's `eventURL` falls back to the screen's URL from now on.
    currentURL_.reset();
    runloop::post([this, alive = alive_] {
        // A second close, or one posted before the controller was destroyed, does nothing.
        if (!*alive || exiting_) return;
        exiting_ = true;
        if (screen_) screen_->releasePage();
        // A view that is not on screen (a hidden browser) has no dismissal to wait for.
        if (screen_ && screen_->isPresented())
            screen_->dismiss(true);
        else
            didDisappear();
    });
}

void VLMWKInAppBrowserViewController::updateButtons() {
    if (!screen_) return;
    bool back = screen_->canGoBack();
    bool forward = screen_->canGoForward();
    bool changed = false;
    // Only the back and forward items follow the screen's history; the rest keep their state, and
    // the screen is updated only on a change.
    for (BrowserToolbarItem& item : items_) {
        bool enabled = item.kind == BrowserToolbarItemKind::Back      ? back
                       : item.kind == BrowserToolbarItemKind::Forward ? forward
                                                                      : item.enabled;
        changed |= enabled != item.enabled;
        item.enabled = enabled;
    }
    backButton_.enabled = back;
    forwardButton_.enabled = forward;
    if (changed) screen_->setToolbarItems(items_);
}

bool VLMWKInAppBrowserViewController::decidePolicyForNavigation(const BrowserNavigation& navigation) {
    // Only a document-level URL becomes the address shown. Without a delegate every navigation is
    // allowed.
    if (navigation.url == navigation.mainDocumentURL) currentURL_ = navigation.url;
    return navigationDelegate_ ? navigationDelegate_->decidePolicyForNavigationAction(navigation) : true;
}

void VLMWKInAppBrowserViewController::didStartProvisionalNavigation() {
    if (screen_) screen_->setAddressText("Loading...");
    updateButtons();
    logf("{}", options_.hidespinner ? "Yes" : "No");
    if (screen_ && !options_.hidespinner) screen_->setSpinnerAnimating(true);
    if (navigationDelegate_) navigationDelegate_->didStartProvisionalNavigation();
}

void VLMWKInAppBrowserViewController::didFinishNavigation() {
    // The recorded document URL wins over the screen's URL.
    if (screen_) screen_->setAddressText(currentURL_.value_or(screen_->url()));
    updateButtons();
    if (screen_) screen_->setSpinnerAnimating(false);
    if (navigationDelegate_) navigationDelegate_->didFinishNavigation();
}

void VLMWKInAppBrowserViewController::didFailNavigation(const BrowserLoadError& error) {
    if (screen_) screen_->setSpinnerAnimating(false);
    updateButtons();
    // A load the plugin cancelled (held for beforeload, handed to the system) or a newer load replaced
    // did not fail.
    if (error.cancelled) {
        logf("InAppBrowser: load stopped ({})", error.message);
        return;
    }
    logf("webView:{} - {}: {}", error.provisional ? "didFailProvisionalNavigation" : "didFailNavigation",
         error.code, error.message);
    if (screen_) screen_->setAddressText("Load Error");
    if (navigationDelegate_) navigationDelegate_->didFailNavigation(error);
}

void VLMWKInAppBrowserViewController::didReceiveScriptMessage(const std::string& handlerName, Value body) {
    // Messages to any other handler are ignored.
    if (handlerName != iab::kMessageHandlerName) return;
    if (navigationDelegate_) navigationDelegate_->didReceiveScriptMessage(body);
}

void VLMWKInAppBrowserViewController::runScriptDialog(ScriptDialog dialog,
                                                      std::function<void(ScriptDialogAnswer)> done) {
    DialogPresenter* presenter = DialogPresenter::current();
    // A hidden or absent browser cannot show a page dialog.
    if (!presenter || !navigationDelegate_ || !navigationDelegate_->browserShown()) {
        // Nobody could see it: answered as dismissed.
        logf("InAppBrowser: page dialog \"{}\" dismissed: the browser is hidden", dialog.message);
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
    ScriptDialogKind kind = dialog.kind;
    presenter->present(std::move(request), [kind, done = std::move(done)](DialogAnswer answer) {
        ScriptDialogAnswer out;
        // Only button index 1 confirms, and a prompt returns its text only then; any other answer
        // reads as not confirmed with no text.
        out.confirmed = answer.buttonIndex == 1;
        if (kind == ScriptDialogKind::Prompt && answer.buttonIndex == 1) out.text = answer.text;
        done(std::move(out));
    });
}

void VLMWKInAppBrowserViewController::toolbarItemPressed(BrowserToolbarItemKind kind) {
    switch (kind) {
    case BrowserToolbarItemKind::Close:
        close();
        break;
    case BrowserToolbarItemKind::Back:
        goBack();
        break;
    case BrowserToolbarItemKind::Forward:
        goForward();
        break;
    // Spaces and other kinds do nothing.
    default:
        break;
    }
}

void VLMWKInAppBrowserViewController::presentationWillDismiss() {
    // Marks the dismissal as an exit, so the `didDisappear` that follows reports it.
    exiting_ = true;
}

void VLMWKInAppBrowserViewController::didDisappear() {
    // A disappearance that is not an exit, such as `hide`, or one after the delegate is gone,
    // reports nothing.
    if (!exiting_ || !navigationDelegate_) return;
    exiting_ = false;
    // One exit per browser: nothing reaches the plugin after it.
    auto* delegate = navigationDelegate_;
    navigationDelegate_ = nullptr;
    delegate->browserExit();
}

} // namespace tessarin
