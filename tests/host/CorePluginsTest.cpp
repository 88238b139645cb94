/*
 * Exercises the built-in plugins that registerHostPlugins adds to the fixture's class table. Each
 * test writes config.xml features and builds a host. It then runs commands straight on the command
 * queue or posts notifications, and inspects the fake web view's scripts or the fake host view's
 * animations. Every command sent through send uses the callback id "cb1", so expected callbacks
 * all name it.
 */
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMCommandQueue.h"
#include "bridge/VLMNotifications.h"
#include "host/HostPlugins.h"
#include "host/plugins/VLMGestureHandler.h"
#include "host/plugins/VLMHandleOpenURL.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "tests/host/HostFixture.h"

#include <gtest/gtest.h>

namespace tessarin::testing {
namespace {

class CorePluginsTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        registerHostPlugins(classes);
    }
    void send(const std::string& service, const std::string& action, Array args) {
        // execute runs the command at once rather than through a queued batch, so effects are
        // visible on the next line.
        host->commandQueue()->execute(VLMInvokedUrlCommand(std::move(args), "cb1", service, action));
    }
};

TEST_F(CorePluginsTest, OpenUrlWaitsForTheFirstPageAndKeepsTheNewest) {
    // onload="true" makes the plugin exist as soon as the host is built, so it can hear URLs
    // posted before any page loads.
    config(
        R"(<feature name="HandleOpenUrl"><param name="ios-package" value="VLMHandleOpenURL" onload="true"/></feature>)");
    makeHost();
    auto& center = NotificationCenter::defaultCenter();
    center.post(VLMPluginHandleOpenURLNotification, nullptr, std::string("tessarin://first"));
    center.post(VLMPluginHandleOpenURLNotification, nullptr, std::string("tessarin://second"));
    // URLs that arrive before the first page load are held back; the page load then delivers only
    // the newest one.
    EXPECT_TRUE(web().scripts.empty());
    center.post(VLMPageDidLoadNotification, &web());
    ASSERT_EQ(web().scripts.size(), 1u);
    EXPECT_EQ(web().scripts[0], VLMHandleOpenURL::deliveryScript("tessarin://second"));
    center.post(VLMPluginHandleOpenURLNotification, nullptr, std::string("tessarin://third"));
    ASSERT_EQ(web().scripts.size(), 2u); // delivered at once after the first load
    EXPECT_EQ(web().scripts[1], VLMHandleOpenURL::deliveryScript("tessarin://third"));
}

TEST_F(CorePluginsTest, OpenUrlIsQuotedAsAScriptString) {
    // Double quotes, backslashes and newlines in the URL are escaped inside a double-quoted script
    // string.
    EXPECT_EQ(VLMHandleOpenURL::deliveryScript("a://b?q=\"x\"\\\n"),
              "document.addEventListener('deviceready',function(){if (typeof handleOpenURL === 'function') { "
              "handleOpenURL(\"a://b?q=\\\"x\\\"\\\\\\n\");}});");
    std::string script = VLMHandleOpenURL::deliveryScript("x\xe2\x80\xa8y</script>");
    EXPECT_NE(script.find("\\u2028"), std::string::npos); // a raw line separator would end the literal
}

TEST_F(CorePluginsTest, LoggerLevels) {
    config(R"(<feature name="Console"><param name="ios-package" value="VLMLogger"/></feature>)");
    makeHost();
    LogCapture log;
    // LOG writes the message without a level prefix; other levels prefix it, and a missing message
    // prints as "(null)".
    send("Console", "logLevel", {"LOG", "plain line"});
    send("Console", "logLevel", {"ERROR", "bad thing"});
    send("Console", "logLevel", {"WARN"});
    EXPECT_TRUE(log.contains("plain line"));
    EXPECT_FALSE(log.contains("LOG: plain line"));
    EXPECT_TRUE(log.contains("ERROR: bad thing"));
    EXPECT_TRUE(log.contains("WARN: (null)"));
    // Drained so that any answer queued for later would show up before the check.
    runloop::drain();
    EXPECT_TRUE(web().scripts.empty()); // no answers
}

