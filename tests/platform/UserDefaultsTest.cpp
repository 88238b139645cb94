#include "platform/UserDefaults.h"

#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "platform/UserDefaultsPlist.h"
#include "values/Json.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <thread>

namespace tessarin {

void PrintTo(const Value& value, std::ostream* os) {
    *os << json::toJson(value);
}

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh application container in a temporary folder; the store forgets its domains around each test.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/userdefaults-XXXXXX";
        root = mkdtemp(pattern);
        AppContainer::setRoot(root);
        UserDefaults::resetForTesting();
        UserDefaults::setApplicationIdentifier("org.example.app");
    }
    void TearDown() override {
        UserDefaults::resetForTesting();
        fs::remove_all(root);
    }
    // What a new process would read: drop memory, read the files again.
    static void restart() { UserDefaults::resetForTesting(); }
    fs::path appFile() const { return AppContainer::preferences() / "org.example.app.plist"; }

    fs::path root;
};

TEST_F(UserDefaultsTest, EveryKindAndAwkwardTextRoundTripsThroughTheFile) {
    const std::string awkward[] = {
        "",
        " ",
        "\t\n",
        "  leading and trailing  ",
        "line\r\nbreaks\rand\nmore",
        "a & b < c > d ]]> \"q\" 'a'",
        std::string("nul\0inside", 10),
        "\x01\x02\x1f control",
        "\xff\xfe invalid utf-8",
        "\xef\xbf\xbf noncharacter",
        "caf\xc3\xa9 \xf0\x9f\x98\x80",
        std::string(100000, 'x'),
    };
    Dict nested{{"list", Array{1, 2.5, "three", Array{}, Dict{}, Array{Array{true}}}},
                {std::string("k\0ey", 4), Bytes{0, 1, 2, 255}}};
    Dict expected{
        {"bool", true},
        {"false", false},
        {"max", Value(std::numeric_limits<long long>::max())},
        {"min", Value(std::numeric_limits<long long>::min())},
        {"double", 0.1},
        {"big", 1e300},
        {"negzero", -0.0},
        {"inf", HUGE_VAL},
        {"bytes", Bytes{}},
        {"nested", nested},
    };
    for (std::size_t i = 0; i < std::size(awkward); ++i) {
        expected.emplace("text" + std::to_string(i), awkward[i]);
        expected.emplace(awkward[i] + "#key", static_cast<long long>(i));
    }

    auto defaults = UserDefaults::standardUserDefaults();
    for (const auto& [key, value] : expected)
        ASSERT_TRUE(defaults->setObject(value, key)) << key;
    ASSERT_TRUE(defaults->synchronize());
    restart();

    EXPECT_EQ(UserDefaults::standardUserDefaults()->persistentDomainForName("org.example.app"), expected);
    std::string file = readFile(appFile());
    EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n", 0),
              0u);
    EXPECT_NE(file.find("\t<key>bool</key>\n\t<true/>\n"), std::string::npos);
    EXPECT_NE(file.find("<string encoding=\"base64\">"), std::string::npos);
}

