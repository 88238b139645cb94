/*
 * Turns text batches from the page into plugin calls on the main thread. enqueueCommandBatch
 * parses each batch into a BatchHolder queued in arrival order; batches of 4096 or more UTF-16
 * units are parsed on the worker pool. executePending takes entries from the front holder, builds
 * a VLMInvokedUrlCommand for each, and runs it through execute. execute finds the plugin and
 * action, notes the answer route, and times the call. The loop owns startExecutionTime_; a nonzero
 * value marks a running loop and the start of the current slice.
 */
#include "bridge/VLMCommandQueue.h"

#include "bridge/VLMBinaryChannel.h"
#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMJsonHelpers.h"
#include "bridge/VLMPlugin.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"

#include <mutex>

namespace tessarin {

// Empty while its batch is being decoded; then holds the batch, whose entries are taken in order.
struct VLMCommandQueue::BatchHolder {
    const void* page = nullptr;
    std::mutex lock;
    bool decoded = false;
    std::optional<Array> batch; // empty after decoding when the text was no array: the holder is dropped
    std::size_t next = 0;

    void fill(std::optional<Value> decoded) {
        std::optional<Array> commands;
        if (decoded && decoded->isArray()) {
            commands = std::move(decoded->asArray());
        } else if (decoded) {
            logf("ERROR: Command batch is not an array; dropped.");
        }
        std::lock_guard guard(lock);
        batch = std::move(commands);
        this->decoded = true;
    }
};

// Scans only until the count reaches `limit`. Example: "ab😀" is 6 bytes, and its UTF-16 count is 1
// + 1 + 2 = 4.
bool utf16LengthAtLeast(std::string_view utf8, std::size_t limit) {
    // Every UTF-16 unit takes at least one UTF-8 byte, so a shorter text is shorter in UTF-16 too.
    if (utf8.size() < limit) return false;
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        // Continuation bytes (10xxxxxx) add nothing. A lead byte of 0xF0 or above starts a 4-byte
        // sequence, which is a surrogate pair in UTF-16.
        units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
        if (units >= limit) return true;
    }
    return false;
}

void VLMCommandQueue::enqueueCommandBatch(std::string batch, const void* page) {
    if (batch.empty()) return;
    auto holder = std::make_shared<BatchHolder>();
    holder->page = page;
    queue_.push_back(holder); // before decoding, so arrival order holds
    if (utf16LengthAtLeast(batch, kBackgroundDecodeThreshold)) {
        std::weak_ptr<VLMCommandQueue> weakSelf = weak_from_this();
        // The closure holds the holder strongly, so decoding finishes even after its queue is
        // gone. It holds the queue weakly, so it never keeps the queue alive.
        WorkerPool::shared().submit([holder, weakSelf, text = std::move(batch)] {
            holder->fill(vlm_JSONObject(text));
            // A slice of its own below redraw, as the queue's later slices run: never joined to other work
            // of the same turn.
            runloop::postBelowRedraw([weakSelf] {
                if (auto self = weakSelf.lock()) self->executePending();
            });
        });
    } else {
        // A small batch is parsed inline and is not dispatched here. Callers such as
        // fetchCommandsFromJs call executePending themselves.
        holder->fill(vlm_JSONObject(batch));
    }
}

