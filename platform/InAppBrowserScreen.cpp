/*
 * Computes the browser's frames from the bars and the view size, and keeps the installed browser
 * UI in a function-local static.
 */
#include "platform/InAppBrowserScreen.h"

#include <algorithm>
#include <fmt/format.h>

namespace tessarin {
namespace {

std::shared_ptr<InAppBrowserUI>& installed() {
    static std::shared_ptr<InAppBrowserUI> ui;
    return ui;
}

} // namespace

std::string Rect::text() const {
    // Each doubled brace prints a literal brace, and :g drops trailing zeros, so a toolbar frame
    // logs as {{0, 436}, {320, 44}}.
    return fmt::format("{{{{{:g}, {:g}}}, {{{:g}, {:g}}}}}", x, y, width, height);
}

BrowserLayout browserLayout(ViewBounds bounds, const BrowserBars& bars) {
    const double width = std::max(0.0, bounds.width);
    const double height = std::max(0.0, bounds.height);
    BrowserLayout layout;
    double top = 0;
    double bottom = height;
    if (bars.toolbar) {
        if (bars.toolbarAtTop) {
            layout.toolbar = {0, 0, width, kBrowserToolbarHeight};
            top = kBrowserToolbarHeight;
        } else {
            bottom -= kBrowserToolbarHeight;
            layout.toolbar = {0, bottom, width, kBrowserToolbarHeight};
        }
    }
    // With a 320 x 480 view and a bottom toolbar: toolbar {0, 436, 320, 44}, label {5, 415, 315,
    // 21}, web view {0, 0, 320, 415}. The label sits above a bottom toolbar.
    if (bars.locationBar) {
        bottom -= kBrowserLocationBarHeight;
        // The label's text starts 5 points in; its strip spans the width.
        layout.addressLabel = {5, bottom, std::max(0.0, width - 5), kBrowserLocationBarHeight};
    }
    layout.webView = {0, top, width, std::max(0.0, bottom - top)};
    return layout;
}

InAppBrowserUI* InAppBrowserUI::current() {
    return installed().get();
}

void InAppBrowserUI::install(std::shared_ptr<InAppBrowserUI> ui) {
    // Replacing the object releases the old one unless another owner holds it, so a pointer from
    // current() may not outlive the next install.
    installed() = std::move(ui);
}

} // namespace tessarin
