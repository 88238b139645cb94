/*
 * An observer is a shared Entry held both by the centre's list and by its token. Posting copies
 * the matching entries under the centre's mutex, then runs each handler outside that mutex, under
 * the entry's own lock. Handlers can therefore add observers, post or drop tokens without
 * deadlocking on the list. Resetting a token first removes its entry from the list, then marks it
 * removed under the entry's lock, so a delivery already copied skips it.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace tessarin {

struct ObserverToken::Entry {
    NotificationCenter* center;
    std::string name;
    const void* senderFilter;
    NotificationHandler handler;
    // Held while the handler runs, so that removal from another thread waits for a running delivery
    // and no handler runs after its token is gone. Recursive: a handler may drop its own token.
    std::recursive_mutex running;
    bool removed = false;
};

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void ObserverToken::reset() {
    if (!entry_) return;
    // Moving the pointer out first empties the token, so a second reset does nothing.
    auto entry = std::move(entry_);
    entry->center->remove(entry);
    // Waits for a handler running on another thread to return before marking the entry, so it
    // cannot start again afterwards.
    std::lock_guard lock(entry->running);
    entry->removed = true;
}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never deleted, so the centre still exists while static objects are destroyed.
    static auto* center = new NotificationCenter();
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* senderFilter,
                                              NotificationHandler handler) {
    auto entry = std::make_shared<ObserverToken::Entry>();
    entry->center = this;
    entry->name = std::move(name);
    entry->senderFilter = senderFilter;
    entry->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    observers_.push_back(entry);
    return ObserverToken(entry);
}

void NotificationCenter::remove(const std::shared_ptr<ObserverToken::Entry>& entry) {
    std::lock_guard lock(mutex_);
    std::erase(observers_, entry);
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<ObserverToken::Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        // A null filter matches every sender; otherwise the sender must be the same pointer.
        for (const auto& entry : observers_)
            if (entry->name == notification.name &&
                (!entry->senderFilter || entry->senderFilter == notification.sender))
                matching.push_back(entry);
    }
    // Snapshot from above: an entry removed since then is still visited but skipped by its flag.
    for (const auto& entry : matching) {
        std::lock_guard lock(entry->running);
        if (!entry->removed) entry->handler(notification);
    }
}

void NotificationCenter::post(std::string name, const void* sender, std::any object) {
    post(Notification{std::move(name), sender, std::move(object)});
}

} // namespace tessarin
