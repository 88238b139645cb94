// Where recordings go: a table of targets, then random targets that must never land outside tmp/ or
// Documents/.

#include "plugins/media/audio/RecordingTarget.h"

#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace tessarin {
namespace {

namespace fs = std::filesystem;

class RecordingTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/recording-target-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, which is why pattern is a writable array.
        // fs::canonical then strips any symlinked component from the result, so root is a real
        // path and every expectation built on it is one too.
        root = fs::canonical(mkdtemp(pattern));
        tmp = root / "tmp";
        docs = root / "Documents";
        fs::create_directories(tmp);
        fs::create_directories(docs / "sub");
        // Documents/link points at /etc, outside both folders. A target reached through it must be
        // refused as Outside, not written under /etc.
        fs::create_directory_symlink("/etc", docs / "link");
    }
    // remove_all removes the symlink itself and does not follow it into /etc.
    void TearDown() override { fs::remove_all(root); }

    // Runs each source through recordingTargetFor with this fixture's two folders and resolver.
    // Callers that don't check the refusal reason leave why as nullptr.
    std::optional<RecordingTarget> target(const std::string& source, RecordingRefusal* why = nullptr) {
        return recordingTargetFor(source, tmp, docs, resolver, why);
    }

    // The resolver knows exactly one vlmfile URL, mapped to root/files/a.m4a. Every other URL
    // yields nullopt, which the table expects to end as Outside.
    VlmfileResolver resolver = [this](std::string_view url) -> std::optional<std::string> {
        if (url == "vlmfile://localhost/persistent/a.m4a") return (root / "files" / "a.m4a").string();
        return std::nullopt;
    };
    fs::path root, tmp, docs;
};

TEST_F(RecordingTargetTest, TargetsLandInsideTheirFolderWithTheFormatOfTheirExtension) {
    // path is relative to root. pcm is the expected linearPCM flag. refusal is compared only when
    // path is empty.
    struct Case {
        std::string source;
        std::optional<fs::path> path; // relative to root; nothing when refused
        bool pcm;
        RecordingRefusal refusal;
    };
    const Case cases[] = {
        {"take.m4a", "tmp/take.m4a", false, {}},
        {"take.wav", "tmp/take.wav", true, {}},
        {"TAKE.WAV", "tmp/TAKE.WAV", true, {}},
        {"take.M4a", "tmp/take.M4a", false, {}},
        {"documents://sub/x.wav", "Documents/sub/x.wav", true, {}},
        {"documents://sub/../y.m4a", "Documents/y.m4a", false, {}},
        {"vlmfile://localhost/persistent/a.m4a", "files/a.m4a", false, {}},
        {"sub/../z.wav", "tmp/z.wav", true, {}},
        {"/etc/passwd.wav", "tmp/etc/passwd.wav", true, {}},
        {"take.mp3", std::nullopt, false, RecordingRefusal::Extension},
        {"take", std::nullopt, false, RecordingRefusal::Extension},
        {"documents://x.wav/..", std::nullopt, false, RecordingRefusal::Outside},
        {"documents://../escape.wav", std::nullopt, false, RecordingRefusal::Outside},
        {"documents://link/x.wav", std::nullopt, false, RecordingRefusal::Outside},
        {"documents://", std::nullopt, false, RecordingRefusal::Outside},
        {"../escape.wav", std::nullopt, false, RecordingRefusal::Outside},
        {"vlmfile://localhost/unknown/a.wav", std::nullopt, false, RecordingRefusal::Outside},
        {std::string("a\0b.wav", 7), std::nullopt, false, RecordingRefusal::Outside},
        {"", std::nullopt, false, RecordingRefusal::Outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // why starts value-initialized, so a refusal that leaves it unset compares as the default.
        RecordingRefusal why{};
        auto result = target(c.source, &why);
        // ASSERT ends the whole test at the first mismatch, before *c.path could be read from an
        // empty optional.
        ASSERT_EQ(result.has_value(), c.path.has_value());
        if (result) {
            EXPECT_EQ(result->path, root / *c.path);
            EXPECT_EQ(result->linearPCM, c.pcm);
        } else {
            EXPECT_EQ(why, c.refusal);
        }
    }
    // Absolute paths already inside either folder stay where they are.
    EXPECT_EQ(target((docs / "sub" / "in.wav").string())->path, docs / "sub" / "in.wav");
    EXPECT_EQ(target((tmp / "in.m4a").string())->path, tmp / "in.m4a");
}

// Builds 5000 sources, each from 1 to 8 pieces: separators, dot segments, the scheme prefix, the
// symlink name, encoded dots, the fixture root, quotes and a newline. Refusals are allowed; every
// accepted target must resolve inside tmp or Documents.
TEST_F(RecordingTargetTest, RandomTargetsNeverLeaveTmpOrDocuments) {
    const std::string pieces[] = {
        "..", ".", "/",   "//",        "documents://", "link", "sub", "x.wav", ".m4a", "%2e%2e",
        "\\", "~", "tmp", "Documents", root.string(),  "/etc", "\n",  "\"",    "a.WAV"};
    // The fixed seed makes the same 5000 sources on every run, so a failure reproduces.
    std::mt19937 random(1234);
    for (int i = 0; i < 5000; ++i) {
        std::string source;
        // random() % 8 is 0 to 7, so count is 1 to 8.
        int count = 1 + static_cast<int>(random() % 8);
        for (int p = 0; p < count; ++p)
            source += pieces[random() % std::size(pieces)];
        auto result = target(source);
        if (!result) continue;
        std::error_code ec;
        // weakly_canonical follows Documents/link when a path goes through it, so such a target
        // resolves under /etc and fails the check. ec keeps a resolution error from throwing.
        fs::path real = fs::weakly_canonical(result->path, ec);
        EXPECT_TRUE(liesInside(real, tmp) || liesInside(real, docs)) << source << " -> " << real;
    }
}

} // namespace
} // namespace tessarin
