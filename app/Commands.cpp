/*
 * Implements the new, package and register subcommands for a bundle folder that holds Info.plist,
 * config.xml, www and an asset catalogue. describeBundle turns a bundle into a DesktopApp. The
 * desktop texts built from that DesktopApp feed both the Debian package, which packageCommand
 * stages in a temporary folder, and the per-user desktop entry that registerCommand writes.
 * installIcons serves both commands and falls back to writePlaceholderIcon, which newCommand also
 * uses for a fresh bundle. External tools run through runProgram without a shell, and each command
 * returns 0 on success or 2 through fail after printing why.
 */
#include "app/Commands.h"

#include "app/DesktopTexts.h"
#include "platform/Bundle.h"
#include "values/Json.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <glib.h>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace tessarin {
namespace {

// Sizes of the hicolor icon theme's fixed-size folders.
const std::set<int> kThemeSizes = {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};

// Exit status 2 for every usage or runtime error; the message goes to standard error behind the
// program's prefix.
int fail(const std::string& message) {
    std::fprintf(stderr, "tessarin: %s\n", message.c_str());
    return 2;
}

// Missing parent folders are made first, and an error there surfaces as the stream's failure. The
// result is read after close, so data that fails to flush is reported too.
bool writeFile(const fs::path& file, const std::string& text, std::string& error) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    out << text;
    out.close();
    if (!out) error = "cannot write " + file.string();
    return static_cast<bool>(out);
}

// A file that cannot be opened reads as an empty string rather than failing.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program (no shell); its standard output in `out`. False with `error` when it fails.
bool runProgram(const std::vector<std::string>& argv, const fs::path& cwd, std::string& out,
                std::string& error) {
    // The pointers borrow argv's strings, which live through the synchronous spawn. The list ends
    // with the null pointer that g_spawn_sync needs.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char* standardOut = nullptr;
    char* standardError = nullptr;
    int status = 0;
    GError* spawnError = nullptr;
    // G_SPAWN_SEARCH_PATH looks argv[0] up in PATH, and an empty cwd keeps the current folder.
    // Both output streams are captured.
    bool ok = g_spawn_sync(cwd.empty() ? nullptr : cwd.c_str(), args.data(), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, &standardOut, &standardError, &status, &spawnError);
    // A program that ran but exited non-zero or died by a signal becomes a failure here, with
    // spawnError describing its status.
    if (ok) ok = g_spawn_check_wait_status(status, &spawnError);
    // The captured output is handed back even when the run failed.
    out = standardOut ? standardOut : "";
    // The message names the program and GLib's reason, then the program's standard error on a new
    // line when it wrote any.
    if (!ok)
        error = fmt::format("{} failed: {}{}", argv[0], spawnError ? spawnError->message : "",
                            standardError && *standardError ? std::string("\n") + standardError : "");
    // GLib allocated both buffers and the error, and all three are released on success and failure
    // alike.
    g_free(standardOut);
    g_free(standardError);
    g_clear_error(&spawnError);
    return ok;
}

struct ConfigTexts {
    std::string description;
    std::string author;
};

// config.xml's <description> and <author email="...">Name</author>, when it has them.
ConfigTexts readConfigTexts(const fs::path& bundle) {
    ConfigTexts texts;
    pugi::xml_document doc;
    // A missing or unparsable config.xml leaves both texts empty, and DesktopApp::fromInfo then
    // supplies its defaults.
    if (!doc.load_file((bundle / "config.xml").c_str())) return texts;
    pugi::xml_node widget = doc.child("widget");
    // pugixml's null nodes yield empty strings, so an absent widget, description or author needs
    // no check.
    texts.description = widget.child_value("description");
    pugi::xml_node author = widget.child("author");
    std::string name = author.child_value();
    std::string email = author.attribute("email").value();
    // The maintainer field needs the form "Name <email>", so with either part missing the author
    // stays empty.
    if (!name.empty() && !email.empty()) texts.author = fmt::format("{} <{}>", name, email);
    return texts;
}

