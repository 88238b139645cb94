#pragma once
// Desktop notifications for unit tests: records what is shown and closed; the test clicks.

#include "platform/DesktopNotifications.h"

#include <map>
#include <set>

namespace tessarin::testing {

class RecordingDesktopNotifications : public DesktopNotifications {
public:
    void show(const DesktopNotification& notification, std::function<void(Id)> shown) override {
        Id id = notification.replaces ? notification.replaces : nextId++;
        open[id] = notification;
        ++shows;
        shown(id);
    }
    void close(Id id) override {
        if (open.erase(id) && onClosed) onClosed(id);
    }
    void setHandlers(ActionHandler action, ClosedHandler closed) override {
        onAction = std::move(action);
        onClosed = std::move(closed);
    }
    // The id of the open notification titled `title`, or 0.
    Id find(const std::string& title) const {
        for (const auto& [id, n] : open)
            if (n.title == title) return id;
        return 0;
    }
    void click(Id id, const std::string& action = "default") {
        open.erase(id);
        onAction(id, action);
    }

    std::map<Id, DesktopNotification> open;
    int shows = 0;
    Id nextId = 1;
    ActionHandler onAction;
    ClosedHandler onClosed;
};

} // namespace tessarin::testing
