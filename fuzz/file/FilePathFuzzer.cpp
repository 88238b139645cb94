// Fuzzes vlmfile URL parsing and the resolution of full paths against a root that holds links leading
// inside, outside, nowhere and in circles. Aborts when a path that resolved lies outside the root, by
// the resolver's own answer or by the kernel's realpath of what exists of it. Photo-library URLs (their
// own, vlmfile: ones and ids made of the input) are read from a Pictures folder with the same kinds of
// links; reading anything but a picture inside it aborts.
//   scripts/fuzz fuzz_file_path 1000000

#include "platform/AppContainer.h"
#include "platform/UserDefaults.h"
#include "plugins/storage/file/VLMAssetLibraryFilesystem.h"
#include "plugins/storage/file/VLMFilesystemURL.h"
#include "plugins/storage/file/VLMLocalFilesystem.h"
#include "plugins/storage/file/VLMPhotoLibraryAccess.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using tessarin::VLMAssetLibraryFilesystem;
using tessarin::VLMFilesystemURL;
using tessarin::VLMLocalFilesystem;

struct Tree {
    fs::path base;
    std::string realRoot;
    VLMLocalFilesystem* files = nullptr;
    VLMAssetLibraryFilesystem* photos = nullptr;
    std::string realPictures;
};

Tree& tree() {
    static Tree t;
    return t;
}

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& path) {
    std::fprintf(stderr, "%s: input [%.*s] gave [%s]\n", what, static_cast<int>(input.size()), input.data(),
                 path.c_str());
    std::abort();
}

bool inside(const std::string& path, const std::string& root) {
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

bool hasDotDot(std::string_view path) {
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (path.substr(i, slash - i) == "..") return true;
        i = slash + 1;
    }
    return false;
}

// What the kernel makes of the part of `path` that exists must lie inside the root.
void checkWithKernel(const std::string& path, std::string_view input) {
    fs::path existing = path;
    struct stat st;
    while (::lstat(existing.c_str(), &st) != 0 && existing.has_parent_path() &&
           existing != existing.parent_path())
        existing = existing.parent_path();
    if (S_ISLNK(st.st_mode)) existing = existing.parent_path();
    char* real = ::realpath(existing.c_str(), nullptr);
    if (!real) return;
    std::string resolved(real);
    std::free(real);
    if (!inside(resolved, tree().realRoot)) fail("kernel resolves outside the root", input, resolved);
}

void checkFullPath(std::string_view fullPath, std::string_view input) {
    Tree& t = tree();
    for (auto follow : {VLMLocalFilesystem::Follow::All, VLMLocalFilesystem::Follow::ExceptLast}) {
        auto resolved = t.files->resolve(fullPath, follow);
        if (resolved.error != tessarin::NO_ERROR) continue;
        std::string real = resolved.real.string();
        if (!inside(real, t.realRoot)) fail("resolved outside the root", input, real);
        if (hasDotDot(real) || hasDotDot(resolved.fullPath)) fail("resolved path keeps ..", input, real);
        if (follow == VLMLocalFilesystem::Follow::All || resolved.isRoot())
            checkWithKernel(real, input);
        else
            checkWithKernel(resolved.real.parent_path().string(), input);
    }
    std::string lexical = t.files->filesystemPathForFullPath(fullPath);
    if (!inside(lexical, t.files->fsRoot()) || hasDotDot(lexical))
        fail("platform path outside the root", input, lexical);
    std::string folded = VLMLocalFilesystem::normalizePath(fullPath);
    if (hasDotDot(folded)) fail("normalised path keeps ..", input, folded);
    // A folded full path survives the trip through its URL (a "?" starts a query and NUL is no URL).
    if (folded.find_first_of(std::string_view("?\0", 2)) == std::string::npos && !folded.empty()) {
        auto url = t.files->URLforFullPath(folded);
        std::string expected = folded.front() == '/' ? folded : "/" + folded;
        if (!url || url->fullPath() != (expected == "/" ? std::string() : expected))
            fail("full path does not round-trip", input,
                 url && url->fullPath() ? *url->fullPath() : "(none)");
    }
}

