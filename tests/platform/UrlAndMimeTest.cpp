#include "platform/MimeTypes.h"
#include "platform/Url.h"

#include <gtest/gtest.h>

namespace tessarin {
namespace {

TEST(MimeTypesTest, KnownAndUnknownExtensions) {
    const std::pair<const char*, const char*> cases[] = {
        {"html", "text/html"},      {"JS", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},        {"json", "application/json"}, {"png", "image/png"},
        {"svg", "image/svg+xml"},   {"mp3", "audio/mpeg"},        {"wasm", "application/wasm"},
        {"pdf", "application/pdf"},
    };
    for (auto [ext, mime] : cases)
        EXPECT_EQ(MimeTypes::forExtension(ext), mime) << ext;
    EXPECT_FALSE(MimeTypes::forExtension("unknownext"));
    EXPECT_EQ(MimeTypes::forExtensionOrDefault("unknownext"), "application/octet-stream");
}

TEST(UrlTest, PartsAndFileUrls) {
    auto url = Url::parse("APP://localhost:8080/a%20b/c.html?x=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "app");
    EXPECT_EQ(url->host, "localhost");
    EXPECT_EQ(url->port, 8080);
    EXPECT_EQ(url->path, "/a%20b/c.html");
    EXPECT_EQ(url->decodedPath(), "/a b/c.html");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_FALSE(Url::parse("no scheme here"));
    EXPECT_FALSE(percentDecode("/a%00b"));

    std::string file = fileURLFromPath("/tmp/with space/ü.html");
    EXPECT_EQ(file, "file:///tmp/with%20space/%C3%BC.html");
    EXPECT_EQ(pathFromFileURL(file + "?q#f"), std::filesystem::path("/tmp/with space/ü.html"));
    EXPECT_FALSE(pathFromFileURL("https://x/y"));
}

TEST(UrlTest, PercentEncodingSets) {
    std::string text = "ERROR: a 'b'/c?d#e";
    EXPECT_EQ(percentEncode(text, kUrlPathAllowed), "ERROR:%20a%20'b'/c%3Fd%23e");
    EXPECT_EQ(percentEncode(text, kUrlFragmentAllowed), "ERROR:%20a%20'b'/c?d%23e");
}

} // namespace
} // namespace tessarin
