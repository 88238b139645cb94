// URL parsing, path mapping and the checked resolution of full paths.

#include "plugins/storage/file/VLMFilesystemURL.h"
#include "plugins/storage/file/VLMLocalFilesystem.h"
#include "tests/plugins/storage/file/FileTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tessarin::testing {
namespace {
namespace fs = std::filesystem;
using std::nullopt;
using Opt = std::optional<std::string>;

// Each case gives the expected file-system name and full path, or nullopt for both when the string
// is rejected. `url()` must return the input unchanged either way. The cases show several rules.
// Only a localhost host is accepted, and a trailing slash is dropped. The fragment goes but the
// query stays. Escapes are decoded once, so %252e becomes %2e. %00 and malformed escapes reject
// the whole URL.
TEST(VLMFilesystemURL, ParsesFileSystemNameAndFullPath) {
    struct Case {
        const char* text;
        Opt name, fullPath;
    } cases[] = {
        {"vlmfile://localhost/persistent/dir/a%20b.txt", "persistent", "/dir/a b.txt"},
        {"vlmfile://localhost/persistent", "persistent", ""},
        {"vlmfile://localhost/persistent/", "persistent", ""},
        {"vlmfile://localhost/persistent/dir/", "persistent", "/dir"},
        {"vlmfile://localhost/temporary/a.txt?x=1#frag", "temporary", "/a.txt?x=1"},
        // Decoded once; judging ".." is the file system's business.
        {"vlmfile://localhost/p/a%2F..%2F..%2Fetc", "p", "/a/../../etc"},
        {"vlmfile://localhost/p/%252e%252e", "p", "/%2e%2e"},
        {"assets-library://asset/x.JPG?id=1", "assets-library", "/asset/x.JPG?id=1"},
        {"vlmfile://otherhost/persistent/a", nullopt, nullopt},
        {"http://localhost/persistent/a", nullopt, nullopt},
        {"vlmfile://localhost/p/%00x", nullopt, nullopt},
        {"vlmfile://localhost/p/%zz", nullopt, nullopt},
        {"vlmfile://localhost", nullopt, nullopt},
        {"vlmfile:", nullopt, nullopt},
        {"", nullopt, nullopt},
    };
    for (const auto& c : cases) {
        auto url = VLMFilesystemURL::fileSystemURLWithString(c.text);
        EXPECT_EQ(url.fileSystemName(), c.name) << c.text;
        EXPECT_EQ(url.fullPath(), c.fullPath) << c.text;
        EXPECT_EQ(url.url(), c.text);
    }
    // `absoluteURL` gives the decoded form, with the space unescaped.
    EXPECT_EQ(VLMFilesystemURL::fileSystemURLWithString("vlmfile://localhost/persistent/a%20b").absoluteURL(),
              "vlmfile://localhost/persistent/a b");
    // The explicit length 25 keeps the embedded NUL in the string; a raw NUL is refused just as
    // %00 is.
    std::string withNul("vlmfile://localhost/p/a\0b", 25);
    EXPECT_FALSE(VLMFilesystemURL::fileSystemURLWithString(withNul).fileSystemName());
}

// ".." never climbs past the start: "/.." stays "/", and "a/../.." becomes empty. Repeated and
// trailing slashes and "." are dropped, and encoded dots are left as text, not treated as "..".
TEST(VLMLocalFilesystem, NormalisesWithoutClimbingAboveTheStart) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/../../x", "/x"}, {"/a/b/../c", "/a/c"}, {"/a/b/../../c", "/c"},     {"/a/./b//c/", "/a/b/c"},
        {"/..", "/"},         {"a/../..", ""},       {"/%2e%2e/x", "/%2e%2e/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VLMLocalFilesystem::normalizePath(c.in), c.out) << c.in;
}

TEST(VLMLocalFilesystem, MapsFullPathsToPlatformPathsAndBack) {
    TemporaryDirectory temp;
    fs::path rootDir = temp.path() / "Documents";
    fs::create_directories(rootDir);
    VLMLocalFilesystem documents("persistent", rootDir.string());
    // The query is cut off and the trailing slash dropped, and ".." is normalised away before
    // joining, so the result stays under `rootDir`.
    EXPECT_EQ(documents.filesystemPathForFullPath("/a.txt?x=1"), (rootDir / "a.txt").string());
    EXPECT_EQ(documents.filesystemPathForFullPath("/dir/"), (rootDir / "dir").string());
    EXPECT_EQ(documents.filesystemPathForFullPath("/../../etc/passwd"), (rootDir / "etc/passwd").string());
    EXPECT_EQ(documents.fullPathForFileSystemPath((rootDir / "x/y").string()), "/x/y");
    EXPECT_EQ(documents.fullPathForFileSystemPath(rootDir.string()), "/");
    // A sibling whose name merely extends the root's name is not inside it.
    EXPECT_EQ(documents.fullPathForFileSystemPath(rootDir.string() + "-other/x"), nullopt);

    // A file system rooted at "/" maps full paths to the same platform paths and back.
    VLMLocalFilesystem root("root", "/", true);
    EXPECT_EQ(root.filesystemPathForFullPath("/etc/hosts"), "/etc/hosts");
    EXPECT_EQ(root.fullPathForFileSystemPath("/etc/hosts"), "/etc/hosts");

    // Names that need escaping survive the trip through a URL.
    for (std::string name : {"a b", "100%", "a#b", "\xc3\xa9t\xc3\xa9", "quote\"s", "back\\slash",
                             "new\nline", "<tag>", "{x}|^`"}) {
        // Spaces, percent signs, '#', non-ASCII bytes, quotes, backslashes, newlines and other
        // reserved characters must each come back from the URL as the same full path.
        auto url = documents.URLforFullPath("/dir/" + name);
        ASSERT_TRUE(url) << name;
        EXPECT_EQ(url->fileSystemName(), "persistent");
        EXPECT_EQ(url->fullPath(), "/dir/" + name);
    }
    // Without a full path no URL is made.
    EXPECT_FALSE(documents.URLforFullPath(nullopt));
}

// The lookup goes by extension and ignores case (B.JPG). A dot in a directory name with no file
// extension gives nothing, and so does an unknown extension. `mimeTypeForFileAtPath` also gives
// nothing for a missing file, even with a known extension.
TEST(VLMLocalFilesystem, MimeTypesComeFromTheExtension) {
    EXPECT_EQ(VLMLocalFilesystem::getMimeTypeFromPath("/a/b.txt"), "text/plain");
    EXPECT_EQ(VLMLocalFilesystem::getMimeTypeFromPath("/a/B.JPG"), "image/jpeg");
    EXPECT_EQ(VLMLocalFilesystem::getMimeTypeFromPath("x.m4a"), "audio/mp4");
    EXPECT_EQ(VLMLocalFilesystem::getMimeTypeFromPath("x.css"), "text/css");
    EXPECT_EQ(VLMLocalFilesystem::getMimeTypeFromPath("/a.d/README"), nullopt);
    EXPECT_EQ(VLMLocalFilesystem::getMimeTypeFromPath("x.unknownextension"), nullopt);
    EXPECT_EQ(VLMLocalFilesystem::mimeTypeForFileAtPath("/nonexistent/x.txt"), nullopt);
}

// A root with links that stay inside, leave it, dangle outside and loop.
class ResolveTest : public ::testing::Test {
protected:
    // The "out" link is absolute and "rel" is relative through "..". "in" points to "sub" inside
    // the root, "dangling" names a file that does not exist outside it, and "loop" points to
    // itself.
    void SetUp() override {
        root = temp.path() / "root";
        out = temp.path() / "out";
        fs::create_directories(root / "sub");
        fs::create_directories(out);
        writeFile(root / "sub/a.txt", "a");
        writeFile(out / "secret", "s");
        fs::create_directory_symlink(out, root / "out");
        fs::create_directory_symlink("../out", root / "rel");
        fs::create_directory_symlink("sub", root / "in");
        fs::create_symlink(out / "new.txt", root / "dangling");
        fs::create_symlink("loop", root / "loop");
        // Leaves the root and comes back: only where it ends counts.
        fs::create_directory_symlink("../root/sub", root / "roundtrip");
    }
    TemporaryDirectory temp;
    fs::path root, out;
};

// `resolve` normalises the full path first, so "/../../etc/passwd" stays under the root. It then
// follows links and refuses any real location outside the root with SECURITY_ERR, including a
// dangling link that points outside. Components that do not exist yet are accepted ("/missing/x").
// A self-loop gives NOT_FOUND_ERR and an embedded NUL gives ENCODING_ERR. With `ExceptLast` the
// final link is addressed itself, but links earlier in the path are still checked.
TEST_F(ResolveTest, ResolvesLinksBeforeCheckingTheRoot) {
    VLMLocalFilesystem files("persistent", root.string());
    using F = VLMLocalFilesystem::Follow;
    struct Case {
        std::string fullPath;
        F follow;
        int error;
        fs::path real;
    } cases[] = {
        {"/sub/a.txt", F::All, NO_ERROR, root / "sub/a.txt"},
        {"/in/a.txt", F::All, NO_ERROR, root / "sub/a.txt"},
        {"/roundtrip/a.txt", F::All, NO_ERROR, root / "sub/a.txt"},
        {"/in/../sub/missing/x", F::All, NO_ERROR, root / "sub/missing/x"},
        {"/../../etc/passwd", F::All, NO_ERROR, root / "etc/passwd"},
        {"", F::All, NO_ERROR, root},
        {"/out/secret", F::All, SECURITY_ERR, {}},
        {"/rel/secret", F::All, SECURITY_ERR, {}},
        {"/out", F::All, SECURITY_ERR, {}},
        {"/dangling", F::All, SECURITY_ERR, {}},
        {"/loop", F::All, NOT_FOUND_ERR, {}},
        {std::string("/a\0b", 4), F::All, ENCODING_ERR, {}},
        // The link itself, for removing or moving it.
        {"/out", F::ExceptLast, NO_ERROR, root / "out"},
        {"/dangling", F::ExceptLast, NO_ERROR, root / "dangling"},
        {"/out/secret", F::ExceptLast, SECURITY_ERR, {}},
    };
    for (const auto& c : cases) {
        auto resolved = files.resolve(c.fullPath, c.follow);
        EXPECT_EQ(resolved.error, c.error) << c.fullPath;
        // The real path is compared only for cases expected to succeed; error cases carry an empty
        // path.
        if (c.error == NO_ERROR) {
            EXPECT_EQ(resolved.real, c.real) << c.fullPath;
        }
    }
    // A root reached through a link is resolved too.
    fs::create_directory_symlink(root, temp.path() / "alias");
    // The root is given through a link, yet the results are real paths under `root`, and the
    // outside check still applies.
    VLMLocalFilesystem aliased("persistent", (temp.path() / "alias").string());
    EXPECT_EQ(aliased.resolve("/in/a.txt").real, root / "sub/a.txt");
    EXPECT_EQ(aliased.resolve("/out/secret").error, SECURITY_ERR);
}

} // namespace
} // namespace tessarin::testing