std::optional<DesktopApp> describeBundle(const fs::path& bundlePath, std::string& error) {
    // Bundle::load reports its own error. Info.plist is checked separately because the
    // application's identity comes only from its dictionary.
    auto bundle = Bundle::load(bundlePath, &error);
    if (!bundle) return std::nullopt;
    if (!fs::exists(bundlePath / "Info.plist")) {
        error = bundlePath.string() + " has no Info.plist";
        return std::nullopt;
    }
    ConfigTexts texts = readConfigTexts(bundlePath);
    return DesktopApp::fromInfo(bundle->infoDictionary(), texts.description, texts.author, error);
}

std::optional<std::pair<int, int>> pngSize(const fs::path& file) {
    // Only the first 24 bytes are read: the PNG signature, then the IHDR chunk's length and tag,
    // then its width and height. A shorter file, including one that could not be read, gives no
    // size.
    std::string head = readFile(file).substr(0, 24);
    if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    // Reads a 4-byte big-endian integer, the byte order PNG uses.
    auto be32 = [&](int at) {
        return (static_cast<unsigned char>(head[at]) << 24) |
               (static_cast<unsigned char>(head[at + 1]) << 16) |
               (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
    };
    // Width at byte 16, height at byte 20, the first two fields of IHDR.
    return std::make_pair(be32(16), be32(20));
}

// The application icon set of the asset catalogue: AppIcon.appiconset, else the first icon set.
std::optional<fs::path> appIconSet(const fs::path& bundle) {
    fs::path catalogue = bundle / "Assets.xcassets";
    std::error_code ec;
    // With an error code, a missing catalogue leaves the iterator empty instead of throwing, so it
    // ends as no set.
    if (fs::is_directory(catalogue / "AppIcon.appiconset", ec)) return catalogue / "AppIcon.appiconset";
    std::vector<fs::path> sets;
    for (const auto& entry : fs::directory_iterator(catalogue, ec))
        if (entry.path().extension() == ".appiconset") sets.push_back(entry.path());
    // Sorting makes the fallback independent of directory order: given Beta.appiconset and
    // Alpha.appiconset, Alpha is used.
    std::sort(sets.begin(), sets.end());
    if (sets.empty()) return std::nullopt;
    return sets.front();
}

// Installs the bundle's app icons below `iconsRoot` (an hicolor theme folder) as `id.png`, one per
// theme size the set provides; without any, a generated placeholder. Returns what it installed.
std::vector<std::string> installIcons(const fs::path& bundle, const DesktopApp& app,
                                      const fs::path& hicolor) {
    std::vector<std::string> installed;
    std::set<int> done;
    if (auto set = appIconSet(bundle)) {
        auto contents = json::parse(readFile(*set / "Contents.json"));
        const Value* images = nullptr;
        if (contents.value && contents.value->isDict()) {
            auto it = contents.value->asDict().find("images");
            if (it != contents.value->asDict().end() && it->second.isArray()) images = &it->second;
        }
        // With no parsable Contents.json or no images array, the loop runs over an empty array and
        // only the placeholder below is installed.
        for (const Value& image : images ? images->asArray() : Array()) {
            if (!image.isDict()) continue;
            auto name = image.asDict().find("filename");
            if (name == image.asDict().end() || !name->second.isString()) continue;
            // Only the file-name part is kept, so an entry cannot point outside the set's folder.
            fs::path file = *set / fs::path(name->second.asString()).filename();
            auto size = pngSize(file);
            // Only square images of a theme size are taken, one per size. For example, a 1024x1024
            // image is skipped because hicolor has no folder of that size. A 256x256 image goes to
            // 256x256/apps/<id>.png, and a later 256x256 entry is ignored.
            if (!size || size->first != size->second || !kThemeSizes.count(size->first) ||
                done.count(size->first))
                continue;
            fs::path target =
                hicolor / fmt::format("{0}x{0}", size->first) / "apps" / (app.applicationId + ".png");
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
            // A failed copy is not marked as done, so a later entry of the same size can still
            // fill that folder.
            if (ec) continue;
            done.insert(size->first);
            // Recorded relative to the theme folder, e.g. "256x256/apps/org.example.app.png", for
            // the callers to print.
            installed.push_back(fs::relative(target, hicolor).string());
        }
    }
    // When no entry could be copied, a placeholder is drawn at 256 pixels, which is one of the
    // theme sizes.
    if (installed.empty()) {
        fs::path target = hicolor / "256x256" / "apps" / (app.applicationId + ".png");
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (writePlaceholderIcon(target, 256, app.applicationId, app.name))
            installed.push_back(fs::relative(target, hicolor).string() + " (placeholder)");
    }
    return installed;
}

std::string today() {
    std::time_t now = std::time(nullptr);
    // SOURCE_DATE_EPOCH, in seconds since the epoch, fixes the date so that repeated builds write
    // the same release date.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"))
        now = static_cast<std::time_t>(std::atoll(epoch));
    std::tm tm{};
    // UTC, formatted as YYYY-MM-DD for the metainfo release entry.
    gmtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// The folder of tessarin-shell, which holds the tessarin launcher too.
fs::path programFolder(const char* argv0) {
    std::error_code ec;
    // /proc/self/exe names the running executable even when it was started through PATH or a
    // symlink. The fallback is argv0 made absolute against the current folder.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::absolute(argv0) : self).parent_path();
}

unsigned long treeSizeKiB(const fs::path& root) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
        if (entry.is_regular_file(ec)) bytes += (entry.file_size(ec) + 1023) / 1024 * 1024;
    return static_cast<unsigned long>(bytes / 1024);
}

} // namespace

