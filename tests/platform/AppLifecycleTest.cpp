/*
 * Checks that AppLifecycle turns window focus and minimise reports into the application
 * notifications in one fixed order. Each case registers observers for the four notifications on
 * the default NotificationCenter, activates a fresh lifecycle, then replays a sequence of going
 * away and a sequence of coming back. Whatever order the window reports focus and minimising in,
 * the recorded names must be resign, background, foreground, active, and the lifecycle must end
 * active.
 */
#include "platform/AppLifecycle.h"

#include "platform/AppNotifications.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tessarin {
namespace {

TEST(AppLifecycle, KeepsTheApplicationsOrderWhateverOrderTheWindowReports) {
    using Step = std::pair<char, bool>; // 'f' focus, 'm' minimised
    struct Case {
        const char* name;
        std::vector<Step> away;
        std::vector<Step> back;
    };
    // The last case never reports focus, so minimising alone must still post the resign and active
    // notifications around the background pair.
    const Case cases[] = {
        {"focus lost first", {{'f', false}, {'m', true}}, {{'m', false}, {'f', true}}},
        {"minimised first", {{'m', true}, {'f', false}}, {{'f', true}, {'m', false}}},
        {"minimised only", {{'m', true}}, {{'m', false}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> posted;
        std::vector<ObserverToken> tokens;
        for (const char* name : {AppNotification::WillResignActive, AppNotification::DidEnterBackground,
                                 AppNotification::WillEnterForeground, AppNotification::DidBecomeActive})
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [&posted](const Notification& n) { posted.push_back(n.name); }));
        AppLifecycle lifecycle;
        // Makes the lifecycle active first; anything that start posts is cleared, so only the
        // notifications caused by the steps are compared.
        lifecycle.focusChanged(true);
        posted.clear();
        for (auto steps : {c.away, c.back})
            for (auto [what, on] : steps)
                what == 'f' ? lifecycle.focusChanged(on) : lifecycle.minimisedChanged(on);
        EXPECT_EQ(posted, (std::vector<std::string>{
                              AppNotification::WillResignActive, AppNotification::DidEnterBackground,
                              AppNotification::WillEnterForeground, AppNotification::DidBecomeActive}))
            << c.name;
        EXPECT_TRUE(lifecycle.isActive()) << c.name;
    }
}

} // namespace
} // namespace tessarin
