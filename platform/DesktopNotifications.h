#pragma once
// Notifications on the desktop (the freedesktop notification server in the shell; a recording one in
// tests). A notification has a title, a body, buttons (action id and label) and an urgency; the server
// reports a click on it ("default"), on a button (its action id) and its closing. Only notifications
// shown through this object are reported. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessarin {

struct DesktopNotification {
    std::string title;
    std::string body; // plain text; escaped where the server reads markup
    std::vector<std::pair<std::string, std::string>> actions; // action id, label
    bool quiet = false;                                       // low urgency: no sound, no banner
    bool resident = false;                                    // stays until closed (live activities)
    std::uint32_t replaces = 0;                               // updates this shown notification in place
};

class DesktopNotifications {
public:
    using Id = std::uint32_t;
    // The action id is "default" for a click on the notification itself.
    using ActionHandler = std::function<void(Id id, const std::string& action)>;
    using ClosedHandler = std::function<void(Id id)>;

    virtual ~DesktopNotifications() = default;
    // `shown` gets the notification's id, or 0 when the server refused it or there is none.
    virtual void show(const DesktopNotification& notification, std::function<void(Id)> shown) = 0;
    virtual void close(Id id) = 0;
    virtual void setHandlers(ActionHandler onAction, ClosedHandler onClosed) = 0;

    static DesktopNotifications* current();
    static void install(std::shared_ptr<DesktopNotifications> notifications);
};

} // namespace tessarin