bool writePlaceholderIcon(const fs::path& file, int size, const std::string& id, const std::string& name) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    // A colour of its own per application: the id's hash picks the hue.
    double hue = (std::hash<std::string>{}(id) % 360) / 60.0;
    // x is the second channel, rising and falling within each sector at full saturation and value.
    // For example, a hash modulo 360 of 90 gives hue 1.5 and x = 1 - |1.5 - 1| = 0.5. That is
    // sector 1, so c = {0.5, 1, 0}.
    double x = 1 - std::fabs(std::fmod(hue, 2) - 1);
    double rgb[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
    double* c = rgb[static_cast<int>(hue) % 6];
    // A rounded square whose corner radius is 18% of the side and whose margin is 6%. At 256
    // pixels that gives r = 46.08, m = 15.36 and s = 225.28.
    double r = size * 0.18, m = size * 0.06, s = size - 2 * m;
    cairo_new_sub_path(cr);
    // Four quarter arcs run clockwise from the top-right corner, and cairo joins them with the
    // straight edges of the square.
    cairo_arc(cr, m + s - r, m + r, r, -M_PI / 2, 0);
    cairo_arc(cr, m + s - r, m + s - r, r, 0, M_PI / 2);
    cairo_arc(cr, m + r, m + s - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, m + r, m + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    // Each channel is mapped into 0.25..0.75 so the white letter stays readable. The example c
    // gives (0.5, 0.75, 0.25).
    cairo_set_source_rgb(cr, 0.25 + 0.5 * c[0], 0.25 + 0.5 * c[1], 0.25 + 0.5 * c[2]);
    cairo_fill(cr);
    std::string letter = name.empty() ? "?" : name.substr(0, 1);
    // A non-ASCII first byte would be only part of a UTF-8 character, so such names get "?"
    // instead.
    if (static_cast<unsigned char>(letter[0]) >= 0x80) letter = "?";
    letter[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size * 0.55);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, letter.c_str(), &extents);
    // Centres the letter's ink box, not its advance, by offsetting with the bearings.
    cairo_move_to(cr, (size - extents.width) / 2 - extents.x_bearing,
                  (size - extents.height) / 2 - extents.y_bearing);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_show_text(cr, letter.c_str());
    cairo_destroy(cr);
    std::error_code ec;
    // Parent folders are made here so callers need not make them.
    fs::create_directories(file.parent_path(), ec);
    // The surface is released after the write, whether or not the write succeeded.
    bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

int newCommand(const std::vector<std::string>& arguments) {
    std::optional<fs::path> dir;
    std::string id, name;
    // "--id" and "--name" take the next argument. Any other "--" word, a second folder, or a
    // trailing "--id" without a value falls through to the usage text.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if ((arg == "--id" || arg == "--name") && i + 1 < arguments.size())
            (arg == "--id" ? id : name) = arguments[++i];
        else if (arg.rfind("--", 0) == 0 || dir)
            return fail("usage: tessarin new DIR --id ID [--name NAME]");
        else
            dir = arg;
    }
    if (!dir || id.empty()) return fail("usage: tessarin new DIR --id ID [--name NAME]");
    std::error_code ec;
    // The folder may be missing or empty. A file, or a folder with content, is refused so nothing
    // is overwritten.
    if (fs::exists(*dir, ec) && (!fs::is_directory(*dir, ec) || !fs::is_empty(*dir, ec)))
        return fail(dir->string() +
                    " is not an empty folder; tessarin new writes only into a new or empty one");

    // The identifier and the name must make a valid application before anything is written.
    Dict probe{{"CFBundleIdentifier", Value(id)}};
    std::string error;
    // A dictionary holding only the identifier runs the same checks a full Info.plist goes
    // through, and yields the derived executable and package name.
    auto checked = DesktopApp::fromInfo(probe, "", "", error);
    if (!checked) return fail(error);
    // Without --name, the executable derived from the identifier's last part names the app, e.g.
    // "app" for org.example.app.
    if (name.empty()) name = checked->executable;
    std::string executable;
    // The executable keeps only the letters and digits of the name, so "My App!" gives "MyApp". A
    // name with none falls back to the derived executable.
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c))) executable += c;
    if (executable.empty() || !std::isalnum(static_cast<unsigned char>(executable[0])))
        executable = checked->executable;
    // The scheme is the package name with dots as hyphens: org.example.app gives org-example-app.
    // A scheme must start with a letter, so 3d.example gives 3d-example and then app-3d-example.
    std::string scheme = checked->packageName;
    for (char& c : scheme)
        if (c == '.') c = '-';
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) scheme = "app-" + scheme;

    // Escapes text for element content and double-quoted attributes. exe and scheme go in
    // unescaped because they hold only letters, digits, '+' and '-'.
    auto xml = [](std::string_view text) {
        std::string out;
        for (char c : text)
            out += c == '&'   ? "&amp;"
                   : c == '<' ? "&lt;"
                   : c == '>' ? "&gt;"
                   : c == '"' ? "&quot;"
                              : std::string(1, c);
        return out;
    };
    // The new bundle's Info.plist has version 1.0.0, build 1, and the scheme as a URL type.
    // DesktopApp::fromInfo later turns that URL type into the entry's x-scheme-handler type.
    std::string info = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>{id}</string>
	<key>CFBundleDisplayName</key>
	<string>{name}</string>
	<key>CFBundleName</key>
	<string>{name}</string>
	<key>CFBundleExecutable</key>
	<string>{exe}</string>
	<key>CFBundleShortVersionString</key>
	<string>1.0.0</string>
	<key>CFBundleVersion</key>
	<string>1</string>
	<key>CFBundleURLTypes</key>
	<array>
		<dict>
			<key>CFBundleURLSchemes</key>
			<array>
				<string>{scheme}</string>
			</array>
		</dict>
	</array>
