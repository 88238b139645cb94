/*
 * Tests the file-reference layer of sharing: the parsers for data: URIs, Content-Disposition
 * headers and base64: references, the file-name sanitiser, and turning references into SharedFile
 * records. ResolverTest builds a temporary bundle and container with SharingFolders, plus a
 * ShareStaging folder under container/tmp. resolveLocalReference turns one reference into a file
 * synchronously. resolveReferences takes a list, downloads http references and calls back once
 * with one optional result per input, at the input's index. Staged copies land in the staging
 * folder, and discard removes them without touching the user's own files.
 */
#include "plugins/sharing/files/SharedFiles.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "tests/plugins/sharing/SharingFixture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "values/Base64.h"

#include <gtest/gtest.h>

namespace tessarin::sharing {
namespace {

namespace fs = std::filesystem;
using testing::SharingFolders;

// Copies raw bytes into a std::string so decoded payloads can be compared with string literals and
// written through SharingFolders::write.
std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Each row gives the URI, whether it parses and, if it does, the expected media type, df: name and
// decoded bytes. The scheme and parameters match in any case and the type is lowercased
// ("DATA:Image/PNG" gives image/png). An empty type becomes text/plain. Percent escapes are undone
// before base64 decoding ("SG%6B=" yields "Hi"), and line breaks inside base64 are skipped. The
// df: name is percent-decoded ("a%2Fb.pdf" gives "a/b.pdf"). Bad base64, a missing comma or a
// misspelt scheme fail.
TEST(DataUriTest, ReadsTheFormsOfRfc2397) {
    struct Case {
        std::string uri;
        bool parses;
        std::string mimeType;
        std::optional<std::string> fileName;
        std::string bytes;
    } cases[] = {
        {"data:text/plain;df:report.txt;base64,SGVsbG8=", true, "text/plain", "report.txt", "Hello"},
        {"data:,Hello%2C%20World", true, "text/plain", std::nullopt, "Hello, World"},
        {"data:;base64,SGk=", true, "text/plain", std::nullopt, "Hi"},
        {"DATA:Image/PNG;charset=x;BASE64,SG%6B=", true, "image/png", std::nullopt, "Hi"},
        {"data:text/plain;base64,SGVs\nbG8=", true, "text/plain", std::nullopt, "Hello"},
        {"data:application/pdf;df:a%2Fb.pdf;base64,", true, "application/pdf", "a/b.pdf", ""},
        {"data:text/plain;base64,@@@", false, "", std::nullopt, ""},
        {"data:text/plain;base64", false, "", std::nullopt, ""},
        {"dat:text/plain,x", false, "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Labels any failure with the URI of the row being checked, since the loop body is shared
        // by every row.
        SCOPED_TRACE(c.uri);
        auto uri = parseDataUri(c.uri);
        // The parse outcome must match before any field is read; rows expected to fail stop at the
        // continue below.
        ASSERT_EQ(uri.has_value(), c.parses);
        if (!uri) continue;
        EXPECT_EQ(uri->mimeType, c.mimeType);
        EXPECT_EQ(uri->fileName, c.fileName);
        EXPECT_EQ(text(uri->bytes), c.bytes);
    }
}

// The extended filename* parameter wins over plain filename whichever comes first. Its charset may
// be UTF-8 in any case or ISO-8859-1 (byte E4 becomes U+00E4), and a language tag between the
// quotes is ignored. Quoted names keep spaces, escaped quotes and semicolons. A header with no
// name gives nothing, and so does a filename* with an unknown charset when there is no plain name.
TEST(ContentDispositionTest, PrefersTheExtendedNameAndUnquotes) {
    struct Case {
        std::string header;
        std::optional<std::string> name;
    } cases[] = {
        {"attachment; filename=\"a b.pdf\"", "a b.pdf"},
        {"attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf; filename=\"rates.pdf\"", "\u20ac rates.pdf"},
        {"attachment; filename=\"rates.pdf\"; filename*=utf-8'en'%C3%A4.pdf", "\u00e4.pdf"},
        {"attachment; filename*=iso-8859-1''%E4.txt", "\u00e4.txt"},
        {"inline; filename=plain.txt", "plain.txt"},
        {"attachment; filename=\"a\\\"b;c.txt\"; size=3", "a\"b;c.txt"},
        {"attachment", std::nullopt},
        {"attachment; filename*=unknown''x.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(fileNameFromContentDisposition(c.header), c.name);
    }
}

// Only the last path piece survives, split on either slash kind, so traversal and Windows paths
// keep just the final name. Quotes, apostrophes, NUL and newlines are dropped, a leading dot is
// removed, and invalid UTF-8 bytes become U+FFFD (EF BF BD). Anything that leaves no name ("..",
// "", "dir/") gives the fallback.
TEST(SafeFileNameTest, KeepsNamesInsideTheirFolder) {
    // A 304-byte name: its sanitised form must shrink to at most 200 bytes yet keep ".pdf", so the
    // shortening comes out of the stem.
    std::string longName = std::string(300, 'x') + ".pdf";
    struct Case {
        std::string name;
        std::string safe;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"..", "fallback"},
        {"", "fallback"},
        {"dir/", "fallback"},
        {"it's \"q\".png", "its q.png"},
        {std::string("a\0b\nc", 5), "abc"},
        {"C:\\Users\\x.doc", "x.doc"},
        {".hidden", "hidden"},
        {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeFileName(c.name, "fallback"), c.safe) << c.name;
    std::string cut = safeFileName(longName, "fallback");
    EXPECT_LE(cut.size(), 200u);
    EXPECT_TRUE(cut.ends_with(".pdf"));
}

// base64: references take the form name//data, and the data may hold line breaks. An empty name or
// a missing // is refused. lastPathPiece keeps the last segment of the URL path, drops query and
// fragment and percent-decodes it. It is empty for a path ending in / or for no path at all.
TEST(ReferenceNamesTest, Base64ReferencesAndUrlPieces) {
    auto parsed = parseBase64Reference("base64:report.pdf//SGVs\nbG8");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "report.pdf");
    EXPECT_EQ(text(parsed->bytes), "Hello");
    EXPECT_FALSE(parseBase64Reference("base64://SGk="));
    EXPECT_FALSE(parseBase64Reference("base64:name-without-data"));

    EXPECT_EQ(lastPathPiece("https://h.example/dir/a%20b.png?x=1#f"), "a b.png");
    EXPECT_EQ(lastPathPiece("https://h.example/dir/"), "");
    EXPECT_EQ(lastPathPiece("https://h.example"), "");
}

// Sets up a bundle with a real PNG under www/img, plus an icon file and Info.plist outside www/.
// The container holds Documents/note.txt and a PNG whose header alone claims 100000x100000.
class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        context.bundle = folders.bundle;
        context.container = folders.container;
        // Staged copies go under container/tmp; SetUp stops here if staging could not be made,
        // because every test dereferences it.
        staging = ShareStaging::create(folders.container / "tmp");
        ASSERT_TRUE(staging);
        auto png = base64::decode(testing::kTinyPngBase64);
        folders.write(folders.bundle / "www" / "img" / "pic.png", text(*png));
        folders.write(folders.bundle / "AppIcon60x60@3x.png", text(*png));
        folders.write(folders.bundle / "Info.plist", "<plist/>");
        folders.write(folders.container / "Documents" / "note.txt", "note");
        folders.write(folders.container / "Documents" / "bomb.png",
                      testing::pngHeaderClaiming(100000, 100000));
        // out.txt looks like a www/ file by its path but points outside both test folders; the
        // resolver is expected to refuse it.
        fs::create_symlink("/etc/hostname", folders.bundle / "www" / "out.txt");
    }

