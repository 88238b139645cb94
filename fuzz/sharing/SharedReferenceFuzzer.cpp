// Fuzzes the shared file references: data: URIs, base64: references, Content-Disposition names, file
// names and the local forms (www/, file://, app://, res:, plain paths) against a bundle and a container
// whose folders hold links leading out, nowhere and in circles. Aborts when a name is unsafe, when a
// reference resolves to anything outside the bundle and the container, or when bytes are stored anywhere
// but directly in the share's own folder.
//   scripts/fuzz fuzz_shared_reference 1000000

#include "plugins/sharing/files/SharedFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using namespace tessarin::sharing;

struct Tree {
    ReferenceContext context;
    std::shared_ptr<ShareStaging> staging;
    std::string bundle;
    std::string container;
};

Tree& tree() {
    static Tree t = [] {
        Tree t;
        char pattern[] = "/tmp/fuzz-sharing-XXXXXX";
        fs::path base = mkdtemp(pattern);
        fs::path bundle = base / "App.app";
        fs::path container = base / "container";
        fs::create_directories(bundle / "www" / "img");
        fs::create_directories(container / "Documents");
        std::ofstream(bundle / "www" / "img" / "pic.png") << "png";
        std::ofstream(bundle / "icon.png") << "png";
        std::ofstream(container / "Documents" / "a.txt") << "a";
        std::ofstream(base / "outside.txt") << "secret";
        fs::create_symlink("/etc", bundle / "www" / "etc");
        fs::create_symlink(base / "outside.txt", bundle / "www" / "out.txt");
        fs::create_symlink("loop", bundle / "www" / "loop");
        fs::create_symlink("missing", container / "Documents" / "dangling");
        fs::create_symlink(base / "outside.txt", container / "Documents" / "out.txt");
        t.context.bundle = bundle;
        t.context.container = container;
        t.context.maxBytes = 1 << 16;
        t.staging = ShareStaging::create(container / "tmp");
        t.bundle = fs::canonical(bundle).string();
        t.container = fs::canonical(container).string();
        return t;
    }();
    return t;
}

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
    std::fprintf(stderr, "%s: input [%.*s] gave [%s]\n", what, static_cast<int>(input.size()), input.data(),
                 detail.c_str());
    std::abort();
}

bool inside(const std::string& path, const std::string& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

void checkName(std::string_view input, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name.size() > 200)
        fail("unsafe name", input, name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Tree& t = tree();
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string text(input);
    ReferenceForm form = data[0] & 1 ? ReferenceForm::Mail : ReferenceForm::Share;

    parseDataUri(text);
    parseBase64Reference(text);
    lastPathPiece(text);
    if (auto name = fileNameFromContentDisposition(text)) checkName(input, safeFileName(*name, "fallback"));
    checkName(input, safeFileName(text, "fallback"));

    std::string problem;
    auto file = resolveLocalReference(text, form, t.context, *t.staging, problem);
    if (file) {
        std::error_code ec;
        fs::path real = fs::canonical(file->path, ec);
        if (ec) fail("resolved to nothing real", input, file->path.string());
        bool staged = real.parent_path() == fs::canonical(t.staging->folder());
        if (!staged && !inside(real.string(), t.bundle) && !inside(real.string(), t.container))
            fail("resolved outside", input, real.string());
        checkName(input, file->name);
        if (staged) fs::remove(file->path, ec);
    }
    return 0;
}
