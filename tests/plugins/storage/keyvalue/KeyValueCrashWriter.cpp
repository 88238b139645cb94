// The crash test's victim: writes key-value pairs without end and prints the index of every write that was
// acknowledged (answered OK) on standard output, one per line, until it is killed.
//   keyvalue_crash_writer CONTAINER FIRST_INDEX plugin|store
// "plugin": through NativeStorage and the command queue, eight commands in flight;
// "store":  straight to the user-defaults store from four threads, each write followed by synchronize.

#include "platform/AppContainer.h"
#include "platform/UserDefaults.h"
#include "tests/plugins/storage/keyvalue/KeyValueCrashPlan.h"
#include "tests/plugins/storage/keyvalue/NativeStorageHarness.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tessarin;
namespace plan = tessarin::testing::crashplan;

namespace {

void acknowledge(long index) {
    char line[32];
    int length = std::snprintf(line, sizeof line, "%ld\n", index);
    if (::write(STDOUT_FILENO, line, static_cast<std::size_t>(length)) != length) std::_Exit(4);
}

[[noreturn]] void throughPlugin(long first) {
    testing::StorageHarness storage;
    std::map<std::string, long> pending;
    long next = first;
    for (;;) {
        while (pending.size() < 8) {
            pending.emplace(storage.send(plan::action(next), {plan::key(next), plan::value(next)}), next);
            ++next;
        }
        for (const auto& answer : storage.collect(1, 5)) {
            auto it = pending.find(answer.callbackId);
            if (it == pending.end() || answer.status != OK) {
                std::fprintf(stderr, "unexpected answer %s %u\n", answer.callbackId.c_str(), answer.status);
                std::_Exit(3);
            }
            acknowledge(it->second);
            pending.erase(it);
        }
    }
}

[[noreturn]] void straightToStore(long first) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([first, t] {
            auto defaults = UserDefaults::standardUserDefaults();
            for (long i = first + t;; i += kThreads) {
                defaults->setObject(plan::value(i), plan::key(i));
                if (!defaults->synchronize()) std::_Exit(3);
                acknowledge(i);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CONTAINER FIRST_INDEX plugin|store\n", argv[0]);
        return 2;
    }
    AppContainer::setRoot(argv[1]);
    UserDefaults::setApplicationIdentifier("org.example.app");
    long first = std::atol(argv[2]);
    if (std::string_view(argv[3]) == "store") straightToStore(first);
    throughPlugin(first);
}
