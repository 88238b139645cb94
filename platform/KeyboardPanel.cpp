/*
 * Holds the single keyboard panel model. Each setter posts the change notification only when the
 * value actually changes.
 */
#include "platform/KeyboardPanel.h"

#include "platform/NotificationCenter.h"

namespace tessarin {

KeyboardPanel& KeyboardPanel::shared() {
    static KeyboardPanel panel;
    return panel;
}

void KeyboardPanel::changed() {
    NotificationCenter::defaultCenter().post(kDidChangeNotification);
}

void KeyboardPanel::setAccessoryBarHidden(bool hidden) {
    if (hidden == accessoryBarHidden_) return;
    accessoryBarHidden_ = hidden;
    changed();
}

void KeyboardPanel::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    changed();
}

void KeyboardPanel::setWebViewBottomInset(double inset) {
    if (inset == webViewBottomInset_) return;
    webViewBottomInset_ = inset;
    changed();
}

void KeyboardPanel::reset() {
    // Restores every default except touch mode, which the shell sets once, and posts the
    // notification even when nothing changed.
    bool touch = touchMode_;
    *this = KeyboardPanel();
    touchMode_ = touch;
    changed();
}

} // namespace tessarin
