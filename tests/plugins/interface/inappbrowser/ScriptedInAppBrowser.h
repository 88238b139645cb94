#pragma once
// Test doubles for the in-app browser's platform side: a screen that records what the controller asks
// of it and lets the test play the web view's callbacks, a data store whose operations end when the test
// says so, and the factory that hands them out.

#include "platform/InAppBrowserScreen.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tessarin::testing {

class ScriptedBrowserScreen : public InAppBrowserScreen {
public:
    explicit ScriptedBrowserScreen(InAppBrowserScreenClient& client)
        : client(client) {}
    ~ScriptedBrowserScreen() override {
        if (destroyed) destroyed();
    }

    ViewBounds bounds() const override { return {320, 480}; }
    void setBars(const BrowserBars& value) override { bars = value; }
    void setToolbarItems(std::vector<BrowserToolbarItem> value) override { items = std::move(value); }
    void setToolbarStyle(std::optional<Rgba> tint, bool value) override {
        barTint = tint;
        translucent = value;
    }
    void setAddressText(const std::string& text) override { address = text; }
    void setSpinnerAnimating(bool value) override { spinning = value; }
    void loadURL(const std::string& url) override { loads.push_back(url); }
    void loadFileURL(const std::string& url) override { loads.push_back("file-load:" + url); }
    void stopLoading() override { ++stops; }
    void evaluateJavaScript(const std::string& script, WebView::EvaluationHandler completion) override {
        scripts.push_back(script);
        if (completion) completion(std::nullopt, std::nullopt);
    }
    std::string url() const override { return currentUrl; }
    bool canGoBack() const override { return back; }
    bool canGoForward() const override { return forward; }
    void goBack() override {}
    void goForward() override {}
    void present(BrowserPresentation p, BrowserTransition t, bool) override {
        presented = true;
        presentation = p;
        transition = t;
    }
    // Dismissal ends at once, as with animations off.
    void dismiss(bool) override {
        presented = false;
        client.didDisappear();
    }
    bool isPresented() const override { return presented; }
    void releasePage() override {
        ++releases;
        if (released) released();
    }

    // Plays a whole top-level load of `url` as the web view reports it; false when it was refused.
    bool navigate(const std::string& url, const std::string& method = "GET") {
        if (!client.decidePolicyForNavigation({url, url, method, false, true})) return false;
        client.didStartProvisionalNavigation();
        currentUrl = url;
        client.didFinishNavigation();
        return true;
    }

    InAppBrowserScreenClient& client;
    std::function<void()> destroyed;
    std::function<void()> released; // the page let go (a close), seen before the dismissal
    int releases = 0;
    BrowserBars bars;
    std::vector<BrowserToolbarItem> items;
    std::optional<Rgba> barTint;
    bool translucent = true;
    std::string address;
    bool spinning = false;
    std::vector<std::string> loads;
    int stops = 0;
    std::vector<std::string> scripts;
    std::string currentUrl;
    bool back = false;
    bool forward = false;
    bool presented = false;
    BrowserPresentation presentation = BrowserPresentation::FullScreen;
    BrowserTransition transition = BrowserTransition::CoverVertical;
};

class ScriptedDataStore : public WebsiteDataStore {
public:
    void removeAllData(std::function<void()> done) override {
        pending.push_back([this, done = std::move(done)] {
            cookies.clear();
            ++removals;
            done();
        });
    }
    void allCookies(std::function<void(std::vector<BrowserCookie>)> done) override {
        pending.push_back([this, done = std::move(done)] { done(cookies); });
    }
    void deleteCookie(const BrowserCookie& cookie, std::function<void()> done) override {
        pending.push_back([this, cookie, done = std::move(done)] {
            std::erase_if(cookies, [&](const BrowserCookie& c) { return c.name == cookie.name; });
            done();
        });
    }
    // Ends every operation asked for so far, and those they start.
    void finishAll() {
        while (!pending.empty()) {
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }

    std::vector<BrowserCookie> cookies;
    std::deque<std::function<void()>> pending;
    int removals = 0;
};

class ScriptedBrowserUI : public InAppBrowserUI {
public:
    std::unique_ptr<InAppBrowserScreen> createScreen(const BrowserWebSettings& value,
                                                     InAppBrowserScreenClient& client) override {
        settings = value;
        auto screen = std::make_unique<ScriptedBrowserScreen>(client);
        last = screen.get();
        ++created;
        ++live;
        screen->destroyed = [this, screen = screen.get()] {
            --live;
            if (last == screen) last = nullptr;
        };
        return screen;
    }
    WebsiteDataStore& dataStore() override { return store; }

    BrowserWebSettings settings;
    ScriptedBrowserScreen* last = nullptr;
    int created = 0;
    int live = 0;
    ScriptedDataStore store;
};

} // namespace tessarin::testing