TEST_F(UserDefaultsTest, TypedGettersConvertBetweenStoredKinds) {
    auto defaults = UserDefaults::standardUserDefaults();
    struct Case {
        Value stored;
        bool asBool;
        std::int64_t asInt;
        double asDouble;
        std::optional<std::string> asString;
    };
    const Case cases[] = {
        {true, true, 1, 1.0, "1"},
        {false, false, 0, 0.0, "0"},
        {7, true, 7, 7.0, "7"},
        {0, false, 0, 0.0, "0"},
        {7.9, true, 7, 7.9, "7.9"},
        {-7.9, true, -7, -7.9, "-7.9"},
        {0.25, true, 0, 0.25, "0.25"},
        {1e30, true, std::numeric_limits<std::int64_t>::max(), 1e30, "1e+30"},
        {"YES", true, 0, 0.0, "YES"},
        {"true", true, 0, 0.0, "true"},
        {"No", false, 0, 0.0, "No"},
        {"FALSE", false, 0, 0.0, "FALSE"},
        {"1", true, 1, 1.0, "1"},
        {" 42abc", true, 42, 42.0, " 42abc"},
        {"7.9", true, 7, 7.9, "7.9"},
        {"-3e2", true, -3, -300.0, "-3e2"},
        {"99999999999999999999", true, std::numeric_limits<std::int64_t>::max(), 1e20,
         "99999999999999999999"},
        {"abc", false, 0, 0.0, "abc"},
        {"", false, 0, 0.0, ""},
        {Array{1}, false, 0, 0.0, std::nullopt},
        {Dict{{"a", 1}}, false, 0, 0.0, std::nullopt},
        {Bytes{1}, false, 0, 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(json::toJson(c.stored));
        ASSERT_TRUE(defaults->setObject(c.stored, "k"));
        EXPECT_EQ(defaults->boolForKey("k"), c.asBool);
        EXPECT_EQ(defaults->integerForKey("k"), c.asInt);
        EXPECT_DOUBLE_EQ(defaults->doubleForKey("k"), c.asDouble);
        EXPECT_EQ(defaults->stringForKey("k"), c.asString);
    }
    EXPECT_FALSE(defaults->boolForKey("never"));
    EXPECT_EQ(defaults->integerForKey("never"), 0);
    EXPECT_EQ(defaults->doubleForKey("never"), 0.0);
    EXPECT_EQ(defaults->stringForKey("never"), std::nullopt);
    EXPECT_EQ(defaults->objectForKey("never"), std::nullopt);
}

TEST_F(UserDefaultsTest, NullRemovesAndNullInsideAContainerIsRefused) {
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject("kept", "k");
    EXPECT_FALSE(defaults->setObject(Array{1, Value()}, "k"));
    EXPECT_FALSE(defaults->setObject(Dict{{"a", Value()}}, "k"));
    EXPECT_EQ(defaults->stringForKey("k"), "kept");
    EXPECT_TRUE(defaults->setObject(Value(), "k"));
    EXPECT_EQ(defaults->objectForKey("k"), std::nullopt);
}

TEST_F(UserDefaultsTest, SuitesGlobalAndRegistrationDomainsFormTheSearchList) {
    auto standard = UserDefaults::standardUserDefaults();
    UserDefaults suite("group.example.shared");
    standard->setObject("app", "k");
    suite.setObject("suite", "k");
    standard->setPersistentDomain(Dict{{"k", "global"}, {"g", "global only"}}, UserDefaults::kGlobalDomain);
    standard->registerDefaults(Dict{{"r", "registered"}, {"k", "registered"}});

    EXPECT_EQ(standard->stringForKey("k"), "app");
    EXPECT_EQ(suite.stringForKey("k"), "suite");
    EXPECT_EQ(suite.stringForKey("g"), "global only");
    EXPECT_EQ(suite.stringForKey("r"), "registered");
    // Another view of the same suite shares its domain.
    EXPECT_EQ(UserDefaults("group.example.shared").stringForKey("k"), "suite");

    Dict merged = suite.dictionaryRepresentation();
    EXPECT_EQ(merged, (Dict{{"k", "suite"}, {"g", "global only"}, {"r", "registered"}}));

    // Removing the application's domain through any view leaves the suite alone.
    suite.removePersistentDomainForName("org.example.app");
    EXPECT_EQ(standard->stringForKey("k"), "global");
    EXPECT_EQ(suite.stringForKey("k"), "suite");
    ASSERT_TRUE(suite.synchronize());
    restart();
    EXPECT_EQ(UserDefaults::standardUserDefaults()->persistentDomainForName("org.example.app"), Dict{});
    EXPECT_EQ(UserDefaults("group.example.shared").stringForKey("k"), "suite");
    // The registration domain is never written.
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("r"), std::nullopt);
}

TEST_F(UserDefaultsTest, HostileDomainNamesStayInThePreferencesFolder) {
    const std::string names[] = {"../../escape",
                                 "/etc/passwd",
                                 "a/b",
                                 ".",
                                 "..",
                                 ".hidden",
                                 std::string(1000, 'n'),
                                 std::string("nul\0name", 8),
                                 "%41",
                                 "A"};
    for (const auto& name : names) {
        UserDefaults suite(name);
        ASSERT_TRUE(suite.setObject(name, "name"));
    }
    ASSERT_TRUE(UserDefaults::standardUserDefaults()->synchronize());
    restart();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(entry.path().parent_path(), AppContainer::preferences());
        EXPECT_LE(entry.path().filename().string().size(), 255u);
    }
    EXPECT_EQ(files, std::size(names));
    for (const auto& name : names)
        EXPECT_EQ(UserDefaults(name).stringForKey("name"), name);
}

