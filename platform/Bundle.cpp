/*
 * Loads an application bundle folder with its Info.plist, keeps the process-wide main bundle, and
 * finds resources and asset-catalogue colours inside the bundle's root. load canonicalises the
 * folder and fails on a missing folder or a malformed plist; a folder without Info.plist loads
 * with an empty info dictionary. mainBundle hands out references into a list that keeps every
 * bundle ever set, making a default one on first use. namedColor reads a colorset's Contents.json,
 * and parseColorSet turns its first usable entry without appearances into RGBA fractions.
 */
#include "platform/Bundle.h"

#include "platform/PropertyList.h"
#include "values/Json.h"
#include "values/NumberText.h"

#include <charconv>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>

namespace tessarin {
namespace {

// Rejects absolute paths and any ".." part, so "img/../icon.png" is refused even though it would
// end inside the root.
bool staysInside(const std::filesystem::path& relative) {
    if (relative.is_absolute()) return false;
    for (const auto& part : relative)
        if (part == "..") return false;
    return true;
}

std::mutex mainBundleLock;
// Every main bundle ever set, oldest first: a replaced one stays alive (and reachable) for references
// handed out earlier. A list keeps their addresses fixed.
std::list<Bundle>& mainBundles() {
    // Never freed, so references from mainBundle stay valid until the process ends.
    static auto* bundles = new std::list<Bundle>;
    return *bundles;
}

// Numbers above 1 are 8-bit values (128 gives about 0.502), others fractions (0.5 stays 0.5).
// Strings: "0x80" and "128" both give 128/255, "0.5" gives 0.5, while "1.5", "256", negatives and
// "0x" alone give none.
std::optional<double> component(const Value* value) {
    if (!value) return std::nullopt;
    if (value->isNumber()) {
        double number = value->numberOr(0);
        return number > 1.0 ? number / 255.0 : number;
    }
    if (!value->isString()) return std::nullopt;
    const std::string& text = value->asString();
    if (text.empty()) return std::nullopt;
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
        // The catalogue's hexadecimal byte ("0xFF").
        int byte = 0;
        const char* last = text.data() + text.size();
        auto [end, ec] = std::from_chars(text.data() + 2, last, byte, 16);
        if (ec != std::errc() || end != last || text.size() == 2 || byte > 255) return std::nullopt;
        return byte / 255.0;
    }
    auto parsed = numbers::parseDouble(text);
    if (!parsed || *parsed < 0) return std::nullopt;
    double number = *parsed;
    // Integers are 8-bit components; anything with a decimal point is a fraction of one.
    if (text.find('.') == std::string::npos) {
        if (number > 255) return std::nullopt;
        return number / 255.0;
    }
    return number > 1.0 ? std::nullopt : std::optional<double>(number);
}

} // namespace

std::optional<Bundle> Bundle::load(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        if (error) *error = "not a bundle folder: " + path.string();
        return std::nullopt;
    }
    // Symbolic links are resolved when possible; if canonical fails the absolute path is used.
    std::filesystem::path root = std::filesystem::canonical(path, ec);
    if (ec) root = std::filesystem::absolute(path);
    Dict info;
    std::filesystem::path plist = root / "Info.plist";
    if (std::filesystem::exists(plist, ec)) {
        std::string message;
        auto value = PropertyList::read(plist, &message);
        if (!value || !value->isDict()) {
            if (error) *error = "Info.plist: " + (value ? std::string("top level is not a dict") : message);
            return std::nullopt;
        }
        info = std::move(value->asDict());
    }
    return Bundle(std::move(root), std::move(info));
}

const Bundle& Bundle::mainBundle() {
    std::lock_guard lock(mainBundleLock);
    // With nothing set, a default bundle with an empty root is made, for which pathForResource and
    // namedColor always return none.
    if (mainBundles().empty()) mainBundles().emplace_back();
    return mainBundles().back();
}

void Bundle::setMainBundle(Bundle bundle) {
    std::lock_guard lock(mainBundleLock);
    // Replaced only at start-up (and by tests).
    mainBundles().push_back(std::move(bundle));
}

std::string Bundle::infoString(std::string_view key, std::string fallback) const {
    auto it = info_.find(key);
    // A key whose value is not a string also returns the fallback.
    return it != info_.end() && it->second.isString() ? it->second.asString() : fallback;
}

std::string Bundle::bundleIdentifier() const {
    std::string id = infoString("CFBundleIdentifier");
    // A missing identifier gives "default", the same name AppContainer uses for its default root.
    return id.empty() ? "default" : id;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                             std::string_view directory) const {
    if (name.empty() || root_.empty()) return std::nullopt;
    std::string file(name);
    if (!type.empty()) file += "." + std::string(type);
    // Example: name "icon", type "png", directory "img" gives root/img/icon.png, returned only if
    // it is a regular file.
    std::filesystem::path relative = std::filesystem::path(directory) / file;
    if (!staysInside(relative)) return std::nullopt;
    std::filesystem::path full = root_ / relative;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
    return full;
}

std::optional<Rgba> Bundle::namedColor(std::string_view name) const {
    // Refusing '/' and ".." keeps the colour set directly inside Assets.xcassets.
    if (name.empty() || root_.empty() || name.find('/') != std::string_view::npos || name == "..")
        return std::nullopt;
    std::filesystem::path contents =
        root_ / "Assets.xcassets" / (std::string(name) + ".colorset") / "Contents.json";
    std::ifstream in(contents, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return parseColorSet(text.str());
}

std::optional<Rgba> parseColorSet(std::string_view contentsJson) {
    auto parsed = json::parse(contentsJson, false);
    if (!parsed.value) return std::nullopt;
    const Value* colors = parsed.value->find("colors");
    if (!colors || !colors->isArray()) return std::nullopt;
    for (const Value& entry : colors->asArray()) {
        // Only entries without appearances count, and the first whose components all parse wins;
        // an entry with a bad component is skipped for the next.
        if (entry.find("appearances")) continue; // dark and high-contrast variants
        const Value* components = entry.find("color") ? entry.find("color")->find("components") : nullptr;
        if (!components) continue;
        auto red = component(components->find("red"));
        auto green = component(components->find("green"));
        auto blue = component(components->find("blue"));
        // A missing alpha means opaque.
        auto alpha =
            components->find("alpha") ? component(components->find("alpha")) : std::optional<double>(1.0);
        // An alpha written as "1" means opaque, not 1/255.
        if (const Value* a = components->find("alpha"); a && a->isString() && a->asString() == "1")
            alpha = 1.0;
        if (red && green && blue && alpha) return Rgba{*red, *green, *blue, *alpha};
    }
    return std::nullopt;
}

} // namespace tessarin
