// Deep links: matching against the configured schemes and host, the waiting event, listeners kept
// alive, canOpenApp through the desktop, the vendor identifier, and the remote-notification entry point.

#include "host/VLMAppDelegate.h"
#include "host/VLMViewController.h"
#include "host/plugins/QuessaDeeplinkPlugin.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UrlOpener.h"
#include "platform/VendorIdentifier.h"
#include "tests/support/TestHost.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tessarin;

namespace {

// Reports a URL as openable only when it starts with "known:", because rfind at position 0 is a
// prefix test. openURL does nothing, so canOpenApp answers depend only on that prefix.
class SchemeOpener : public UrlOpener {
public:
    void openURL(const std::string&) override {}
    bool canOpenURL(const std::string& url) override { return url.rfind("known:", 0) == 0; }
};

class DeeplinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = tessarin::testing::TestHost::make(true);
        host->preferences = VLMSettings(Dict{{"url_scheme", Value("myapp")},
                                             {"deeplink_scheme", Value("https")},
                                             {"deeplink_host", Value("links.example.com")}});
        host->addPlugin<QuessaDeeplinkPlugin>("QuessaDeeplinkPlugin", "QuessaDeeplinkPlugin");
        plugin =
            std::dynamic_pointer_cast<QuessaDeeplinkPlugin>(host->getCommandInstance("QuessaDeeplinkPlugin"));
        // A fatal failure here makes gtest skip the test body, so the tests can use plugin without
        // checking it.
        ASSERT_TRUE(plugin);
    }
    void TearDown() override { UrlOpener::install(nullptr); }

    // Answers are queued on the run loop and only reach host->callbacks() after a drain. The list
    // is cumulative, which is why later size checks also count earlier answers.
    std::vector<std::string> answers() {
        runloop::drain();
        return host->callbacks();
    }

    std::shared_ptr<tessarin::testing::TestHost> host;
    std::shared_ptr<QuessaDeeplinkPlugin> plugin;
};

} // namespace

