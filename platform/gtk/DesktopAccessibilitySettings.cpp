/*
 * Keeps a snapshot of the desktop's accessibility state and text scale, and posts a change
 * notification whenever a re-read differs from it. The constructor opens each GSettings schema
 * only if it is installed and connects its "changed" signal to refresh. It also starts an
 * asynchronous AT-SPI status proxy whose arrival and property changes call refresh too. refresh
 * merges every source into status_ and scale_ under the mutex, and status and
 * preferredBodyPointSize read them from there on any thread.
 */
#include "platform/gtk/DesktopAccessibilitySettings.h"

#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <gio/gio.h>

namespace tessarin {
namespace {

// A key absent from the installed schema must not be read, so each read asks the schema first; a
// null settings object, left by a missing schema, has no keys.
bool hasKey(GSettings* settings, const char* key) {
    if (!settings) return false;
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    bool has = schema && g_settings_schema_has_key(schema, key);
    if (schema) g_settings_schema_unref(schema);
    return has;
}

bool readBool(GSettings* settings, const char* key, bool absent) {
    return hasKey(settings, key) ? g_settings_get_boolean(settings, key) : absent;
}

void changed(GSettings*, const char*, gpointer user) {
    static_cast<DesktopAccessibilitySettings*>(user)->refresh();
}

} // namespace

DesktopAccessibilitySettings::DesktopAccessibilitySettings() {
    interface_ = open("org.gnome.desktop.interface", "text-scaling-factor");
    a11yInterface_ = open("org.gnome.desktop.a11y.interface", "high-contrast");
    applications_ = open("org.gnome.desktop.a11y.applications", "screen-reader-enabled");
    // handlers_ gets one id per opened settings object, in this same order, which the destructor
    // relies on when it skips the null ones.
    for (GSettings* settings : {interface_, a11yInterface_, applications_})
        if (settings) handlers_.push_back(g_signal_connect(settings, "changed", G_CALLBACK(changed), this));

    // The cancellable lets the destructor stop a proxy creation still in flight; the callback then
    // sees an error and does not touch the object.
    cancellable_ = g_cancellable_new();
    g_dbus_proxy_new_for_bus(
        G_BUS_TYPE_SESSION,
        static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START |
                                     G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION),
        nullptr, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", cancellable_,
        +[](GObject*, GAsyncResult* result, gpointer user) {
            GError* error = nullptr;
            GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
            if (!proxy) {
                // Cancelled with its owner, or no session bus: the screen reader counts as off.
                g_error_free(error);
                return;
            }
            static_cast<DesktopAccessibilitySettings*>(user)->setAtSpiProxy(proxy);
        },
        this);
    refresh();
}

DesktopAccessibilitySettings::~DesktopAccessibilitySettings() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    std::size_t i = 0;
    for (GSettings* settings : {interface_, a11yInterface_, applications_})
        if (settings) {
            // i advances only for non-null settings, matching the constructor's push order: with
            // a11yInterface_ missing, applications_ uses handlers_[1].
            g_signal_handler_disconnect(settings, handlers_[i++]);
            g_object_unref(settings);
        }
    if (atspi_) {
        g_signal_handlers_disconnect_by_data(atspi_, this);
        g_object_unref(atspi_);
    }
}

GSettings* DesktopAccessibilitySettings::open(const char* schemaId, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, schemaId, TRUE) : nullptr;
    if (!schema) {
        logf("DesktopAccessibilitySettings: no schema {}; its settings read as off", schemaId);
        return nullptr;
    }
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    (void)key;
    return settings;
}

void DesktopAccessibilitySettings::setAtSpiProxy(GDBusProxy* proxy) {
    atspi_ = proxy;
    g_signal_connect(proxy, "g-properties-changed",
                     G_CALLBACK(+[](GDBusProxy*, GVariant*, GStrv, gpointer user) {
                         static_cast<DesktopAccessibilitySettings*>(user)->refresh();
                     }),
                     this);
    refresh();
}

void DesktopAccessibilitySettings::refresh() {
    AccessibilityStatus now;
    now.darkerSystemColors = readBool(a11yInterface_, "high-contrast", false);
    // Animations count as enabled when the key is missing, so motion is then not reduced.
    now.reduceMotion = !readBool(interface_, "enable-animations", true);
    bool reader = readBool(applications_, "screen-reader-enabled", false);
    // The screen reader counts as on when either the setting or AT-SPI's cached
    // ScreenReaderEnabled says so.
    if (atspi_) {
        if (GVariant* value = g_dbus_proxy_get_cached_property(atspi_, "ScreenReaderEnabled")) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                reader = reader || g_variant_get_boolean(value);
            g_variant_unref(value);
        }
    }
    now.screenReader = reader;
    double scale = hasKey(interface_, "text-scaling-factor")
                       ? g_settings_get_double(interface_, "text-scaling-factor")
                       : 1.0;
    // Zero, negative or NaN scales fall back to 1; a valid 1.25 makes preferredBodyPointSize
    // return 1.25 times kBodyPointSize.
    if (!(scale > 0)) scale = 1.0;

    bool different;
    {
        std::lock_guard lock(mutex_);
        different = !(now == status_) || scale != scale_;
        status_ = now;
        scale_ = scale;
    }
    // The post happens after the lock is released, so an observer that reads status() during it
    // cannot deadlock on the mutex.
    if (different) NotificationCenter::defaultCenter().post(kDidChangeNotification);
}

AccessibilityStatus DesktopAccessibilitySettings::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

double DesktopAccessibilitySettings::preferredBodyPointSize() const {
    std::lock_guard lock(mutex_);
    return kBodyPointSize * scale_;
}

} // namespace tessarin
