// The shared-file resolver against bare work in one run: an 8 MB data: URI resolved to a file against a
// bare base64 decode plus write, and an 8 MB loopback download through the resolver against a bare
// libcurl download of the same URL. The resolver's runs also report the longest gap between turns of the
// main loop while the share resolved ("main_gap_ms"; the goal is under 50 ms) and the main thread's
// longest turn in CPU time ("main_turn_cpu_ms"). The CPU column is the whole process's (every thread).
//   build/bench/sharing/sharing_bench

#include "platform/RunLoop.h"
#include "plugins/sharing/files/SharedFiles.h"
#include "plugins/sharing/files/SharingArguments.h"
#include "tests/support/LoopbackHttpServer.h"
#include "values/Base64.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <glib.h>
#include <random>
#include <time.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using namespace tessarin;
using namespace tessarin::sharing;

constexpr std::size_t kBytes = std::size_t{8} << 20;

const Bytes& payload() {
    static Bytes bytes = [] {
        Bytes b(kBytes);
        std::mt19937 random(7);
        for (auto& byte : b)
            byte = static_cast<std::uint8_t>(random());
        return b;
    }();
    return bytes;
}

const std::string& dataUri() {
    static std::string uri =
        "data:application/octet-stream;df:payload.bin;base64," + base64::encode(payload());
    return uri;
}

struct Folders {
    fs::path root;
    ReferenceContext context;
    Folders() {
        char pattern[] = "/tmp/sharing-bench-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root / "bundle" / "www");
        fs::create_directories(root / "container" / "tmp");
        context.bundle = root / "bundle";
        context.container = root / "container";
    }
    ~Folders() { fs::remove_all(root); }
};

