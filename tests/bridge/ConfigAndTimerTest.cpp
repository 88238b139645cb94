/*
 * Tests reading config.xml into settings, plugin mappings, startup plugin names and the start
 * page. It also covers typed reads of those settings through VLMSettings, number parsing that
 * ignores the locale, and the named stopwatch VLMTimer. VLMConfigParser fills its public fields as
 * it parses, so a broken document keeps what came before the error. VLMSettings lowercases keys
 * both when writing and when looking up. VLMTimer keeps static state and reads a ManualClock here,
 * so its log lines show exact durations.
 */
#include "bridge/VLMConfigParser.h"
#include "bridge/VLMSettings.h"
#include "bridge/VLMTimer.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "tests/support/CommaDecimalLocale.h"

#include <gtest/gtest.h>

namespace tessarin {
namespace {

TEST(ConfigParser, ReadsPreferencesFeaturesStartupPluginsAndStartPage) {
    VLMConfigParser parser;
    parser.parseText(R"(<?xml version="1.0"?>
<widget>
  <preference name="DisallowOverscroll" value="TRUE"/>
  <preference name="disallowoverscroll" value="false"/>
  <param name="ios-package" value="Stray"/>
  <feature name="Device">
    <param name="ios-package" value="VLMDevice"/>
    <param name="onload" value="TRUE"/>
  </feature>
  <feature name="Filter">
    <param name="ios-package" value="Filter" onload="TRUE"/>
  </feature>
  <feature name="Boot"><param name="onload" value="true"/></feature>
  <content src="first.html"/>
  <content src="main.html"/>
</widget>)");
    // Preference names are lowercased, so both spellings share one key and the later element's
    // value replaces the first.
    EXPECT_EQ(parser.settings.at("disallowoverscroll"), Value("false")) << "later value wins";
    EXPECT_EQ(parser.pluginsDict.at("device"), "VLMDevice");
    // Boot has no ios-package param, so only device and filter map to classes.
    EXPECT_EQ(parser.pluginsDict.size(), 2u) << "a param outside a feature is ignored";
    // Filter counts through its onload attribute and Boot through an onload param valued true.
    // Device's param valued TRUE does not put it in the list.
    EXPECT_EQ(parser.startupPluginNames, (std::vector<std::string>{"filter", "boot"}));
    // With two content elements, the last src is kept.
    EXPECT_EQ(parser.startPage, "main.html");
}

TEST(ConfigParser, MalformedDocumentKeepsWhatWasReadBefore) {
    VLMConfigParser parser;
    // The unclosed feature and the stray oops element make the document malformed after A has been
    // read.
    parser.parseText(R"(<widget><preference name="A" value="1"/><feature name="x"><oops></widget>)");
    EXPECT_EQ(parser.settings.at("a"), Value("1"));
    LogCapture log;
    // A file that cannot be opened makes parseFile return false and log the parser line.
    EXPECT_FALSE(VLMConfigParser().parseFile("/nonexistent/config.xml"));
    EXPECT_TRUE(log.contains("Failed to initialize XML parser."));
}

TEST(Settings, TypedAccessorsWithDefaultsAndTheMissingKeyLine) {
    VLMSettings settings(Dict{{"on", "TRUE"},
                              {"one", "1"},
                              {"yes", "yes"},
                              {"num", 0},
                              {"two", 2},
                              {"speed", "250px"},
                              {"letters", "abc"}});
    LogCapture log;
    // Lookups ignore case, so On finds the key on.
    EXPECT_TRUE(settings.velmoraBoolSettingForKey("On", false));
    EXPECT_TRUE(settings.velmoraBoolSettingForKey("one", false));
    EXPECT_TRUE(settings.velmoraBoolSettingForKey("yes", true)) << "unknown text gives the default";
    EXPECT_FALSE(settings.velmoraBoolSettingForKey("yes", false));
    // The number 0 reads as false whatever the default is.
    EXPECT_FALSE(settings.velmoraBoolSettingForKey("num", true));
    EXPECT_TRUE(settings.velmoraBoolSettingForKey("two", true)) << "other numbers give the default";
    EXPECT_EQ(log.lines().size(), 0u);
    // A missing key returns the default and logs one line naming that default as TRUE.
    EXPECT_TRUE(settings.velmoraBoolSettingForKey("MissingKey", true));
    EXPECT_EQ(log.lines().at(0),
              "The preference key \"MissingKey\" is not defined and will default to \"TRUE\"");

    // Leading digits are read, so 250px gives 250. Text with no number gives 0, not the default;
    // only an absent key gives the default.
    EXPECT_EQ(settings.velmoraFloatSettingForKey("Speed", 1), 250);
    EXPECT_EQ(settings.velmoraFloatSettingForKey("letters", 1), 0);
    EXPECT_EQ(settings.velmoraFloatSettingForKey("absent", 1.5), 1.5);

    // The value comes first and the key second; the key is stored lowercased.
    settings.setVelmoraSetting("v", "MixedCase");
    EXPECT_TRUE(settings.values().contains("mixedcase"));
    EXPECT_EQ(*settings.velmoraSettingForKey("MIXEDCASE"), Value("v"));
}

// config.xml as some editors save it: UTF-16 in either byte order, marked by a byte-order mark.
TEST(ConfigParser, ReadsUtf16Documents) {
    const std::u16string xml = u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                               u"<widget><preference name=\"Caf\u00e9\" value=\"\u00fc\"/>"
                               u"<content src=\"start.html\"/></widget>";
    for (bool bigEndian : {false, true}) {
        std::string bytes;
        for (char16_t unit : xml) {
            // Each code unit, the byte-order mark included, is split into its two bytes and
            // written in the byte order under test.
            char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        VLMConfigParser parser;
        parser.parseText(bytes);
        EXPECT_EQ(parser.startPage, "start.html") << bigEndian;
        // Non-ASCII text arrives as UTF-8, and the name is stored lowercased as café.
        EXPECT_EQ(parser.settings["caf\u00e9"], Value("\u00fc")) << bigEndian;
    }
}

TEST(Preferences, FloatsRefuseNonFiniteAndHexadecimalText) {
    VLMSettings settings(Dict{{"nan", Value("nan")},
                              {"inf", Value("inf")},
                              {"hex", Value("0x10")},
                              {"huge", Value("1e39")},
                              {"half", Value(" 0.5s")}});
    // Each refused text gives 0, not the default 7. 1e39 lies above the largest float.
    EXPECT_EQ(settings.velmoraFloatSettingForKey("nan", 7), 0);
    EXPECT_EQ(settings.velmoraFloatSettingForKey("inf", 7), 0);
    EXPECT_EQ(settings.velmoraFloatSettingForKey("hex", 7), 0);
    EXPECT_EQ(settings.velmoraFloatSettingForKey("huge", 7), 0);
    // A leading space and trailing text are allowed, so " 0.5s" reads as 0.5.
    EXPECT_EQ(settings.velmoraFloatSettingForKey("half", 7), 0.5);
}

// GTK takes the process locale from the environment; numbers in preferences, colour sets and property
// lists are written with a point whatever the user's locale.
TEST(Preferences, NumbersReadTheSameUnderACommaDecimalLocale) {
    testing::ScopedCommaDecimalLocale comma;
    // Without such a locale the checks would prove nothing, so the test is skipped.
    if (!comma.active()) GTEST_SKIP() << "no de_DE.UTF-8 locale could be built here";
    VLMSettings settings(Dict{{"fadesplashscreenduration", Value("0.5")}});
    EXPECT_EQ(settings.velmoraFloatSettingForKey("FadeSplashScreenDuration", 250), 0.5);
    // Colour components are strings read as numbers, and the missing alpha comes back as 1.
    EXPECT_EQ(parseColorSet(
                  R"({"colors":[{"color":{"components":{"red":"0.000","green":"0.500","blue":"1.000"}}}]})"),
              (Rgba{0, 0.5, 1, 1}));
    auto plist = PropertyList::parse("<plist><dict><key>r</key><real>0.25</real></dict></plist>");
    ASSERT_TRUE(plist);
    EXPECT_EQ(*plist->find("r"), Value(0.25));
}

TEST(Timer, LogsDurationsByCaseInsensitiveName) {
    ManualClock clock;
    ScopedClock use(clock);
    LogCapture log;
    VLMTimer::start("Foo");
    clock.advance(0.010);
    VLMTimer::start("FOO"); // already running: keeps the first start
    clock.advance(0.0025);
    // The elapsed time is 10 plus 2.5 ms from the first start, and it is logged under the first
    // name, Foo.
    VLMTimer::stop("foo");
    VLMTimer::stop("never");
    VLMTimer::start("Bar");
    // clearAll drops running timers, so stopping Bar afterwards logs that it does not exist.
    VLMTimer::clearAll();
    VLMTimer::stop("Bar");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Timer called 'FOO' already exists.", "[VLMTimer][Foo] 12.500000ms",
                                        "Timer called 'never' does not exist.",
                                        "Timer called 'Bar' does not exist."}));
}

} // namespace
} // namespace tessarin
