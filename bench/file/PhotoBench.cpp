// A 20 MB item read as an array buffer through the photo library and through the local file system, on
// the same file (the library folder lies inside "persistent"), in one run. Goal: the photo library at 0.8x
// of the local file system's speed or better. Report the ratio local/photo of the times:
//   ./photo_bench --benchmark_filter=.
// "Plugin" rows go through the plugin (command in, callback script with the bytes out); "FileSystem" rows
// call the file systems' reads directly.

#include "platform/AppContainer.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "plugins/storage/file/VLMAssetLibraryFilesystem.h"
#include "plugins/storage/file/VLMFile.h"
#include "plugins/storage/file/VLMLocalFilesystem.h"
#include "plugins/storage/file/VLMPhotoLibraryAccess.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <random>

namespace {
namespace fs = std::filesystem;
using namespace tessarin;

// 20 << 20 is 20,971,520 bytes: the size prepare writes, and the least answer length or read size
// any row accepts.
constexpr std::size_t kSize = 20u << 20;
const std::string kLocalURL = "vlmfile://localhost/persistent/Pictures/big.jpg";
// The id repeats the file name big.jpg, and the asset-library file systems here are built over
// pictures(), the folder holding that file. The local URL's path lies under "persistent", which
// FileSystemLocal builds at container/Documents.
const std::string kPhotoURL = "assets-library://asset/asset.JPG?id=big.jpg&ext=JPG";

// The first call makes the directory (mkdtemp fills the XXXXXX; failure aborts), and later calls
// return the same path. main deletes it after all rows.
fs::path scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tessarin-photo-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

fs::path pictures() {
    return scratch() / "container/Documents/Pictures";
}

// One-time setup shared by every row, guarded by a flag. It points the app container at
// scratch()/container, writes kSize bytes from a generator seeded with 7 so each run reads the
// same content, stores "granted" under the photo-library setting key, and installs the
// asset-library factory.
void prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    AppContainer::setRoot(scratch() / "container");
    fs::create_directories(pictures());
    std::vector<std::uint8_t> bytes(kSize);
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    FILE* out = std::fopen((pictures() / "big.jpg").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    UserDefaults::standardUserDefaults()->setObject(Value("granted"), VLMPhotoLibraryAccess::kSettingKey);
    VLMFile::setAssetsLibraryFactory([] {
        return std::make_shared<VLMAssetLibraryFilesystem>("assets-library", [] { return pictures(); });
    });
}

// Each call builds its own host. Each iteration clears the recorded scripts, sends the one
// command, and spins the run loop until a script appears; length is the only check on the answer.
// The worker pool is waited idle before the host is destroyed at return.
void pluginRead(benchmark::State& state, const std::string& url) {
    prepare();
    auto host = testing::TestHost::make();
    host->addPlugin<VLMFile>("File", "VLMFile");
    const std::string read =
        json::toJson(Value(Array{"File1", "File", "readAsArrayBuffer", Array{url, 0, -1}}));
    for (auto _ : state) {
        host->engine->scripts.clear();
        host->send(read);
        runloop::runUntil([&] { return !host->engine->scripts.empty(); }, 60);
        if (host->engine->scripts.back().size() < kSize) state.SkipWithError("no array buffer answer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    WorkerPool::shared().waitIdle();
}

// got is read right after readFileAtURL returns, so an empty result, or a callback not run by
// then, counts as a short read.
void fileSystemRead(benchmark::State& state, VLMFileSystem& fileSystem, const std::string& url) {
    auto parsed = VLMFilesystemURL::fileSystemURLWithString(url);
    for (auto _ : state) {
        std::size_t got = 0;
        fileSystem.readFileAtURL(parsed, 0, -1, [&](std::optional<Bytes> bytes, std::string, int) {
            got = bytes ? bytes->size() : 0;
        });
        if (got != kSize) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void PluginLocal(benchmark::State& state) {
    pluginRead(state, kLocalURL);
}
void PluginPhoto(benchmark::State& state) {
    pluginRead(state, kPhotoURL);
}
void FileSystemLocal(benchmark::State& state) {
    prepare();
    VLMLocalFilesystem local("persistent", (scratch() / "container/Documents").string());
    fileSystemRead(state, local, kLocalURL);
}
void FileSystemPhoto(benchmark::State& state) {
    prepare();
    VLMAssetLibraryFilesystem photos("assets-library", [] { return pictures(); });
    fileSystemRead(state, photos, kPhotoURL);
}

BENCHMARK(FileSystemLocal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(FileSystemPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(PluginLocal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(PluginPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Clears the factory before the folder its file systems read from is removed; the error code
    // keeps remove_all from throwing.
    VLMFile::setAssetsLibraryFactory(nullptr);
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
