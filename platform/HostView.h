#pragma once
// The host's screen: the web view filling it, the launch view in front (background colour and an
// optional launch image) with animated opacity, and views presented over it (new windows). Main thread.

#include "platform/Color.h"

#include <filesystem>
#include <functional>

namespace tessarin {

class WebView;

struct ViewBounds {
    double width = 0;
    double height = 0;
};

// View events the host view reports to its controller.
struct HostViewEvents {
    std::function<void()> willAppear;
    std::function<void()> didAppear;
    std::function<void()> willDisappear;
    std::function<void()> didDisappear;
    std::function<void()> willLayoutSubviews;
    std::function<void()> didLayoutSubviews;
    std::function<void(ViewBounds)> willTransitionToSize;
};

class HostView {
public:
    virtual ~HostView() = default;

    virtual void setEvents(HostViewEvents events) = 0;

    virtual ViewBounds bounds() const = 0;
    // Fills the host view, behind the launch view.
    virtual void addWebView(WebView& view) = 0;
    virtual void removeWebView(WebView& view) = 0;
    // Shows a view over everything else (a new window of the page), and takes it away again.
    virtual void presentOverlay(WebView& view) = 0;
    virtual void dismissOverlay(WebView& view) = 0;

    virtual void setBackgroundColor(const Rgba& color) = 0;
    virtual void setLaunchImage(const std::filesystem::path& image) = 0;
    // Animates the launch view's opacity to `alpha` over `seconds` (0: at once).
    virtual void animateLaunchViewAlpha(double alpha, double seconds) = 0;
    // The opacity the launch view has or is animating to.
    virtual double launchViewAlpha() const = 0;
};

} // namespace tessarin
