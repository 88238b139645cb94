/*
 * Keeps the single status bar model and turns each real change into notifications. Each setter
 * returns early on an unchanged value, then calls changed with the height from before. Only
 * present and hidden affect frameHeight.
 */
#include "platform/StatusBar.h"

#include "platform/NotificationCenter.h"

namespace tessarin {

StatusBar& StatusBar::shared() {
    static StatusBar bar;
    return bar;
}

// The change notification always goes out; the frame one goes out only when the height moved, e.g.
// setHidden(true) on a present bar: 20 to 0.
void StatusBar::changed(double oldHeight) {
    NotificationCenter::defaultCenter().post(kDidChangeNotification);
    if (frameHeight() != oldHeight)
        NotificationCenter::defaultCenter().post(kStatusBarFrameDidChangeNotification);
}

void StatusBar::setPresent(bool present) {
    if (present == present_) return;
    double old = frameHeight();
    present_ = present;
    changed(old);
}

void StatusBar::setHidden(bool hidden) {
    if (hidden == hidden_) return;
    double old = frameHeight();
    hidden_ = hidden;
    changed(old);
}

void StatusBar::setStyle(int style) {
    if (style == style_) return;
    style_ = style;
    changed(frameHeight());
}

void StatusBar::setStripColor(const Rgba& color) {
    if (color == stripColor_) return;
    stripColor_ = color;
    changed(frameHeight());
}

void StatusBar::setStripShown(bool shown) {
    if (shown == stripShown_) return;
    stripShown_ = shown;
    changed(frameHeight());
}

void StatusBar::setWebViewTop(double top) {
    if (top == webViewTop_) return;
    webViewTop_ = top;
    changed(frameHeight());
}

void StatusBar::tap() {
    NotificationCenter::defaultCenter().post(kTappedNotification);
}

void StatusBar::reset() {
    // A fresh default object resets every field; the height taken first tells changed whether the
    // frame moved.
    double old = frameHeight();
    *this = StatusBar();
    changed(old);
}

} // namespace tessarin
