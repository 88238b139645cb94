#pragma once
// The user's permission for the page to read the photo library: a setting of the application kept in its
// user defaults ("granted", "refused", or absent while not asked). The first lookup that needs it asks
// once, through the dialog presenter, with the bundle's NSPhotoLibraryUsageDescription as the reason; a
// bundle without that key never asks and is refused. Lookups that arrive while the question is on screen
// wait for the same answer.
//
// Any thread; the question itself is shown on the main thread.

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tessarin {

class VLMPhotoLibraryAccess {
public:
    static constexpr const char* kSettingKey = "VLMPhotoLibraryAccess";
    static constexpr const char* kUsageDescriptionKey = "NSPhotoLibraryUsageDescription";

    static VLMPhotoLibraryAccess& shared();

    // The stored answer, or nothing while the user has not been asked.
    std::optional<bool> decided() const;
    // Runs `done` with the answer: at once when it is stored, else on the main thread once the user
    // answered (one question for every caller waiting meanwhile).
    void request(std::function<void(bool granted)> done);

private:
    void ask();
    void finish(bool granted, bool keep);

    std::mutex lock_;
    bool asking_ = false;
    std::vector<std::function<void(bool)>> waiting_;
};

} // namespace tessarin
