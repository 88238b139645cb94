// The bridge's native path against bare parsing, and the base64 codec.
//   bridge_bench --benchmark_counters_tabular=true
#include "platform/RunLoop.h"
#include "tests/support/TestHost.h"
#include "values/Base64.h"
#include "values/Json.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <random>

namespace tessarin {
namespace {

// Does nothing but answer OK with a short text, so the figures measure the bridge and not a service.
class NoOp : public VLMPlugin {
public:
    // Registers the single action "run", which answers every call with OK and "done", whatever its
    // arguments.
    explicit NoOp(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
        : VLMPlugin(engine) {
        registerAction("run", [this](const VLMInvokedUrlCommand& c) {
            sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, "done"), c);
        });
    }
};

// The instance is requested once here, outside any timed loop, and the loops still clear
// engine->scripts after each batch, so whatever the engine keeps does not build up across
// iterations.
std::shared_ptr<testing::TestHost> makeHost() {
    auto host = testing::TestHost::make(true);
    host->addPlugin<NoOp>("NoOp", "NoOp");
    host->getCommandInstance("NoOp");
    host->engine->recordScripts = false;
    return host;
}

// Each entry is [callbackId, service, action, arguments]; the third carries an argument tagged
// ArrayBuffer with base64 data, so the batch also exercises that conversion.
const std::string kThreeCommands =
    R"([["NoOp1","NoOp","run",["hello",{"a":1,"b":[true,2.5]}]],["NoOp2","NoOp","run",[42]],)"
    R"(["NoOp3","NoOp","run",[{"VLMType":"ArrayBuffer","data":"AAECAwQFBgc="}]]])";

// Entries are appended until the text reaches the requested size, so the result is at least that
// long and overshoots by less than one entry plus the closing bracket; callback ids run NoOp0,
// NoOp1 and so on, and a comma is written only before entries after the first.
std::string bigBatch(std::size_t bytes) {
    std::string text = "[";
    int i = 0;
    while (text.size() < bytes) {
        if (i) text += ',';
        text += R"(["NoOp)" + std::to_string(i++) +
                R"(","NoOp","run",["some text payload",12345,{"k":[1,2,3]}]])";
    }
    return text + "]";
}

void BM_BareBoostJsonParse(benchmark::State& state) {
    boost::json::monotonic_resource resource;
    for (auto _ : state) {
        auto value = boost::json::parse(kThreeCommands);
        benchmark::DoNotOptimize(value);
    }
    // kIsRate divides by elapsed seconds and kInvert takes the reciprocal, giving seconds per
    // command: 1,000,000 iterations in 0.6 s are 3,000,000 commands, or 200 ns each.
    state.counters["ns_per_command"] =
        benchmark::Counter(3.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Our parser alone, to see how the native path's time splits between decoding and the rest.
void BM_ValueParse(benchmark::State& state) {
    // Has no counter of its own; compare its time per iteration, which covers three commands, with
    // the two benchmarks around it.
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(kThreeCommands));
}

void BM_NativePathThreeCommands(benchmark::State& state) {
    auto host = makeHost();
    for (auto _ : state) {
        host->queue->enqueueCommandBatch(kThreeCommands);
        host->queue->executePending();
        host->engine->scripts.clear();
    }
    state.counters["ns_per_command"] =
        benchmark::Counter(3.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NativePathOneMegabyteBatch(benchmark::State& state) {
    auto host = makeHost();
    const std::string batch = bigBatch(1 << 20);
    for (auto _ : state) {
        host->queue->enqueueCommandBatch(batch);
        host->queue->executePending();
        // executePending alone may leave batches queued, so the loop turns the run loop until none
        // remain, with 30 as runUntil's limit; the timed span includes that draining.
        runloop::runUntil([&] { return host->queue->pendingBatchCount() == 0; }, 30);
        host->engine->scripts.clear();
    }
    // The batch is at least 1 << 20 = 1,048,576 bytes, so the reported throughput is close to one
    // mebibyte per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}

// The fixed seed gives every run the same bytes; each byte keeps only the low eight bits of the
// generator's 64-bit output.
Bytes randomBytes(std::size_t n) {
    Bytes data(n);
    std::mt19937_64 rng(1);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    return data;
}

void BM_Base64Encode8MB(benchmark::State& state) {
    // 8 << 20 is 8,388,608 bytes.
    const Bytes data = randomBytes(8 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(base64::encode(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Base64Decode8MB(benchmark::State& state) {
    // Encoding happens outside the loop, and the byte count is the decoded size, not the text of
    // about 11.2 million characters, so encode and decode figures are comparable.
    const std::string text = base64::encode(randomBytes(8 << 20));
    for (auto _ : state)
        benchmark::DoNotOptimize(base64::decode(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (8 << 20)));
}

// Short payloads, where the per-call overhead rather than the inner loop decides.
void BM_Base64Encode1KB(benchmark::State& state) {
    const Bytes data = randomBytes(1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(base64::encode(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Base64Decode1KB(benchmark::State& state) {
    const std::string text = base64::encode(randomBytes(1024));
    for (auto _ : state)
        benchmark::DoNotOptimize(base64::decode(text));
    // As above, throughput counts the 1,024 decoded bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1024));
}

// Benchmarks run in this order unless filtered; the large payloads report in milliseconds.
BENCHMARK(BM_BareBoostJsonParse);
BENCHMARK(BM_ValueParse);
BENCHMARK(BM_NativePathThreeCommands);
BENCHMARK(BM_NativePathOneMegabyteBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode8MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode8MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode1KB);
BENCHMARK(BM_Base64Decode1KB);

} // namespace
} // namespace tessarin

BENCHMARK_MAIN();
