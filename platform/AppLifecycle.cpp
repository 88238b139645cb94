/*
 * Each state report recomputes whether the window should be active and posts only the
 * notifications whose flags flip, checked in lifecycle order so one report can post two.
 */
#include "platform/AppLifecycle.h"

#include "platform/AppNotifications.h"
#include "platform/NotificationCenter.h"

namespace tessarin {

void AppLifecycle::focusChanged(bool focused) {
    focused_ = focused;
    update();
}

void AppLifecycle::minimisedChanged(bool minimised) {
    minimised_ = minimised;
    update();
}

void AppLifecycle::update() {
    auto& center = NotificationCenter::defaultCenter();
    // Example: an active, focused window is minimised, so WillResignActive then DidEnterBackground
    // post; restoring it posts WillEnterForeground, then DidBecomeActive if still focused.
    bool wantActive = focused_ && !minimised_;
    if (active_ && !wantActive) {
        active_ = false;
        center.post(AppNotification::WillResignActive);
    }
    if (!background_ && minimised_) {
        background_ = true;
        center.post(AppNotification::DidEnterBackground);
    }
    if (background_ && !minimised_) {
        background_ = false;
        center.post(AppNotification::WillEnterForeground);
    }
    if (!active_ && wantActive) {
        active_ = true;
        center.post(AppNotification::DidBecomeActive);
    }
}

} // namespace tessarin
