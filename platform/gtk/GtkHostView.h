#pragma once
// The host's screen in GTK: a container widget that gives every child its full size, stacking the web
// view, the launch view (background colour, optional picture, animated opacity) and presented views.
// Main thread.

#include "platform/HostView.h"

typedef struct _GtkWidget GtkWidget;

namespace tessarin {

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

private:
    bool animationStep();
    void stopAnimation();

    GtkWidget* widget_ = nullptr;
    GtkWidget* launchView_ = nullptr;
    GtkWidget* launchPicture_ = nullptr;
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