</dict>
</plist>
)",
                                   fmt::arg("id", xml(id)), fmt::arg("name", xml(name)),
                                   fmt::arg("exe", executable), fmt::arg("scheme", scheme));
    // The url_scheme preference repeats the scheme. The features map the services the page below
    // calls: the console, the open-URL handler, AppVersion and others.
    std::string config =
        fmt::format(R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="{id}" version="1.0.0">
    <name>{name}</name>
    <description>{name}, made with tessarin new</description>
    <content src="index.html" />
    <preference name="scheme" value="app" />
    <preference name="hostname" value="localhost" />
    <preference name="url_scheme" value="{scheme}" />

    <!-- The page's console goes to the native log. -->
    <feature name="Console">
        <param name="ios-package" value="VLMLogger" />
    </feature>
    <!-- Links of the application's scheme reach handleOpenURL and the deep-link listeners. -->
    <feature name="HandleOpenUrl">
        <param name="ios-package" value="VLMHandleOpenURL" />
        <param name="onload" value="true" />
    </feature>
    <feature name="QuessaDeeplinkPlugin">
        <param name="ios-package" value="QuessaDeeplinkPlugin" />
    </feature>
    <feature name="AppVersion">
        <param name="ios-package" value="AppVersion" />
    </feature>
    <feature name="Device">
        <param name="ios-package" value="VLMDevice" />
    </feature>
    <feature name="NativeStorage">
        <param name="ios-package" value="NativeStorage" />
    </feature>
    <feature name="Notification">
        <param name="ios-package" value="VLMNotification" />
    </feature>

    <allow-intent href="http://*/*" />
    <allow-intent href="https://*/*" />
    <allow-intent href="mailto:*" />
</widget>
)",
                    fmt::arg("id", xml(id)), fmt::arg("name", xml(name)), fmt::arg("scheme", scheme));
    // Doubled braces are literal braces for fmt, so the CSS and JavaScript blocks keep theirs
    // while {name} and {scheme} are filled in.
    std::string page = fmt::format(R"(<!DOCTYPE html>
<html>
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{name}</title>
  <style>
    body {{ font-family: sans-serif; margin: 2em; }}
    #links {{ font-family: monospace; }}
  </style>
</head>
<body>
  <h1>{name}</h1>
  <p id="status">Waiting for the shell…</p>
  <ul id="links"></ul>
  <script>
    function show(text) {{
      var item = document.createElement('li');
      item.textContent = text;
      document.getElementById('links').appendChild(item);
    }}
    // Links of this application's scheme ({scheme}://...) opened while it runs.
    window.handleOpenURL = function (url) {{ console.log('open URL: ' + url); show(url); }};
    document.addEventListener('deviceready', function () {{
      velmora.exec(function (version) {{
        var text = document.title + ' ' + version + ' is ready';
        document.getElementById('status').textContent = text;
        console.log(text);
      }}, function (error) {{
        console.error('AppVersion failed: ' + error);
      }}, 'AppVersion', 'getVersionNumber', []);
    }});
  </script>
</body>
</html>
)",
                                   fmt::arg("name", xml(name)), fmt::arg("scheme", scheme));
    // One 256-pixel image, the size the placeholder below is drawn at, so installIcons later finds
    // it for the 256x256 theme folder.
    std::string iconSet = R"({
  "images" : [
    { "filename" : "icon-256.png", "idiom" : "universal", "size" : "128x128", "scale" : "2x" }
  ],
  "info" : { "author" : "tessarin", "version" : 1 }
}
)";
    // Written in this order, stopping at the first failure; files already written stay in place.
    if (!writeFile(*dir / "Info.plist", info, error) || !writeFile(*dir / "config.xml", config, error) ||
        !writeFile(*dir / "www" / "index.html", page, error) ||
        !writeFile(*dir / "Assets.xcassets" / "AppIcon.appiconset" / "Contents.json", iconSet, error))
        return fail(error);
    if (!writePlaceholderIcon(*dir / "Assets.xcassets" / "AppIcon.appiconset" / "icon-256.png", 256, id,
                              name))
        return fail("cannot write the icon");
    std::printf("tessarin: wrote %s (%s, scheme %s://); run it with: tessarin %s\n", dir->c_str(), id.c_str(),
                scheme.c_str(), dir->c_str());
    return 0;
}