TEST_F(DeeplinkTest, Matching) {
    struct Case {
        const char* url;
        bool matches;
    };
    // "myapp:item" matches without "//", so only the scheme is compared. The deeplink host is
    // compared case-sensitively as well, so "Links.Example.com" fails.
    const Case cases[] = {
        {"myapp://item/1", true},
        {"myapp:item", true},
        {"MYAPP://item/1", false}, // the scheme compares as written
        {"https://links.example.com/p", true},
        {"https://Links.Example.com/p", false},
        {"http://links.example.com/p", false},
        {"https://other.example.com/p", false},
        {"not a url", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plugin->handleLink(c.url), c.matches) << c.url;

    // Once url_scheme is removed, even a URL on the deeplink scheme and host is refused.
    // handleLink still logs its internal "Handle link" line, but never reaches the "url scheme:"
    // line.
    host->preferences =
        VLMSettings(Dict{{"deeplink_scheme", Value("https")}, {"deeplink_host", Value("links.example.com")}});
    LogCapture log;
    EXPECT_FALSE(plugin->handleLink("https://links.example.com/p"));
    EXPECT_TRUE(log.contains("QuessaDeepLinkPlugin: Handle link (internal) https://links.example.com/p"));
    EXPECT_FALSE(log.contains("url scheme:"));
}

// Both links arrive before any listener exists, so they can only wait. Only the newest one is
// kept.
TEST_F(DeeplinkTest, AWaitingLinkReachesTheFirstListenerAndLaterLinksReachAll) {
    LogCapture log;
    EXPECT_TRUE(plugin->handleLink("myapp://older"));
    EXPECT_TRUE(plugin->handleLink("myapp://place/a%20b?x=1&y=2#frag"));
    EXPECT_TRUE(log.contains("url scheme:myapp"));
    EXPECT_TRUE(log.contains("url host:place"));
    EXPECT_TRUE(answers().empty());

    // Messages have the form [callbackId, service, action, args]. Here onDeepLink registers L1 as
    // a listener.
    ASSERT_TRUE(host->send(R"(["L1","QuessaDeeplinkPlugin","onDeepLink",[]])"));
    auto first = answers();
    ASSERT_EQ(first.size(), 1u); // only the newest waiting link
    EXPECT_NE(first[0].find("'L1',1,"), std::string::npos);
    // The URL keeps its encoding, but path is decoded ("/a%20b" becomes "/a b"). The query and
    // fragment are split off without "?" or "#", and the keys come out in alphabetical order.
    EXPECT_NE(
        first[0].find(
            R"("fragment":"frag","host":"place","path":"/a b","queryString":"x=1&y=2","scheme":"myapp","url":"myapp://place/a%20b?x=1&y=2#frag")"),
        std::string::npos)
        << first[0];
    EXPECT_NE(first[0].find(",1, 0)"), std::string::npos); // kept alive
    // Delivering the waiting link consumes it, so a later listener never receives it again.
    EXPECT_FALSE(plugin->hasWaitingEvent());

    ASSERT_TRUE(host->send(R"(["L2","QuessaDeeplinkPlugin","onDeepLink",[]])"));
    // The count stays at 1 because answers() includes L1's earlier callback.
    EXPECT_EQ(answers().size(), 1u); // nothing waiting: the new listener hears nothing yet

    // A new link with listeners present goes to every listener in registration order: index 1 is
    // L1 and index 2 is L2. So the total goes from 1 to 3.
    plugin->handleLink("myapp://next");
    auto all = answers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_NE(all[1].find("'L1',1,"), std::string::npos);
    EXPECT_NE(all[2].find("'L2',1,"), std::string::npos);
    // When a part is absent it is sent as an empty string, not omitted.
    EXPECT_NE(all[2].find(R"("fragment":"","host":"next","path":"","queryString":"")"), std::string::npos);

    // Termination drops every registered listener.
    plugin->onAppTerminate();
    EXPECT_TRUE(plugin->handlers().empty());
}

TEST_F(DeeplinkTest, CanOpenAppAsksTheDesktop) {
    UrlOpener::install(std::make_shared<SchemeOpener>());
    // Five calls cover a known scheme, an unknown scheme, non-URL text, a non-string argument and
    // no argument.
    ASSERT_TRUE(host->send(R"(["A","QuessaDeeplinkPlugin","canOpenApp",["known://x"]])"));
    ASSERT_TRUE(host->send(R"(["B","QuessaDeeplinkPlugin","canOpenApp",["unknown://x"]])"));
    ASSERT_TRUE(host->send(R"(["C","QuessaDeeplinkPlugin","canOpenApp",["no url at all"]])"));
    ASSERT_TRUE(host->send(R"(["D","QuessaDeeplinkPlugin","canOpenApp",[42]])"));
    ASSERT_TRUE(host->send(R"(["E","QuessaDeeplinkPlugin","canOpenApp",[]])"));
    auto all = answers();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_NE(all[0].find("'A',1,true"), std::string::npos) << all[0];
    // An unknown scheme gets the same status 9 and false answer as malformed input, so callers
    // cannot tell these cases apart.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_NE(all[i].find("',9,false"), std::string::npos) << all[i];
}

TEST_F(DeeplinkTest, VendorIdentifierIsStablePerMachineAndVendor) {
    auto dir = std::filesystem::temp_directory_path() / ("vendor-id-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Each file holds one machine-id-like line. vendorIdentifier reads the path it is given, so
    // the test controls the input completely.
    std::ofstream(dir / "a") << "0123456789abcdef0123456789abcdef\n";
    std::ofstream(dir / "b") << "fedcba9876543210fedcba9876543210\n";
    std::ofstream(dir / "empty") << "";
    auto id = vendorIdentifier("com.example.app", dir / "a");
    ASSERT_TRUE(id);
    // The 36-character length and the '5' at index 14 match the textual UUID layout for version 5.
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '5');
    EXPECT_EQ(vendorIdentifier("com.example.app", dir / "a"), id);
    // Identifiers sharing the "com.example" prefix give the same result, while "org.elsewhere" or
    // a different machine file gives a different one.
    EXPECT_EQ(vendorIdentifier("com.example.other", dir / "a"), id); // same vendor
    EXPECT_NE(vendorIdentifier("org.elsewhere.app", dir / "a"), id);
    EXPECT_NE(vendorIdentifier("com.example.app", dir / "b"), id);
    // The raw machine id never appears in the output.
    EXPECT_EQ(id->find("0123456789"), std::string::npos);
    // An empty file and a missing file both give no value rather than an identifier.
    EXPECT_FALSE(vendorIdentifier("com.example.app", dir / "empty"));
    EXPECT_FALSE(vendorIdentifier("com.example.app", dir / "missing"));
    std::filesystem::remove_all(dir);

    // The plugin action answers with status 1 and a JSON object.
    ASSERT_TRUE(host->send(R"(["H","QuessaDeeplinkPlugin","getHardwareInfo",[]])"));
    auto all = answers();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find("'H',1,{"), std::string::npos) << all[0];
}

TEST(DeeplinkEntryPoint, RemoteNotificationWhileNotActiveHandsTheLinkOver) {
    auto root = std::filesystem::temp_directory_path() / ("deeplink-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    // The only setting is url_scheme; there are no deeplink_scheme or deeplink_host entries.
    std::ofstream(root / "config.xml") << R"(<?xml version="1.0"?>
<widget id="t">
  <preference name="url_scheme" value="myapp" />
  <feature name="QuessaDeeplinkPlugin"><param name="ios-package" value="QuessaDeeplinkPlugin" /></feature>
</widget>)";
    Bundle bundle(root, Dict{});
    VLMPluginClasses classes;
    classes.add<QuessaDeeplinkPlugin>("QuessaDeeplinkPlugin");
    VLMAppDelegate delegate;
    delegate.viewController = VLMViewController::create(bundle, classes);
    delegate.viewController->loadSettings();
    auto plugin = std::dynamic_pointer_cast<QuessaDeeplinkPlugin>(
        delegate.viewController->getCommandInstance("QuessaDeeplinkPlugin"));
    ASSERT_TRUE(plugin);

    // Active: ignored. No "uri": ignored.
    NotificationCenter::defaultCenter().post(AppNotification::DidBecomeActive);
    delegate.didReceiveRemoteNotification(Dict{{"uri", Value("myapp://while-active")}});
    EXPECT_FALSE(plugin->hasWaitingEvent());
    NotificationCenter::defaultCenter().post(AppNotification::DidEnterBackground);
    delegate.didReceiveRemoteNotification(Dict{{"title", Value("no link")}});
    EXPECT_FALSE(plugin->hasWaitingEvent());
    // Only a notification that arrives after the app enters the background and carries a "uri" key
    // leaves a waiting event.
    delegate.didReceiveRemoteNotification(Dict{{"uri", Value("myapp://from-background")}});
    EXPECT_TRUE(plugin->hasWaitingEvent());

    // No such plugin in the configuration.
    std::ofstream(root / "config.xml") << R"(<?xml version="1.0"?><widget id="t"/>)";
    delegate.viewController->loadSettings();
    LogCapture log;
    delegate.didReceiveRemoteNotification(Dict{{"uri", Value("myapp://x")}});
    EXPECT_TRUE(log.contains("Unable to get instance of command plugin"));
    std::filesystem::remove_all(root);
}