    // Calls resolveLocalReference with the fixture's context and staging, defaulting to the Share
    // form and ignoring the problem text, so tests only see whether a file came back.
    std::optional<SharedFile> resolve(const std::string& reference,
                                      ReferenceForm form = ReferenceForm::Share) {
        std::string problem;
        return resolveLocalReference(reference, form, context, *staging, problem);
    }

    SharingFolders folders;
    // Holds the bundle and container roots; individual tests also set maxBytes, downloadSeconds or
    // the fileSystemPath hook on it.
    ReferenceContext context;
    std::shared_ptr<ShareStaging> staging;
};

TEST_F(ResolverTest, LocalFormsResolveOnlyInsideTheirFolders) {
    fs::path pic = fs::canonical(folders.bundle / "www" / "img" / "pic.png");
    fs::path note = fs::canonical(folders.container / "Documents" / "note.txt");
    std::string container = fs::canonical(folders.container).string();
    struct Case {
        std::string reference;
        ReferenceForm form;
        std::optional<fs::path> path;
    } cases[] = {
        {"www/img/pic.png", ReferenceForm::Share, pic},
        {"www/img/../img/pic.png", ReferenceForm::Share, std::nullopt},
        {"www/../Info.plist", ReferenceForm::Share, std::nullopt},
        {"www/out.txt", ReferenceForm::Share, std::nullopt}, // a link out of www/
        {"file://" + note.string(), ReferenceForm::Share, note},
        {"file:///etc/hostname", ReferenceForm::Share, std::nullopt},
        {note.string(), ReferenceForm::Share, note},
        {"/etc/hostname", ReferenceForm::Share, std::nullopt},
        {"file://img/pic.png", ReferenceForm::Mail, pic},
        {"file://../Info.plist", ReferenceForm::Mail, std::nullopt},
        {"file://" + note.string(), ReferenceForm::Mail, note},
        {"app://localhost/img/pic.png", ReferenceForm::Share, pic},
        {"app://localhost/img/%2E%2E/%2E%2E/Info.plist", ReferenceForm::Share, std::nullopt},
        {"app://localhost/_app_file_" + note.string(), ReferenceForm::Mail, note},
        {"app://localhost/_app_file_/etc/hostname", ReferenceForm::Mail, std::nullopt},
        {"res://icon.png", ReferenceForm::Mail, fs::canonical(folders.bundle / "AppIcon60x60@3x.png")},
        {"res://missing.png", ReferenceForm::Mail, std::nullopt},
        {"vlmfile://localhost/persistent/note.txt", ReferenceForm::Share, std::nullopt}, // no file plugin
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        auto file = resolve(c.reference, c.form);
        ASSERT_EQ(file.has_value(), c.path.has_value());
        if (file) {
            EXPECT_EQ(file->path, *c.path);
        }
    }
    // With the hook installed, vlmfile references resolve through it, and name and media type come
    // from the returned path: note.txt gives "note.txt" and text/plain.
    context.fileSystemPath = [&](const std::string& reference) -> std::optional<fs::path> {
        if (reference == "vlmfile://localhost/persistent/note.txt") return note;
        return std::nullopt;
    };
    auto viaFilePlugin = resolve("vlmfile://localhost/persistent/note.txt");
    ASSERT_TRUE(viaFilePlugin);
    EXPECT_EQ(viaFilePlugin->name, "note.txt");
    EXPECT_EQ(viaFilePlugin->mimeType, "text/plain");
}

// A same-named user file in Documents shows that staged bytes never land there. The two data URIs
// naming invoice.pdf become "invoice.pdf" and "invoice 2.pdf". The unnamed PNG gets "attachment"
// plus an extension from its type. The traversal name ends up directly in the staging folder. The
// base64: reference in Mail form takes application/pdf from its .pdf extension.
TEST_F(ResolverTest, BytesGoToTheirOwnShareFolderUnderTheirNames) {
    folders.write(folders.container / "Documents" / "invoice.pdf", "the user's own");
    auto first = resolve("data:application/pdf;df:invoice.pdf;base64,SGk=");
    auto second = resolve("data:application/pdf;df:invoice.pdf;base64,SG8=");
    auto unnamed = resolve("data:image/png;base64,SGk=");
    auto traversal = resolve("data:text/plain;df:../../Documents/invoice.pdf;base64,SGk=");
    auto base64 = resolve("base64:report.pdf//SGk=", ReferenceForm::Mail);
    ASSERT_TRUE(first && second && unnamed && traversal && base64);
    EXPECT_EQ(first->name, "invoice.pdf");
    EXPECT_EQ(first->mimeType, "application/pdf");
    EXPECT_EQ(second->name, "invoice 2.pdf");
    EXPECT_EQ(SharingFolders::read(first->path), "Hi");
    EXPECT_EQ(SharingFolders::read(second->path), "Ho");
    EXPECT_EQ(unnamed->name, "attachment.png");
    EXPECT_EQ(traversal->path.parent_path(), staging->folder());
    EXPECT_EQ(base64->name, "report.pdf");
    EXPECT_EQ(base64->mimeType, "application/pdf");
    EXPECT_EQ(SharingFolders::read(folders.container / "Documents" / "invoice.pdf"), "the user's own");

    // discard deletes the staged copies while the user's invoice.pdf in Documents stays.
    staging->discard();
    EXPECT_FALSE(fs::exists(first->path));
    EXPECT_TRUE(fs::exists(folders.container / "Documents" / "invoice.pdf"));
}

// Both odd pictures still resolve; only isImage is false. The header claiming 100000x100000 fails
// the size check, and SVG is refused as not raster even though its type starts with image/.
TEST_F(ResolverTest, ImagesAreRasterPicturesOfASaneSize) {
    auto pic = resolve("www/img/pic.png");
    auto bomb = resolve(fs::canonical(folders.container / "Documents" / "bomb.png").string());
    auto svg = resolve("data:image/svg+xml;df:a.svg,%3Csvg xmlns='http://www.w3.org/2000/svg'/%3E");
    ASSERT_TRUE(pic && bomb && svg);
    EXPECT_TRUE(pic->isImage);
    EXPECT_EQ(pic->mimeType, "image/png");
    EXPECT_FALSE(bomb->isImage);
    EXPECT_FALSE(svg->isImage);
}

// With maxBytes 1024, 4096 base64 letters (3072 bytes decoded) are refused in both data: and
// base64: form. 1024 letters (768 bytes decoded) still pass.
TEST_F(ResolverTest, OversizedDataIsRefusedBeforeDecoding) {
    context.maxBytes = 1024;
    std::string big = "data:application/octet-stream;base64," + std::string(4096, 'A');
    EXPECT_FALSE(resolve(big));
    EXPECT_FALSE(resolve("base64:big.bin//" + std::string(4096, 'A')));
    EXPECT_TRUE(resolve("data:application/octet-stream;base64," + std::string(1024, 'A')));
}

// The routes cover a named PDF whose Content-Disposition name holds traversal and an apostrophe, a
// path ending in / with no name, and a body over the limit. Others give an endless body, a server
// that never answers, a redirect to a file: URL and a 404, and a null reference is added last.
// Only the first two may succeed.
TEST_F(ResolverTest, DownloadsOnceEachWithNamesAndLimits) {
    testing::LoopbackHttpServer server;
    server.on("/named", [](const testing::LoopbackRequest&) {
        auto reply = testing::LoopbackReply::with(200, "pdf bytes", "application/pdf");
        reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"../../x'y.pdf\"");
        return reply;
    });
    server.on("/dir/",
              [](const testing::LoopbackRequest&) { return testing::LoopbackReply::with(200, "x"); });
    server.on("/big", [](const testing::LoopbackRequest&) {
        return testing::LoopbackReply::with(200, std::string(4096, 'b'));
    });
    server.on("/endless",
              [](const testing::LoopbackRequest&) { return testing::LoopbackReply::endlessBody(); });
    server.on("/stall", [](const testing::LoopbackRequest&) { return testing::LoopbackReply::stalled(); });
    server.on("/to-file", [](const testing::LoopbackRequest&) {
        return testing::LoopbackReply::redirect(302, "file:///etc/hostname");
    });
    server.on("/missing",
              [](const testing::LoopbackRequest&) { return testing::LoopbackReply::with(404, ""); });
    // These limits are what make /big, /endless and /stall fail within the 20 seconds the test
    // waits.
    context.maxBytes = 1024;
    context.downloadSeconds = 1;
    std::vector<Reference> references;
    for (const char* path : {"/named", "/dir/", "/big", "/endless", "/stall", "/to-file", "/missing"})
        references.push_back(server.origin() + path);
    // A null reference still takes its slot in the results, as an empty entry.
    references.push_back(std::nullopt);

