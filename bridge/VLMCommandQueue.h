#pragma once
// Carries commands from the page to plugins. Batches are decoded (large ones on the background pool),
// kept in arrival order, and dispatched on the main thread in slices of about 8 ms.

#include "bridge/VLMInvokedUrlCommand.h"

#include <deque>
#include <memory>
#include <string>

namespace tessarin {

class VLMBridgeHost;

class VLMCommandQueue : public std::enable_shared_from_this<VLMCommandQueue> {
public:
    // Batches of at least this many UTF-16 code units are decoded off the main thread.
    static constexpr std::size_t kBackgroundDecodeThreshold = 4096;
    static constexpr double kTimeSliceSeconds = 0.008;
    static constexpr double kSlowActionMilliseconds = 10.0;

    static constexpr const char* kFetchScript = "velmora.require('velmora/exec').nativeFetchMessages()";

    explicit VLMCommandQueue(std::weak_ptr<VLMBridgeHost> host)
        : viewController_(std::move(host)) {}

    // Main thread. Empty text is ignored. `page` sent the batch (nullptr: the main page).
    void enqueueCommandBatch(std::string batch, const void* page = nullptr);
    // Main thread. Returns at once when a dispatch loop is already running further up the stack.
    void executePending();
    // Main thread. Runs one command now; true when the plugin's action was called. Its answers go back
    // to where it came from.
    bool execute(const VLMInvokedUrlCommand& command);
    bool currentlyExecuting() const { return startExecutionTime_ > 0; }
    void fetchCommandsFromJs();
    void dispose() { viewController_.reset(); }

    // Number of batches waiting (decoding or partly dispatched).
    std::size_t pendingBatchCount() const { return queue_.size(); }

private:
    struct BatchHolder;
    // As execute, also giving the clock reading taken when the action returned (the loop reuses it).
    bool execute(const VLMInvokedUrlCommand& command, double* finishedAt);

    std::weak_ptr<VLMBridgeHost> viewController_;
    std::deque<std::shared_ptr<BatchHolder>> queue_;
    double startExecutionTime_ = 0;
};

// Whether UTF-8 text holds at least `limit` UTF-16 code units.
bool utf16LengthAtLeast(std::string_view utf8, std::size_t limit);

} // namespace tessarin
