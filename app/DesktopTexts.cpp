/*
 * Derives what the desktop and Debian packaging need from an Info.plist dictionary and formats it
 * as text. DesktopApp::fromInfo validates and normalises the identifier, executable, versions and
 * URL schemes in one pass. It stops with a message at the first bad value and fills defaults for
 * the name, summary and maintainer. desktopEntryText, metainfoText and controlText only format
 * that result, each escaping for its own format. desktopExecArgument quotes a single command-line
 * word for a desktop entry's Exec key.
 */
#include "app/DesktopTexts.h"

#include <fmt/format.h>

namespace tessarin {
namespace {

// ASCII-only tests that ignore the locale, so one identifier gives the same names on every system.
bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A missing key and a non-string value both read as empty, which the callers take as "use the
// default".
std::string infoText(const Dict& info, std::string_view key) {
    auto it = info.find(key);
    return it != info.end() && it->second.isString() ? it->second.asString() : std::string();
}

// One line of plain text: control characters (line breaks included) become spaces, ends trimmed.
std::string oneLine(std::string_view text) {
    // Example: "  My\nApp \t" becomes "My App". Text holding only spaces and control characters
    // becomes empty.
    std::string out;
    for (char c : text)
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// A desktop entry's string value: backslashes doubled (the text is one line already).
std::string desktopValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Enough for element text and double-quoted attributes, the only places metainfoText inserts it.
std::string xmlText(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool isUrlScheme(std::string_view scheme) {
    // The generic URI scheme form: a letter first, then letters, digits, '+', '-' and '.'.
    if (scheme.empty() || !isAsciiAlpha(scheme[0])) return false;
    for (char c : scheme)
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool isVersionPart(std::string_view text, bool mustStartWithDigit) {
    // The version part must start with a digit, while the revision part need not.
    if (text.empty() || (mustStartWithDigit && !isAsciiDigit(text[0]))) return false;
    for (char c : text)
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '.' && c != '+' && c != '~') return false;
    return true;
}

} // namespace

std::optional<std::string> applicationIdFor(std::string_view bundleIdentifier, std::string* error) {
    std::string id;
    std::size_t parts = 0;
    std::size_t start = 0;
    // `start <= size` lets the part after the last dot be read, and start = size + 1 then ends the
    // loop. Empty parts from leading, trailing or doubled dots are skipped.
    while (start <= bundleIdentifier.size()) {
        std::size_t dot = bundleIdentifier.find('.', start);
        if (dot == std::string_view::npos) dot = bundleIdentifier.size();
        std::string_view part = bundleIdentifier.substr(start, dot - start);
        start = dot + 1;
        if (part.empty()) continue;
        if (parts++) id += '.';
        // Example: "org.example.3d-app" gives "org.example._3d_app". A part starting with a digit
        // gains a leading underscore, and characters other than letters, digits and '_' become
        // '_'.
        if (isAsciiDigit(part[0])) id += '_';
        for (char c : part)
            id += (isAsciiAlpha(c) || isAsciiDigit(c) || c == '_') ? c : '_';
    }
    auto fail = [&](std::string why) -> std::optional<std::string> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    // parts counts only non-empty parts, so "app" and ".app." both fail.
    if (parts < 2)
        return fail(fmt::format("CFBundleIdentifier '{}' needs at least two dot-separated parts, as in "
                                "org.example.app",
                                bundleIdentifier));
    // The limit applies to the built id, which the added underscores can make longer than the
    // identifier.
    if (id.size() > 255)
        return fail(
            fmt::format("CFBundleIdentifier is {} characters long; an application id holds at most 255",
                        bundleIdentifier.size()));
    return id;
}

std::optional<DesktopApp> DesktopApp::fromInfo(const Dict& info, std::string_view summary,
                                               std::string_view maintainer, std::string& error) {
    DesktopApp app;
    app.bundleIdentifier = infoText(info, "CFBundleIdentifier");
    if (app.bundleIdentifier.empty()) {
        error = "Info.plist has no CFBundleIdentifier (a reverse domain name such as org.example.app)";
        return std::nullopt;
    }
    auto id = applicationIdFor(app.bundleIdentifier, &error);
    if (!id) return std::nullopt;
    app.applicationId = *id;

    // Empty parts are dropped here as in the application id.
    for (std::size_t i = 0; i < app.bundleIdentifier.size(); ++i) {
        char l = asciiLower(app.bundleIdentifier[i]);
        if (l == '.' && (app.packageName.empty() || app.packageName.back() == '.')) continue;
        app.packageName += (isAsciiAlpha(l) || isAsciiDigit(l) || l == '+' || l == '-' || l == '.') ? l : '-';
    }
    // At least one character remains, because applicationIdFor already found two non-empty parts.
    if (!app.packageName.empty() && app.packageName.back() == '.') app.packageName.pop_back();
    if (!isAsciiAlpha(app.packageName[0]) && !isAsciiDigit(app.packageName[0])) {
        error = fmt::format("CFBundleIdentifier '{}' must start with a letter or digit to name a package",
                            app.bundleIdentifier);
        return std::nullopt;
    }

    app.executable = infoText(info, "CFBundleExecutable");
    // The default executable is the package name's last part, e.g. "my-app" for
    // org.example.my-app.
    if (app.executable.empty()) app.executable = app.packageName.substr(app.packageName.rfind('.') + 1);
    bool executableOk = isAsciiAlpha(app.executable[0]) || isAsciiDigit(app.executable[0]);
    for (char c : app.executable)
        executableOk = executableOk &&
                       (isAsciiAlpha(c) || isAsciiDigit(c) || c == '.' || c == '_' || c == '+' || c == '-');
    if (!executableOk) {
        error = fmt::format("CFBundleExecutable '{}' cannot name a command: use letters, digits, '.', '_', "
                            "'+' and '-', starting with a letter or digit",
                            app.executable);
        return std::nullopt;
    }

    // The name falls back from the display name to the bundle name to the executable.
    app.name = oneLine(infoText(info, "CFBundleDisplayName"));
    if (app.name.empty()) app.name = oneLine(infoText(info, "CFBundleName"));
    if (app.name.empty()) app.name = app.executable;

    app.version = infoText(info, "CFBundleShortVersionString");
    // With both defaults the package version is "0-1". With version 1.0.0 and build 1 it is
    // "1.0.0-1".
    if (app.version.empty()) app.version = "0";
    if (!isVersionPart(app.version, true)) {
        error = fmt::format("CFBundleShortVersionString '{}' is no package version: start with a digit, then "
                            "letters, digits, '.', '+' and '~'",
                            app.version);
        return std::nullopt;
    }
    std::string build = infoText(info, "CFBundleVersion");
    if (build.empty()) build = "1";
    if (!isVersionPart(build, false)) {
        error = fmt::format(
            "CFBundleVersion '{}' is no package revision: use letters, digits, '.', '+' and '~'", build);
        return std::nullopt;
    }
    app.packageVersion = app.version + "-" + build;

    auto types = info.find("CFBundleURLTypes");
    if (types != info.end() && types->second.isArray()) {
        for (const Value& type : types->second.asArray()) {
            if (!type.isDict()) continue;
            auto schemes = type.asDict().find("CFBundleURLSchemes");
            if (schemes == type.asDict().end() || !schemes->second.isArray()) continue;
            for (const Value& scheme : schemes->second.asArray()) {
                // A non-string entry reads as empty, fails the scheme test and stops the whole
                // conversion.
                std::string text = scheme.isString() ? scheme.asString() : std::string();
                if (!isUrlScheme(text)) {
                    error =
                        fmt::format("CFBundleURLSchemes entry '{}' is no URL scheme: a letter, then letters, "
                                    "digits, '+', '-' and '.'",
                                    text);
                    return std::nullopt;
                }
                // Schemes are lowercased and duplicates dropped, keeping first-seen order:
                // "MyApp", "myapp", "other" give myapp and other.
                std::string lower;
                for (char c : text)
                    lower += asciiLower(c);
                bool known = false;
                for (const auto& s : app.schemes)
                    known = known || s == lower;
                if (!known) app.schemes.push_back(lower);
            }
        }
    }

    app.summary = oneLine(summary);
    // Trailing full stops are removed because metainfoText writes ". " after the summary.
    while (!app.summary.empty() && app.summary.back() == '.')
        app.summary.pop_back();
    if (app.summary.empty()) app.summary = "A web application on the Tessarin shell";
    app.maintainer = oneLine(maintainer);
    if (app.maintainer.empty()) {
        // The vendor's domain, from the reverse-domain identifier.
        std::string domain;
        std::string_view rest = app.packageName;
        auto last = rest.rfind('.');
        rest = last == std::string_view::npos ? rest : rest.substr(0, last);
        while (!rest.empty()) {
            auto dot = rest.rfind('.');
            if (!domain.empty()) domain += '.';
            domain += rest.substr(dot == std::string_view::npos ? 0 : dot + 1);
            rest = dot == std::string_view::npos ? std::string_view() : rest.substr(0, dot);
        }
        // The name without the characters that delimit addresses in the field.
        std::string who;
        for (char c : app.name)
            if (c != '<' && c != '>' && c != ',') who += c;
        app.maintainer = fmt::format("{} maintainers <maintainers@{}>", oneLine(who), domain);
    }
    return app;
}

std::string desktopExecArgument(std::string_view argument) {
    // Words built only from the listed characters pass bare. Anything else, such as /home/me/My
    // Apps, is wrapped in double quotes.
    bool plain = !argument.empty();
    for (char c : argument)
        plain = plain && (isAsciiAlpha(c) || isAsciiDigit(c) || c == '/' || c == '.' || c == '_' ||
                          c == '-' || c == '+' || c == ',' || c == ':' || c == '@');
    if (plain) return std::string(argument);
    std::string quoted = "\"";
    for (char c : argument) {
        // Inside the quotes, '"', '`', '$' and '\' get a backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // '%' is doubled because the Exec key reserves it for field codes.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::string desktopEntryText(const DesktopApp& app, std::string_view exec) {
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.4\n";
    text += "Name=" + desktopValue(app.name) + "\n";
    text += "Comment=" + desktopValue(app.summary) + "\n";
    // %u lets the desktop pass one URL, such as a link of a registered scheme, as the last
    // argument.
    text += "Exec=" + desktopValue(exec) + " %u\n";
    // The icon name is the application id, matching the <id>.png files installIcons writes.
    text += "Icon=" + app.applicationId + "\n";
    text += "Terminal=false\n"
            "Categories=Utility;\n";
    // Each scheme becomes an x-scheme-handler type, so links of that scheme open this entry.
    if (!app.schemes.empty()) {
        text += "MimeType=";
        for (const auto& scheme : app.schemes)
            text += "x-scheme-handler/" + scheme + ";";
        text += "\n";
    }
    text += "StartupNotify=true\n";
    // The application id, so the desktop can match the running window to this entry.
    text += "StartupWMClass=" + app.applicationId + "\n";
    return text;
}

std::string metainfoText(const DesktopApp& app, std::string_view date) {
    // id and date go in unescaped: the id holds only letters, digits, '_' and '.'. The other
    // values are escaped.
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<component type="desktop-application">
  <id>{id}</id>
  <metadata_license>CC0-1.0</metadata_license>
  <name>{name}</name>
  <summary>{summary}</summary>
  <description>
    <p>{summary}. {name} runs on the Tessarin shell, which shows a web application in a window of its own
      and lends it native services.</p>
  </description>
  <launchable type="desktop-id">{id}.desktop</launchable>
  <provides>
    <binary>{executable}</binary>
  </provides>
  <releases>
    <release version="{version}" date="{date}"/>
  </releases>
  <content_rating type="oars-1.1"/>
</component>
)",
                       fmt::arg("id", app.applicationId), fmt::arg("name", xmlText(app.name)),
                       fmt::arg("summary", xmlText(app.summary)),
                       fmt::arg("executable", xmlText(app.executable)),
                       fmt::arg("version", xmlText(app.version)), fmt::arg("date", date));
}

std::string controlText(const DesktopApp& app, std::string_view architecture, std::string_view depends,
                        unsigned long installedSizeKiB) {
    std::string text =
        fmt::format("Package: {}\nVersion: {}\nArchitecture: {}\nMaintainer: {}\n"
                    "Installed-Size: {}\n",
                    app.packageName, app.packageVersion, architecture, app.maintainer, installedSizeKiB);
    // The field is omitted when dpkg-shlibdeps reported no dependencies.
    if (!depends.empty()) text += fmt::format("Depends: {}\n", depends);
    text += "Recommends: gstreamer1.0-plugins-base, gstreamer1.0-plugins-good\n"
            "Section: web\n"
            "Priority: optional\n";
    // The summary fills the first Description line, and the following line starts with a space as
    // control files require for extended descriptions.
    text += fmt::format("Description: {}\n {} ({}), a web application on the Tessarin shell.\n", app.summary,
                        app.name, app.bundleIdentifier);
    return text;
}

} // namespace tessarin
