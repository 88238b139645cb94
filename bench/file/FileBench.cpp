// 8 MB written and read back as an array buffer through the file plugin (command JSON in, base64 decoded,
// written, read, base64 encoded, callback script out) against a plain write and read of the same bytes.
// Report the ratio plain/plugin from one run: ./file_bench --benchmark_filter=.

#include "bridge/VLMPluginResult.h"
#include "platform/AppContainer.h"
#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"
#include "plugins/storage/file/VLMFile.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <random>

namespace {
namespace fs = std::filesystem;
using namespace tessarin;

constexpr std::size_t kSize = 8u << 20;

const Bytes& payload() {
    static const Bytes bytes = [] {
        Bytes b(kSize);
        std::mt19937 random(42);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(random());
        return b;
    }();
    return bytes;
}

fs::path scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tessarin-file-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

void PlainWriteRead(benchmark::State& state) {
    const Bytes& bytes = payload();
    fs::path file = scratch() / "plain.bin";
    for (auto _ : state) {
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        Bytes back(bytes.size());
        FILE* in = std::fopen(file.c_str(), "rb");
        std::size_t got = std::fread(back.data(), 1, back.size(), in);
        std::fclose(in);
        if (got != bytes.size() || back != bytes) state.SkipWithError("plain round trip differs");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kSize));
}

// Waits until the engine has been asked to evaluate `count` scripts.
void awaitScripts(const testing::TestHost& host, std::size_t count) {
    runloop::runUntil([&] { return host.engine->scripts.size() >= count; }, 60);
}

void PluginWriteReadArrayBuffer(benchmark::State& state) {
    AppContainer::setRoot(scratch() / "container");
    auto host = testing::TestHost::make();
    host->addPlugin<VLMFile>("File", "VLMFile");
    const std::string url = "vlmfile://localhost/persistent/bench.bin";
    // The page's side: the command texts as its runtime posts them.
    const std::string write = json::toJson(
        Value(Array{"File1", "File", "write", Array{url, Value(arrayBufferDictionary(payload())), 0}}));
    const std::string read =
        json::toJson(Value(Array{"File2", "File", "readAsArrayBuffer", Array{url, 0, -1}}));
    for (auto _ : state) {
        host->engine->scripts.clear();
        host->send(write);
        awaitScripts(*host, 1);
        host->send(read);
        awaitScripts(*host, 2);
        if (host->engine->scripts.back().size() < kSize) state.SkipWithError("no array buffer answer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kSize));
    WorkerPool::shared().waitIdle();
}

BENCHMARK(PlainWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(PluginWriteReadArrayBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
