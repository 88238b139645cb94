// The real Facebook kit's app events: logged from several threads far ahead of the disk, while the
// event queue's thread encodes batches for Graph (nothing listens, so every batch is tried and kept).
// A producer waiting for the queue must not hold what the queue's thread needs to encode a batch.

#include "platform/AppContainer.h"
#include "platform/FacebookKit.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessarin {
namespace {

TEST(FacebookAppEvents, ManyEventsFromSeveralThreadsAreAllTaken) {
    auto root = std::filesystem::temp_directory_path() / ("facebook-events-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    AppContainer::setRoot(root);
    FacebookKit::install(nullptr);
    auto kit = FacebookKit::shared();
    kit->appID = "1234567890";
    kit->clientToken = "token";
    kit->endpoints.graphBase = "http://127.0.0.1:9/facebook";

    auto logging = std::async(std::launch::async, [kit] {
        std::vector<std::thread> producers;
        for (int t = 0; t < 4; ++t)
            producers.emplace_back([kit, t] {
                for (int n = 0; n < 10000; ++n)
                    kit->logEvent("level_up", 1.5, Dict{{"level", t * 10000 + n}});
            });
        for (auto& producer : producers)
            producer.join();
    });
    if (logging.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
        ADD_FAILURE() << "logging 40,000 events did not finish: the kit and its queue wait for each other";
        std::_Exit(1); // the stuck threads would hold the process forever
    }
    kit.reset();
    FacebookKit::install(nullptr);
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace tessarin
