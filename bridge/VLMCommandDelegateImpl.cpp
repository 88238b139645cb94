/*
 * Implements the command delegate over a weakly held bridge host. It finds www resources through
 * the host's bundle, builds the nativeCallback script for each plugin result, and evaluates
 * scripts in the main page or in the page a command came from. Answers follow the host's answer
 * routes, and their bytes become outbox tickets only when the route takes them. The value each
 * evaluation returns is queued as that page's pending batch and executed, so answering the page
 * also drives the command queue.
 */
#include "bridge/VLMCommandDelegateImpl.h"

#include "bridge/VLMBinaryChannel.h"
#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandQueue.h"
#include "bridge/VLMSettings.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"

#include <fmt/format.h>

namespace tessarin {

// The queue, outbox and routes are fetched from the host once, here; the queue is later locked, so
// a vanished queue is simply skipped.
VLMCommandDelegateImpl::VLMCommandDelegateImpl(const std::shared_ptr<VLMBridgeHost>& host)
    : viewController_(host)
    , commandQueue_(host ? host->commandQueue() : nullptr)
    , outbox_(host ? host->binaryOutbox() : nullptr)
    , routes_(host ? host->answerRoutes() : nullptr) {}

std::optional<std::filesystem::path> VLMCommandDelegateImpl::pathForResource(std::string_view resourcePath) {
    auto host = viewController_.lock();
    if (!host) return std::nullopt;
    // The path is split at its last slash. For example, "img/a/b.png" searches "<www
    // folder>/img/a" for "b.png".
    std::string_view directory, file = resourcePath;
    if (auto slash = resourcePath.rfind('/'); slash != std::string_view::npos) {
        directory = resourcePath.substr(0, slash);
        file = resourcePath.substr(slash + 1);
    }
    std::string searched = host->wwwFolderName();
    if (!directory.empty()) searched = fmt::format("{}/{}", searched, directory);
    return host->bundle().pathForResource(file, "", searched);
}

std::shared_ptr<VLMPlugin> VLMCommandDelegateImpl::getCommandInstance(std::string_view serviceName) {
    auto host = viewController_.lock();
    return host ? host->getCommandInstance(serviceName) : nullptr;
}

bool VLMCommandDelegateImpl::isValidCallbackId(std::string_view callbackId) {
    // The id is placed between single quotes in the callback script, and none of the allowed
    // characters can end or escape that string.
    if (callbackId.size() > kMaxCallbackIdLength) return false;
    for (char c : callbackId) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::string VLMCommandDelegateImpl::callbackScript(std::string_view callbackId, const VLMPluginResult* result,
                                                   VLMBinaryOutbox* outbox, const void* page) {
    static const VLMPluginResult noResult;
    // The ticket path is taken only when the outbox is open and the message carries bytes. The
    // recursive call passes no outbox, so it falls through to the plain build below.
    if (result && outbox && outbox->isOpen() && result->message() &&
        VLMBinaryOutbox::carriesBytes(*result->message())) {
        VLMPluginResult ticketed(result->status(), outbox->withTickets(*result->message(), page));
        ticketed.setKeepCallbackAsBool(result->keepCallback());
        return callbackScript(callbackId, &ticketed);
    }
    // A null result uses a default-constructed result, which the delegate interface describes as
    // status 0, null message and keep-callback 0.
    const VLMPluginResult& r = result ? *result : noResult;
    // Built by hand: this runs for every answer, and formatting machinery costs more than the copying.
    std::string script;
    // An encoded message can be megabytes: room for it up front spares growing the script twice.
    script.reserve(96 + callbackId.size() + (r.encodedMessage() ? r.encodedMessage()->size() : 0));
    script += "velmora.require('velmora/exec').nativeCallback('";
    script += callbackId;
    script += "',";
    script += std::to_string(static_cast<unsigned>(r.status()));
    script += ',';
    r.appendArgumentsAsJSON(script);
    script += r.keepCallback() ? ",1, 0)" : ",0, 0)";
    return script;
}

std::string VLMCommandDelegateImpl::evalWrapper(std::string_view script) {
    return fmt::format("try{{velmora.require('velmora/exec').nativeEvalAndFetch(function(){{{}}})}}catch(e){{"
                       "console.log('exception nativeEvalAndFetch : '+e);}};",
                       script);
}

void VLMCommandDelegateImpl::sendPluginResult(const VLMPluginResult* result, const std::string& callbackId) {
    // "INVALID" is dropped silently, while any other unusable id, including an empty one, is
    // logged.
    if (callbackId == "INVALID") return;
    if (!isValidCallbackId(callbackId) || callbackId.empty()) {
        logf("Invalid callback id received by sendPluginResult");
        return;
    }
    // The answer goes to the page that sent the command, with tickets only where its runtime takes them.
    VLMCommandOrigin route =
        routes_ ? routes_->routeFor(callbackId, !(result && result->keepCallback())) : VLMCommandOrigin{};
    evalJsHelper(
        callbackScript(callbackId, result, route.ticketAnswers ? outbox_.get() : nullptr, route.page),
        route.page);
}

void VLMCommandDelegateImpl::evalJs(const std::string& script, bool scheduledOnRunLoop) {
    std::string wrapped = evalWrapper(script);
    // A scheduled script goes through evalJsHelper to the main page; otherwise it is evaluated at
    // once on the calling thread.
    if (scheduledOnRunLoop)
        evalJsHelper(std::move(wrapped));
    else
        evaluate(wrapped, nullptr);
}

void VLMCommandDelegateImpl::evalJsHelper(std::string script, const void* page) {
    auto queue = commandQueue_.lock();
    // On the main thread, while the queue is executing a command, the script is evaluated
    // immediately; in every other case it is posted to the main run loop, with the delegate kept
    // alive by shared_from_this.
    if (runloop::isMainThread() && queue && queue->currentlyExecuting()) {
        evaluate(script, page);
        return;
    }
    runloop::post(
        [self = shared_from_this(), script = std::move(script), page] { self->evaluate(script, page); });
}

void VLMCommandDelegateImpl::evaluate(const std::string& script, const void* page) {
    auto host = viewController_.lock();
    auto engine = host ? host->webViewEngine() : nullptr;
    // With no host or engine left, the script is dropped.
    if (!engine) return;
    // The evaluation's value is the batch that page queued meanwhile.
    auto enqueue = [self = shared_from_this(), page](OptionalValue value, std::optional<std::string>) {
        auto queue = self->commandQueue_.lock();
        // A non-string evaluation value queues nothing.
        if (!queue || !value || !value->isString()) return;
        queue->enqueueCommandBatch(std::move(value->asString()), page);
        queue->executePending();
    };
    if (page)
        engine->evaluateJavaScriptInPage(page, script, std::move(enqueue));
    else
        engine->evaluateJavaScript(script, std::move(enqueue));
}

void VLMCommandDelegateImpl::runInBackground(std::function<void()> work) {
    WorkerPool::shared().submit(std::move(work));
}

const VLMSettings& VLMCommandDelegateImpl::settings() {
    // When the host is gone, a static empty settings object is returned so that a reference can
    // still be given.
    static const VLMSettings empty;
    auto host = viewController_.lock();
    return host ? host->settings() : empty;
}

VLMCommandDelegate::UrlTransformer VLMCommandDelegateImpl::urlTransformer() const {
    // The transformer is copied under the lock, so callers invoke it without holding the lock.
    std::lock_guard lock(transformerLock_);
    return urlTransformer_;
}

void VLMCommandDelegateImpl::setUrlTransformer(UrlTransformer transformer) {
    std::lock_guard lock(transformerLock_);
    urlTransformer_ = std::move(transformer);
}

} // namespace tessarin
