/*
 * Holds the installed notification object in a shared_ptr. current hands it out without ownership,
 * or null before any install.
 */
#include "platform/DesktopNotifications.h"

namespace tessarin {
namespace {
std::shared_ptr<DesktopNotifications> installed;
} // namespace

DesktopNotifications* DesktopNotifications::current() {
    return installed.get();
}
void DesktopNotifications::install(std::shared_ptr<DesktopNotifications> notifications) {
    installed = std::move(notifications);
}

} // namespace tessarin
