/*
 * Keeps text values by key in one JSON file under the container's preferences folder. Each call
 * takes the shared mutex, reloads the whole file, changes the dictionary in memory and writes it
 * back. No state is held between calls, and a change is on disk once its call returns. A missing,
 * unreadable or non-object file reads as empty.
 */
#include "plugins/storage/device/DeviceDefaults.h"

#include "bridge/Json.h"
#include "platform/AppContainer.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace tessarin {
namespace {

// Serialises the load, change and save of every call in this process; writers in other processes
// are not covered.
std::mutex lock;

std::filesystem::path storeFile() {
    return AppContainer::preferences() / "standard-defaults.json";
}

Dict load() {
    std::ifstream in(storeFile(), std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    // Parsed without throwing; a corrupt file reads as empty, and the next setString then replaces
    // it with only the new key.
    auto parsed = json::parse(text.str(), false);
    return parsed.value && parsed.value->isDict() ? std::move(parsed.value->asDict()) : Dict{};
}

bool save(const Dict& values) {
    std::string text;
    if (!json::write(Value(values), text)) return false;
    auto file = storeFile();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The text goes to a sibling ".tmp" file that is then renamed over the store, so a reader
    // never sees a half-written file.
    auto temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temp, file, ec);
    return !ec;
}

} // namespace

std::optional<std::string> DeviceDefaults::stringForKey(std::string_view key) {
    std::lock_guard guard(lock);
    Dict values = load();
    auto it = values.find(key);
    if (it == values.end() || !it->second.isString()) return std::nullopt;
    return it->second.asString();
}

void DeviceDefaults::setString(std::string_view key, const std::string& value) {
    std::lock_guard guard(lock);
    Dict values = load();
    values.insert_or_assign(std::string(key), value);
    // The result of save is not passed on; on failure the file keeps its previous values.
    save(values);
}

void DeviceDefaults::removeKey(std::string_view key) {
    std::lock_guard guard(lock);
    Dict values = load();
    // Only a key that exists causes a write.
    if (auto it = values.find(key); it != values.end()) {
        values.erase(it);
        save(values);
    }
}

bool DeviceDefaults::synchronize() {
    // Every change is written at once.
    return true;
}

} // namespace tessarin
