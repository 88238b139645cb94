/*
 * Keeps one process-wide map from lower-cased scheme to handler, guarded by one mutex; since
 * registration and lookup both lower-case the scheme, "VLMFILE" and "vlmfile" share one entry.
 */
#include "platform/URLProtocols.h"

#include <map>
#include <mutex>

namespace tessarin {
namespace {

std::mutex lock;

std::map<std::string, URLProtocols::Handler, std::less<>>& table() {
    // Never freed, so the table stays valid during static destruction.
    static auto* handlers = new std::map<std::string, URLProtocols::Handler, std::less<>>();
    return *handlers;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

void URLProtocols::registerProtocol(const std::string& scheme, Handler handler) {
    std::lock_guard guard(lock);
    table().insert_or_assign(lower(scheme), std::move(handler));
}

URLProtocols::Handler URLProtocols::handlerFor(std::string_view scheme) {
    std::lock_guard guard(lock);
    auto it = table().find(lower(scheme));
    // Returns a copy, so the caller runs the handler after the lock is released; an unknown scheme
    // gives an empty function.
    return it == table().end() ? Handler() : it->second;
}

// Lists the schemes lower-cased and in sorted order, as the map keeps them.
std::vector<std::string> URLProtocols::schemes() {
    std::lock_guard guard(lock);
    std::vector<std::string> out;
    for (const auto& [scheme, handler] : table())
        out.push_back(scheme);
    return out;
}

} // namespace tessarin
