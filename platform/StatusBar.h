#pragma once
// The status bar as the shell shows it: a strip of kHeight pixels along the top of the host view with a
// clock in the style's colour. This model holds what the strip looks like and where the web view starts;
// the GTK host view draws and lays out from it, and the status bar plugin changes it. Every change posts
// kDidChangeNotification; a change of the bar's height also posts
// "UIApplicationDidChangeStatusBarFrameNotification". A click on the strip calls tap(), which posts
// kTappedNotification. Main thread.

#include "platform/Color.h"

namespace tessarin {

inline constexpr const char* kStatusBarFrameDidChangeNotification =
    "UIApplicationDidChangeStatusBarFrameNotification";

class StatusBar {
public:
    static constexpr double kHeight = 20;
    static constexpr const char* kDidChangeNotification = "TessarinStatusBarDidChangeNotification";
    static constexpr const char* kTappedNotification = "TessarinStatusBarTappedNotification";
    // Style values: dark text, light text.
    static constexpr int kStyleDefault = 0;
    static constexpr int kStyleLightContent = 1;

    static StatusBar& shared();

    // Whether the shell shows a status bar at all (while the plugin lives).
    bool present() const { return present_; }
    void setPresent(bool present);
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden);
    int style() const { return style_; }
    void setStyle(int style);
    // The strip's colour while it sits above the web view (not overlaying).
    const Rgba& stripColor() const { return stripColor_; }
    void setStripColor(const Rgba& color);
    // Whether the coloured strip is shown; otherwise the clock is drawn over the page.
    bool stripShown() const { return stripShown_; }
    void setStripShown(bool shown);
    // Where the web view starts below the top of the host view.
    double webViewTop() const { return webViewTop_; }
    void setWebViewTop(double top);

    // The bar's frame height: kHeight while present and not hidden, else 0.
    double frameHeight() const { return present_ && !hidden_ ? kHeight : 0; }

    void tap();
    // Back to the state at start-up (tests).
    void reset();

private:
    void changed(double oldHeight);

    bool present_ = false;
    bool hidden_ = false;
    int style_ = kStyleDefault;
    Rgba stripColor_{0, 0, 0, 1};
    bool stripShown_ = false;
    double webViewTop_ = 0;
};

} // namespace tessarin
