#pragma once
// The keychain stand-in: text items by service and account in a per-user store outside the application
// container, so that they outlive the removal of the application. One file per service under
// $XDG_DATA_HOME/tessarin-keychain/ (folder 0700, files 0600: readable by this user only). Items keep
// the text's bytes; reading answers nothing when they are not UTF-8. Safe to use from any thread; files
// are replaced atomically, so another process never sees half a store.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class Keychain {
public:
    explicit Keychain(std::string service)
        : service_(std::move(service)) {}

    const std::string& service() const { return service_; }

    // The text stored under `account`, or nothing (no item, bytes not UTF-8, unreadable store).
    std::optional<std::string> stringForKey(std::string_view account) const;
    // Stores `text` under `account`, replacing any item. False when the store could not be written.
    bool setString(std::string_view text, std::string_view account) const;
    // Stores raw bytes (for callers that keep non-text data; also lets tests plant broken items).
    bool setBytes(std::string_view bytes, std::string_view account) const;
    bool remove(std::string_view account) const;

    // The file that holds this service's items.
    std::filesystem::path storeFile() const;

    // $XDG_DATA_HOME/tessarin-keychain (XDG_DATA_HOME defaults to ~/.local/share) unless set.
    static std::filesystem::path storeRoot();
    // Tests point the store at a temporary folder; an empty path restores the default.
    static void setStoreRoot(const std::filesystem::path& root);

private:
    std::string service_;
};

} // namespace tessarin
