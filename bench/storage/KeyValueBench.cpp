// 10,000 puts and 10,000 gets through the key-value plugin's whole path (JSON command entry decoded by the
// command queue, action on the background pool, answer as a callback script on the main loop) against the
// same operations on the user-defaults store directly (setObject + synchronize, stringForKey).
//
// Plugin "sequential": the page waits for each answer before the next command, like the direct loop.
// Plugin "pipelined": all commands are sent at once and the answers collected; concurrent puts share
// rewrites (group commit).
//
// KEYVALUE_BENCH_DIR: where the application container lives (default /dev/shm, to measure the path rather
// than the disk; point it at a disk folder to see fsync's cost). KEYVALUE_BENCH_OPS: operations per run.

#include "platform/AppContainer.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "tests/plugins/storage/keyvalue/NativeStorageHarness.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

using namespace tessarin;
namespace fs = std::filesystem;

int operations() {
    const char* text = std::getenv("KEYVALUE_BENCH_OPS");
    return text ? std::max(1, std::atoi(text)) : 10000;
}

// A fresh application container per run.
class Container {
public:
    Container() {
        const char* base = std::getenv("KEYVALUE_BENCH_DIR");
        fs::path parent = base                     ? fs::path(base)
                          : fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                                   : fs::temp_directory_path();
        std::string pattern = (parent / "keyvalue-bench-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        AppContainer::setRoot(root_);
        UserDefaults::resetForTesting();
        UserDefaults::setApplicationIdentifier("org.example.bench");
    }
    ~Container() {
        WorkerPool::shared().waitIdle();
        UserDefaults::resetForTesting();
        fs::remove_all(root_);
    }

private:
    fs::path root_;
};

std::string key(int i) {
    return "key" + std::to_string(i);
}
std::string value(int i) {
    return "a value of moderate length for entry number " + std::to_string(i);
}

std::map<std::string, double>& seconds() {
    static std::map<std::string, double> s;
    return s;
}

// The best of the repetitions: the machine is shared, and the best run is the least disturbed one.
void keep(const std::string& name, double elapsed) {
    auto [it, inserted] = seconds().emplace(name, elapsed);
    if (!inserted) it->second = std::min(it->second, elapsed);
}

void record(benchmark::State& state, const std::string& name, double elapsed, std::uint64_t rewrites) {
    int n = operations();
    keep(name, elapsed);
    state.SetItemsProcessed(n);
    state.counters["rewrites_per_put"] = static_cast<double>(rewrites) / n;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void StoreDirect(benchmark::State& state) {
    for (auto _ : state) {
        Container container;
        auto defaults = UserDefaults::standardUserDefaults();
        int n = operations();
        std::uint64_t writes = UserDefaults::fileWriteCount();
        double start = now();
        for (int i = 0; i < n; ++i) {
            defaults->setObject(value(i), key(i));
            if (!defaults->synchronize()) state.SkipWithError("synchronize failed");
        }
        double putTime = now() - start;
        std::uint64_t rewrites = UserDefaults::fileWriteCount() - writes;
        start = now();
        for (int i = 0; i < n; ++i)
            benchmark::DoNotOptimize(defaults->stringForKey(key(i)));
        double getTime = now() - start;
        record(state, "store put", putTime, rewrites);
        keep("store get", getTime);
        state.SetIterationTime(putTime + getTime);
    }
}

// Command entries are encoded before the clock starts and answers are checked after it stops: the page's
// side of the bridge is not part of the native path being measured.
void PluginPath(benchmark::State& state, bool pipelined) {
    const std::string label = pipelined ? "plugin pipelined" : "plugin sequential";
    for (auto _ : state) {
        Container container;
        testing::StorageHarness storage("org.example.bench");
        auto& host = *storage.host;
        int n = operations();
        auto entries = [n](const char* action, bool withValue) {
            std::vector<std::string> out;
            for (int i = 0; i < n; ++i) {
                Array arguments{key(i)};
                if (withValue) arguments.push_back(value(i));
                out.push_back(
                    json::toJson(Value(Array{"NativeStorage" + std::string(action) + std::to_string(i),
                                             "NativeStorage", action, std::move(arguments)})));
            }
            return out;
        };
        auto run = [&](const std::vector<std::string>& commands) {
            std::size_t base = host.engine->scripts.size();
            double start = now();
            for (std::size_t i = 0; i < commands.size(); ++i) {
                host.send(commands[i]);
                if (!pipelined)
                    runloop::runUntil([&] { return host.engine->scripts.size() >= base + i + 1; }, 30);
            }
            runloop::runUntil([&] { return host.engine->scripts.size() >= base + commands.size(); }, 600);
            return now() - start;
        };
        std::vector<std::string> puts = entries("putString", true), gets = entries("getString", false);
        std::uint64_t writes = UserDefaults::fileWriteCount();
        double putTime = run(puts);
        std::uint64_t rewrites = UserDefaults::fileWriteCount() - writes;
        double getTime = run(gets);

        auto answers = storage.collect(0, 0);
        bool ok = answers.size() == static_cast<std::size_t>(2 * n);
        for (const auto& answer : answers)
            if (answer.status != OK) ok = false;
        if (!ok) state.SkipWithError("a command failed");
        record(state, label + " put", putTime, rewrites);
        keep(label + " get", getTime);
        state.SetIterationTime(putTime + getTime);
    }
}

void PluginSequential(benchmark::State& state) {
    PluginPath(state, false);
}
void PluginPipelined(benchmark::State& state) {
    PluginPath(state, true);
}

BENCHMARK(StoreDirect)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PluginSequential)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PluginPipelined)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Throughput ratios against the direct store, from this one run (best repetition of each).
    int n = operations();
    auto& s = seconds();
    for (const char* path : {"store", "plugin sequential", "plugin pipelined"})
        if (s.count(std::string(path) + " put") && s.count(std::string(path) + " get"))
            s[std::string(path) + " put+get"] = s[std::string(path) + " put"] + s[std::string(path) + " get"];
    std::printf(
        "\n%d operations of each kind; throughput in operations per second (put+get: pairs per second);"
        " ratio = plugin / store\n",
        n);
    for (const char* op : {"put", "get", "put+get"}) {
        auto direct = s.find(std::string("store ") + op);
        if (direct == s.end()) continue;
        std::printf("  %-7s %-17s %9.0f/s\n", op, "store", n / direct->second);
        for (const char* path : {"plugin sequential", "plugin pipelined"}) {
            auto it = s.find(std::string(path) + " " + op);
            if (it == s.end()) continue;
            std::printf("  %-7s %-17s %9.0f/s  ratio %.2fx\n", op, path, n / it->second,
                        direct->second / it->second);
        }
    }
    return 0;
}
