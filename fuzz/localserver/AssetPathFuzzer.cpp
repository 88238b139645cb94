// Maps arbitrary URLs of the local-server scheme to files, against a real folder tree with symbolic
// links that point out of the base path, and checks that every file it answers lies inside the base
// path or (for "/_app_file_") inside the bundle or the container, after resolving every link.
#include "host/QSAAssetHandler.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Tree {
    fs::path root, bundle, base, container, outside;
};

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

const Tree& tree() {
    static const Tree t = [] {
        Tree t;
        char pattern[] = "/tmp/asset-fuzz-XXXXXX";
        t.root = fs::canonical(mkdtemp(pattern));
        t.bundle = t.root / "bundle";
        t.base = t.bundle / "www";
        t.container = t.root / "container";
        t.outside = t.root / "outside";
        touch(t.base / "index.html");
        touch(t.base / "a" / "b.txt");
        touch(t.bundle / "Info.plist");
        touch(t.container / "Documents" / "doc.txt");
        touch(t.outside / "secret.txt");
        touch(t.root / "secret.txt");
        fs::create_directory_symlink(t.outside, t.base / "out");
        fs::create_directory_symlink(t.base / "a", t.base / "in");
        fs::create_symlink(t.root / "secret.txt", t.base / "s.txt");
        fs::create_symlink("../../outside/secret.txt", t.base / "a" / "rel.txt");
        fs::create_directory_symlink(t.outside, t.container / "Documents" / "out");
        return t;
    }();
    return t;
}

bool within(const fs::path& path, const fs::path& root) {
    std::string p = path.string(), r = root.string();
    return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

void fail(const std::string& url, const fs::path& file) {
    std::fprintf(stderr, "escaped: %s -> %s\n", url.c_str(), file.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tessarin::LogCapture quiet;
    quiet.clear();
    const Tree& t = tree();
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string url;
    switch (data[0] % 4) {
    case 0:
        url = "quessa://localhost/" + std::string(rest);
        break;
    case 1:
        url = "quessa://localhost/_app_file_" + t.root.string() + "/" + std::string(rest);
        break;
    case 2:
        url = "quessa://localhost/_app_file_" + t.base.string() + "/" + std::string(rest);
        break;
    default:
        url = std::string(rest);
        break;
    }
    auto file = tessarin::QSAAssetHandler::assetPathForURL(url, "quessa", t.base, {t.bundle, t.container});
    if (!file) return 0;
    // The answer is fully resolved: no "." or ".." left, and no link on the way.
    for (const auto& part : *file)
        if (part == ".." || part == ".") fail(url, *file);
    std::error_code ec;
    fs::path real = fs::weakly_canonical(*file, ec);
    if (ec || real != *file) fail(url, *file);
    if (!within(real, t.base) && !within(real, t.bundle) && !within(real, t.container)) fail(url, *file);
    if (within(real, t.outside) || real == t.root / "secret.txt") fail(url, *file);
    return 0;
}
