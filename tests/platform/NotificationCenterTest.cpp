#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>
#include <thread>

namespace tessarin {
namespace {

TEST(NotificationCenter, DeliversByNameAndSenderFilterSynchronously) {
    NotificationCenter center;
    int webViewA = 0, webViewB = 0;
    std::vector<std::string> seen;
    auto any = center.addObserver("Loaded", nullptr, [&](const Notification& n) {
        seen.push_back("any:" + std::any_cast<std::string>(n.object));
    });
    auto onlyA = center.addObserver("Loaded", &webViewA, [&](const Notification&) { seen.push_back("A"); });
    auto other = center.addObserver("Other", nullptr, [&](const Notification&) { seen.push_back("other"); });

    center.post("Loaded", &webViewB, std::string("b"));
    EXPECT_EQ(seen, (std::vector<std::string>{"any:b"})) << "delivered before post returns";
    center.post("Loaded", &webViewA, std::string("a"));
    EXPECT_EQ(seen, (std::vector<std::string>{"any:b", "any:a", "A"}));
}

TEST(NotificationCenter, ObserverEndsWithItsToken) {
    NotificationCenter center;
    int calls = 0;
    {
        auto token = center.addObserver("N", nullptr, [&](const Notification&) { ++calls; });
        center.post("N");
    }
    center.post("N");
    EXPECT_EQ(calls, 1);

    // A handler may drop its own token while it runs.
    ObserverToken self;
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        ++calls;
        self.reset();
    });
    center.post("N");
    center.post("N");
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, PostingOnAnotherThreadDeliversOnThatThread) {
    NotificationCenter center;
    std::thread::id deliveredOn;
    auto token = center.addObserver("N", nullptr,
                                    [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        center.post("N");
    });
    t.join();
    EXPECT_EQ(deliveredOn, poster);
}

} // namespace
} // namespace tessarin
