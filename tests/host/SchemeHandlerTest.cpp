/*
 * Checks VLMURLSchemeHandler on a host whose config sets the scheme to "app", with script, media,
 * CSS and an out-of-www file written to the bundle. fetch starts a scheme task and requires the
 * response before startSchemeTask returns. If none comes it records a failure and returns an empty
 * response. The tests then compare status, MIME type, body and headers, or the mapped file for
 * media.
 */
#include "host/VLMURLSchemeHandler.h"
#include "platform/AppContainer.h"
#include "tests/host/HostFixture.h"

#include <fstream>
#include <gtest/gtest.h>

namespace tessarin::testing {
namespace {

class SchemeHandlerTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        config(R"(<preference name="scheme" value="app"/>)");
        write("www/js/app.js", "console.log(1)");
        write("www/song.mp3", "ID3fake");
        write("www/weird name.css", "a{}");
        // Sits in the bundle but outside www, so serving it through a normal path would break
        // containment.
        write("secret.txt", "bundle file outside www");
        makeHost();
        // Built over the finished host, so makeHost must run first.
        handler = std::make_unique<VLMURLSchemeHandler>(host);
    }

    SchemeResponse fetch(const std::string& url) {
        std::optional<SchemeResponse> out;
        handler->startSchemeTask(url, [&](SchemeResponse r) { out = std::move(r); });
        // The handler is expected to answer synchronously; a later answer counts as a failure.
        EXPECT_TRUE(out) << url;
        return out.value_or(SchemeResponse{});
    }

    std::unique_ptr<VLMURLSchemeHandler> handler;
};

TEST_F(SchemeHandlerTest, ServesTheWwwFolder) {
    struct Case {
        const char* url;
        int status;
        const char* mime;
        const char* body;
    };
    // Paths with no extension fall back to index.html. A missing file keeps the MIME type of its
    // extension, or application/octet-stream if that is unknown. Encoded escapes get a text/plain
    // 404, and a foreign scheme gets a 404 as well.
    const Case cases[] = {
        {"app://localhost/js/app.js", 200, "text/javascript", "console.log(1)"},
        {"app://localhost/", 200, "text/html", "<!doctype html><title>start</title>"},
        {"app://localhost/deep/link", 200, "text/html", "<!doctype html><title>start</title>"},
        {"app://localhost/weird%20name.css?v=2", 200, "text/css", "a{}"},
        {"app://localhost/missing.js", 404, "text/javascript", ""},
        {"app://localhost/blob.unknownext", 404, "application/octet-stream", ""},
        {"app://localhost/..%2f..%2fetc%2fpasswd.txt", 404, "text/plain", ""},
        {"app://localhost/..%2fsecret.txt", 404, "text/plain", ""},
        {"other://localhost/js/app.js", 404, "text/javascript", ""},
    };
    for (const Case& c : cases) {
        SchemeResponse r = fetch(c.url);
        EXPECT_TRUE(r.http) << c.url;
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(r.mimeType, c.mime) << c.url;
        EXPECT_EQ(r.body, c.body) << c.url;
        EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", c.mime}, {"Cache-Control", "no-cache"}}))
            << c.url;
    }
}

TEST_F(SchemeHandlerTest, MediaGetsAPlainResponseUnlessMissing) {
    SchemeResponse song = fetch("app://localhost/song.mp3");
    // Media is answered with a mapped file instead of a body; here the file holds 7 bytes.
    EXPECT_FALSE(song.http);
    EXPECT_EQ(song.mimeType, "audio/mpeg");
    ASSERT_TRUE(song.mappedFile);
    EXPECT_EQ(std::filesystem::file_size(*song.mappedFile), 7u);
    // A missing media file gets a normal HTTP 404; the upper-case extension still counts as media.
    SchemeResponse missing = fetch("app://localhost/gone.MP3");
    EXPECT_TRUE(missing.http);
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(VLMURLSchemeHandler::isMediaExtension("M4A"));
    EXPECT_FALSE(VLMURLSchemeHandler::isMediaExtension("ogg"));
}

TEST_F(SchemeHandlerTest, AppFilePrefixServesOnlyTheApplicationsOwnFiles) {
    std::ofstream(AppContainer::documents() / "note.txt") << "in the container";
    // Canonical so the URL matches the resolved container path the handler checks against.
    std::string container = std::filesystem::canonical(AppContainer::documents()).string();
    SchemeResponse inside = fetch("app://localhost/_app_file_" + container + "/note.txt");
    EXPECT_EQ(inside.status, 200);
    EXPECT_EQ(inside.body, "in the container");
    // Every occurrence of the prefix goes, as the page may nest them.
    EXPECT_EQ(fetch("app://localhost/_app_file_/_app_file_" + container + "/note.txt").status, 200);
    std::string bundleFile = std::filesystem::canonical(bundleDir / "secret.txt").string();
    // Bundle files outside www are reachable through the prefix, while other system files are not.
    EXPECT_EQ(fetch("app://localhost/_app_file_" + bundleFile).status, 200);
    EXPECT_EQ(fetch("app://localhost/_app_file_/etc/passwd").status, 404);
    // The dot segments lead out of the container, so the file is refused.
    EXPECT_EQ(fetch("app://localhost/_app_file_" + container + "/../../../../etc/passwd").status, 404);
    // A link inside the container that points outside it is outside.
    std::filesystem::create_symlink("/etc/passwd", AppContainer::documents() / "link.txt");
    EXPECT_EQ(fetch("app://localhost/_app_file_" + container + "/link.txt").status, 404);
}

} // namespace
} // namespace tessarin::testing
