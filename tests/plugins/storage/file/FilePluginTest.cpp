// The file plugin through the bridge: commands in, callback answers out, real files in a temporary
// application container.

#include "bridge/VLMPluginResult.h"
#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "plugins/storage/file/VLMFile.h"
#include "plugins/storage/file/VLMFilesystemURLProtocol.h"
#include "tests/plugins/storage/file/FileTestSupport.h"
#include "values/Base64.h"
#include "values/Json.h"

#include <gtest/gtest.h>
#include <random>
#include <sys/xattr.h>
#include <unistd.h>

namespace tessarin::testing {
namespace {
namespace fs = std::filesystem;

// Base URL of the persistent file system with no trailing slash. url() appends a full path to it,
// so url("") names the root and url("/a") names "/a" under it.
constexpr const char* kPersistent = "vlmfile://localhost/persistent";

// Plain concatenation with no escaping, so the tests can send raw spaces, dots and "..", as some
// pages do. Where the tests want escaped URLs they use escaped().
std::string url(const std::string& fullPath) {
    return kPersistent + fullPath;
}

// What a page's encodeURI gives for a path: everything but unreserved characters and "/" escaped.
std::string escaped(std::string_view text) {
    // Builds the escaped text one byte at a time. For example "a b" gives "a%20b" and "100%" gives
    // "100%25", each escape with two uppercase hex digits.
    std::string out;
    // Iterating as unsigned char keeps bytes of 0x80 and above non-negative before they reach
    // std::isalnum. Each byte of a multi-byte UTF-8 character is then escaped on its own.
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::strchr("-_.~/", c))
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Wraps raw bytes in the array-buffer dictionary form. That is the form binary data takes as a
// bridge argument, as opposed to a plain string.
Value bytesArgument(const Bytes& bytes) {
    return Value(arrayBufferDictionary(bytes));
}

// Gives an empty Bytes when "data" is absent, is not a string, or does not decode as base64. A
// failed read then compares unequal to any non-empty expectation instead of crashing the test.
Bytes decodeArrayBuffer(const Value& message) {
    const Value* data = message.find("data");
    if (!data || !data->isString()) return {};
    return base64::decode(data->asString()).value_or(Bytes{});
}

// What the web view reads of a streamed answer.
std::string readFrom(const SchemeFileRange& range) {
    // Sizes the buffer to the range's length and reads with pread at the range's offset, so the
    // descriptor's own position is neither used nor moved. A short read shrinks the string, and an
    // error or end of file leaves it empty.
    std::string out(static_cast<std::size_t>(range.length), '\0');
    ssize_t got = ::pread(*range.fd, out.data(), out.size(), static_cast<off_t>(range.offset));
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
}

// Collects each listed entry's "name". It dereferences find() unchecked, so every entry in the
// listing must carry a name.
std::vector<std::string> names(const Value& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries.asArray())
        out.push_back(entry.find("name")->asString());
    return out;
}

// Empty subclass so the tests below share FilePluginFixture's container, host and call() helper
// under their own suite name.
class FilePluginTest : public FilePluginFixture {};

// Index 1 of the answer is the persistent root. By default its native URL is the Documents
// directory, and registration also creates Documents/NoCloud.
TEST_F(FilePluginTest, RegistersTheFileSystemsInOrder) {
    auto all = call("requestAllFileSystems", {});
    ASSERT_EQ(all.status, OK);
    std::vector<std::string> fileSystems;
    for (const auto& root : all.message.asArray()) {
        fileSystems.push_back(root.find("filesystemName")->asString());
        EXPECT_EQ(root.find("fullPath")->asString(), "/");
        EXPECT_EQ(root.find("name")->asString(), "/");
        EXPECT_TRUE(root.find("isDirectory")->asBool());
    }
    EXPECT_EQ(fileSystems, (std::vector<std::string>{"temporary", "persistent", "assets-library", "library",
                                                     "library-nosync", "documents", "documents-nosync",
                                                     "cache", "bundle", "root"}));
    EXPECT_EQ(all.message.asArray()[1].find("nativeURL")->asString(), "file://" + documents().string() + "/");
    EXPECT_TRUE(fs::is_directory(documents() / "NoCloud"));

    // Type 0 with a 1024-byte quota resolves to the temporary file system, rooted at the
    // container's tmp directory.
    auto temporary = call("requestFileSystem", {0, 1024});
    EXPECT_EQ(temporary.status, OK);
    EXPECT_EQ(temporary["name"], Value("temporary"));
    EXPECT_EQ(temporary["root"].find("nativeURL")->asString(),
              "file://" + (container() / "tmp").string() + "/");
    // The capture starts here so that only the log lines of the calls below are checked.
    LogCapture log;
    // An unknown type number is a plain ERROR with NOT_FOUND_ERR, not an IO_ERROR, and it is also
    // logged.
    auto missing = call("requestFileSystem", {99, 0});
    EXPECT_EQ(missing.status, ERROR);
    EXPECT_EQ(missing.code(), NOT_FOUND_ERR);
    EXPECT_TRUE(log.contains("No filesystem of type requested"));
    // Asking for 1e18 bytes of persistent space fails with IO_ERROR and QUOTA_EXCEEDED_ERR instead
    // of returning a root.
    auto tooBig = call("requestFileSystem", {1, 1e18});
    EXPECT_EQ(tooBig.status, IO_ERROR);
    EXPECT_EQ(tooBig.code(), QUOTA_EXCEEDED_ERR);
}

TEST_F(FilePluginTest, PreferencesChooseThePersistentRootAndTheExtras) {
    // Both preferences are set first and restartHost() follows, because the test only checks their
    // effect after the host restarts.
    setPreference("iosPersistentFileLocation", "Library");
    // The extras list is split on commas without trimming. " documents" keeps its leading space
    // and is rejected, which is why the expected log line shows two spaces. "library" is accepted
    // and "nonsense" is rejected.
    setPreference("iosExtraFileSystems", "library, documents,nonsense");
    restartHost();
    LogCapture log;
    auto all = call("requestAllFileSystems", {});
    std::vector<std::string> fileSystems;
    for (const auto& root : all.message.asArray())
        fileSystems.push_back(root.find("filesystemName")->asString());
    EXPECT_EQ(fileSystems,
              (std::vector<std::string>{"temporary", "persistent", "assets-library", "library"}));
    EXPECT_TRUE(log.contains("Unrecognized extra filesystem identifier:  documents"));
    EXPECT_TRUE(log.contains("Unrecognized extra filesystem identifier: nonsense"));
    // With the persistent location set to Library, a file created at the persistent root lands in
    // Library/files inside the container.
    EXPECT_EQ(call("getFile", {url(""), "a.txt", Dict{{"create", true}}}).status, OK);
    EXPECT_TRUE(fs::exists(container() / "Library/files/a.txt"));

    // An unrecognised location leaves three file systems registered and logs the configuration
    // error below.
    setPreference("iosPersistentFileLocation", "elsewhere");
    restartHost();
    log.clear();
    all = call("requestAllFileSystems", {});
    EXPECT_EQ(all.message.asArray().size(), 3u);
    EXPECT_TRUE(
        log.contains("File plugin configuration error: Please set iosPersistentFileLocation in config.xml to "
                     "one of \"library\" (for new applications) or \"compatibility\" (for compatibility with "
                     "previous versions)"));
}

TEST_F(FilePluginTest, GetFileAndGetDirectory) {
    fs::create_directories(documents() / "a");
    writeFile(documents() / "a/f.txt", "x");
    const Dict create{{"create", true}};
    const Dict exclusive{{"create", true}, {"exclusive", true}};
    struct Case {
        const char* action;
        std::string base;
        Value path;
        Value options;
        // Expected callback status: OK, ERROR or IO_ERROR.
        int status;
        // Expected error code. A value of -1 means the code is not checked, which is used for the
        // successful cases.
        int code;
        // Expected fullPath of the answer. Null means the case is not checked for a path.
        const char* fullPath;
    } cases[] = {
        {"getFile", url("/a"), "f.txt", Value(), OK, -1, "/a/f.txt"},
        {"getDirectory", url("/a"), "f.txt", Value(), IO_ERROR, TYPE_MISMATCH_ERR, nullptr},
        {"getFile", url(""), "a", Value(), IO_ERROR, TYPE_MISMATCH_ERR, nullptr},
        {"getFile", url("/a"), "f.txt", exclusive, IO_ERROR, PATH_EXISTS_ERR, nullptr},
        {"getFile", url("/a"), "f.txt", create, OK, -1, "/a/f.txt"},
        {"getFile", url("/a"), "missing", Value(), IO_ERROR, NOT_FOUND_ERR, nullptr},
        {"getDirectory", url("/a"), "x/y", create, IO_ERROR, ABORT_ERR, nullptr},
        {"getFile", url("/a"), "c:d", create, IO_ERROR, ENCODING_ERR, nullptr},
        {"getFile", url("/a"), 5, create, IO_ERROR, ENCODING_ERR, nullptr},
        {"getFile", url("/a/"), "../../x", create, OK, -1, "/x"},
        {"getFile", url("/a/"), "b/../f.txt", Value(), OK, -1, "/a/f.txt"},
        {"getFile", url("/a"), "/f.txt", Value(), OK, -1, "/a/f.txt"},
        {"getDirectory", url(""), "new", create, OK, -1, "/new/"},
        {"getFile", "vlmfile://localhost/nosuchfs/", "x", create, IO_ERROR, NOT_FOUND_ERR, nullptr},
        // The options' flags count as numbers or booleans only.
        {"getFile", url(""), "y", Dict{{"create", "yes"}}, IO_ERROR, NOT_FOUND_ERR, nullptr},
        {"getFile", url(""), "z", Dict{{"create", 1}}, OK, -1, "/z"},
        // A query stays in the full path; the file is the path without it.
        {"getFile", url("/a"), "f.txt?v=1", Value(), OK, -1, "/a/f.txt?v=1"},
        {"getFile", url(""), "q.txt?v=2/x", create, OK, -1, "/q.txt?v=2/x"},
    };
    // One capture spans all cases. The "x/y" case, which asks to create a directory under a
    // missing parent, is the one expected to log "error creating directory".
    LogCapture log;
    for (const auto& c : cases) {
        Array arguments{Value(c.base), c.path};
        // Options are appended only when given, so cases with a null Value send exactly two
        // arguments.
        if (!c.options.isNull()) arguments.push_back(c.options);
        auto answer = call(c.action, arguments);
        // Failure messages name the action, base URL and JSON of the path, so a failing row can be
        // told apart from the others.
        std::string label = std::string(c.action) + " " + c.base + " " + json::toJson(c.path);
        EXPECT_EQ(answer.status, c.status) << label;
        if (c.code >= 0) {
            EXPECT_EQ(answer.code(), c.code) << label;
        }
        if (c.fullPath) {
            EXPECT_EQ(answer["fullPath"], Value(c.fullPath)) << label;
        }
    }
    EXPECT_TRUE(log.contains("error creating directory: "));
    // The "../../x" case from /a/ folds to /x at the file system root. It is created in Documents,
    // not above it, as the check two lines down confirms.
    EXPECT_TRUE(fs::exists(documents() / "x"));
    // The "create": "yes" case created nothing, because a string flag is not read as true.
    EXPECT_FALSE(fs::exists(documents() / "y"));
    EXPECT_TRUE(fs::is_directory(documents() / "new"));
    EXPECT_TRUE(fs::is_regular_file(documents() / "q.txt"));
    // The query is stripped for the entry's name even though the earlier case kept it in the full
    // path.
    EXPECT_EQ(call("getFile", {url(""), "q.txt?v=2"})["name"], Value("q.txt"));
    EXPECT_FALSE(fs::exists(container() / "x"));
}

TEST_F(FilePluginTest, WritesAndReadsBack) {
    const std::string file = url("/notes.txt");
    // A write answers with the number of bytes written: ten characters give 10.
    auto written = call("write", {file, "0123456789", 0});
    EXPECT_EQ(written.status, OK);
    EXPECT_EQ(written.message, Value(10));
    // Three bytes at 0 leave a 3-byte file; at the end they append.
    EXPECT_EQ(call("write", {file, "abc", 0}).message, Value(3));
    EXPECT_EQ(readFile(documents() / "notes.txt"), "abc");
    // Writing at position 3 of the 3-byte file appends, giving six bytes.
    EXPECT_EQ(call("write", {file, "def", 3}).message, Value(3));
    EXPECT_EQ(readFile(documents() / "notes.txt"), "abcdef");
    // Empty data still creates the file and answers 0.
    auto empty = call("write", {url("/empty.bin"), "", 0});
    EXPECT_EQ(empty.status, OK);
    EXPECT_EQ(empty.message.numberOr(-1), 0);
    EXPECT_TRUE(fs::exists(documents() / "empty.bin"));
    // At a position past the end: a missing file gets only the new bytes, an existing one is grown first.
    struct Gap {
        // Starts with "/". gap.name + 1 skips that slash to form the path relative to Documents.
        const char* name;
        std::optional<std::string> before;
        std::string data;
        // Byte offset of the write. Each case uses a position beyond the current end of the file,
        // or beyond an absent file.
        int position;
        std::string after;
    } gaps[] = {
        {"/new.txt", std::nullopt, "text", 5, "text"},
        {"/new-empty.txt", std::nullopt, "", 5, ""},
        {"/short.txt", "ab", "text", 4, std::string("ab\0\0text", 8)},
    };
    for (const auto& gap : gaps) {
        // Only "/short.txt" exists beforehand. Its 2 bytes are extended with zero bytes up to
        // position 4 before "text" is written, giving 8 bytes. The missing files receive just the
        // data.
        if (gap.before) writeFile(documents() / (gap.name + 1), *gap.before);
        auto answer = call("write", {url(gap.name), gap.data, gap.position});
        EXPECT_EQ(answer.status, OK) << gap.name;
        EXPECT_EQ(answer.message.numberOr(-1), static_cast<double>(gap.data.size())) << gap.name;
        EXPECT_EQ(readFile(documents() / (gap.name + 1)), gap.after) << gap.name;
    }
    // Data that is neither a string nor an array buffer is answered with the message text "Invalid
    // parameter type", not a byte count.
    EXPECT_EQ(call("write", {file, 42, 0}).message, Value("Invalid parameter type"));
    // A negative position is refused with a plain ERROR.
    EXPECT_EQ(call("write", {file, "x", -1}).status, ERROR);

    // Bytes chosen to include 0x00 and values at and above 0x80, which are not valid UTF-8 text on
    // their own.
    Bytes binary{0x00, 0x7f, 0x80, 0xff, 'A'};
    EXPECT_EQ(call("write", {url("/b.dat"), bytesArgument(binary), 0}).message, Value(5));
    EXPECT_EQ(decodeArrayBuffer(call("readAsArrayBuffer", {url("/b.dat"), 0, -1}).message), binary);
    // readAsBinaryString turns each byte into the character with that code point, encoded as
    // UTF-8. 0x80 and 0xff become two bytes each, so five bytes come back as seven.
    EXPECT_EQ(call("readAsBinaryString", {url("/b.dat"), 0, -1}).message,
              Value(std::string("\x00\x7f\xc2\x80\xc3\xbf"
                                "A",
                                7)));
    // The same bytes read as UTF-8 text fail with ENCODING_ERR rather than being replaced or
    // truncated.
    auto invalid = call("readAsText", {url("/b.dat"), "UTF-8", 0, -1});
    EXPECT_EQ(invalid.status, IO_ERROR);
    EXPECT_EQ(invalid.code(), ENCODING_ERR);

    // The encoding name is matched without regard to case: "utf-8" and "UTF-8" both work.
    EXPECT_EQ(call("readAsText", {file, "utf-8", 0, -1}).message, Value("abcdef"));
    // The end is exclusive: start 1, end 3 reads two bytes.
    EXPECT_EQ(call("readAsText", {file, "UTF-8", 1, 3}).message, Value("bc"));
    // An end before the start reads from the start to the end of the file.
    EXPECT_EQ(call("readAsText", {file, "UTF-8", 5, 3}).message, Value("f"));
    LogCapture log;
    auto latin = call("readAsText", {file, "ISO-8859-1", 0, -1});
    EXPECT_EQ(latin.code(), ENCODING_ERR);
    EXPECT_TRUE(log.contains("Only UTF-8 encodings are currently supported by readAsText"));
    EXPECT_EQ(call("readAsDataURL", {file, 0, -1}).message, Value("data:text/plain;base64,YWJjZGVm"));
    EXPECT_EQ(call("readAsDataURL", {url("/b.dat"), 0, -1}).message, Value("data:*/*;base64,AH+A/0E="));

    // Truncate answers with the new size. A missing file answers 0, and a negative size is refused
    // with INVALID_MODIFICATION_ERR.
    EXPECT_EQ(call("truncate", {file, 2}).message, Value(2));
    EXPECT_EQ(readFile(documents() / "notes.txt"), "ab");
    EXPECT_EQ(call("truncate", {url("/missing"), 2}).message, Value(0));
    EXPECT_EQ(call("truncate", {file, -5}).code(), INVALID_MODIFICATION_ERR);
}

TEST_F(FilePluginTest, HugeWritesRoundTripOrFailCleanly) {
    // 16 MiB of bytes from a fixed seed, so each run writes the same data.
    Bytes big(16u << 20);
    std::mt19937 random(7);
    for (auto& b : big)
        b = static_cast<std::uint8_t>(random());
    auto written = call("write", {url("/big.bin"), bytesArgument(big), 0});
    EXPECT_EQ(written.message, Value(static_cast<long long>(big.size())));
    EXPECT_EQ(decodeArrayBuffer(call("readAsArrayBuffer", {url("/big.bin"), 0, -1}).message), big);
    // Offsets 1000 to 1010 with an exclusive end give the 10 bytes starting at 1000.
    EXPECT_EQ(call("readAsArrayBuffer", {url("/big.bin"), 1000, 1010}).message,
              Value(arrayBufferDictionary(std::span(big).subspan(1000, 10))));
    // A position far beyond what the disk can hold fails and leaves the file alone.
    auto far = call("write", {url("/big.bin"), "x", 9.0e18});
    EXPECT_EQ(far.status, ERROR);
    EXPECT_EQ(fs::file_size(documents() / "big.bin"), big.size());
    // 1e17 is a smaller offset than 9e18 but still beyond the disk. It too fails without changing
    // the file's size.
    auto huge = call("write", {url("/big.bin"), "x", 1.0e17});
    EXPECT_EQ(huge.status, ERROR);
    EXPECT_EQ(fs::file_size(documents() / "big.bin"), big.size());
}

TEST_F(FilePluginTest, ReadsOfMissingFilesAnswerNotFound) {
    for (const char* action : {"readAsArrayBuffer", "readAsDataURL", "readAsBinaryString"}) {
        auto answer = call(action, {url("/missing.txt"), 0, -1});
        EXPECT_EQ(answer.status, IO_ERROR) << action;
        EXPECT_EQ(answer.code(), NOT_FOUND_ERR) << action;
    }
    EXPECT_EQ(call("readAsText", {url("/missing.txt"), "UTF-8", 0, -1}).code(), NOT_FOUND_ERR);
    // An unknown file system name in the URL reads as not found, the same as a missing file.
    EXPECT_EQ(call("readAsText", {"vlmfile://localhost/nosuchfs/a", "UTF-8", 0, -1}).code(), NOT_FOUND_ERR);
    // A read with no arguments at all also answers NOT_FOUND_ERR.
    EXPECT_EQ(call("readAsArrayBuffer", {}).code(), NOT_FOUND_ERR);
    EXPECT_EQ(call("readEntries", {url("/missing")}).code(), NOT_FOUND_ERR);
    LogCapture log;
    // Metadata of a missing file uses plain ERROR status, unlike the reads above, and logs the
    // failure.
    auto metadata = call("getFileMetadata", {url("/missing.txt")});
    EXPECT_EQ(metadata.status, ERROR);
    EXPECT_EQ(metadata.code(), NOT_FOUND_ERR);
    EXPECT_TRUE(log.contains("error getting metadata: "));
}

TEST_F(FilePluginTest, HostileNamesStayInsideAndRoundTrip) {
    // Names with spaces, percent signs, hash marks, quotes, non-ASCII text, a newline, a
    // backslash, markup, 255 characters and a run of dots.
    std::vector<std::string> hostile{"a b",
                                     "100%",
                                     "#hash",
                                     "quote\"s",
                                     "\xc3\xbc"
                                     "n\xc3\xaf"
                                     "c\xc3\xb6"
                                     "de",
                                     "new\nline",
                                     "back\\slash",
                                     "<tag>&amp;",
                                     "'single'",
                                     std::string(255, 'n'),
                                     "..."};
    for (const auto& name : hostile) {
        auto created = call("getFile", {url(""), name, Dict{{"create", true}}});
        ASSERT_EQ(created.status, OK) << name;
        EXPECT_EQ(created["name"], Value(name));
        const std::string fullPath = created["fullPath"].asString();
        EXPECT_EQ(fullPath, "/" + name);
        // The full path is escaped before it goes into a URL. Otherwise "#" would start a fragment
        // and "%" would start an escape. The write and read then reach the file created by
        // getFile.
        EXPECT_EQ(call("write", {kPersistent + escaped(fullPath), name, 0}).status, OK) << name;
        EXPECT_EQ(call("readAsText", {kPersistent + escaped(fullPath), "UTF-8", 0, -1}).message, Value(name));
        // Resolving the escaped URL must give back the unescaped full path that getFile reported.
        auto resolved = call("resolveLocalFileSystemURI", {kPersistent + escaped(fullPath)});
        EXPECT_EQ(resolved["fullPath"], Value(fullPath)) << name;
        EXPECT_TRUE(fs::exists(documents() / name)) << name;
    }
    // A listing of the root must contain every hostile name unchanged.
    auto listing = call("readEntries", {url("")});
    auto listed = names(listing.message);
    for (const auto& name : hostile)
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;

    // Too long for the platform, or trying to climb out: refused or kept inside.
    EXPECT_EQ(call("getFile", {url(""), std::string(256, 'n'), Dict{{"create", true}}}).code(), ABORT_ERR);
    // ".." segments in a relative path are folded inside the file system, so the lookup misses and
    // reports NOT_FOUND_ERR.
    EXPECT_EQ(call("getFile", {url(""), "../../outside/secret.txt", Dict{}}).code(), NOT_FOUND_ERR);
    EXPECT_EQ(call("readAsText", {url("/../../outside/secret.txt"), "UTF-8", 0, -1}).code(), NOT_FOUND_ERR);
    // Encoded slashes and encoded dots likewise stay inside the root and end in NOT_FOUND_ERR.
    EXPECT_EQ(call("readAsText", {url("/..%2F..%2Foutside%2Fsecret.txt"), "UTF-8", 0, -1}).code(),
              NOT_FOUND_ERR);
    EXPECT_EQ(call("readAsText", {url("/%2e%2e/%2e%2e/outside/secret.txt"), "UTF-8", 0, -1}).code(),
              NOT_FOUND_ERR);
    // Folded to Documents/outside/secret.txt, whose directory does not exist.
    EXPECT_EQ(call("write", {url("/../../outside/secret.txt"), "pwned", 0}).status, ERROR);
    // The fixture's file outside the container still holds its original text after all the
    // attempts above.
    EXPECT_EQ(readFile(outside() / "secret.txt"), "secret");
    // The explicit length of 3 keeps the NUL byte in the name, and such a name is refused with
    // ENCODING_ERR.
    auto nul = call("getFile", {url(""), std::string("a\0b", 3), Dict{{"create", true}}});
    EXPECT_EQ(nul.code(), ENCODING_ERR);
}

TEST_F(FilePluginTest, LinksOutOfTheContainerAreRefused) {
    // A directory link inside Documents that points at the fixture's outside directory.
    fs::create_directory_symlink(outside(), documents() / "link");
    // Following the link out of the container is refused with SECURITY_ERR, not reported as a
    // missing file.
    auto read = call("readAsText", {url("/link/secret.txt"), "UTF-8", 0, -1});
    EXPECT_EQ(read.status, IO_ERROR);
    EXPECT_EQ(read.code(), SECURITY_ERR);
    EXPECT_EQ(call("write", {url("/link/secret.txt"), "pwned", 0}).code(), SECURITY_ERR);
    EXPECT_EQ(call("getFile", {url("/link"), "new", Dict{{"create", true}}}).code(), SECURITY_ERR);
    EXPECT_EQ(call("copyTo", {url("/link/secret.txt"), url(""), "copy"}).code(), SECURITY_ERR);
    // The path lookup for a linked target answers with this message text instead of a path.
    EXPECT_EQ(call("_getLocalFilesystemPath", {url("/link/secret.txt")}).message,
              Value("Cannot resolve URL to a file"));
    // Removing the link succeeds, yet the target's contents survive. The check below confirms that
    // the outside file is untouched.
    EXPECT_EQ(call("removeRecursively", {url("/link")}).status, OK);
    EXPECT_EQ(readFile(outside() / "secret.txt"), "secret");
}

TEST_F(FilePluginTest, RemovesButNeverARoot) {
    // The root written without a slash, with a slash, and as "." are each treated as the root and
    // refused.
    for (const char* root :
         {kPersistent, "vlmfile://localhost/persistent/", "vlmfile://localhost/persistent/."}) {
        EXPECT_EQ(call("remove", {root}).code(), NO_MODIFICATION_ALLOWED_ERR) << root;
        EXPECT_EQ(call("removeRecursively", {root}).code(), NO_MODIFICATION_ALLOWED_ERR) << root;
    }
    fs::create_directories(documents() / "d/e");
    // A plain remove of a non-empty directory is refused with INVALID_MODIFICATION_ERR. The empty
    // "e" is then removed.
    EXPECT_EQ(call("remove", {url("/d")}).code(), INVALID_MODIFICATION_ERR);
    EXPECT_EQ(call("remove", {url("/d/e")}).status, OK);
    fs::create_directories(documents() / "d/e");
    EXPECT_EQ(call("removeRecursively", {url("/d")}).status, OK);
    EXPECT_FALSE(fs::exists(documents() / "d"));
    // Once gone, both remove and removeRecursively report NOT_FOUND_ERR.
    EXPECT_EQ(call("remove", {url("/d")}).code(), NOT_FOUND_ERR);
    EXPECT_EQ(call("removeRecursively", {url("/d")}).code(), NOT_FOUND_ERR);
    // The Documents directory itself survives everything above.
    EXPECT_TRUE(fs::is_directory(documents()));
}

TEST_F(FilePluginTest, CopiesAndMoves) {
    fs::create_directories(documents() / "a/inner");
    writeFile(documents() / "f.txt", "file");
    writeFile(documents() / "existing.txt", "old");
    fs::create_directories(documents() / "emptydir");
    struct Case {
        const char* action;
        // The argument list as sent: source URL, destination directory URL and new name. Some rows
        // leave out or null these.
        Array arguments;
        int status;
        int code;
    } cases[] = {
        {"copyTo", {url("/a"), url("/a"), "a"}, IO_ERROR, INVALID_MODIFICATION_ERR},
        {"copyTo", {url("/f.txt"), url(""), "existing.txt"}, IO_ERROR, PATH_EXISTS_ERR},
        {"moveTo", {url("/f.txt"), url(""), "emptydir"}, IO_ERROR, INVALID_MODIFICATION_ERR},
        {"copyTo", {url("/f.txt"), url(""), "c:d"}, IO_ERROR, ENCODING_ERR},
        {"copyTo", {url("/f.txt"), url(""), Value()}, IO_ERROR, ENCODING_ERR},
        {"copyTo", {url("/f.txt"), url(""), "../escape"}, IO_ERROR, ENCODING_ERR},
        {"copyTo", {url("/f.txt")}, IO_ERROR, NOT_FOUND_ERR},
        {"copyTo", {url("/missing"), url(""), "x"}, IO_ERROR, NOT_FOUND_ERR},
        {"copyTo", {url("/f.txt"), url("/missing"), "x"}, IO_ERROR, NOT_FOUND_ERR},
        {"copyTo", {url("/f.txt"), "vlmfile://localhost/temporary/", "t.txt"}, OK, -1},
        {"copyTo", {url("/a"), url(""), "b"}, OK, -1},
        // The name defaults to the source's.
        {"copyTo", {url("/f.txt"), "vlmfile://localhost/library-nosync/"}, OK, -1},
        {"moveTo", {url("/f.txt"), url(""), "existing.txt"}, OK, -1},
    };
    // Cases run in order and share state. The final move of f.txt must come after the copies that
    // read it.
    for (const auto& c : cases) {
        auto answer = call(c.action, c.arguments);
        std::string label = std::string(c.action) + " " + json::toJson(Value(c.arguments));
        EXPECT_EQ(answer.status, c.status) << label;
        if (c.code >= 0) {
            EXPECT_EQ(answer.code(), c.code) << label;
        }
    }
    EXPECT_EQ(readFile(container() / "tmp/t.txt"), "file");
    EXPECT_TRUE(fs::is_directory(documents() / "b/inner"));
    // The default-name copy to library-nosync lands in Library/NoCloud under the container.
    EXPECT_EQ(readFile(container() / "Library/NoCloud/f.txt"), "file");
    // Moving a file onto an existing file replaces it, whereas the copy onto "existing.txt" in the
    // cases was refused with PATH_EXISTS_ERR.
    EXPECT_EQ(readFile(documents() / "existing.txt"), "file");
    EXPECT_FALSE(fs::exists(documents() / "f.txt"));
    // The refused move onto "emptydir" left that directory in place.
    EXPECT_TRUE(fs::is_directory(documents() / "emptydir"));
    EXPECT_FALSE(fs::exists(documents() / "c:d"));

    // A directory moved into a directory URL with a trailing slash answers with a full path ending
    // in "/".
    auto moved = call("moveTo", {url("/b"), url("/emptydir/"), "b2"});
    EXPECT_EQ(moved["fullPath"], Value("/emptydir/b2/"));
    EXPECT_EQ(moved["isDirectory"], Value(true));
    // A move out of a read-only file system is refused before anything is touched.
    writeFile(bundle() / "www/index.html", "<html>");
    // The bundle is read-only. The move is refused, and the destination file keeps its contents.
    EXPECT_EQ(call("moveTo", {"vlmfile://localhost/bundle/www/index.html", url(""), "existing.txt"}).code(),
              NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(readFile(documents() / "existing.txt"), "file");
    // Copying from the bundle still works, since only the source is read.
    EXPECT_EQ(call("copyTo", {"vlmfile://localhost/bundle/www/index.html", url(""), "index.html"}).status,
              OK);
}

TEST_F(FilePluginTest, EntriesMetadataAndListing) {
    fs::create_directories(documents() / "dir");
    writeFile(documents() / "dir/hello.txt", "hello");
    auto metadata = call("getFileMetadata", {url("/dir/hello.txt")});
    EXPECT_EQ(metadata.status, OK);
    // Metadata type is derived from the extension. "hello.txt" gives text/plain and a size of 5
    // bytes.
    EXPECT_EQ(metadata["type"], Value("text/plain"));
    EXPECT_EQ(metadata["size"], Value(5));
    EXPECT_EQ(metadata["name"], Value("hello.txt"));
    EXPECT_EQ(metadata["fullPath"], Value("/dir/hello.txt"));
    EXPECT_TRUE(metadata["lastModifiedDate"].isDouble());
    auto directory = call("getFileMetadata", {url("/dir")});
    // A directory reports size 0 and application/octet-stream.
    EXPECT_EQ(directory["size"], Value(0));
    EXPECT_EQ(directory["type"], Value("application/octet-stream"));

    auto listing = call("readEntries", {url("/dir")});
    ASSERT_EQ(listing.message.asArray().size(), 1u);
    const Value& entry = listing.message.asArray()[0];
    EXPECT_EQ(entry.find("fullPath")->asString(), "/dir/hello.txt");
    EXPECT_EQ(entry.find("filesystemName")->asString(), "persistent");
    // A file entry's native URL carries no trailing slash, unlike the directory URLs seen
    // elsewhere.
    EXPECT_EQ(entry.find("nativeURL")->asString(), "file://" + (documents() / "dir/hello.txt").string());
    EXPECT_TRUE(entry.find("isFile")->asBool());
    // Listing a file instead of a directory answers NOT_FOUND_ERR.
    EXPECT_EQ(call("readEntries", {url("/dir/hello.txt")}).code(), NOT_FOUND_ERR);

    auto parent = call("getParent", {url("/dir/hello.txt")});
    EXPECT_EQ(parent["fullPath"], Value("/dir/"));
    // The root's parent is the root itself.
    EXPECT_EQ(call("getParent", {url("")})["fullPath"], Value("/"));

    auto query = call("resolveLocalFileSystemURI", {url("/dir/hello.txt?x=1")});
    EXPECT_EQ(query["name"], Value("hello.txt"));

    // The delegate's URL transformer applies at each use.
    host->delegate->setUrlTransformer([](const std::string& u) { return "transformed:" + u; });
    EXPECT_EQ(call("getParent", {url("/dir/hello.txt")})["nativeURL"],
              Value("transformed:file://" + documents().string() + "/dir/"));

    auto excluded = call("setMetadata", {url("/dir/hello.txt"), Dict{{"com.apple.MobileBackup", 1}}});
    // The extended attribute is checked only when setMetadata succeeds. It is then expected to
    // hold the 5-byte value "false".
    if (excluded.status == OK) {
        // The zeroed 16-byte buffer supplies the terminator that EXPECT_STREQ needs, because
        // getxattr does not add one.
        char value[16] = {};
        EXPECT_EQ(::getxattr((documents() / "dir/hello.txt").c_str(), "user.xdg.robots.backup", value,
                             sizeof value),
                  5);
        EXPECT_STREQ(value, "false");
    }
    // An empty metadata dictionary is refused with ERROR.
    EXPECT_EQ(call("setMetadata", {url("/dir/hello.txt"), Dict{}}).status, ERROR);
}

TEST_F(FilePluginTest, ResolvesURLsAndPlatformPaths) {
    // A foreign host, a non-vlmfile scheme, and an unknown file system name are all ENCODING_ERR
    // here, not NOT_FOUND_ERR.
    auto foreign = call("resolveLocalFileSystemURI", {"vlmfile://elsewhere/persistent/a"});
    EXPECT_EQ(foreign.status, ERROR);
    EXPECT_EQ(foreign.code(), ENCODING_ERR);
    EXPECT_EQ(call("resolveLocalFileSystemURI", {"http://localhost/persistent/a"}).code(), ENCODING_ERR);
    EXPECT_EQ(call("resolveLocalFileSystemURI", {"vlmfile://localhost/nosuchfs/a"}).code(), ENCODING_ERR);

    fs::create_directories(documents() / "NoCloud");
    writeFile(documents() / "NoCloud/a b.txt", "x");
    auto local =
        call("resolveLocalFileSystemURI", {"file://" + escaped((documents() / "NoCloud/a b.txt").string())});
    EXPECT_EQ(local["filesystemName"], Value("documents-nosync"));
    EXPECT_EQ(local["fullPath"], Value("/a b.txt"));
    // Unescaped text works as well as escaped.
    EXPECT_EQ(call("resolveLocalFileSystemURI", {url("/NoCloud/a b.txt")})["fullPath"],
              Value("/NoCloud/a b.txt"));
    EXPECT_EQ(call("resolveLocalFileSystemURI", {url("/NoCloud/missing")}).code(), NOT_FOUND_ERR);

    EXPECT_EQ(call("_getLocalFilesystemPath", {url("/NoCloud/a b.txt")}).message,
              Value((documents() / "NoCloud/a b.txt").string()));
    // The existence checks take plain platform paths and answer 1 or 0 as numbers.
    EXPECT_EQ(call("testFileExists", {(documents() / "NoCloud/a b.txt").string()}).message, Value(1));
    EXPECT_EQ(call("testFileExists", {(documents() / "nothing").string()}).message, Value(0));
    EXPECT_EQ(call("testDirectoryExists", {documents().string()}).message, Value(1));
    EXPECT_EQ(call("testDirectoryExists", {(documents() / "NoCloud/a b.txt").string()}).message, Value(0));
    // Free disk space arrives as a string of decimal digits only.
    auto free = call("getFreeDiskSpace", {}).message.asString();
    EXPECT_FALSE(free.empty());
    EXPECT_EQ(free.find_first_not_of("0123456789"), std::string::npos);

    auto paths = call("requestAllPaths", {});
    EXPECT_EQ(paths["documentsDirectory"], Value("file://" + documents().string() + "/"));
    EXPECT_EQ(paths["applicationStorageDirectory"], Value("file://" + container().string() + "/"));
    EXPECT_EQ(paths["applicationDirectory"], Value("file://" + bundle().string() + "/"));
    EXPECT_EQ(paths["syncedDataDirectory"],
              Value("file://" + (container() / "Library/Cloud").string() + "/"));
    // The paths answer has seven entries, and Library/Cloud is created when paths are requested.
    EXPECT_EQ(paths.message.asDict().size(), 7u);
    EXPECT_TRUE(fs::is_directory(container() / "Library/Cloud"));
}

// The URL handler's answer; local file systems answer before startLoading returns.
VLMFilesystemURLResponse load(const std::string& url, std::optional<std::string_view> range = std::nullopt) {
    // The callback only stores the response. If startLoading returns without calling it, the
    // EXPECT below fails and a default response is returned.
    std::optional<VLMFilesystemURLResponse> response;
    VLMFilesystemURLProtocol::startLoading(url, range,
                                           [&](VLMFilesystemURLResponse r) { response = std::move(r); });
    EXPECT_TRUE(response) << url;
    return response.value_or(VLMFilesystemURLResponse{});
}

TEST_F(FilePluginTest, ServesVlmfileURLs) {
    fs::create_directories(documents() / "img");
    writeFile(documents() / "img/pic.png", "PNGDATA");
    fs::create_directory_symlink(outside(), documents() / "link");
    // Each URL-serving test makes this call first and requires it to succeed before loading.
    ASSERT_EQ(call("requestAllFileSystems", {}).status, OK);

    auto ok = load(url("/img/pic.png"));
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_EQ(ok.mimeType, "image/png");
    EXPECT_EQ(ok.file, documents() / "img/pic.png");
    // Content length is the file's 7 bytes. The headers below come in this fixed order.
    EXPECT_EQ(ok.contentLength, 7u);
    EXPECT_EQ(ok.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-cache"},
                                                                            {"Content-Type", "image/png"},
                                                                            {"Accept-Ranges", "bytes"},
                                                                            {"Content-Length", "7"}}));
    // A missing file, a directory, a link out, a climb, an unknown file system, another host and
    // another scheme. Each gets a 404 with only the Cache-Control header and no file.
    for (const std::string& missing :
         {url("/img/none.png"), url("/img"), url("/link/secret.txt"), url("/../../outside/secret.txt"),
          std::string("vlmfile://localhost/nosuchfs/x"),
          std::string("vlmfile://other/persistent/img/pic.png"), std::string("http://x/")}) {
        auto response = load(missing);
        EXPECT_EQ(response.statusCode, 404) << missing;
        EXPECT_EQ(response.httpVersion, "HTTP/1.1");
        EXPECT_EQ(response.headers,
                  (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-cache"}}));
        EXPECT_FALSE(response.file);
    }
    // What the web view gets: the open file, to read as it goes.
    auto served = VLMFilesystemURLProtocol::schemeResponse(ok, "app://localhost");
    EXPECT_EQ(served.status, 200);
    ASSERT_TRUE(served.streamedFile && served.streamedFile->fd);
    EXPECT_EQ(readFrom(*served.streamedFile), "PNGDATA");
    EXPECT_TRUE(served.body.empty() && served.bytes.empty() && !served.mappedFile);
    // The application's page may read the answer and the headers that describe its ranges.
    using Headers = std::vector<std::pair<std::string, std::string>>;
    const Headers cors{{"Access-Control-Allow-Origin", "app://localhost"},
                       {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Range"}};
    // The two cross-origin headers are the last two, after the file headers.
    EXPECT_EQ(Headers(served.headers.end() - 2, served.headers.end()), cors);
    fs::remove(documents() / "img/pic.png");
    // The same earlier response now gives 404 because the file is opened only in schemeResponse.
    // The cross-origin headers still follow Cache-Control.
    auto gone = VLMFilesystemURLProtocol::schemeResponse(ok, "app://localhost");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.headers, (Headers{{"Cache-Control", "no-cache"}, cors[0], cors[1]}));
    // The scheme match ignores case but must be exact: "vlmfilex" is not accepted.
    EXPECT_TRUE(VLMFilesystemURLProtocol::canInitWithRequest("VLMFILE://localhost/x"));
    EXPECT_FALSE(VLMFilesystemURLProtocol::canInitWithRequest("vlmfilex://localhost/x"));
}

TEST(VLMFilesystemURLProtocolTest, ReadsOneByteRange) {
    using Range = std::optional<VLMByteRange>;
    // An empty optional means the header is ignored and the whole body is served. The
    // unsatisfiable value is a range whose first field is false.
    const Range whole, unsatisfiable = VLMByteRange{false, 0, 0};
    // Each row gives a Range header, the file size, and the parse expected for them.
    struct Case {
        const char* header;
        std::uint64_t size;
        Range range;
    } cases[] = {
        {"bytes=0-99", 1000, VLMByteRange{true, 0, 100}},
        {"bytes=500-", 1000, VLMByteRange{true, 500, 500}},
        {"bytes=990-2000", 1000, VLMByteRange{true, 990, 10}},
        {"bytes=-10", 1000, VLMByteRange{true, 990, 10}},
        {"bytes=-5000", 1000, VLMByteRange{true, 0, 1000}},
        {" Bytes=7-7 ", 1000, VLMByteRange{true, 7, 1}},
        {"bytes=0-99999999999999999999999", 1000, VLMByteRange{true, 0, 1000}},
        {"bytes=1000-", 1000, unsatisfiable},
        {"bytes=99999999999999999999999-", 1000, unsatisfiable},
        {"bytes=-0", 1000, unsatisfiable},
        {"bytes=0-", 0, unsatisfiable},
        {"bytes=-1", 0, unsatisfiable},
        // Ignored: the whole body is served.
        {"bytes=5-4", 1000, whole},
        {"bytes=0-1,5-6", 1000, whole},
        {"items=0-1", 1000, whole},
        {"bytes=", 1000, whole},
        {"bytes=-", 1000, whole},
        {"bytes=a-b", 1000, whole},
        {"bytes=1-2x", 1000, whole},
        {"bytes=+1-2", 1000, whole},
        {"bytes = 1-2", 1000, whole},
        {"", 1000, whole},
    };
    // For satisfiable rows the end is inclusive and clamped to the size. For example, 990-2000 of
    // 1000 gives offset 990 and length 10, and the suffix -10 gives the same. Ranges starting at
    // or past the end, including any range on an empty file, are unsatisfiable. Spaces around "="
    // make the header ignored, while leading and trailing spaces do not.
    for (const auto& c : cases)
        EXPECT_EQ(VLMFilesystemURLProtocol::byteRange(c.header, c.size), c.range)
            << c.header << " of " << c.size;
}

TEST_F(FilePluginTest, ServesRangesOfVlmfileURLs) {
    std::string content;
    // 1000 bytes cycling through the alphabet, so each substring's position can be checked.
    for (int i = 0; i < 1000; ++i)
        content += static_cast<char>('a' + i % 26);
    writeFile(documents() / "movie.mp4", content);
    ASSERT_EQ(call("requestAllFileSystems", {}).status, OK);
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // Inclusive 100-109 is 10 bytes, answered with 206 and a Content-Range naming the total of
    // 1000.
    auto part = load(url("/movie.mp4"), "bytes=100-109");
    EXPECT_EQ(part.statusCode, 206);
    EXPECT_EQ(part.headers, (Headers{{"Cache-Control", "no-cache"},
                                     {"Content-Type", "video/mp4"},
                                     {"Accept-Ranges", "bytes"},
                                     {"Content-Range", "bytes 100-109/1000"},
                                     {"Content-Length", "10"}}));
    auto served = VLMFilesystemURLProtocol::schemeResponse(part, "app://localhost");
    EXPECT_EQ(served.status, 206);
    ASSERT_TRUE(served.streamedFile);
    EXPECT_EQ(readFrom(*served.streamedFile), content.substr(100, 10));

    // A suffix of 3 serves bytes 997 through 999.
    auto tail = load(url("/movie.mp4"), "bytes=-3");
    EXPECT_EQ(tail.statusCode, 206);
    EXPECT_EQ(readFrom(*VLMFilesystemURLProtocol::schemeResponse(tail).streamedFile), content.substr(997));

    auto beyond = load(url("/movie.mp4"), "bytes=1000-");
    EXPECT_EQ(beyond.statusCode, 416);
    EXPECT_EQ(beyond.headers, (Headers{{"Cache-Control", "no-cache"}, {"Content-Range", "bytes */1000"}}));
    auto refused = VLMFilesystemURLProtocol::schemeResponse(beyond);
    EXPECT_EQ(refused.status, 416);
    EXPECT_FALSE(refused.streamedFile);
    EXPECT_TRUE(refused.body.empty() && refused.bytes.empty());

    // A range the answer cannot use is ignored: the whole file, 200.
    auto ignored = load(url("/movie.mp4"), "bytes=0-1,4-5");
    EXPECT_EQ(ignored.statusCode, 200);
    EXPECT_EQ(readFrom(*VLMFilesystemURLProtocol::schemeResponse(ignored).streamedFile), content);
    // A range on a missing file is still a 404.
    EXPECT_EQ(load(url("/none.mp4"), "bytes=0-1").statusCode, 404);
}

} // namespace
} // namespace tessarin::testing
