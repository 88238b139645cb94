#pragma once
// Desktop notifications through the freedesktop notification server (org.freedesktop.Notifications on
// the session bus, over GDBus). Clicks and closings are taken only from the server's own connection and
// only for notifications shown here. The body is escaped when the server reads markup. Main thread.

#include "platform/DesktopNotifications.h"

#include <gio/gio.h>
#include <memory>
#include <set>
#include <string>

namespace tessarin {

class GioDesktopNotifications : public DesktopNotifications {
public:
    // `appName` names the application to the server; `desktopEntry` is its desktop file's name.
    GioDesktopNotifications(std::string appName, std::string desktopEntry);
    ~GioDesktopNotifications() override;

    void show(const DesktopNotification& notification, std::function<void(Id)> shown) override;
    void close(Id id) override;
    void setHandlers(ActionHandler onAction, ClosedHandler onClosed) override;

private:
    static void onSignal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                         const char* signal, GVariant* parameters, gpointer self);

    std::string appName_;
    std::string desktopEntry_;
    GDBusConnection* connection_ = nullptr;
    guint actionSubscription_ = 0;
    guint closedSubscription_ = 0;
    bool bodyMarkup_ = true; // until the server says otherwise, escape
    std::set<Id> shown_;
    ActionHandler onAction_;
    ClosedHandler onClosed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessarin
