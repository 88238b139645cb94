#pragma once
// The host's screen in GTK: a container widget that gives every child its full size, stacking the web
// view, the launch view (background colour, optional picture, animated opacity) and presented views.
// Main thread.

#include "platform/HostView.h"
#include "platform/NotificationCenter.h"

#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;

namespace tessarin {

// A child's place in the host view, pixels.
struct HostArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class GtkHostView : public HostView {
public:
    GtkHostView();
    ~GtkHostView() override;
    GtkHostView(const GtkHostView&) = delete;
    GtkHostView& operator=(const GtkHostView&) = delete;

    GtkWidget* widget() const { return widget_; }

    void setEvents(HostViewEvents events) override { events_ = std::move(events); }
    ViewBounds bounds() const override;
    void addWebView(WebView& view) override;
    void removeWebView(WebView& view) override;
    void presentOverlay(WebView& view) override;
    void dismissOverlay(WebView& view) override;
    void setBackgroundColor(const Rgba& color) override;
    void setLaunchImage(const std::filesystem::path& image) override;
    void animateLaunchViewAlpha(double alpha, double seconds) override;
    double launchViewAlpha() const override { return targetAlpha_; }

    // Called by the widget.
    void allocated(int width, int height);
    void mapped(bool visible);
    // Where `child` goes in a host view of that size: the web views below the status bar strip and above
    // the keyboard panel's share, all inside the page's area (the window, or an allowed aspect centred in
    // it).
    HostArea areaOf(GtkWidget* child, int width, int height) const;

private:
    static void drawStatusBar(cairo_t* cr, int width, int height);
    HostArea pageArea(int width, int height) const;
    bool animationStep();
    void stopAnimation();

    GtkWidget* widget_ = nullptr;
    GtkWidget* launchView_ = nullptr;
    GtkWidget* launchPicture_ = nullptr;
    GtkWidget* strip_ = nullptr;
    GtkWidget* panel_ = nullptr;
    std::vector<GtkWidget*> webViews_;
    std::vector<ObserverToken> observations_;
    unsigned clockSource_ = 0;
    HostViewEvents events_;
    int width_ = 0;
    int height_ = 0;
    double fromAlpha_ = 0;
    double targetAlpha_ = 0;
    double animationStart_ = 0;
    double animationSeconds_ = 0;
    unsigned animationSource_ = 0;
};

// Applies a background colour to a widget through its own style provider.
void setWidgetBackground(GtkWidget* widget, const Rgba& color);

} // namespace tessarin
