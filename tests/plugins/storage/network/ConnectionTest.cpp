/*
 * Tests network-status reporting. VLMReachability turns reachability flags and the radio access
 * technology into connection type strings, and VLMConnection reports them to the page on a kept
 * callback. The flags come from the global currentFlags through a flags source instead of the
 * machine. ScriptedConnection exposes the monitor the plugin creates, so change can call
 * flagsChanged to act as a route change. TechnologyGuard sets the shared radio technology for a
 * scope and clears it afterwards. The last test uses the real monitor and checks it against GIO's
 * network monitor.
 */
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/TelephonyNetworkInfo.h"
#include "plugins/storage/network/VLMConnection.h"
#include "plugins/storage/network/VLMReachability.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace tessarin::testing {
namespace {

using R = VLMReachability;

// Flags the test sets, standing for the machine's routes.
std::optional<std::uint32_t> currentFlags;

// lastMonitor is weak, so it never keeps the plugin's monitor alive. If the plugin has dropped it,
// change only drains the run loop.
class ScriptedConnection : public VLMConnection {
public:
    using VLMConnection::VLMConnection;
    static inline std::weak_ptr<VLMReachability> lastMonitor;

protected:
    std::shared_ptr<VLMReachability> makeInternetReachability() override {
        auto monitor = VLMReachability::reachabilityWithFlagsSource([] { return currentFlags; });
        lastMonitor = monitor;
        return monitor;
    }
};

class TechnologyGuard {
public:
    // Sets the shared technology for the guard's scope; the destructor clears it so no case
    // inherits another's.
    explicit TechnologyGuard(std::optional<std::string> technology) {
        TelephonyNetworkInfo::shared().setCurrentRadioAccessTechnology(std::move(technology));
    }
    ~TechnologyGuard() { TelephonyNetworkInfo::shared().setCurrentRadioAccessTechnology(std::nullopt); }
};

TEST(ReachabilityTest, ClassifiesFlagsAndRadioTechnology) {
    struct Case {
        std::optional<std::uint32_t> flags;
        std::optional<std::string> technology;
        const char* type;
    };
    // Unreadable flags or a missing reachable bit give "none". A required connection gives "none"
    // unless on-demand or on-traffic is set without intervention. Reachable without WWAN is
    // "wifi". WWAN maps known technologies to 2g, 3g or 4g, and an unknown or absent technology to
    // "cellular".
    const Case cases[] = {
        {std::nullopt, std::nullopt, "none"}, // unreadable flags
        {0, std::nullopt, "none"},
        {R::kReachable, std::nullopt, "wifi"},
        {R::kReachable | R::kConnectionRequired, std::nullopt, "none"},
        {R::kReachable | R::kConnectionRequired | R::kConnectionOnTraffic, std::nullopt, "none"},
        {R::kReachable | R::kConnectionOnDemand | R::kInterventionRequired, std::nullopt, "wifi"},
        {R::kReachable | R::kIsWWAN | R::kConnectionRequired, RadioAccessTechnology::LTE, "none"},
        {R::kReachable | R::kIsWWAN, RadioAccessTechnology::LTE, "4g"},
        {R::kReachable | R::kIsWWAN, RadioAccessTechnology::Edge, "2g"},
        {R::kReachable | R::kIsWWAN, RadioAccessTechnology::GPRS, "2g"},
        {R::kReachable | R::kIsWWAN, RadioAccessTechnology::HSDPA, "3g"},
        {R::kReachable | R::kIsWWAN, RadioAccessTechnology::eHRPD, "3g"},
        {R::kReachable | R::kIsWWAN, "CTRadioAccessTechnologyNRNSA", "cellular"},
        {R::kReachable | R::kIsWWAN, std::nullopt, "cellular"},
        {R::kIsWWAN, RadioAccessTechnology::LTE, "none"},
    };
    auto monitor = VLMReachability::reachabilityWithFlagsSource([] { return currentFlags; });
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "flags " << c.flags.value_or(0xFFFF) << " " << c.technology.value_or("-"));
        // The monitor reads currentFlags each time a type is classified.
        currentFlags = c.flags;
        TechnologyGuard technology(c.technology);
        EXPECT_EQ(VLMConnection::w3cConnectionTypeFor(*monitor), c.type);
    }
}

