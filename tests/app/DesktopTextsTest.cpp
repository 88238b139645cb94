/*
 * Checks how DesktopApp::fromInfo turns an Info-style dictionary into an application id, package
 * name, executable and version, or refuses it with an error naming the bad field. It also checks
 * the texts built from the result: the desktop entry, the metainfo XML and the package control
 * file. Each text is checked for exact content and for escaping in its own format. When the
 * desktop's validator tools are installed, the written files must pass them.
 */
#include "app/DesktopTexts.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace tessarin {
namespace {

// Wraps the names as CFBundleURLTypes expects them: an array holding one dictionary whose
// CFBundleURLSchemes is the list of names.
Value schemes(std::initializer_list<const char*> names) {
    Array list;
    for (const char* name : names)
        list.push_back(Value(std::string(name)));
    return Value(Array{Value(Dict{{"CFBundleURLSchemes", Value(std::move(list))}})});
}

// A complete dictionary whose two URL schemes differ only in letter case, so the MimeType line
// shows how each scheme is written out.
Dict demoInfo() {
    return Dict{{"CFBundleIdentifier", Value("org.tessarin.demo")},
                {"CFBundleDisplayName", Value("Tessarin Demo")},
                {"CFBundleName", Value("TessarinDemo")},
                {"CFBundleExecutable", Value("TessarinDemo")},
                {"CFBundleShortVersionString", Value("1.0.0")},
                {"CFBundleVersion", Value("7")},
                {"CFBundleURLTypes", schemes({"tessarin-demo", "TessarinDemo"})}};
}

TEST(DesktopTexts, TextsOfTheDemo) {
    std::string error;
    // The summary ends in a period that the Comment line drops, while the display name, not
    // CFBundleName, becomes Name.
    auto app = DesktopApp::fromInfo(demoInfo(), "Every service, one section each.", "", error);
    ASSERT_TRUE(app) << error;
    // The second argument becomes Exec followed by " %u", and Icon and StartupWMClass both take
    // the identifier. The scheme "TessarinDemo" appears lowercased as "tessarindemo".
    EXPECT_EQ(desktopEntryText(*app, "TessarinDemo"), "[Desktop Entry]\n"
                                                      "Type=Application\n"
                                                      "Version=1.4\n"
                                                      "Name=Tessarin Demo\n"
                                                      "Comment=Every service, one section each\n"
                                                      "Exec=TessarinDemo %u\n"
                                                      "Icon=org.tessarin.demo\n"
                                                      "Terminal=false\n"
                                                      "Categories=Utility;\n"
                                                      "MimeType=x-scheme-handler/tessarin-demo;"
                                                      "x-scheme-handler/tessarindemo;\n"
                                                      "StartupNotify=true\n"
                                                      "StartupWMClass=org.tessarin.demo\n");
    // Only fragments are looked for, so element order and indentation of the XML are free to
    // change.
    std::string metainfo = metainfoText(*app, "2026-01-02");
    for (const char* part :
         {"<component type=\"desktop-application\">", "<id>org.tessarin.demo</id>",
          "<name>Tessarin Demo</name>", "<summary>Every service, one section each</summary>",
          "<launchable type=\"desktop-id\">org.tessarin.demo.desktop</launchable>",
          "<binary>TessarinDemo</binary>", "<release version=\"1.0.0\" date=\"2026-01-02\"/>"})
        EXPECT_NE(metainfo.find(part), std::string::npos) << part;
    // Version joins the short version and the build with a hyphen ("1.0.0" and "7" give
    // "1.0.0-7"), and Installed-Size repeats the number passed in.
    EXPECT_EQ(controlText(*app, "amd64", "libc6 (>= 2.34)", 1234),
              "Package: org.tessarin.demo\n"
              "Version: 1.0.0-7\n"
              "Architecture: amd64\n"
              "Maintainer: Tessarin Demo maintainers <maintainers@tessarin.org>\n"
              "Installed-Size: 1234\n"
              "Depends: libc6 (>= 2.34)\n"
              "Recommends: gstreamer1.0-plugins-base, gstreamer1.0-plugins-good\n"
              "Section: web\n"
              "Priority: optional\n"
              "Description: Every service, one section each\n"
              " Tessarin Demo (org.tessarin.demo), a web application on the Tessarin shell.\n");
}

// Identifiers the desktop would refuse are transformed as documented, or refused naming the field.
TEST(DesktopTexts, InfoPlistCases) {
    // One identifier case: the expected three names when accepted, or the field that the error
    // must mention when refused.
    struct Case {
        const char* what;
        Dict info;
        const char* applicationId; // nullptr: refused
        const char* packageName;
        const char* executable;
        const char* errorNames; // the field the error must name
    };
    // Worked cases: "com.my-company.2go" keeps its package name but its application id turns
    // hyphens into underscores and prefixes the digit-led part ("_2go"). "Org.Example.My_App"
    // keeps its id but its package name is lowercased with "_" as "-". The executable is the last
    // part in package form.
    const Case cases[] = {
        {"hyphens and a leading digit", Dict{{"CFBundleIdentifier", Value("com.my-company.2go")}},
         "com.my_company._2go", "com.my-company.2go", "2go", nullptr},
        {"capitals and underscores", Dict{{"CFBundleIdentifier", Value("Org.Example.My_App")}},
         "Org.Example.My_App", "org.example.my-app", "my-app", nullptr},
        {"empty parts dropped", Dict{{"CFBundleIdentifier", Value(".org..example.")}}, "org.example",
         "org.example", "example", nullptr},
        {"package name starting with a hyphen", Dict{{"CFBundleIdentifier", Value("-x.y")}}, "_x.y", nullptr,
         nullptr, "CFBundleIdentifier"},
        {"one part", Dict{{"CFBundleIdentifier", Value("myapp")}}, nullptr, nullptr, nullptr,
         "CFBundleIdentifier"},
        {"no identifier", Dict{{"CFBundleDisplayName", Value("x")}}, nullptr, nullptr, nullptr,
         "CFBundleIdentifier"},
        {"executable leaves its folder",
         Dict{{"CFBundleIdentifier", Value("org.example.app")}, {"CFBundleExecutable", Value("../evil")}},
         nullptr, nullptr, nullptr, "CFBundleExecutable"},
        {"scheme with a space",
         Dict{{"CFBundleIdentifier", Value("org.example.app")}, {"CFBundleURLTypes", schemes({"my app"})}},
         nullptr, nullptr, nullptr, "CFBundleURLSchemes"},
        {"scheme starting with a digit",
         Dict{{"CFBundleIdentifier", Value("org.example.app")}, {"CFBundleURLTypes", schemes({"1app"})}},
         nullptr, nullptr, nullptr, "CFBundleURLSchemes"},
        {"version not starting with a digit",
         Dict{{"CFBundleIdentifier", Value("org.example.app")},
              {"CFBundleShortVersionString", Value("v1.0")}},
         nullptr, nullptr, nullptr, "CFBundleShortVersionString"},
        {"build with a hyphen",
         Dict{{"CFBundleIdentifier", Value("org.example.app")}, {"CFBundleVersion", Value("1-2")}}, nullptr,
         nullptr, nullptr, "CFBundleVersion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto app = DesktopApp::fromInfo(c.info, "", "", error);
        // A refused case must produce no app and an error that names the field.
        if (c.errorNames) {
            EXPECT_FALSE(app);
            EXPECT_NE(error.find(c.errorNames), std::string::npos) << error;
            // An application id may still exist (the shell runs it), but no package can be made.
            if (c.applicationId) {
                // For "-x.y" the application id "_x.y" is still computed on its own by
                // applicationIdFor, although the package name fails.
                EXPECT_EQ(applicationIdFor(c.info.at("CFBundleIdentifier").asString()), c.applicationId);
            }
            continue;
        }
        ASSERT_TRUE(app) << error;
        EXPECT_EQ(app->applicationId, c.applicationId);
        EXPECT_EQ(app->packageName, c.packageName);
        EXPECT_EQ(app->executable, c.executable);
        // With neither CFBundleShortVersionString nor CFBundleVersion given, the package version
        // falls back to "0-1".
        EXPECT_EQ(app->packageVersion, "0-1");
    }
}

TEST(DesktopTexts, TextsAreEscapedForEachFormat) {
    Dict info = demoInfo();
    // The display name packs markup characters, quotes, a backslash and a newline into one string,
    // so each format's escaping shows.
    info["CFBundleDisplayName"] = Value("A <b> & \"c\" \\ d\nsecond line");
    info["CFBundleURLTypes"] = Value(Array{});
    std::string error;
    auto app = DesktopApp::fromInfo(info, "summary\twith\ttabs...", "", error);
    ASSERT_TRUE(app) << error;
    // The newline in the name becomes a space; the other characters stay as given.
    EXPECT_EQ(app->name, "A <b> & \"c\" \\ d second line");
    // Tabs become spaces, and the trailing dots go as the single period did in the first test.
    EXPECT_EQ(app->summary, "summary with tabs");
    // The maintainer line drops "<" and ">" from the name, which keeps the address brackets
    // unambiguous.
    EXPECT_EQ(app->maintainer, "A b & \"c\" \\ d second line maintainers <maintainers@tessarin.org>");
    // The install path holds a space, and the second argument holds "%", "$" and quotes, to
    // exercise Exec quoting.
    std::string entry = desktopEntryText(*app, desktopExecArgument("/opt/my apps/tessarin") + " " +
                                                   desktopExecArgument("/b/100%$\"x\""));
    // In the desktop entry, a backslash in a value is written doubled.
    EXPECT_NE(entry.find("Name=A <b> & \"c\" \\\\ d second line\n"), std::string::npos) << entry;
    // Expected Exec: the spaced path is quoted, "%" is doubled, and "$" and '"' come out each
    // preceded by a doubled backslash.
    EXPECT_NE(entry.find("Exec=\"/opt/my apps/tessarin\" \"/b/100%%\\\\$\\\\\"x\\\\\"\" %u\n"),
              std::string::npos)
        << entry;
    // An empty URL type list leaves out the MimeType line entirely.
    EXPECT_EQ(entry.find("MimeType"), std::string::npos);
    // The XML escapes <, >, & and quotes as entities but leaves the backslash alone.
    EXPECT_NE(metainfoText(*app, "2026-01-02")
                  .find("<name>A &lt;b&gt; &amp; &quot;c&quot; \\ d second line</name>"),
              std::string::npos);
}

// The desktop's own validators accept what the cases make (tools from scripts/setup.sh).
TEST(DesktopTexts, ValidatorsAcceptTheTexts) {
    // The test is skipped rather than failed when either validator is absent.
    if (std::system("command -v desktop-file-validate >/dev/null && command -v appstreamcli >/dev/null") != 0)
        GTEST_SKIP() << "desktop-file-validate or appstreamcli missing (scripts/setup.sh installs them)";
    Dict plain{{"CFBundleIdentifier", Value("com.my-company.2go")}};
    Dict odd = demoInfo();
    odd["CFBundleDisplayName"] = Value("Odd <name> & \\ \"quoted\"");
    // The process id in the folder name keeps concurrent test runs from sharing files.
    auto dir = std::filesystem::temp_directory_path() / ("desktop-texts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The validators see a full dictionary, a minimal one with only an identifier, and one with a
    // display name that needs escaping.
    for (const Dict& info : {demoInfo(), plain, odd}) {
        std::string error;
        auto app = DesktopApp::fromInfo(info, "", "", error);
        ASSERT_TRUE(app) << error;
        SCOPED_TRACE(app->applicationId);
        auto desktop = dir / (app->applicationId + ".desktop");
        auto metainfo = dir / (app->applicationId + ".metainfo.xml");
        std::ofstream(desktop) << desktopEntryText(*app, desktopExecArgument("/opt/x y/tessarin") + " /b");
        std::ofstream(metainfo) << metainfoText(*app, "2026-01-02");
        // std::system returns 0 only when the validator exits successfully; appstreamcli runs
        // without network access and in pedantic mode.
        EXPECT_EQ(std::system(("desktop-file-validate '" + desktop.string() + "'").c_str()), 0);
        EXPECT_EQ(
            std::system(
                ("appstreamcli validate --no-net --pedantic '" + metainfo.string() + "' >/dev/null").c_str()),
            0);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tessarin
