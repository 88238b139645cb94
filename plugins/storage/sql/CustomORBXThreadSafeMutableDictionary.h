#pragma once
// A map that any thread may use: every operation holds one mutex for its whole duration. Operations that
// must see and change the map in one step (insert only when absent, take an entry out) are atomic here, so
// that callers never need a lookup followed by a separate update.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tessarin {

template <typename Key, typename Object, typename Compare = std::less<>>
class CustomORBXThreadSafeMutableDictionary {
public:
    using Dictionary = std::map<Key, Object, Compare>;

    CustomORBXThreadSafeMutableDictionary() = default;
    // Object i is stored under key i; surplus objects or keys are ignored.
    CustomORBXThreadSafeMutableDictionary(const std::vector<Object>& objects, const std::vector<Key>& keys) {
        for (std::size_t i = 0; i < objects.size() && i < keys.size(); ++i)
            dictionary_.insert_or_assign(keys[i], objects[i]);
    }
    CustomORBXThreadSafeMutableDictionary(const CustomORBXThreadSafeMutableDictionary& other)
        : dictionary_(other.copy()) {}
    CustomORBXThreadSafeMutableDictionary& operator=(const CustomORBXThreadSafeMutableDictionary& other) {
        if (this != &other) setDictionary(other.copy());
        return *this;
    }

    void setObject(Object object, Key key) {
        std::lock_guard lock(lock_);
        dictionary_.insert_or_assign(std::move(key), std::move(object));
    }
    // Stores the object only when the key is free; true when it was stored.
    bool setObjectIfAbsent(Object object, Key key) {
        std::lock_guard lock(lock_);
        return dictionary_.try_emplace(std::move(key), std::move(object)).second;
    }
    template <typename K> std::optional<Object> objectForKey(const K& key) const {
        std::lock_guard lock(lock_);
        auto it = dictionary_.find(key);
        if (it == dictionary_.end()) return std::nullopt;
        return it->second;
    }
    // Removes the entry and hands back what it held, so that exactly one caller gets it.
    template <typename K> std::optional<Object> removeObjectForKey(const K& key) {
        std::lock_guard lock(lock_);
        auto it = dictionary_.find(key);
        if (it == dictionary_.end()) return std::nullopt;
        std::optional<Object> removed(std::move(it->second));
        dictionary_.erase(it);
        return removed;
    }
    void addEntriesFromDictionary(const Dictionary& entries) {
        std::lock_guard lock(lock_);
        for (const auto& [key, object] : entries)
            dictionary_.insert_or_assign(key, object);
    }
    void setDictionary(Dictionary entries) {
        std::lock_guard lock(lock_);
        dictionary_ = std::move(entries);
    }
    // Hands the entries back so that the objects are released outside the lock.
    Dictionary removeAllObjects() {
        std::lock_guard lock(lock_);
        return std::exchange(dictionary_, Dictionary());
    }

    std::size_t count() const {
        std::lock_guard lock(lock_);
        return dictionary_.size();
    }
    std::vector<Key> allKeys() const {
        std::lock_guard lock(lock_);
        std::vector<Key> keys;
        keys.reserve(dictionary_.size());
        for (const auto& entry : dictionary_)
            keys.push_back(entry.first);
        return keys;
    }
    std::vector<Object> allValues() const {
        std::lock_guard lock(lock_);
        std::vector<Object> objects;
        objects.reserve(dictionary_.size());
        for (const auto& entry : dictionary_)
            objects.push_back(entry.second);
        return objects;
    }
    // A snapshot to enumerate without holding the lock.
    Dictionary copy() const {
        std::lock_guard lock(lock_);
        return dictionary_;
    }
    // Runs `work` with the inner map while holding the lock; `work` must not call back into this object.
    template <typename Work> decltype(auto) performLockedWithDictionary(Work&& work) {
        std::lock_guard lock(lock_);
        return std::forward<Work>(work)(dictionary_);
    }

    bool operator==(const CustomORBXThreadSafeMutableDictionary& other) const {
        if (this == &other) return true;
        // Both locks at once, in an order std::scoped_lock makes deadlock-free.
        std::scoped_lock lock(lock_, other.lock_);
        return dictionary_ == other.dictionary_;
    }

private:
    mutable std::mutex lock_;
    Dictionary dictionary_;
};

} // namespace tessarin
