/*
 * Tests the XML property list parser, bundle loading from a folder, and the colour parsers. The
 * property list tests check that each element kind maps to the expected value and that malformed
 * or overly deep input is refused with an error text. BundleTest builds a throwaway folder per
 * process, writes an Info.plist and colour set files into it, and loads it with Bundle::load. The
 * colour tests feed colour set JSON and hex text directly to parseColorSet and parseHexColor.
 */
#include "platform/Bundle.h"

#include "platform/PropertyList.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tessarin {
namespace {

// The data element's text has whitespace around it that the parser must skip before decoding; the
// date comes back as its text, not as a separate type.
TEST(PropertyListTest, ReadsEveryKind) {
    auto value = PropertyList::parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>org.example.app</string>
  <key>Count</key><integer>-42</integer>
  <key>Ratio</key><real>0.5</real>
  <key>Yes</key><true/>
  <key>No</key><false/>
  <key>Blob</key><data>
    AAEC
  </data>
  <key>When</key><date>2024-01-02T03:04:05Z</date>
  <key>Orientations</key><array><string>A</string><dict><key>k</key><string></string></dict></array>
</dict>
</plist>)");
    ASSERT_TRUE(value);
    const Dict& d = value->asDict();
    EXPECT_EQ(d.at("CFBundleIdentifier"), Value("org.example.app"));
    EXPECT_EQ(d.at("Count"), Value(-42));
    EXPECT_EQ(d.at("Ratio"), Value(0.5));
    EXPECT_EQ(d.at("Yes"), Value(true));
    EXPECT_EQ(d.at("No"), Value(false));
    EXPECT_EQ(d.at("Blob"), Value(Bytes{0, 1, 2}));
    EXPECT_EQ(d.at("When"), Value("2024-01-02T03:04:05Z"));
    // An empty string element inside a nested dict must still count as a value, so the key k is
    // not left without one.
    EXPECT_EQ(d.at("Orientations"), Value(Array{"A", Dict{{"k", ""}}}));
}

TEST(PropertyListTest, RefusesMalformedLists) {
    const char* bad[] = {
        "<plist><dict><key>a</key></dict></plist>",                       // key without value
        "<plist><dict><string>x</string></dict></plist>",                 // value without key
        "<plist><dict><key>a</key><integer>12x</integer></dict></plist>", // bad number
        "<plist><dict><key>a</key><data>!!</data></dict></plist>",        // bad base64
        "<plist><dict><key>a</key><thing/></dict></plist>",               // unknown element
        "<notaplist/>",
        "<plist><dict><key>a</key>", // truncated XML
    };
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(PropertyList::parse(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // The parser must refuse 500 nested arrays, so whatever nesting it allows stays below that.
    std::string deep = "<plist>";
    for (int i = 0; i < 500; ++i)
        deep += "<array>";
    for (int i = 0; i < 500; ++i)
        deep += "</array>";
    EXPECT_FALSE(PropertyList::parse(deep + "</plist>"));
}

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps parallel test processes from sharing a bundle
        // folder.
        root = std::filesystem::temp_directory_path() / ("tessarin-bundle-" + std::to_string(::getpid()));
        // Clears anything a crashed earlier run left under the same name.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "www");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void write(const std::string& relative, const std::string& text) {
        // Creates the parent folders first because the ofstream does not create them.
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    std::filesystem::path root;
};

TEST_F(BundleTest, LoadsInfoAndColours) {
    write("Info.plist", "<plist><dict><key>CFBundleIdentifier</key><string>org.x</string></dict></plist>");
    // The first entry is for a dark appearance and must be passed over; the expected colour comes
    // from the second. Its components show the accepted forms: "0.500" is a fraction, 0.5; "0xFF"
    // is hex, 255/255 = 1.0; "51" is an integer out of 255, 51/255 = 0.2.
    write("Assets.xcassets/BackgroundColor.colorset/Contents.json",
          R"({"colors":[{"appearances":[{"appearance":"luminosity","value":"dark"}],
              "color":{"components":{"red":"0","green":"0","blue":"0","alpha":"1"}}},
             {"idiom":"universal","color":{"color-space":"srgb",
              "components":{"red":"0.500","green":"0xFF","blue":"51","alpha":"1"}}}]})");
    auto bundle = Bundle::load(root);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "org.x");
    auto colour = bundle->namedColor("BackgroundColor");
    ASSERT_TRUE(colour);
    EXPECT_EQ(*colour, (Rgba{0.5, 1.0, 0.2, 1.0}));
    EXPECT_FALSE(bundle->namedColor("Missing"));
    // A name that climbs out of the asset catalogue must not find the colour set, even though it
    // exists one level up.
    EXPECT_FALSE(bundle->namedColor("../BackgroundColor"));
}

TEST_F(BundleTest, FolderWithoutInfoIsABundleAndBrokenInfoIsNot) {
    auto plain = Bundle::load(root);
    ASSERT_TRUE(plain);
    // Without Info.plist the folder still loads, and the identifier falls back to "default".
    EXPECT_EQ(plain->bundleIdentifier(), "default");
    write("Info.plist", "<plist><dict><key>a</key></dict></plist>");
    std::string error;
    EXPECT_FALSE(Bundle::load(root, &error));
    // The error text names the file at fault.
    EXPECT_NE(error.find("Info.plist"), std::string::npos);
    EXPECT_FALSE(Bundle::load(root / "nope", &error));
}

TEST(ColorTest, ColourSetComponents) {
    auto set = [](const std::string& components) {
        return parseColorSet(R"({"colors":[{"color":{"components":{)" + components + "}}}]}");
    };
    EXPECT_EQ(set(R"("red":"1.000","green":"0.000","blue":"0.500","alpha":"0.250")"),
              (Rgba{1, 0, 0.5, 0.25}));
    // Alpha is absent here and defaults to 1; "255" and "0x00" mix the integer and hex forms.
    EXPECT_EQ(set(R"("red":"255","green":"0","blue":"0x00")"), (Rgba{1, 0, 0, 1}));
    // Integers above 255 and fractions above 1 are refused, not clamped.
    EXPECT_FALSE(set(R"("red":"256","green":"0","blue":"0")"));
    EXPECT_FALSE(set(R"("red":"2.5","green":"0","blue":"0")"));
    // A missing red component makes the whole colour set invalid.
    EXPECT_FALSE(set(R"("green":"0","blue":"0")"));
    EXPECT_FALSE(parseColorSet("not json"));
}

TEST(ColorTest, HexColourText) {
    // Each pair of hex digits is divided by 255, so 80 becomes 128/255; alpha is always 1.
    EXPECT_EQ(parseHexColor("#FF8000"), (Rgba{1.0, 128 / 255.0, 0.0, 1.0}));
    // hexText writes lowercase digits, so lowercase input round-trips unchanged.
    EXPECT_EQ(parseHexColor("#00ff00")->hexText(), "#00ff00");
    // Only a leading '#' followed by exactly six hex digits is accepted.
    for (const char* bad : {"FF8000", "#FF800", "#FF80000", "#GG8000", "", "#"})
        EXPECT_FALSE(parseHexColor(bad)) << bad;
}

} // namespace
} // namespace tessarin
