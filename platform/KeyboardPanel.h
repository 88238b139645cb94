#pragma once
// The on-screen keyboard as the shell shows it in touch mode: a panel that slides up from the bottom of
// the host view while an editable element of the page has the focus. The GTK host view draws it and posts
// the four keyboard notifications (object: KeyboardFrame) as it slides; the keyboard plugin sets the
// panel's look here and how much the web view is shortened. Every change of this model posts
// kDidChangeNotification. Without touch mode there is no panel and no keyboard notification. Main thread.

namespace tessarin {

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";

// What a keyboard notification carries: the panel's height at the end of the slide and how long it takes.
struct KeyboardFrame {
    double height = 0;
    double animationDuration = 0;
};

class KeyboardPanel {
public:
    static constexpr const char* kDidChangeNotification = "TessarinKeyboardPanelDidChangeNotification";
    // The page asks to pin its document at (0, 0) (object: bool); the web view named as sender obeys.
    static constexpr const char* kPinScrollNotification = "TessarinPinScrollNotification";

    static KeyboardPanel& shared();

    // Set once by the shell (--touch).
    bool touchMode() const { return touchMode_; }
    void setTouchMode(bool on) { touchMode_ = on; }

    // The Previous / Next / Done row above the keys.
    bool accessoryBarHidden() const { return accessoryBarHidden_; }
    void setAccessoryBarHidden(bool hidden);
    bool dark() const { return dark_; }
    void setDark(bool dark);
    // How much the web view's bottom edge is pulled up (the panel's height while it shortens the view).
    double webViewBottomInset() const { return webViewBottomInset_; }
    void setWebViewBottomInset(double inset);

    void reset();

private:
    void changed();

    bool touchMode_ = false;
    bool accessoryBarHidden_ = false;
    bool dark_ = false;
    double webViewBottomInset_ = 0;
};

} // namespace tessarin
