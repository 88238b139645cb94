#pragma once
// The application's status bar style (0 default, 1 light content), as views that cover the page set
// and restore it: the style of the status bar model (platform/StatusBar.h), whose strip the window
// draws; each change is logged. Main thread.

namespace tessarin {

enum class StatusBarStyle : int { Default = 0, LightContent = 1 };

namespace statusbar {
StatusBarStyle style();
void setStyle(StatusBarStyle style);
} // namespace statusbar

} // namespace tessarin