TEST_F(UserDefaultsTest, TornFilesAreDetectedAtEveryLength) {
    Dict contents{{"a", "text & more"}, {"b", Array{1, 2.5, Dict{{"c", true}}}}, {"d", Bytes{1, 2, 3}}};
    std::string document = plist::write(contents);
    // Every shorter prefix either fails to read or reads everything: a torn file never reads partly.
    for (std::size_t length = 0; length < document.size(); ++length) {
        std::string prefix = document.substr(0, length);
        plist::ReadResult result = plist::read(prefix);
        if (result.dictionary) {
            EXPECT_EQ(*result.dictionary, contents) << "prefix of " << length << " bytes";
        }
    }
}

TEST_F(UserDefaultsTest, DamagedFileFallsBackToTheBackupCopy) {
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject("first", "a");
    ASSERT_TRUE(defaults->synchronize());
    defaults->setObject("second", "b");
    ASSERT_TRUE(defaults->synchronize());
    const fs::path backup = appFile().string() + ".bak";
    ASSERT_TRUE(fs::exists(backup));

    std::string good = readFile(appFile());
    writeFile(appFile(), good.substr(0, good.size() / 2));
    restart();
    LogCapture log;
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("a"), "first");
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("b"), std::nullopt);
    EXPECT_TRUE(log.contains("is damaged"));
    EXPECT_TRUE(log.contains("restored from the backup copy"));
    EXPECT_TRUE(fs::exists(appFile().string() + ".corrupt"));
    EXPECT_TRUE(fs::exists(appFile()));

    // Crash between the two renames of a flush: only the backup is left.
    UserDefaults::standardUserDefaults()->setObject("third", "c");
    ASSERT_TRUE(UserDefaults::standardUserDefaults()->synchronize());
    fs::rename(appFile(), backup);
    restart();
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("c"), "third");

    // Both copies unreadable: logged, and the store starts empty.
    writeFile(appFile(), "garbage");
    writeFile(backup, "<plist><dict><key>x</key></dict></plist>");
    restart();
    log.clear();
    EXPECT_EQ(UserDefaults::standardUserDefaults()->dictionaryRepresentation(), Dict{});
    EXPECT_TRUE(log.contains("backup copy"));
    EXPECT_TRUE(log.contains("starts empty"));
}

TEST_F(UserDefaultsTest, FailedFlushIsReportedAndKeepsTheValueInMemory) {
    auto defaults = UserDefaults::standardUserDefaults();
    fs::remove_all(AppContainer::preferences());
    writeFile(AppContainer::preferences(), "a file where the folder should be");
    LogCapture log;
    defaults->setObject("v", "k");
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_TRUE(log.contains("UserDefaults: could not write"));
    EXPECT_EQ(defaults->stringForKey("k"), "v");

    fs::remove(AppContainer::preferences());
    fs::create_directories(AppContainer::preferences());
    EXPECT_TRUE(defaults->synchronize());
    restart();
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("k"), "v");
}

// Writers on many threads, each acknowledging its own key after synchronize: every acknowledged value is
// in the file, concurrent writers share rewrites, and readers see consistent values meanwhile.
TEST_F(UserDefaultsTest, ConcurrentWritersShareFlushesAndLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kPuts = 40;
    auto defaults = UserDefaults::standardUserDefaults();
    UserDefaults suite("group.example.shared");
    std::uint64_t writesBefore = UserDefaults::fileWriteCount();
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            UserDefaults& target = t % 2 ? suite : *defaults;
            for (int i = 0; i < kPuts; ++i) {
                std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                bool removed = i % 10 == 9;
                target.setInteger(i, key);
                if (removed) target.removeObjectForKey(key);
                target.setObject(Array{t, i}, "shared");
                if (!target.synchronize()) failed = true;
                if (target.integerForKey(key) != (removed ? 0 : i)) failed = true;
                auto shared = target.arrayForKey("shared");
                if (!shared || shared->size() != 2) failed = true;
                target.dictionaryRepresentation();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    std::uint64_t rewrites = UserDefaults::fileWriteCount() - writesBefore;
    EXPECT_LT(rewrites, static_cast<std::uint64_t>(kThreads * kPuts));

    restart();
    for (int t = 0; t < kThreads; ++t) {
        UserDefaults view(t % 2 ? "group.example.shared" : "");
        for (int i = 0; i < kPuts; ++i) {
            auto value = view.objectForKey("t" + std::to_string(t) + "-" + std::to_string(i));
            EXPECT_EQ(value, i % 10 == 9 ? std::nullopt : std::optional<Value>(i));
        }
    }
}

} // namespace
} // namespace tessarin