int packageCommand(const std::vector<std::string>& arguments, const char* argv0) {
    std::optional<fs::path> bundlePath;
    fs::path out = fs::current_path();
    // "--out DIR" may appear before or after the bundle; without it the package lands in the
    // current folder.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--out" && i + 1 < arguments.size())
            out = arguments[++i];
        else if (arguments[i].rfind("--", 0) == 0 || bundlePath)
            return fail("usage: tessarin package BUNDLE [--out DIR]");
        else
            bundlePath = arguments[i];
    }
    if (!bundlePath) return fail("usage: tessarin package BUNDLE [--out DIR]");
    std::string error;
    // The bundle is validated before any folder is made, so a bad Info.plist leaves nothing
    // behind.
    auto app = describeBundle(*bundlePath, error);
    if (!app) return fail(error);

    std::error_code ec;
    fs::create_directories(out, ec);
    // The staging folder sits inside the output folder. g_mkdtemp replaces the XXXXXX in place,
    // which is why it gets the string's own buffer.
    std::string stageTemplate = (fs::absolute(out) / ".tessarin-package-XXXXXX").string();
    if (!g_mkdtemp(stageTemplate.data())) return fail("cannot make a folder in " + out.string());
    fs::path stage = stageTemplate;
    // The destructor removes the whole staging folder on every return, failures included. Only the
    // .deb written into out survives.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{stage};
    // root mirrors the installed file system, and DEBIAN/control inside it becomes the package's
    // control data.
    fs::path root = stage / "root";

    // The bundle, the shell (stripped of its debugging sections) and the launcher.
    fs::path shareDir = fs::path("usr/share") / app->applicationId;
    // The bundle goes under usr/share/<application id> and the programs under usr/lib/<package
    // name>, e.g. usr/share/org.example.app and usr/lib/org.example.app.
    fs::path libDir = fs::path("usr/lib") / app->packageName;
    fs::create_directories(root / shareDir, ec);
    // copy_symlinks keeps links in the bundle as links rather than copying their targets.
    fs::copy(*bundlePath, root / shareDir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return fail("cannot copy the bundle: " + ec.message());
    fs::create_directories(root / libDir, ec);
    std::string ignored;
    // Both programs come from the running program's folder and are written stripped into the
    // package. A missing strip tool or program fails the command.
    for (const char* program : {"tessarin", "tessarin-shell"}) {
        if (!runProgram({"strip", "--strip-unneeded", "-o", (root / libDir / program).string(),
                         (programFolder(argv0) / program).string()},
                        {}, ignored, error))
            return fail(error);
    }
    // The launcher finds the shell and the bundle beside itself, so an installation under another
    // root (dpkg --instdir) runs as well.
    std::string launcher = fmt::format("#!/bin/sh\n# {} on the Tessarin shell.\n"
                                       "prefix=$(dirname \"$(dirname \"$(readlink -f \"$0\")\")\")\n"
                                       "exec \"$prefix/lib/{}/tessarin\" \"$prefix/share/{}\" \"$@\"\n",
                                       app->name, app->packageName, app->applicationId);
    // The launcher is placed on PATH under the executable's name. Installed as /usr/bin/app, it
    // resolves its prefix to /usr and runs /usr/lib/<package>/tessarin with /usr/share/<id> and
    // the user's arguments.
    fs::path launcherPath = root / "usr/bin" / app->executable;
    if (!writeFile(launcherPath, launcher, error)) return fail(error);
    // Mode 0755, so every user can run the launcher.
    fs::permissions(launcherPath, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);

    // What the desktop reads.
    if (!writeFile(root / "usr/share/applications" / (app->applicationId + ".desktop"),
                   desktopEntryText(*app, app->executable), error) ||
        !writeFile(root / "usr/share/metainfo" / (app->applicationId + ".metainfo.xml"),
                   metainfoText(*app, today()), error))
        return fail(error);
    // Icons go into the package's own hicolor tree; the returned list is printed at the end.
    auto icons = installIcons(*bundlePath, *app, root / "usr/share/icons/hicolor");

    // The shell's libraries by their Debian package names.
    std::string architecture, shlibs;
    // Only the first line of dpkg's answer is kept, e.g. "amd64", without its newline.
    if (!runProgram({"dpkg", "--print-architecture"}, {}, architecture, error)) return fail(error);
    architecture = architecture.substr(0, architecture.find('\n'));
    // dpkg-shlibdeps needs a debian/control in its working folder, so a throwaway one naming just
    // this package is written in the stage.
    fs::path work = stage / "shlibs";
    if (!writeFile(work / "debian/control",
                   fmt::format("Source: {0}\n\nPackage: {0}\nArchitecture: any\n", app->packageName), error))
        return fail(error);
    // -O prints the substitution variables to standard output instead of a file. Each -e names a
    // binary whose shared libraries are resolved.
    if (!runProgram({"dpkg-shlibdeps", "-O", "-e" + (root / libDir / "tessarin").string(),
                     "-e" + (root / libDir / "tessarin-shell").string()},
                    work, shlibs, error))
        return fail(error);
    // Depends is the rest of the "shlibs:Depends=" line, 15 characters in. When no such line is
    // printed, depends stays empty and the control file gets no Depends field.
    std::string depends;
    auto at = shlibs.find("shlibs:Depends=");
    if (at != std::string::npos) {
        depends = shlibs.substr(at + 15);
        depends = depends.substr(0, depends.find('\n'));
    }

    // Installed-Size is measured here, before the control file exists. It covers the bundle,
    // programs, launcher, desktop files and icons.
    if (!writeFile(root / "DEBIAN/control", controlText(*app, architecture, depends, treeSizeKiB(root)),
                   error))
        return fail(error);
    // Debian's name_version_architecture form, e.g. org.example.app_1.0.0-1_amd64.deb in the
    // output folder.
    fs::path deb = out / fmt::format("{}_{}_{}.deb", app->packageName, app->packageVersion, architecture);
    // --root-owner-group records every file as root-owned whoever builds the package, and -Zxz
    // picks xz compression.
    if (!runProgram({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", root.string(), deb.string()}, {},
                    ignored, error))
        return fail(error);
    std::printf("tessarin: built %s\n  package %s %s, launcher /usr/bin/%s, desktop id %s.desktop\n",
                deb.c_str(), app->packageName.c_str(), app->packageVersion.c_str(), app->executable.c_str(),
                app->applicationId.c_str());
    for (const auto& icon : icons)
        std::printf("  icon %s\n", icon.c_str());
    return 0;
}

int registerCommand(const std::vector<std::string>& arguments, const char* argv0) {
    // Exactly one argument, and it must not look like an option.
    if (arguments.size() != 1 || arguments[0].rfind("--", 0) == 0)
        return fail("usage: tessarin register BUNDLE");
    // Absolute and normalised, because the desktop entry starts the bundle from whatever working
    // folder the desktop uses.
    fs::path bundlePath = fs::absolute(arguments[0]).lexically_normal();
    std::string error;
    auto app = describeBundle(bundlePath, error);
    if (!app) return fail(error);
    // GLib's user data folder: XDG_DATA_HOME, or ~/.local/share by default.
    const char* dataHome = g_get_user_data_dir();
    fs::path applications = fs::path(dataHome) / "applications";
    // Each word is quoted for the Exec key on its own. desktopEntryText then doubles backslashes,
    // the string-level escaping the desktop entry format applies on top of Exec quoting.
    std::string exec = desktopExecArgument((programFolder(argv0) / "tessarin").string()) + " " +
                       desktopExecArgument(bundlePath.string());
    fs::path entry = applications / (app->applicationId + ".desktop");
    if (!writeFile(entry, desktopEntryText(*app, exec), error)) return fail(error);
    // Icons go into the user's hicolor theme; their list is not reported here.
    installIcons(bundlePath, *app, fs::path(dataHome) / "icons/hicolor");
    // A failing update-desktop-database only warns. The entry is already written and the command
    // still returns 0.
    std::string ignored;
    // Links of the schemes find the entry through the MIME cache.
    if (!runProgram({"update-desktop-database", applications.string()}, {}, ignored, error))
        std::fprintf(stderr, "tessarin: %s\n", error.c_str());
    std::printf("tessarin: registered %s for this user\n", entry.c_str());
    // One line per scheme the entry registers.
    for (const auto& scheme : app->schemes)
        std::printf("  %s:// links open %s\n", scheme.c_str(), app->name.c_str());
    return 0;
}

} // namespace tessarin
