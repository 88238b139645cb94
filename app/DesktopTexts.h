#pragma once
// What the desktop knows of an application: its application id, Debian package name, launcher, name,
// version and URL schemes, read and checked from Info.plist, and the texts made from them (desktop entry,
// AppStream metainfo, package control file). Pure functions, no files.
//
// Identifiers the desktop would refuse are transformed where the meaning survives, and refused with the
// field and the rule otherwise:
//   application id (D-Bus name, desktop file id, icon name): CFBundleIdentifier with every character
//     other than letters, digits and '_' turned into '_', and '_' put before a part that starts with a
//     digit; empty parts are dropped; at least two parts and 255 characters.
//   package name: CFBundleIdentifier lower-cased, empty parts dropped, every character other than
//     a-z, 0-9, '+', '-', '.' turned into '-'; it must start with a letter or digit.
//   URL schemes: a letter, then letters, digits, '+', '-', '.' (refused otherwise); the MIME type uses
//     the lower-cased scheme.

#include "values/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

// The application id for a bundle identifier, or nothing (with `error` naming the rule) when none can be
// made.
std::optional<std::string> applicationIdFor(std::string_view bundleIdentifier, std::string* error = nullptr);

struct DesktopApp {
    std::string bundleIdentifier;
    std::string applicationId;
    std::string packageName;
    std::string executable;     // CFBundleExecutable, else the package name's last part
    std::string name;           // CFBundleDisplayName, else CFBundleName, else the executable
    std::string version;        // CFBundleShortVersionString, else "0"
    std::string packageVersion; // version "-" CFBundleVersion (default 1)
    std::vector<std::string> schemes;
    std::string summary;
    std::string maintainer;

    // Reads and checks Info.plist's entries; `summary` and `maintainer` come from config.xml when it
    // has them (empty otherwise). Nothing, with `error` naming the field and the rule, when a field
    // cannot be used.
    static std::optional<DesktopApp> fromInfo(const Dict& info, std::string_view summary,
                                              std::string_view maintainer, std::string& error);
};

// One argument of a desktop entry's Exec line, quoted when it must be.
std::string desktopExecArgument(std::string_view argument);

// The desktop entry; `exec` is the command line before the URL placeholder, already quoted.
std::string desktopEntryText(const DesktopApp& app, std::string_view exec);
// AppStream metainfo; `date` is the release date (YYYY-MM-DD).
std::string metainfoText(const DesktopApp& app, std::string_view date);
// The package's control file.
std::string controlText(const DesktopApp& app, std::string_view architecture, std::string_view depends,
                        unsigned long installedSizeKiB);

} // namespace tessarin
