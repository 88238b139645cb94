/*
 * Answers the page's mail actions: whether mail can be sent, whether a scheme has a handler, and
 * opening a draft. A draft whose app begins with "mailto" goes to the installed SharePresenter's
 * composer, but only after its attachment references have been resolved into files of a fresh
 * staging folder. A draft for any other app becomes a URL built by urlFromProperties and handed to
 * the UrlOpener. Composer drafts answer their command from the resolution's callback, which holds
 * the plugin only weakly.
 */
#include "plugins/sharing/email/QRNEmailComposer.h"

#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "platform/SharePresenter.h"
#include "platform/Url.h"
#include "platform/UrlOpener.h"
#include "plugins/sharing/files/SharingArguments.h"

namespace tessarin {
namespace {

using sharing::ArgumentReader;
using sharing::Reference;
using sharing::ShareStaging;

// How long handed-over attachments stay for the mail program to read them.
constexpr double kHandOverSeconds = 120;

// Null for a missing key; callers pass the result straight to ArgumentReader or test it
// themselves.
const Value* entry(const Dict& properties, std::string_view key) {
    auto it = properties.find(key);
    return it == properties.end() ? nullptr : &it->second;
}

// Each address is escaped on its own, then the addresses are joined with single commas and no
// trailing comma.
std::string joinEscaped(const std::vector<std::string>& addresses) {
    std::string out;
    for (const auto& address : addresses)
        out += (out.empty() ? "" : ",") + percentEncode(address, "@");
    return out;
}

// The page's "app" value: nothing given means the system's mail program.
std::string appOf(const Dict& properties) {
    const Value* app = entry(properties, "app");
    // A non-string "app" counts as absent, so open also sends such drafts to the composer.
    return app && app->isString() ? app->asString() : "mailto";
}

// A reference's first 80 bytes (whole characters), "..." marking the cut.
std::string shortened(const std::string& reference) {
    constexpr std::size_t kShown = 80;
    if (reference.size() <= kShown) return reference;
    std::size_t keep = kShown;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character start.
    // For example, if a 100-byte reference's 81st byte continues a two-byte character, the result
    // is 79 bytes plus "...".
    while (keep > 0 && (static_cast<unsigned char>(reference[keep]) & 0xC0) == 0x80)
        --keep;
    return reference.substr(0, keep) + "...";
}

} // namespace

QRNEmailComposer::QRNEmailComposer(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("account", &QRNEmailComposer::account);
    registerAction("client", &QRNEmailComposer::client);
    registerAction("open", &QRNEmailComposer::open);
}

void QRNEmailComposer::account(const VLMInvokedUrlCommand& command) {
    SharePresenter* presenter = SharePresenter::current();
    sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsBool(OK, presenter && presenter->canSendMail()), command);
}

void QRNEmailComposer::client(const VLMInvokedUrlCommand& command) {
    // A handler lookup, answered here on the main thread: nothing waits on anything.
    OptionalValue value = command.argumentAtIndex(0);
    std::string scheme =
        value && value->isString() && !value->asString().empty() ? value->asString() : "mailto:";
    scheme = scheme.substr(0, scheme.find(':'));
    UrlOpener* opener = UrlOpener::current();
    bool usable = opener && !scheme.empty() && opener->canOpenURL(scheme + ":");
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsBool(OK, usable), command);
}

std::string QRNEmailComposer::urlFromProperties(const Dict& properties) {
    ArgumentReader read;
    std::string url = appOf(properties);
    if (url.find("://") == std::string::npos) url += "://";
    std::vector<std::string> parts;
    for (const char* field : {"to", "cc", "bcc"}) {
        auto addresses = read.texts(entry(properties, field), field);
        if (!addresses.empty()) parts.push_back(std::string(field) + "=" + joinEscaped(addresses));
    }
    for (const char* field : {"subject", "body"}) {
        auto text = read.text(entry(properties, field), field);
        if (text && !text->empty()) parts.push_back(std::string(field) + "=" + escapeQueryValue(*text));
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
        url += (i == 0 ? "?" : "&") + parts[i];
    return url;
}

void QRNEmailComposer::open(const VLMInvokedUrlCommand& command) {
    OptionalValue value = command.argumentAtIndex(0);
    // A missing argument is allowed and means an empty draft; only a present non-dictionary is an
    // error.
    if (value && !value->isDict())
        return sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsString(ERROR, "properties must be a dictionary"),
            command);
    Dict properties = value ? value->asDict() : Dict();
    // Any app beginning with "mailto", the default included, goes to the system composer with its
    // attachments. Every other app loses its attachments.
    if (appOf(properties).starts_with("mailto")) return openInComposer(command, properties);

    const Value* attachments = entry(properties, "attachments");
    if (attachments && attachments->isArray() && !attachments->asArray().empty())
        logf("The 'mailto' URI Scheme (RFC 2368) does not support attachments.");
    std::string url = urlFromProperties(properties);
    // The command is answered OK whether or not an opener exists.
    if (UrlOpener* opener = UrlOpener::current()) opener->openURL(url);
    sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
}

