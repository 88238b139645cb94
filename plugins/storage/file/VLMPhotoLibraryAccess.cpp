/*
 * Keeps the user's answer about the photo library in user defaults and makes sure only one
 * question is open at a time. request() answers at once from the stored setting, or else queues
 * its callback, and the first waiter posts ask(). ask() shows a two-button dialog, or refuses at
 * once when the bundle has no usage description or no presenter exists. finish() stores the answer
 * when it is to be kept, empties the queue under the lock and runs every queued callback.
 */
#include "plugins/storage/file/VLMPhotoLibraryAccess.h"

#include "platform/Bundle.h"
#include "platform/DialogPresenter.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"

namespace tessarin {
namespace {

// Any other stored string, or none at all, counts as not yet asked.
std::optional<bool> storedAnswer() {
    auto value = UserDefaults::standardUserDefaults()->stringForKey(VLMPhotoLibraryAccess::kSettingKey);
    if (value == "granted") return true;
    if (value == "refused") return false;
    return std::nullopt;
}

} // namespace

VLMPhotoLibraryAccess& VLMPhotoLibraryAccess::shared() {
    static VLMPhotoLibraryAccess access;
    return access;
}

std::optional<bool> VLMPhotoLibraryAccess::decided() const {
    return storedAnswer();
}

void VLMPhotoLibraryAccess::request(std::function<void(bool)> done) {
    {
        std::unique_lock lock(lock_);
        // Looked up under the lock: an answer stored by finish() is seen or the caller joins the wait.
        if (auto answer = storedAnswer()) {
            lock.unlock();
            return done(*answer);
        }
        waiting_.push_back(std::move(done));
        // Only the first waiter posts ask(); later callers just join the queue that the same
        // finish() will empty.
        if (asking_) return;
        asking_ = true;
    }
    // Posted after the lock is released, so request() returns without waiting for the dialog.
    runloop::post([this] { ask(); });
}

void VLMPhotoLibraryAccess::ask() {
    const Bundle& bundle = Bundle::mainBundle();
    std::string reason = bundle.infoString(kUsageDescriptionKey);
    if (reason.empty()) {
        logf("VLMPhotoLibraryAccess: the bundle has no {}; photo library access refused",
             kUsageDescriptionKey);
        // Not kept: the waiters get a refusal, but nothing is stored and asking_ is cleared, so a
        // later request asks again.
        return finish(false, false);
    }
    DialogPresenter* presenter = DialogPresenter::current();
    if (!presenter) {
        logf("VLMPhotoLibraryAccess: no dialog presenter to ask with; photo library access refused");
        return finish(false, false);
    }
    // Falls back from the display name to the bundle name, then to a fixed text.
    std::string name =
        bundle.infoString("CFBundleDisplayName", bundle.infoString("CFBundleName", "This app"));
    DialogRequest request;
    request.title = fmt::format("\u201c{}\u201d Would Like to Access Your Photos", name);
    request.message = std::move(reason);
    request.buttonLabels = {"Don't Allow", "OK"};
    presenter->present(std::move(request), [this](DialogAnswer answer) {
        // A window closed without a button answers nothing: refused for now, asked again next time.
        finish(answer.buttonIndex == 2, answer.buttonIndex != 0);
    });
}

void VLMPhotoLibraryAccess::finish(bool granted, bool keep) {
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard lock(lock_);
        if (keep) {
            auto defaults = UserDefaults::standardUserDefaults();
            defaults->setObject(Value(granted ? "granted" : "refused"), kSettingKey);
            defaults->synchronize();
        }
        // The queue is taken under the lock and run after it is released. A callback that calls
        // request() again therefore cannot deadlock. It gets the stored answer, or starts a new
        // question when the answer was not kept.
        waiting.swap(waiting_);
        asking_ = false;
    }
    logf("VLMPhotoLibraryAccess: photo library access {}", granted ? "granted" : "refused");
    for (auto& done : waiting)
        done(granted);
}

} // namespace tessarin
