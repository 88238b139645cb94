/*
 * Each clipboard action is queued through the command delegate's background runner and then posted
 * back to the run loop. There the current clipboard is fetched and used. A shared pointer to the
 * plugin is captured through both hops, so the plugin outlives the work. Answers come from the
 * clipboard's completion callback, or at once when there is no clipboard.
 */
#include "plugins/interface/system/VLMClipboard.h"

#include "bridge/VLMCommandDelegate.h"
#include "platform/Clipboard.h"
#include "platform/RunLoop.h"

namespace tessarin {
namespace {

// Runs `work` with the clipboard on the main thread (the clipboard belongs to the toolkit's loop).
void onMainThread(std::function<void(Clipboard*)> work) {
    runloop::post([work = std::move(work)] { work(Clipboard::current()); });
}

} // namespace

VLMClipboard::VLMClipboard(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("copy", &VLMClipboard::copy);
    registerAction("paste", &VLMClipboard::paste);
    registerAction("clear", &VLMClipboard::clear);
}

void VLMClipboard::copy(const VLMInvokedUrlCommand& command) {
    // Read in place: the text may be megabytes long.
    const Array& arguments = command.arguments();
    // A missing or non-text first argument is refused with ERROR before any thread hop.
    if (arguments.empty() || !arguments[0].isString()) {
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "copy needs a text to copy"),
                         command);
        return;
    }
    auto delegate = commandDelegate();
    // Without a command delegate the action returns without answering the page; paste and clear do
    // the same.
    if (!delegate) return;
    auto self = shared_from_this();
    delegate->runInBackground([self, command] {
        onMainThread([self, command](Clipboard* clipboard) {
            const std::string& copied = command.arguments()[0].asString();
            // The answer echoes the copied text back as the OK message.
            auto answer = [self, command] {
                self->sendPluginResult(
                    VLMPluginResult::resultWithStatusMessageAsString(OK, command.arguments()[0].asString()),
                    command);
            };
            // With no clipboard, copy still answers OK with the text, though nothing was stored.
            if (clipboard)
                clipboard->setText(copied, answer);
            else
                answer();
        });
    });
}

void VLMClipboard::paste(const VLMInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    if (!delegate) return;
    auto self = shared_from_this();
    delegate->runInBackground([self, command] {
        onMainThread([self, command](Clipboard* clipboard) {
            auto answer = [self, command](std::string text) {
                self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, std::move(text)),
                                       command);
            };
            // With no clipboard, paste answers OK with an empty text.
            if (clipboard)
                clipboard->readText(answer);
            else
                answer("");
        });
    });
}

void VLMClipboard::clear(const VLMInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    if (!delegate) return;
    auto self = shared_from_this();
    delegate->runInBackground([self, command] {
        onMainThread([self, command](Clipboard* clipboard) {
            // Clearing answers OK with the boolean true rather than a text.
            auto answer = [self, command] {
                self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsBool(OK, true), command);
            };
            // An empty text replaces whatever the clipboard held.
            if (clipboard)
                clipboard->setText("", answer);
            else
                answer();
        });
    });
}

} // namespace tessarin