TEST(ReachabilityTest, CallbackRefusesMissingAndForeignContexts) {
    LogCapture log;
    // A null context and a pointer that is not a VLMReachability are both refused with a log line
    // and no notification.
    VLMReachability::reachabilityCallback(nullptr);
    int stranger = 0;
    VLMReachability::reachabilityCallback(&stranger);
    EXPECT_TRUE(log.contains("info was NULL in ReachabilityCallback"));
    EXPECT_TRUE(log.contains("info was wrong class in ReachabilityCallback"));

    auto monitor = VLMReachability::reachabilityWithFlagsSource([] { return currentFlags; });
    int posted = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kNetworkReachabilityChangedNotification, nullptr, [&](const Notification& n) {
            // The pointer form of any_cast yields null for other object types, so only this
            // monitor's posts are counted.
            auto* object = std::any_cast<VLMReachability*>(&n.object);
            if (object && *object == monitor.get()) ++posted;
        });
    monitor->flagsChanged(); // notifier not started: nothing
    EXPECT_TRUE(monitor->startNotifier());
    monitor->flagsChanged();
    monitor->stopNotifier();
    monitor->flagsChanged();
    // Only the flagsChanged call made while the notifier was running posted.
    EXPECT_EQ(posted, 1);
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // currentFlags is global, so each test starts reachable and the first answer is "wifi".
        currentFlags = R::kReachable;
        host_ = TestHost::make();
        host_->addPlugin<ScriptedConnection>("NetworkStatus", "VLMConnection");
    }

    void change(std::optional<std::uint32_t> flags) {
        currentFlags = flags;
        // Draining the run loop delivers any answer the change produced.
        if (auto monitor = ScriptedConnection::lastMonitor.lock()) monitor->flagsChanged();
        runloop::drain();
    }

    std::vector<std::string> typesSentTo(const std::string& callbackId) {
        std::vector<std::string> types;
        for (const auto& answer : answersTo(*host_, callbackId)) {
            // Every update must be OK with the callback kept, so the page keeps listening.
            EXPECT_EQ(answer.status, OK);
            EXPECT_TRUE(answer.keepCallback);
            types.push_back(answer.message.stringOr("?"));
        }
        return types;
    }

    void start(const std::string& callbackId) {
        sendCommand(*host_, callbackId, "NetworkStatus", "getConnectionInfo");
        runloop::drain();
    }

    std::shared_ptr<TestHost> host_;
};

TEST_F(ConnectionTest, SendsTheTypeAndEveryChangeOnTheKeptCallback) {
    start("net1");
    // typesSentTo reads all answers to the callback so far, so each check sees the full history.
    EXPECT_EQ(typesSentTo("net1"), (std::vector<std::string>{"wifi"}));

    change(0);
    // An update goes out only when the type differs from the last one sent.
    change(0);                                      // same type again: nothing
    change(R::kReachable | R::kConnectionRequired); // still "none"
    {
        TechnologyGuard technology(RadioAccessTechnology::LTE);
        change(R::kReachable | R::kIsWWAN);
    }
    change(R::kReachable);
    EXPECT_EQ(typesSentTo("net1"), (std::vector<std::string>{"wifi", "none", "4g", "wifi"}));
}

TEST_F(ConnectionTest, ALaterRequestTakesOverTheChanges) {
    start("net1");
    start("net2");
    change(0);
    // The second request takes over: net1 keeps only its first answer, and later changes go to
    // net2.
    EXPECT_EQ(typesSentTo("net1"), (std::vector<std::string>{"wifi"}));
    EXPECT_EQ(typesSentTo("net2"), (std::vector<std::string>{"wifi", "none"}));
}

TEST_F(ConnectionTest, BackgroundStopsUpdatesAndResumeSendsOnlyAChange) {
    start("net1");
    auto& center = NotificationCenter::defaultCenter();

    center.post(AppNotification::DidEnterBackground);
    // While in the background, changes are not reported.
    change(0); // not seen while in the background
    change(R::kReachable);
    // On returning to the foreground, the type is sent only if it differs from the last one sent;
    // here it is "wifi" both times.
    center.post(AppNotification::WillEnterForeground); // same type as before: nothing
    runloop::drain();
    EXPECT_EQ(typesSentTo("net1"), (std::vector<std::string>{"wifi"}));

    center.post(AppNotification::DidEnterBackground);
    change(0);
    center.post(AppNotification::WillEnterForeground);
    runloop::drain();
    EXPECT_EQ(typesSentTo("net1"), (std::vector<std::string>{"wifi", "none"}));
    // Change notifications resume after the return to the foreground.
    change(R::kReachable); // notifying again
    EXPECT_EQ(typesSentTo("net1"), (std::vector<std::string>{"wifi", "none", "wifi"}));
}

TEST_F(ConnectionTest, AChangeBeforeTheFirstRequestHasNoCallback) {
    // The plugin exists (and watches) once a command reached it; an unknown action makes it.
    LogCapture log;
    sendCommand(*host_, "x1", "NetworkStatus", "noSuchAction");
    // With no getConnectionInfo yet, the plugin has no callback id to send to and logs the
    // refusal. The first request then reports the current "none".
    change(0);
    EXPECT_TRUE(log.contains("Invalid callback id received by sendPluginResult"));
    start("net1");
    EXPECT_EQ(typesSentTo("net1"), (std::vector<std::string>{"none"}));
}

TEST(ConnectionOnThisMachineTest, InitialTypeFollowsTheNetworkMonitor) {
    auto host = TestHost::make();
    host->addPlugin<VLMConnection>("NetworkStatus", "VLMConnection");
    auto answer = call(*host, "NetworkStatus", "getConnectionInfo");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, OK);
    EXPECT_TRUE(answer->keepCallback);
    // Without scripted flags, the plugin must agree with GIO's default network monitor: "wifi" or
    // "cellular" when a network is available, otherwise "none".
    bool available = g_network_monitor_get_network_available(g_network_monitor_get_default());
    if (available)
        EXPECT_TRUE(answer->message == Value("wifi") || answer->message == Value("cellular"))
            << json::toJson(answer->message);
    else
        EXPECT_EQ(answer->message, Value("none"));
}

} // namespace
} // namespace tessarin::testing