    std::optional<std::vector<std::optional<SharedFile>>> results;
    // The callback fires once with every result; the run loop is pumped until it has, for up to 20
    // seconds.
    resolveReferences(references, ReferenceForm::Share, context, staging, "test",
                      [&](std::vector<std::optional<SharedFile>> files) { results = std::move(files); });
    ASSERT_TRUE(runloop::runUntil([&] { return results.has_value(); }, 20));
    ASSERT_EQ(results->size(), references.size());
    const auto& files = *results;
    ASSERT_TRUE(files[0]);
    // "../../x'y.pdf" keeps only its last piece and loses the apostrophe, giving "xy.pdf".
    EXPECT_EQ(files[0]->name, "xy.pdf");
    EXPECT_EQ(files[0]->path.parent_path(), staging->folder());
    EXPECT_EQ(SharingFolders::read(files[0]->path), "pdf bytes");
    ASSERT_TRUE(files[1]);
    // With no header name and no last path piece, the name falls back to "download".
    EXPECT_EQ(files[1]->name, "download");
    for (std::size_t i = 2; i < files.size(); ++i)
        EXPECT_FALSE(files[i]) << i;
    // /named must have been requested exactly once, so resolution fetches each reference a single
    // time.
    int namedRequests = 0;
    for (const auto& request : server.requests())
        namedRequests += request.path == "/named";
    EXPECT_EQ(namedRequests, 1);
    // Failed downloads leave nothing behind in the share's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(staging->folder()), fs::directory_iterator()), 2);
}