testing::LoopbackHttpServer& server() {
    static testing::LoopbackHttpServer s;
    static bool routed = [] {
        s.on("/payload.bin", [](const testing::LoopbackRequest&) {
            return testing::LoopbackReply::with(
                200, std::string(reinterpret_cast<const char*>(payload().data()), payload().size()),
                "application/octet-stream");
        });
        return true;
    }();
    (void)routed;
    return s;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct LoopWatch {
    double longestGapMs = 0;  // wall time between the ends of two turns of the main loop
    double longestTurnMs = 0; // the main thread's CPU time in one turn
};

// Runs the main loop as the shell's runs: it sleeps until a source is ready, and a 1 ms timer stands in
// for input and paints that want their turn. Until `done`, or for `seconds` when there is nothing to wait
// for.
LoopWatch watchTheLoop(const bool& done, double seconds) {
    guint heartbeat = g_timeout_add(
        1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    LoopWatch watch;
    auto start = std::chrono::steady_clock::now();
    auto last = start;
    while (!done && std::chrono::duration<double>(last - start).count() < seconds) {
        double cpu = threadCpuMs();
        g_main_context_iteration(nullptr, TRUE);
        watch.longestTurnMs = std::max(watch.longestTurnMs, threadCpuMs() - cpu);
        auto now = std::chrono::steady_clock::now();
        watch.longestGapMs =
            std::max(watch.longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    g_source_remove(heartbeat);
    return watch;
}

// Resolves through the public entry point, watching the main loop meanwhile. The references are read
// from the command's argument as the sharing plugins read them (one copy of each text).
LoopWatch resolveWatchingTheLoop(const Value& argument, Folders& folders) {
    auto staging = ShareStaging::create(folders.context.container / "tmp");
    bool done = false;
    ArgumentReader read;
    resolveReferences(read.references(&argument, "files"), ReferenceForm::Share, folders.context, staging, "bench",
                      [&](std::vector<std::optional<SharedFile>> files) {
                          if (!files[0]) std::abort();
                          done = true;
                      });
    LoopWatch watch = watchTheLoop(done, 1e9);
    staging->discard();
    return watch;
}

void reportLoop(benchmark::State& state, const LoopWatch& worst) {
    state.counters["main_gap_ms"] = worst.longestGapMs;
    state.counters["main_turn_cpu_ms"] = worst.longestTurnMs;
}

LoopWatch worse(LoopWatch a, LoopWatch b) {
    return {std::max(a.longestGapMs, b.longestGapMs), std::max(a.longestTurnMs, b.longestTurnMs)};
}

// The control for main_gap_ms: the same loop for 30 ms with no share running, on the same machine.
void IdleMainLoop(benchmark::State& state) {
    const bool never = false;
    LoopWatch worst;
    for (auto _ : state)
        worst = worse(worst, watchTheLoop(never, 0.03));
    reportLoop(state, worst);
}

void BareBase64DecodeAndWrite(benchmark::State& state) {
    Folders folders;
    const std::string& uri = dataUri();
    for (auto _ : state) {
        auto bytes = base64::decode(std::string_view(uri).substr(uri.find(',') + 1));
        fs::path file = folders.root / "payload.bin";
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::write(fd, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size())) std::abort();
        ::close(fd);
        fs::remove(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void ResolverDataUri(benchmark::State& state) {
    Folders folders;
    const Value argument(Array{dataUri()});
    LoopWatch worst;
    for (auto _ : state)
        worst = worse(worst, resolveWatchingTheLoop(argument, folders));
    reportLoop(state, worst);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// The resolver's own work without the hops to the worker pool and back.
void ResolverDataUriSameThread(benchmark::State& state) {
    Folders folders;
    const std::string& uri = dataUri();
    for (auto _ : state) {
        auto staging = ShareStaging::create(folders.context.container / "tmp");
        std::string problem;
        if (!resolveLocalReference(uri, ReferenceForm::Share, folders.context, *staging, problem))
            std::abort();
        staging->discard();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

struct Received {
    int fd = -1;
    std::size_t bytes = 0;
};

std::size_t writeOut(char* data, std::size_t size, std::size_t count, void* out) {
    auto* received = static_cast<Received*>(out);
    if (::write(received->fd, data, size * count) != static_cast<ssize_t>(size * count)) return 0;
    received->bytes += size * count;
    return size * count;
}

// The baseline's download: one libcurl easy request, each piece written to a file as it arrives, as the
// resolver does. (Collected in a growing string instead, the baseline measured the string's growth: on
// this virtual machine every fresh page faults slowly, and it took 90-110 ms rather than 9.)
void bareDownload(const std::string& url, const fs::path& file) {
    CURL* curl = curl_easy_init();
    Received received{::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeOut);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    if (received.fd < 0 || curl_easy_perform(curl) != CURLE_OK || received.bytes != kBytes) std::abort();
    curl_easy_cleanup(curl);
    ::close(received.fd);
    fs::remove(file);
}

// One untimed request first: the server makes its payload on the first.
std::string warmedUpUrl(const Folders& folders) {
    std::string url = server().origin() + "/payload.bin";
    bareDownload(url, folders.root / "payload.bin");
    return url;
}

void BareLibcurlDownload(benchmark::State& state) {
    Folders folders;
    std::string url = warmedUpUrl(folders);
    for (auto _ : state)
        bareDownload(url, folders.root / "payload.bin");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void ResolverDownload(benchmark::State& state) {
    Folders folders;
    const Value argument(Array{warmedUpUrl(folders)});
    LoopWatch worst;
    for (auto _ : state)
        worst = worse(worst, resolveWatchingTheLoop(argument, folders));
    reportLoop(state, worst);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Every benchmark alike: wall time with the whole process's CPU time, in milliseconds.
void measuredAlike(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2);
}

BENCHMARK(IdleMainLoop)->Apply(measuredAlike);
BENCHMARK(BareBase64DecodeAndWrite)->Apply(measuredAlike);
BENCHMARK(ResolverDataUri)->Apply(measuredAlike);
BENCHMARK(ResolverDataUriSameThread)->Apply(measuredAlike);
BENCHMARK(BareLibcurlDownload)->Apply(measuredAlike);
BENCHMARK(ResolverDownload)->Apply(measuredAlike);
} // namespace

BENCHMARK_MAIN();
