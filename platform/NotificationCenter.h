#pragma once
// The process-wide notification centre: named notifications, an optional sender filter, and synchronous
// delivery on the posting thread. An observer lives as long as its token; a plugin keeps its tokens as
// members, so its observations end with it.

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessarin {

struct Notification {
    std::string name;
    const void* sender = nullptr; // identity used by observers' filters (for example a web view)
    std::any object;              // the payload: a URL text, a dictionary, a size...
};

using NotificationHandler = std::function<void(const Notification&)>;

class NotificationCenter;

class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&&) noexcept = default;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ~ObserverToken() { reset(); }

    void reset();
    explicit operator bool() const { return static_cast<bool>(entry_); }

private:
    friend class NotificationCenter;
    struct Entry;
    explicit ObserverToken(std::shared_ptr<Entry> entry)
        : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
};

class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();

    // `senderFilter` nullptr observes every sender.
    [[nodiscard]] ObserverToken addObserver(std::string name, const void* senderFilter,
                                            NotificationHandler handler);
    void post(const Notification& notification);
    void post(std::string name, const void* sender = nullptr, std::any object = {});

private:
    friend class ObserverToken;
    void remove(const std::shared_ptr<ObserverToken::Entry>& entry);

    std::mutex mutex_;
    std::vector<std::shared_ptr<ObserverToken::Entry>> observers_;
};

} // namespace tessarin