// A payload of 3 MiB plus 7 bytes travels three ways: as a one-line data URI, as base64 wrapped at
// 76 letters with CRLF, and through a 301 to a route serving it raw. All three must arrive
// byte-identical. A copy with one bad letter past the first 2 MiB of text must fail, so the whole
// text is checked, not just its start.
TEST_F(ResolverTest, LargePayloadsArriveWholeThroughEveryPath) {
    Bytes payload((std::size_t{3} << 20) + 7);
    // Bytes vary with position, so a dropped, repeated or reordered piece changes the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    const std::string encoded = base64::encode(payload);
    std::string wrapped; // as mail programs and some encoders write it: 76 letters a line
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        wrapped += encoded.substr(i, 76) + "\r\n";
    std::string corrupt = encoded;
    corrupt[(std::size_t{2} << 20) + 1] = '*'; // in a later piece than the first

    testing::LoopbackHttpServer server;
    server.on("/payload.bin", [&](const testing::LoopbackRequest&) {
        return testing::LoopbackReply::with(200, text(payload), "application/octet-stream");
    });
    server.on("/moved", [](const testing::LoopbackRequest&) {
        auto reply = testing::LoopbackReply::with(301, "<html>moved</html>", "text/html");
        reply.headers.emplace_back("Location", "/payload.bin");
        return reply;
    });
    std::vector<Reference> references{"data:application/octet-stream;df:a.bin;base64," + encoded,
                                      "data:application/octet-stream;df:b.bin;base64," + wrapped,
                                      server.origin() + "/moved",
                                      "data:application/octet-stream;df:bad.bin;base64," + corrupt};
    std::optional<std::vector<std::optional<SharedFile>>> results;
    resolveReferences(references, ReferenceForm::Share, context, staging, "test",
                      [&](std::vector<std::optional<SharedFile>> files) { results = std::move(files); });
    ASSERT_TRUE(runloop::runUntil([&] { return results.has_value(); }, 20));
    const auto& files = *results;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(files[i]);
        EXPECT_TRUE(SharingFolders::read(files[i]->path) == text(payload));
    }
    EXPECT_EQ(files[0]->name, "a.bin");
    EXPECT_EQ(files[1]->name, "b.bin");
    // The name comes from the redirect target's path, not from /moved.
    EXPECT_EQ(files[2]->name, "payload.bin");
    EXPECT_FALSE(files[3]);
    // Three staged files remain: the corrupt payload left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(staging->folder()), fs::directory_iterator()), 3);
}

} // namespace
} // namespace tessarin::sharing
