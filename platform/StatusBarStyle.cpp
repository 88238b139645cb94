#include "platform/StatusBarStyle.h"

#include "platform/Log.h"

namespace tessarin::statusbar {
namespace {
StatusBarStyle current = StatusBarStyle::Default;
}

StatusBarStyle style() {
    return current;
}

void setStyle(StatusBarStyle style) {
    if (style == current) return;
    current = style;
    logf("StatusBar: style {}", style == StatusBarStyle::LightContent ? "lightcontent" : "default");
}

} // namespace tessarin::statusbar
