#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/gtk/DBusHapticFeedback.h"
#include "platform/gtk/DesktopAccessibilitySettings.h"

#include <filesystem>
#include <gio/gio.h>
#include <gtest/gtest.h>

namespace tessarin {
namespace {

namespace fs = std::filesystem;

// A private session bus with a stand-in for AT-SPI's status object (org.a11y.Bus, /org/a11y/bus,
// org.a11y.Status.ScreenReaderEnabled), and GSettings in a keyfile under a private configuration folder.
class DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One configuration folder per process: GSettings' keyfile store watches it until the process ends.
        static struct Config {
            Config() {
                char pattern[] = "/tmp/desktop-services-XXXXXX";
                path = mkdtemp(pattern);
                g_setenv("XDG_CONFIG_HOME", path.c_str(), TRUE);
                g_setenv("GSETTINGS_BACKEND", "keyfile", TRUE);
            }
            ~Config() { fs::remove_all(path); }
            fs::path path;
        } config;
        bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_add_service_dir(bus, "/usr/share/dbus-1/services"); // the feedback daemon
        g_test_dbus_up(bus);
    }
    void TearDown() override {
        settings.reset();
        // The keyfile store lives as long as the process: put back what this test changed.
        for (const auto& [schema, key] : changed) {
            GSettings* s = g_settings_new(schema.c_str());
            g_settings_reset(s, key.c_str());
            g_object_unref(s);
        }
        g_settings_sync();
        if (owner) g_bus_unown_name(owner);
        if (connection) {
            if (registration) g_dbus_connection_unregister_object(connection, registration);
            g_object_unref(connection);
        }
        g_test_dbus_down(bus);
        g_object_unref(bus);
    }

    // Publishes the AT-SPI status object with `enabled`.
    void publishScreenReader(bool enabled) {
        screenReader = enabled;
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        static const char* xml =
            "<node><interface name='org.a11y.Status'>"
            "<property name='ScreenReaderEnabled' type='b' access='readwrite'/>"
            "<property name='IsEnabled' type='b' access='readwrite'/></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            nullptr,
            +[](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                gpointer user) -> GVariant* {
                auto* self = static_cast<DesktopServicesTest*>(user);
                return g_variant_new_boolean(std::string(property) == "ScreenReaderEnabled" &&
                                             self->screenReader);
            },
            nullptr,
            {}};
        registration = g_dbus_connection_register_object(connection, "/org/a11y/bus", info->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        bool owned = false;
        owner = g_bus_own_name_on_connection(
            connection, "org.a11y.Bus", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, gpointer user) { *static_cast<bool*>(user) = true; }, nullptr,
            &owned, nullptr);
        runloop::runUntil([&] { return owned; }, 5);
    }
    void changeScreenReader(bool enabled) {
        screenReader = enabled;
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "ScreenReaderEnabled", g_variant_new_boolean(enabled));
        g_dbus_connection_emit_signal(
            connection, nullptr, "/org/a11y/bus", "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}as)", "org.a11y.Status", &changed, nullptr), nullptr);
    }
    void set(const char* schema, const char* key, GVariant* value) {
        changed.emplace_back(schema, key);
        GSettings* s = g_settings_new(schema);
        g_settings_set_value(s, key, value);
        g_settings_sync();
        g_object_unref(s);
    }

    std::vector<std::pair<std::string, std::string>> changed;
    GTestDBus* bus = nullptr;
    GDBusConnection* connection = nullptr;
    unsigned registration = 0;
    unsigned owner = 0;
    bool screenReader = false;
    std::shared_ptr<DesktopAccessibilitySettings> settings;
};

TEST_F(DesktopServicesTest, SettingsFollowGSettingsAndTheScreenReaderAsTheyChange) {
    publishScreenReader(true);
    settings = std::make_shared<DesktopAccessibilitySettings>();
    int changes = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        AccessibilitySettings::kDidChangeNotification, nullptr, [&](const Notification&) { ++changes; });
    ASSERT_TRUE(runloop::runUntil([&] { return settings->status().screenReader; }, 5))
        << "AT-SPI says it runs";
    EXPECT_EQ(settings->preferredBodyPointSize(), 16);
    EXPECT_FALSE(settings->status().reduceMotion);

    struct Case {
        const char* schema;
        const char* key;
        GVariant* value;
        std::function<bool()> reached;
    };
    const Case cases[] = {
        {"org.gnome.desktop.interface", "text-scaling-factor", g_variant_new_double(1.25),
         [&] { return settings->preferredBodyPointSize() == 20; }},
        {"org.gnome.desktop.interface", "enable-animations", g_variant_new_boolean(false),
         [&] { return settings->status().reduceMotion; }},
        {"org.gnome.desktop.a11y.interface", "high-contrast", g_variant_new_boolean(true),
         [&] { return settings->status().darkerSystemColors; }},
    };
    for (const auto& c : cases) {
        int before = changes;
        set(c.schema, c.key, c.value);
        EXPECT_TRUE(runloop::runUntil(c.reached, 5)) << c.key;
        EXPECT_GT(changes, before) << c.key;
    }

    changeScreenReader(false);
    EXPECT_TRUE(runloop::runUntil([&] { return !settings->status().screenReader; }, 5));
    // GSettings' own switch turns it on again whatever AT-SPI says.
    set("org.gnome.desktop.a11y.applications", "screen-reader-enabled", g_variant_new_boolean(true));
    EXPECT_TRUE(runloop::runUntil([&] { return settings->status().screenReader; }, 5));
    // What the desktop has no setting for stays off.
    AccessibilityStatus status = settings->status();
    EXPECT_FALSE(status.boldText || status.grayscale || status.invertColors || status.monoAudio ||
                 status.switchControl || status.guidedAccess);
}

TEST_F(DesktopServicesTest, WithoutAtSpiTheScreenReaderIsOff) {
    settings = std::make_shared<DesktopAccessibilitySettings>();
    runloop::runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(settings->status().screenReader);
}

TEST_F(DesktopServicesTest, FeedbackGoesToTheDaemonOnTheBus) {
    DBusHapticFeedback feedback("org.tessarin.test");
    std::vector<bool> played;
    for (const char* event : {"button-pressed", "phone-failure"})
        feedback.trigger(event, [&](bool ok) { played.push_back(ok); });
    ASSERT_TRUE(runloop::runUntil([&] { return played.size() == 2; }, 15));
    EXPECT_EQ(played, (std::vector<bool>{true, true}));
}

TEST_F(DesktopServicesTest, FeedbackWithoutADaemonIsNotPlayed) {
    // A bus without the daemon's service file: the call fails and says so.
    GTestDBus* bare = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_down(bus);
    g_test_dbus_up(bare);
    DBusHapticFeedback feedback("org.tessarin.test");
    std::optional<bool> played;
    feedback.trigger("button-pressed", [&](bool ok) { played = ok; });
    ASSERT_TRUE(runloop::runUntil([&] { return played.has_value(); }, 10));
    EXPECT_FALSE(*played);
    g_test_dbus_down(bare);
    g_object_unref(bare);
    g_test_dbus_up(bus);
}

} // namespace
} // namespace tessarin