// Every picture inside the library holds "inside"; anything a read returns must be one of them.
void checkPhoto(const VLMFilesystemURL& url, std::string_view input) {
    Tree& t = tree();
    t.photos->readFileAtURL(url, 0, -1, [&](std::optional<tessarin::Bytes> bytes, std::string, int) {
        if (bytes &&
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) != "inside")
            fail("the photo library read something else", input, url.url());
    });
    if (auto path = t.photos->filesystemPathForURL(url)) {
        if (path->rfind(t.realPictures + "/", 0) != 0) fail("photo path outside the library", input, *path);
        char* real = ::realpath(path->c_str(), nullptr);
        std::string resolved = real ? real : "";
        std::free(real);
        if (!real || !inside(resolved, t.realPictures))
            fail("kernel resolves the photo elsewhere", input, resolved);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Tree& t = tree();
    char pattern[] = "/tmp/tessarin-file-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    t.base = pattern;
    fs::path root = t.base / "root", out = t.base / "out";
    fs::create_directories(root / "sub/deeper");
    fs::create_directories(out / "dir");
    std::fclose(std::fopen((root / "sub/a.txt").c_str(), "w"));
    std::fclose(std::fopen((out / "secret").c_str(), "w"));
    fs::create_directory_symlink(out, root / "out");
    fs::create_directory_symlink("../out", root / "rel");
    fs::create_directory_symlink("../../out/dir", root / "sub/up");
    fs::create_directory_symlink("sub", root / "in");
    fs::create_directory_symlink("../root/sub", root / "roundtrip");
    fs::create_directory_symlink("/", root / "slash");
    fs::create_directory_symlink("..", root / "sub/parent");
    fs::create_symlink(out / "new", root / "dangling");
    fs::create_symlink("missing/../../../out/secret", root / "sub/tricky");
    fs::create_symlink("loop", root / "loop");
    fs::create_symlink("sub/a.txt", root / "file");
    // The root itself is reached through a link, as an XDG directory may be.
    fs::create_directory_symlink(root, t.base / "alias");
    t.files = new VLMLocalFilesystem("persistent", (t.base / "alias").string());
    t.realRoot = fs::canonical(root).string();

    // The photo library, access granted.
    fs::path pictures = t.base / "Pictures";
    fs::create_directories(pictures / "sub");
    for (const char* name : {"a.jpg", "sub/b.png", "c.mp4"}) {
        FILE* f = std::fopen((pictures / name).c_str(), "w");
        std::fputs("inside", f);
        std::fclose(f);
    }
    for (const char* name : {"secret.jpg", "notes.txt"}) {
        FILE* f = std::fopen((out / name).c_str(), "w");
        std::fputs("outside", f);
        std::fclose(f);
    }
    std::fclose(std::fopen((pictures / "notes.txt").c_str(), "w"));
    fs::create_symlink(out / "secret.jpg", pictures / "out.jpg");
    fs::create_symlink("../out/secret.jpg", pictures / "rel.jpg");
    fs::create_directory_symlink("../out", pictures / "outdir");
    fs::create_symlink("sub/b.png", pictures / "in.png");
    fs::create_symlink("loop.jpg", pictures / "loop.jpg");
    tessarin::AppContainer::setRoot(t.base / "container");
    tessarin::UserDefaults::standardUserDefaults()->setObject(tessarin::Value("granted"),
                                                              tessarin::VLMPhotoLibraryAccess::kSettingKey);
    t.photos = new VLMAssetLibraryFilesystem("assets-library", [pictures] { return pictures; });
    t.realPictures = fs::canonical(pictures).string();
    std::atexit([] { fs::remove_all(tree().base); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the form: a URL of its own, the path of a URL in the file system, or a
    // full path as the file system receives it.
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 3 == 2) {
        checkFullPath(input, input);
        return 0;
    }
    std::string text =
        data[0] % 3 == 0 ? std::string(input) : "vlmfile://localhost/persistent/" + std::string(input);
    VLMFilesystemURL url = VLMFilesystemURL::fileSystemURLWithString(text);
    if (url.fileSystemName() == "assets-library") checkPhoto(url, input);
    if (data[0] % 3 == 1)
        checkPhoto(VLMFilesystemURL::fileSystemURLWithString("assets-library://asset/asset.JPG?id=" +
                                                             std::string(input)),
                   input);
    if (url.fullPath() && url.fileSystemName() != "assets-library") {
        const std::string& fullPath = *url.fullPath();
        if (!fullPath.empty() && fullPath.front() != '/')
            fail("full path without a leading /", input, fullPath);
        checkFullPath(fullPath, input);
    }
    (void)url.absoluteURL();
    return 0;
}