TEST_F(CorePluginsTest, LaunchScreenShowAndHide) {
    config(R"(<feature name="LaunchScreen"><param name="ios-package" value="VLMLaunchScreen"/></feature>)");
    makeHost();
    send("LaunchScreen", "show", {});
    // Show fades the launch view to alpha 1 and hide fades it to 0, both over 0.25 seconds.
    EXPECT_EQ(hostView().animations.back(), (std::pair<double, double>{1.0, 0.25}));
    send("LaunchScreen", "hide", {});
    EXPECT_EQ(hostView().animations.back(), (std::pair<double, double>{0.0, 0.25}));
    runloop::drain();
    EXPECT_TRUE(web().scripts.empty());
}

TEST_F(CorePluginsTest, LongPressSuppression) {
    struct Case {
        const char* prefs;
        std::optional<double> duration;
    };
    // No preference or "false" leaves long press alone. "true" suppresses it with 0.45, and adding
    // the 3D Touch preference gives 0.15. " YES" with a leading space still counts as true.
    const Case cases[] = {
        {"", std::nullopt},
        {R"(<preference name="SuppressesLongPressGesture" value="false"/>)", std::nullopt},
        {R"(<preference name="SuppressesLongPressGesture" value="true"/>)", 0.45},
        {R"(<preference name="SuppressesLongPressGesture" value=" YES"/>
            <preference name="Suppresses3DTouchGesture" value="1"/>)",
         0.15},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh bundle and host, so the fixture is torn down and set up again by
        // hand.
        TearDown();
        SetUp();
        config(
            std::string(c.prefs) +
            R"(<feature name="G"><param name="ios-package" value="VLMGestureHandler" onload="true"/></feature>)");
        makeHost();
        // Plugin objects are keyed by class name, not by the feature name "G".
        auto* gesture = static_cast<VLMGestureHandler*>(host->pluginObjects().at("VLMGestureHandler").get());
        EXPECT_EQ(gesture->appliedPressDuration(), c.duration) << c.prefs;
        EXPECT_EQ(web().longPressDuration, c.duration) << c.prefs;
    }
}

TEST_F(CorePluginsTest, TextToBooleanRule) {
    // Leading spaces and tabs are ignored; "0", "no" and the empty string count as false, while
    // "7" and "t" count as true.
    const std::pair<const char*, bool> cases[] = {{"true", true}, {"  Yes", true}, {"7", true},  {"0", false},
                                                  {"no", false},  {"", false},     {"\tt", true}};
    for (auto [text, expected] : cases) {
        Value v(text);
        EXPECT_EQ(VLMGestureHandler::textIsTrue(&v), expected) << text;
    }
}

TEST_F(CorePluginsTest, EchoServiceAnswers) {
    config(R"(<feature name="Echo"><param name="ios-package" value="VLMEcho"/></feature>)");
    makeHost();
    send("Echo", "echo", {"hi"});
    send("Echo", "repeat", {2});
    send("Echo", "echoArrayBuffer", {Bytes{1, 2}});
    runloop::drain();
    // repeat with 2 answers twice on one callback. It sends 1 with the keep flag set and then 2
    // with it cleared. Bytes come back as an ArrayBuffer object with base64 data.
    EXPECT_EQ(web().scripts,
              (std::vector<std::string>{
                  "velmora.require('velmora/exec').nativeCallback('cb1',1,\"hi\",0, 0)",
                  "velmora.require('velmora/exec').nativeCallback('cb1',1,1,1, 0)",
                  "velmora.require('velmora/exec').nativeCallback('cb1',1,2,0, 0)",
                  "velmora.require('velmora/exec').nativeCallback('cb1',1,{\"VLMType\":\"ArrayBuffer\","
                  "\"data\":\"AQI=\"},0, 0)",
              }));
}

} // namespace
} // namespace tessarin::testing
