// Runs inside a network namespace of its own (see in-empty-network-namespace.sh): the machine is offline
// for real, and the test changes the namespace's routes to see real changes reach the page.
#include "plugins/storage/network/VLMConnection.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace tessarin::testing {
namespace {

bool inEmptyNamespace() {
    return std::getenv("TESSARIN_EMPTY_NETNS") != nullptr;
}

bool run(const char* command) {
    return std::system(command) == 0;
}

std::vector<std::string> typesSentTo(const TestHost& host, const std::string& callbackId) {
    std::vector<std::string> types;
    for (const auto& answer : answersTo(host, callbackId))
        types.push_back(answer.message.stringOr("?"));
    return types;
}

TEST(OfflineNamespaceTest, OfflineThenOnlineThenOfflineAgain) {
    if (!inEmptyNamespace()) GTEST_SKIP() << "runs only inside an empty network namespace";

    auto host = TestHost::make();
    host->addPlugin<VLMConnection>("NetworkStatus", "VLMConnection");
    auto first = call(*host, "NetworkStatus", "getConnectionInfo");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, OK);
    EXPECT_TRUE(first->keepCallback);
    EXPECT_EQ(first->message, Value("none"));
    std::string callbackId = first->callbackId;

    // A default route appears: the kept callback hears "wifi" (any non-cellular route).
    ASSERT_TRUE(run("ip link set lo up && ip route add default dev lo"));
    runloop::runUntil([&] { return typesSentTo(*host, callbackId).size() >= 2; }, 10);
    EXPECT_EQ(typesSentTo(*host, callbackId), (std::vector<std::string>{"none", "wifi"}));

    ASSERT_TRUE(run("ip route del default"));
    runloop::runUntil([&] { return typesSentTo(*host, callbackId).size() >= 3; }, 10);
    // The monitor reports every routing change; only changes of the type are sent.
    runloop::runUntil([] { return false; }, 0.5);
    EXPECT_EQ(typesSentTo(*host, callbackId), (std::vector<std::string>{"none", "wifi", "none"}));
}

} // namespace
} // namespace tessarin::testing
