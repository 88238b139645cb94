/*
 * Maps between the StatusBarStyle enum and the shared bar's integer style, where any value other
 * than kStyleLightContent reads as Default. setStyle skips an unchanged style, so repeating it
 * neither posts nor logs.
 */
#include "platform/StatusBarStyle.h"

#include "platform/Log.h"
#include "platform/StatusBar.h"

namespace tessarin::statusbar {

StatusBarStyle style() {
    return StatusBar::shared().style() == StatusBar::kStyleLightContent ? StatusBarStyle::LightContent
                                                                        : StatusBarStyle::Default;
}

void setStyle(StatusBarStyle style) {
    if (style == statusbar::style()) return;
    StatusBar::shared().setStyle(style == StatusBarStyle::LightContent ? StatusBar::kStyleLightContent
                                                                       : StatusBar::kStyleDefault);
    logf("StatusBar: style {}", style == StatusBarStyle::LightContent ? "lightcontent" : "default");
}

} // namespace tessarin::statusbar
