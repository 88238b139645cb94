/*
 * Timers live in a map keyed by lower-cased name. add records the start time, and a duplicate add
 * is logged while the first start is kept. remove stamps the end time, logs the duration and
 * erases the entry; an unknown name is only logged.
 */
#include "bridge/VLMTimer.h"

#include "bridge/VLMSettings.h"
#include "platform/Clock.h"
#include "platform/Log.h"

namespace tessarin {

void VLMTimerItem::log() const {
    // Times are treated as seconds and multiplied by 1000. A difference of 0.0123 logs
    // 12.300000ms, and an item without an end logs 0ms.
    logf("[VLMTimer][{}] {:f}ms", name, (ended.value_or(started) - started) * 1000.0);
}

VLMTimer& VLMTimer::sharedInstance() {
    static auto* instance = new VLMTimer(); // thread-safe once-only construction
    return *instance;
}

void VLMTimer::add(std::string_view name) {
    std::string key = lowercase(name);
    // "Load" and "load" share one key, so starting both counts as a duplicate.
    if (items_.contains(key)) {
        logf("Timer called '{}' already exists.", name);
        return;
    }
    items_.emplace(std::move(key), VLMTimerItem{std::string(name), Clock::current().now(), std::nullopt});
}

void VLMTimer::remove(std::string_view name) {
    auto it = items_.find(lowercase(name));
    if (it == items_.end()) {
        logf("Timer called '{}' does not exist.", name);
        return;
    }
    it->second.ended = Clock::current().now();
    it->second.log();
    items_.erase(it);
}

} // namespace tessarin