void VLMCommandQueue::executePending() {
    // A plugin action may call back into executePending. The outer loop is still working, so a
    // nested call does nothing.
    if (startExecutionTime_ > 0) return;
    const Clock& clock = Clock::current();
    startExecutionTime_ = clock.now();
    auto host = viewController_.lock();
    auto engine = host ? host->webViewEngine() : nullptr;
    // The destructor clears startExecutionTime_ on every way out of this function. That includes
    // the early returns for an undecoded batch and for a used-up slice.
    struct Reset {
        double& time;
        ~Reset() { time = 0; }
    } reset{startExecutionTime_};

    while (!queue_.empty()) {
        std::shared_ptr<BatchHolder> holder = queue_.front();
        {
            std::lock_guard guard(holder->lock);
            // A holder that is still decoding blocks every batch behind it. This keeps the page's
            // order even when a later, smaller batch is ready first.
            if (!holder->decoded) return; // the background decode calls us again
        }
        if (!holder->batch || holder->next >= holder->batch->size()) {
            queue_.pop_front(); // a dropped or empty batch
            continue;
        }
        Array& batch = *holder->batch;
        while (holder->next < batch.size()) {
            Value entry = std::move(batch[holder->next++]);
            // The holder is popped as soon as its last entry is taken, before that entry runs. The
            // local `holder` keeps the batch alive until then.
            if (holder->next == batch.size()) queue_.pop_front();
            double now = 0;
            const void* page = engine ? engine->pageNamedBy(entry, holder->page) : holder->page;
            if (auto command = VLMInvokedUrlCommand::commandFromJson(std::move(entry), page))
                execute(*command, &now);
            // When nothing is left, the loop ends without reading the clock.
            if (queue_.empty()) break;
            // execute leaves `now` at 0 when it gives up early or is never called, as with a
            // malformed entry. Then the clock is read here.
            if (now == 0) now = clock.now();
            // Example: a slice that starts at 100.000 s and reaches 100.009 s has run 0.009 s.
            // That is more than 0.008, so the rest is posted.
            if (now - startExecutionTime_ > kTimeSliceSeconds) {
                // Below redraw priority, so the window paints between slices of a long batch.
                std::weak_ptr<VLMCommandQueue> weakSelf = weak_from_this();
                runloop::postBelowRedraw([weakSelf] {
                    if (auto self = weakSelf.lock()) self->executePending();
                });
                return;
            }
        }
    }
}

bool VLMCommandQueue::execute(const VLMInvokedUrlCommand& command) {
    return execute(command, nullptr);
}

bool VLMCommandQueue::execute(const VLMInvokedUrlCommand& command, double* finishedAt) {
    // Rejected before any plugin lookup. Such a command reports false and sets no finish time.
    if (command.className().empty() || command.methodName().empty()) {
        logf("ERROR: Classname and/or methodName not found for command.");
        return false;
    }
    auto host = viewController_.lock();
    auto delegate = host ? host->commandDelegate() : nullptr;
    auto plugin = delegate ? delegate->getCommandInstance(command.className()) : nullptr;
    if (!plugin) {
        logf("ERROR: Plugin '{}' not found, or is not a VLMPlugin. Check your plugin mapping in config.xml.",
             command.className());
        return false;
    }
    // The route is noted before the action runs, so an answer sent from inside the action already
    // finds its way back.
    if (command.callbackId())
        if (auto routes = host->answerRoutes()) routes->note(*command.callbackId(), command.origin());
    const Clock& clock = Clock::current();
    double before = clock.now();
    const VLMPlugin::Action* action = plugin->findAction(command.methodName());
    bool found = action != nullptr;
    if (found)
        (*action)(command);
    else
        logf("ERROR: Method '{}:' not defined in Plugin '{}'", command.methodName(), command.className());
    double after = clock.now();
    if (finishedAt) *finishedAt = after;
    // Seconds become milliseconds. Example: 2.000 s to 2.015 s gives 15 ms, which is above the 10
    // ms limit and is logged. A missing method is timed and can be logged too.
    double elapsed = (after - before) * 1000.0;
    if (elapsed > kSlowActionMilliseconds)
        logf("THREAD WARNING: ['{}'] took '{:f}' ms. Plugin should use a background thread.",
             command.className(), elapsed);
    return found;
}

void VLMCommandQueue::fetchCommandsFromJs() {
    auto host = viewController_.lock();
    auto engine = host ? host->webViewEngine() : nullptr;
    if (!engine) return;
    std::weak_ptr<VLMCommandQueue> weakSelf = weak_from_this();
    // Only a string result is used. It is queued as coming from the main page (page nullptr) and
    // dispatched at once. An error or any other kind of result is dropped.
    engine->evaluateJavaScript(kFetchScript,
                               [weakSelf](OptionalValue value, std::optional<std::string> error) {
                                   auto self = weakSelf.lock();
                                   if (!self || error || !value || !value->isString()) return;
                                   self->enqueueCommandBatch(std::move(value->asString()));
                                   self->executePending();
                               });
}

} // namespace tessarin