void QRNEmailComposer::openInComposer(const VLMInvokedUrlCommand& command, const Dict& properties) {
    ArgumentReader read;
    MailDraft draft;
    draft.to = read.texts(entry(properties, "to"), "to");
    draft.cc = read.texts(entry(properties, "cc"), "cc");
    draft.bcc = read.texts(entry(properties, "bcc"), "bcc");
    draft.subject = read.text(entry(properties, "subject"), "subject").value_or("");
    std::string body = read.text(entry(properties, "body"), "body").value_or("");
    const Value* html = entry(properties, "isHtml");
    // Only the boolean true for isHtml reduces the body to text.
    draft.body = html && html->isBool() && html->asBool() ? sharing::plainTextFromHtml(body) : body;
    auto from = read.text(entry(properties, "from"), "from");
    auto references = read.references(entry(properties, "attachments"), "attachments");
    // The reader collects problems from every field, and this single check after all reads reports
    // its error before any draft is staged.
    if (!read.ok())
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, read.error()),
                                command);
    if (from)
        logf("QRNEmailComposer: the mail program chooses the sending account; from {} is not used", *from);

    SharePresenter* presenter = SharePresenter::current();
    // Staging is made only when a presenter exists. Without one, the command still gets OK and
    // nothing is shown.
    auto staging = presenter ? ShareStaging::create(AppContainer::tmp()) : nullptr;
    if (!staging) {
        logf("QRNEmailComposer: no mail composer");
        return sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
    }
    std::string callbackId = command.callbackIdOrEmpty();
    // Held weakly so a plugin released during resolution is not kept alive; such a plugin then
    // sends no answer.
    std::weak_ptr<QRNEmailComposer> weak = std::static_pointer_cast<QRNEmailComposer>(shared_from_this());
    auto context = sharing::referenceContextFor(*this, references);
    // The log names a missing attachment by its beginning: a data: URI may hold megabytes.
    std::vector<std::optional<std::string>> shownNames;
    // Resolution returns one slot per reference, so files[i] and shownNames[i] name the same
    // attachment.
    for (const auto& reference : references)
        shownNames.push_back(reference ? std::optional(shortened(*reference)) : std::nullopt);
    sharing::resolveReferencesInOrder(
        std::move(references), sharing::ReferenceForm::Mail, std::move(context), staging, "QRNEmailComposer",
        [weak, callbackId, staging, shownNames = std::move(shownNames),
         draft = std::move(draft)](std::vector<std::optional<SharedFile>> files) mutable {
            for (std::size_t i = 0; i < files.size(); ++i) {
                // An unresolved attachment is dropped from the draft rather than failing it. Null
                // references are skipped without a log line.
                if (files[i])
                    draft.attachments.push_back(std::move(*files[i]));
                else if (shownNames[i])
                    logf("File not found: {}", *shownNames[i]);
            }
            SharePresenter* presenter = SharePresenter::current();
            auto finish = [weak, callbackId, staging](bool handedOver) {
                // After a handover the mail program may still read the staged files, so the folder
                // is kept for kHandOverSeconds; otherwise it is removed at once.
                if (handedOver)
                    ShareStaging::discardLater(staging, kHandOverSeconds);
                else
                    staging->discard();
                if (auto self = weak.lock())
                    self->sendPluginResult(VLMPluginResult::resultWithStatus(OK), callbackId);
            };
            // The presenter is looked up again because resolution is asynchronous; without one,
            // the staging is discarded and OK is still sent.
            if (!presenter) return finish(false);
            presenter->composeMail(std::move(draft), finish);
        });
}

} // namespace tessarin
