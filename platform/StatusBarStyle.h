#pragma once
// The application's status bar style (0 default, 1 light content), as views that cover the page set
// and restore it. The desktop draws no status bar: the style is state that views and tests read, and
// each change is logged. Main thread.

namespace tessarin {

enum class StatusBarStyle : int { Default = 0, LightContent = 1 };

namespace statusbar {
StatusBarStyle style();
void setStyle(StatusBarStyle style);
} // namespace statusbar

} // namespace tessarin
