#pragma once
// The desktop's accessibility settings: GSettings (org.gnome.desktop.interface text-scaling-factor and
// enable-animations, org.gnome.desktop.a11y.interface high-contrast, org.gnome.desktop.a11y.applications
// screen-reader-enabled) and AT-SPI's org.a11y.Status.ScreenReaderEnabled on the session bus. Schemas
// and keys the machine lacks read as off (GSettings aborts on a missing schema, so each is looked up
// first). Values are kept on the main thread as they change ("changed", PropertiesChanged) and read from
// any thread.

#include "platform/AccessibilitySettings.h"

#include <mutex>
#include <vector>

typedef struct _GSettings GSettings;
typedef struct _GDBusProxy GDBusProxy;
typedef struct _GCancellable GCancellable;

namespace tessarin {

class DesktopAccessibilitySettings : public AccessibilitySettings {
public:
    // Main thread.
    DesktopAccessibilitySettings();
    ~DesktopAccessibilitySettings() override;
    DesktopAccessibilitySettings(const DesktopAccessibilitySettings&) = delete;
    DesktopAccessibilitySettings& operator=(const DesktopAccessibilitySettings&) = delete;

    AccessibilityStatus status() const override;
    double preferredBodyPointSize() const override;

    // Re-reads every source and posts the change notification when something changed. Main thread.
    void refresh();
    void setAtSpiProxy(GDBusProxy* proxy);

private:
    GSettings* open(const char* schemaId, const char* key);

    mutable std::mutex mutex_;
    AccessibilityStatus status_;
    double scale_ = 1;

    GSettings* interface_ = nullptr;
    GSettings* a11yInterface_ = nullptr;
    GSettings* applications_ = nullptr;
    GDBusProxy* atspi_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    std::vector<unsigned long> handlers_;
};

} // namespace tessarin
