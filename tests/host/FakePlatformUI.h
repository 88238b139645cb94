/*
 * FakePlatformUI stands in as the installed PlatformUI so a host builds its views from these
 * fakes. The host owns each view it creates. The factory keeps raw pointers to every web view and
 * to the last host view, and HostFixture reads them back; they dangle once the host is gone. Every
 * fake call only stores its arguments in public fields that tests compare. evaluateJavaScript
 * calls its completion before returning, so code waiting on a script result carries on
 * synchronously.
 */
#pragma once
// Interface pieces without a display for host tests: web views that record what they are asked to do
// and let a test play the web view's callbacks, a host view that records the launch view's animations.

#include "platform/PlatformUI.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tessarin::testing {

class FakeWebView : public WebView {
public:
    // Holds the client by reference, so the client must outlive the view.
    FakeWebView(WebViewConfiguration configuration, WebViewClient& client)
        : configuration(std::move(configuration))
        , client(client) {}

    void loadURL(const std::string& url) override {
        loads.push_back(url);
        currentURL = url;
    }
    void loadFileURL(const std::string& url, const std::filesystem::path& readAccess) override {
        fileLoads.push_back({url, readAccess});
        currentURL = url;
    }
    void loadHTMLString(const std::string& html, const std::string& baseURL) override {
        htmlLoads.push_back(html);
        // An empty base URL reports as "about:blank".
        currentURL = baseURL.empty() ? "about:blank" : baseURL;
    }
    void evaluateJavaScript(const std::string& script, EvaluationHandler completion) override {
        scripts.push_back(script);
        // Completes at once with neither a result nor an error.
        if (completion) completion(std::nullopt, std::nullopt);
    }
    std::string url() const override { return currentURL; }
    std::optional<std::string> title() const override { return std::nullopt; }
    void reload() override { ++reloads; }
    void stopLoading() override { ++stops; }
    void setHidden(bool h) override { hidden = h; }
    void setBackgroundColor(const Rgba& color) override { background = color; }
    void setMinimumFontSize(double points) override { minimumFontSize = points; }
    void setAllowsBackForwardNavigationGestures(bool allow) override { gestures = allow; }
    bool allowsBackForwardNavigationGestures() const override { return gestures; }
    void suppressLongPress(double duration) override { longPressDuration = duration; }
    bool canLoadFileURLs() const override { return fileURLsLoadable; }
    bool addDocumentStartScript(const std::string& source) override {
        addedScripts.push_back(source);
        return true;
    }
    // Refuses empty and repeated names. Names go into the view's configuration, which related
    // views copy, so they inherit the names registered so far.
    bool addScriptMessageHandler(const std::string& name) override {
        auto& names = configuration.scriptMessageHandlers;
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return false;
        names.push_back(name);
        return true;
    }
    // The fake itself serves as its native handle, so views compare by pointer.
    void* nativeView() const override { return const_cast<FakeWebView*>(this); }
    // No rendering is possible, so a snapshot always reports failure.
    void snapshot(const std::filesystem::path&, std::function<void(bool, std::string)> done) override {
        done(false, "no display");
    }

    WebViewConfiguration configuration;
    WebViewClient& client;
    std::vector<std::string> loads;
    std::vector<std::pair<std::string, std::filesystem::path>> fileLoads;
    std::vector<std::string> htmlLoads;
    std::vector<std::string> scripts;
    std::vector<std::string> addedScripts;
    std::string currentURL;
    int reloads = 0;
    int stops = 0;
    bool hidden = false;
    std::optional<Rgba> background;
    // -1 means the host never set a minimum font size.
    double minimumFontSize = -1;
    bool gestures = false;
    // Stays empty until the host asks to suppress long press; the gesture test compares it with
    // the expected duration.
    std::optional<double> longPressDuration;
    // Tests can clear this to act as a web view that cannot load file URLs.
    bool fileURLsLoadable = true;
};

class FakeHostView : public HostView {
public:
    void setEvents(HostViewEvents e) override { events = std::move(e); }
    // A fixed 400 by 800 size, so layout code always sees the same bounds.
    ViewBounds bounds() const override { return {400, 800}; }
    void addWebView(WebView& view) override { webViews.push_back(&view); }
    // std::erase removes every entry for this view, not just the first.
    void removeWebView(WebView& view) override { std::erase(webViews, &view); }
    void presentOverlay(WebView& view) override { overlays.push_back(&view); }
    void dismissOverlay(WebView& view) override { std::erase(overlays, &view); }
    void setBackgroundColor(const Rgba& color) override { background = color; }
    void setLaunchImage(const std::filesystem::path& image) override { launchImage = image; }
    void animateLaunchViewAlpha(double alpha, double seconds) override {
        animations.push_back({alpha, seconds});
        targetAlpha = alpha;
    }
    // Reports the target of the last animation at once, as if every animation had already
    // finished.
    double launchViewAlpha() const override { return targetAlpha; }

    HostViewEvents events;
    std::vector<WebView*> webViews;
    std::vector<WebView*> overlays;
    std::optional<Rgba> background;
    std::optional<std::filesystem::path> launchImage;
    std::vector<std::pair<double, double>> animations; // (alpha, seconds)
    // -1 until the first animation.
    double targetAlpha = -1;
};

class FakePlatformUI : public PlatformUI {
public:
    // Returns no window; hosts under test work without one.
    std::unique_ptr<AppWindow> createWindow(const std::string&) override { return nullptr; }
    std::unique_ptr<HostView> createHostView() override {
        auto view = std::make_unique<FakeHostView>();
        lastHostView = view.get();
        return view;
    }
    std::unique_ptr<WebView> createWebView(const WebViewConfiguration& configuration,
                                           WebViewClient& client) override {
        auto view = std::make_unique<FakeWebView>(configuration, client);
        webViews.push_back(view.get());
        return view;
    }
    std::unique_ptr<WebView> createRelatedWebView(WebView& opener, WebViewClient& client) override {
        // The static_cast assumes the opener was made by this factory; the new view copies its
        // configuration.
        auto view = std::make_unique<FakeWebView>(static_cast<FakeWebView&>(opener).configuration, client);
        webViews.push_back(view.get());
        return view;
    }

    // Only the most recent host view is kept; earlier ones are not reachable from here.
    FakeHostView* lastHostView = nullptr;
    std::vector<FakeWebView*> webViews;
};

} // namespace tessarin::testing
