#pragma once
// The in-app browser's screen as its plugin sees it: a layer over the host window's content holding the
// browsing web view, a 44-point toolbar, a 21-point address label and a spinner, presented and dismissed
// with a transition; and the browser's own website data store (cookies and storage apart from the host
// page's). The shell implements them on GTK and WebKitGTK (platform/gtk/GtkInAppBrowser); plugin tests use
// scripted ones. Main thread.

#include "platform/Color.h"
#include "platform/HostView.h"
#include "platform/WebView.h"
#include "values/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
    // "{{x, y}, {width, height}}", as frames are logged.
    std::string text() const;
};

// Which bars show and where; the frames follow from it and the view's size alone, so the web view
// always fills what the bars leave.
struct BrowserBars {
    bool toolbar = true;
    bool toolbarAtTop = false;
    bool locationBar = true;
};

struct BrowserLayout {
    Rect webView;
    Rect toolbar;      // empty when hidden
    Rect addressLabel; // empty when hidden
};

inline constexpr double kBrowserToolbarHeight = 44;
inline constexpr double kBrowserLocationBarHeight = 21;

BrowserLayout browserLayout(ViewBounds bounds, const BrowserBars& bars);

enum class BrowserToolbarItemKind { Close, Back, Forward, FlexibleSpace, FixedSpace };

struct BrowserToolbarItem {
    BrowserToolbarItemKind kind = BrowserToolbarItemKind::FlexibleSpace;
    std::string title;        // Close, Back, Forward
    std::optional<Rgba> tint; // none: the platform's
    bool enabled = true;
    double width = 0; // FixedSpace
    bool operator==(const BrowserToolbarItem&) const = default;
};

enum class BrowserPresentation { FullScreen, PageSheet, FormSheet };
enum class BrowserTransition { CoverVertical, FlipHorizontal, CrossDissolve };

struct BrowserNavigation {
    std::string url;
    std::string mainDocumentURL; // the URL of the main document the request belongs to
    std::string method = "GET";
    bool newWindow = false; // a link or script asking for a new window
    bool mainFrame = true;  // false when the platform knows it is a frame's
};

struct BrowserLoadError {
    long code = 0;
    std::string message;
    bool provisional = false; // failed before the page started to arrive
    bool cancelled = false;   // superseded or stopped by a decision: no failure to report
    std::string url;          // the URL that failed to load, when known
};

struct BrowserWebSettings {
    bool allowsInlineMediaPlayback = false;
    bool mediaPlaybackRequiresUserAction = false;
    std::optional<std::string> customUserAgent;
    std::optional<std::string> applicationNameForUserAgent;
    std::vector<std::string> scriptMessageHandlers;
};

// What the screen reports to its controller.
class InAppBrowserScreenClient {
public:
    virtual ~InAppBrowserScreenClient() = default;
    // True lets the navigation go ahead.
    virtual bool decidePolicyForNavigation(const BrowserNavigation& navigation) = 0;
    virtual void didStartProvisionalNavigation() = 0;
    virtual void didFinishNavigation() = 0;
    virtual void didFailNavigation(const BrowserLoadError& error) = 0;
    virtual void didReceiveScriptMessage(const std::string& handlerName, Value body) = 0;
    virtual void runScriptDialog(ScriptDialog dialog, std::function<void(ScriptDialogAnswer)> done) = 0;
    virtual void toolbarItemPressed(BrowserToolbarItemKind kind) = 0;
    // The user swiped a sheet away (clicked the dimmed backdrop); the screen dismisses itself next.
    virtual void presentationWillDismiss() = 0;
    // The dismissal's transition ended.
    virtual void didDisappear() = 0;
};

class InAppBrowserScreen {
public:
    virtual ~InAppBrowserScreen() = default;

    virtual ViewBounds bounds() const = 0;
    virtual void setBars(const BrowserBars& bars) = 0;
    virtual void setToolbarItems(std::vector<BrowserToolbarItem> items) = 0;
    virtual void setToolbarStyle(std::optional<Rgba> barTint, bool translucent) = 0;
    virtual void setAddressText(const std::string& text) = 0;
    virtual void setSpinnerAnimating(bool animating) = 0;

    virtual void loadURL(const std::string& url) = 0;
    // A file URL whose page may read only itself.
    virtual void loadFileURL(const std::string& url) = 0;
    virtual void stopLoading() = 0;
    virtual void evaluateJavaScript(const std::string& script, WebView::EvaluationHandler completion) = 0;
    virtual std::string url() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;

    virtual void present(BrowserPresentation presentation, BrowserTransition transition, bool animated) = 0;
    virtual void dismiss(bool animated) = 0;
    virtual bool isPresented() const = 0;
    // The browser is closing: its page runs no more and its content process may serve the next one at
    // once, while the screen still plays its dismissal with the page's last picture. Loads, scripts and
    // reports end here.
    virtual void releasePage() {}
};

struct BrowserCookie {
    std::string name;
    std::string value; // a cookie is found by name, value and path
    std::string domain;
    std::string path;
    bool sessionOnly = false; // no expiry: gone when the session ends
};

// The browser's own website data: never the host page's.
class WebsiteDataStore {
public:
    virtual ~WebsiteDataStore() = default;
    // Removes every kind of data; `done` runs once it is gone.
    virtual void removeAllData(std::function<void()> done) = 0;
    virtual void allCookies(std::function<void(std::vector<BrowserCookie>)> done) = 0;
    virtual void deleteCookie(const BrowserCookie& cookie, std::function<void()> done) = 0;
};

class InAppBrowserUI {
public:
    virtual ~InAppBrowserUI() = default;
    virtual std::unique_ptr<InAppBrowserScreen> createScreen(const BrowserWebSettings& settings,
                                                             InAppBrowserScreenClient& client) = 0;
    virtual WebsiteDataStore& dataStore() = 0;

    // The one in use (the shell installs its GTK one; tests a scripted one); nullptr: no browser.
    static InAppBrowserUI* current();
    static void install(std::shared_ptr<InAppBrowserUI> ui);
};

} // namespace tessarin
