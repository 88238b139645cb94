// 10,000 puts and 10,000 gets through the key-value plugin's whole path (JSON command entry decoded by the
// command queue, action on the background pool, answer as a callback script on the main loop) against the
// same operations on the user-defaults store directly (setObject + synchronize, stringForKey).
//
// Plugin "sequential": the page waits for each answer before the next command, like the direct loop.
// Plugin "pipelined": all commands are sent at once and the answers collected; concurrent puts share
// rewrites (group commit).
//
// Two measures per phase: wall-clock throughput, and the CPU time of the whole process (every thread) per
// operation. On a shared machine the CPU time is the steadier figure: a loop that hands work between
// threads is scheduled differently from one that never sleeps.
//
// KEYVALUE_BENCH_DIR: where the application container lives (default /dev/shm, to measure the path rather
// than the disk; point it at a disk folder to see fsync's cost). KEYVALUE_BENCH_OPS: operations per run.

#include "platform/AppContainer.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "tests/plugins/storage/keyvalue/NativeStorageHarness.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// Wall-clock and process CPU seconds of one phase.
struct Span {
    double wall = 0;
    double cpu = 0;
};

class Stopwatch {
public:
    Stopwatch()
        : wall_(wallNow())
        , cpu_(cpuNow()) {}
    Span elapsed() const { return {wallNow() - wall_, cpuNow() - cpu_}; }

private:
    static double wallNow() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    static double cpuNow() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    double wall_, cpu_;
};

// The best repetition of each phase: the machine is shared, and the best run is the least disturbed one.
std::map<std::string, Span>& spans() {
    static std::map<std::string, Span> s;
    return s;
}

void keep(const std::string& name, Span span) {
    auto [it, inserted] = spans().emplace(name, span);
    if (inserted) return;
    it->second.wall = std::min(it->second.wall, span.wall);
    it->second.cpu = std::min(it->second.cpu, span.cpu);
}

void report(benchmark::State& state, const std::string& path, Span put, Span get, std::uint64_t rewrites) {
    int n = operations();
    keep(path + " put", put);
    keep(path + " get", get);
    state.SetItemsProcessed(2 * n);
    state.SetIterationTime(put.wall + get.wall);
    state.counters["rewrites_per_put"] = static_cast<double>(rewrites) / n;
    state.counters["cpu_us_per_put"] = put.cpu / n * 1e6;
    state.counters["cpu_us_per_get"] = get.cpu / n * 1e6;
}

void StoreDirect(benchmark::State& state) {
    for (auto _ : state) {
        Container container;
        auto defaults = UserDefaults::standardUserDefaults();
        int n = operations();
        std::uint64_t writes = UserDefaults::fileWriteCount();
        Stopwatch puts;
        for (int i = 0; i < n; ++i) {
            defaults->setObject(value(i), key(i));
            if (!defaults->synchronize()) state.SkipWithError("synchronize failed");
        }
        Span put = puts.elapsed();
        std::uint64_t rewrites = UserDefaults::fileWriteCount() - writes;
        Stopwatch gets;
        for (int i = 0; i < n; ++i)
            benchmark::DoNotOptimize(defaults->stringForKey(key(i)));
        report(state, "store", put, gets.elapsed(), rewrites);
    }
}

// Command entries are encoded before the clock starts and answers are checked after it stops: the page's
// side of the bridge is not part of the native path being measured.
void PluginPath(benchmark::State& state, bool pipelined) {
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
            Stopwatch watch;
            for (std::size_t i = 0; i < commands.size(); ++i) {
                host.send(commands[i]);
                if (!pipelined)
                    runloop::runUntil([&] { return host.engine->scripts.size() >= base + i + 1; }, 30);
            }
            runloop::runUntil([&] { return host.engine->scripts.size() >= base + commands.size(); }, 600);
            return watch.elapsed();
        };
        std::vector<std::string> putCommands = entries("putString", true),
                                 getCommands = entries("getString", false);
        std::uint64_t writes = UserDefaults::fileWriteCount();
        Span put = run(putCommands);
        std::uint64_t rewrites = UserDefaults::fileWriteCount() - writes;
        Span get = run(getCommands);

        auto answers = storage.collect(0, 0);
        bool ok = answers.size() == static_cast<std::size_t>(2 * n);
        for (const auto& answer : answers)
            if (answer.status != OK) ok = false;
        if (!ok) state.SkipWithError("a command failed");
        report(state, pipelined ? "plugin pipelined" : "plugin sequential", put, get, rewrites);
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

    // Ratios against the direct store, from this one run (best repetition of each): throughput from wall
    // time, and store CPU time / plugin CPU time.
    int n = operations();
    auto& s = spans();
    for (const char* path : {"store", "plugin sequential", "plugin pipelined"}) {
        std::string p(path);
        if (s.count(p + " put") && s.count(p + " get"))
            s[p + " put+get"] = {s[p + " put"].wall + s[p + " get"].wall,
                                 s[p + " put"].cpu + s[p + " get"].cpu};
    }
    std::printf("\n%d operations of each kind (put+get: pairs); ratio = store cost / plugin cost\n", n);
    std::printf("  %-7s %-17s %12s %7s %14s %7s\n", "", "", "wall ops/s", "ratio", "CPU us/op", "ratio");
    for (const char* op : {"put", "get", "put+get"}) {
        auto direct = s.find(std::string("store ") + op);
        if (direct == s.end()) continue;
        for (const char* path : {"store", "plugin sequential", "plugin pipelined"}) {
            auto it = s.find(std::string(path) + " " + op);
            if (it == s.end()) continue;
            std::printf("  %-7s %-17s %12.0f %6.2fx %14.2f %6.2fx\n", op, path, n / it->second.wall,
                        direct->second.wall / it->second.wall, it->second.cpu / n * 1e6,
                        direct->second.cpu / it->second.cpu);
        }
    }
    return 0;
}
