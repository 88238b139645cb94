#pragma once
// The shell's window. Its focus and minimised state become the application lifecycle notifications:
// focus gained/lost = did become active / will resign active; minimised/restored = did enter background /
// will enter foreground, in that order whatever order the window manager reports them in. Main thread.

#include "platform/AppLifecycle.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformUI.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;

namespace tessarin {

class GtkAppWindow : public AppWindow {
public:
    static constexpr int kDefaultWidth = 480;
    static constexpr int kDefaultHeight = 860;

    GtkAppWindow(GtkApplication* application, const std::string& title);
    ~GtkAppWindow() override;
    GtkAppWindow(const GtkAppWindow&) = delete;
    GtkAppWindow& operator=(const GtkAppWindow&) = delete;

    void setRootView(HostView& view) override;
    void makeKeyAndVisible() override;

    GtkWidget* widget() const { return window_; }

    // Called from the signal handlers.
    void activeChanged(bool active);
    void minimisedChanged(bool minimised);
    // Swaps the window's width and height when the orientation asked for has the other aspect.
    void followOrientation();
    // Saves what the whole window shows (status bar strip and keyboard panel included) as a PNG. The
    // page is WebKit's own picture of `webView` (`webViewPng`): a widget snapshot misses its composited
    // layers.
    bool snapshot(const std::string& png, GtkWidget* webView, const std::string& webViewPng,
                  std::string& error);

private:
    GtkWidget* window_ = nullptr;
    AppLifecycle lifecycle_;
    ObserverToken orientationObservation_;
};

} // namespace tessarin
