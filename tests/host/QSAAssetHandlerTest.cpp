// The local-server asset mapping on a real folder tree: what each URL serves, and that nothing outside
// the base path (or, for "/_app_file_", the bundle and the container) is ever answered.
#include "host/QSAAssetHandler.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tessarin::QSAAssetHandler;

namespace {

class QSAAssetHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qsa-test-XXXXXX";
        root = fs::canonical(mkdtemp(pattern));
        bundle = root / "bundle";
        base = bundle / "www";
        container = root / "container";
        write(base / "index.html", "<html>");
        write(base / "data.json", "{}");
        write(base / "a" / "b.txt", "b");
        write(base / "song.mp3", "ID3");
        write(bundle / "Info.plist", "plist");
        write(container / "Documents" / "doc.txt", "doc");
        write(root / "secret.txt", "secret");
        fs::create_directory_symlink(root, base / "out");
        fs::create_symlink(root / "secret.txt", base / "s.txt");
        fs::create_directory_symlink(base / "a", base / "in");
        fs::create_directory_symlink(root, container / "Documents" / "up");
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::optional<fs::path> map(const std::string& url) const {
        return QSAAssetHandler::assetPathForURL(url, "quessa", base, {bundle, container});
    }

    fs::path root, bundle, base, container;
};

TEST_F(QSAAssetHandlerTest, MapsURLsInsideTheAllowedPlaces) {
    struct Case {
        std::string url;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {"quessa://localhost", base / "index.html"},
        {"quessa://localhost/", base / "index.html"},
        {"quessa://localhost/deep/link", base / "index.html"},
        {"QUESSA://localhost/data.json", base / "data.json"},
        {"quessa://localhost/a/b.txt?x=1#f", base / "a" / "b.txt"},
        {"quessa://localhost/in/b.txt", base / "a" / "b.txt"}, // a link that stays inside
        {"quessa://localhost/a/../data.json", base / "data.json"},
        {"quessa://localhost/_app_file_" + (container / "Documents/doc.txt").string(),
         container / "Documents" / "doc.txt"},
        {"quessa://localhost/_app_file_" + (bundle / "Info.plist").string(), bundle / "Info.plist"},
        {"quessa://localhost/_app_file_" + bundle.string() + "/_app_file_/Info.plist", bundle / "Info.plist"},
        // Dot segments, encoded or not, stop at the server root as in a browser: the (missing) file
        // inside the base path, never the one above it.
        {"quessa://localhost/%2e%2e/secret.txt", base / "secret.txt"},
        {"quessa://localhost/a/%2e%2e/%2e%2e/%2e%2e/secret.txt", base / "secret.txt"},
        // Escapes: encoded slashes and dots, links, other schemes, files of the machine.
        {"https://localhost/data.json", std::nullopt},
        {"quessa://localhost/%2E%2E%2F%2e%2e%2Fsecret.txt", std::nullopt},
        {"quessa://localhost/out/secret.txt", std::nullopt},
        {"quessa://localhost/s.txt", std::nullopt},
        {"quessa://localhost/_app_file_/etc/hostname", std::nullopt},
        {"quessa://localhost/_app_file_" + container.string() + "/Documents/up/secret.txt", std::nullopt},
        {"quessa://localhost/_app_file_" + container.string() + "/%2e%2e/secret.txt", std::nullopt},
        {"quessa://localhost/_app_file_relative/doc.txt", std::nullopt},
        // A missing folder and encoded "/../" in front of a link that leads out.
        {"quessa://localhost/_app_file_" + container.string() + "/Documents/missing%2f..%2fup/secret.txt",
         std::nullopt},
        {"quessa://localhost/missing%2f..%2fout/secret.txt", std::nullopt},
        {"quessa://localhost/a%00b.txt", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map(c.url), c.expected) << c.url;
}

TEST_F(QSAAssetHandlerTest, WithoutABasePathNothingIsServed) {
    EXPECT_EQ(QSAAssetHandler::assetPathForURL("quessa://localhost" + (base / "data.json").string(), "quessa",
                                               "", {bundle, container}),
              std::nullopt);
}

TEST_F(QSAAssetHandlerTest, AnswersFilesMediaAndMissingFiles) {
    QSAAssetHandler handler(base, "quessa", {bundle, container});
    auto json = handler.responseForURL("quessa://localhost/data.json");
    EXPECT_TRUE(json.http);
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.body, "{}");
    EXPECT_EQ(json.headers,
              (decltype(json.headers){{"Content-Type", "application/json"}, {"Cache-Control", "no-cache"}}));

    auto song = handler.responseForURL("quessa://localhost/song.mp3");
    EXPECT_FALSE(song.http);
    EXPECT_EQ(song.mappedFile, base / "song.mp3");

    auto escaped = handler.responseForURL("quessa://localhost/s.txt");
    EXPECT_EQ(escaped.status, 404);
    EXPECT_TRUE(escaped.body.empty());

    // A snapshot switch takes effect at once; a snapshot that is gone answers 404.
    handler.setAssetPath(container / "Library" / "NoCloud" / "gone");
    EXPECT_EQ(handler.responseForURL("quessa://localhost/").status, 404);
    handler.setAssetPath(bundle);
    EXPECT_EQ(handler.responseForURL("quessa://localhost/Info.plist").body, "plist");
}

} // namespace
