/*
 * Carries out the page's sharing actions. Each action reads its arguments through ArgumentReader,
 * which refuses the first value of the wrong kind before anything is shown. Then it either opens a
 * URL through UrlOpener (web share pages, sms:, WhatsApp), or resolves file references into a
 * ShareStaging folder of its own and hands the files to the SharePresenter (share sheet, mail
 * composer, open-with menu). Resolution runs off the main thread, so the callbacks capture only a
 * weak pointer to the plugin and the callback id. Staged files are removed at once when nothing
 * was handed over, and after kHandOverSeconds when the receiving program may still read them.
 */
#include "plugins/sharing/socialsharing/SocialSharing.h"

#include "bridge/VLMBridgeHost.h"
#include "platform/AppContainer.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/SharePresenter.h"
#include "platform/Url.h"
#include "platform/UrlOpener.h"
#include "platform/UserDirectories.h"
#include "platform/WorkerPool.h"
#include "plugins/sharing/files/SharingArguments.h"

#include <algorithm>
#include <cctype>

namespace tessarin {
namespace {

using sharing::ArgumentReader;
using sharing::Reference;
using sharing::ReferenceForm;
using sharing::ShareStaging;

// The error text for a missing presenter or URL opener, a service the device cannot open, or a
// channel canShareVia does not know.
constexpr const char* kNotAvailable = "not available";
constexpr const char* kNoImage = "no valid image was passed";
// Service type names compared with the lowercased serviceType in shareVia and with the lowercased
// "via" in canShareVia. They are lower case themselves, so input in any case can match them.
constexpr std::string_view kFacebook = "com.apple.social.facebook";
constexpr std::string_view kTwitter = "com.apple.social.twitter";

// Lowercases byte by byte. The cast to unsigned char keeps bytes above 127 from reaching tolower
// as negative values, which would be undefined behaviour.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// An index past the end gives nullptr, and ArgumentReader treats nullptr like null: "not given".
const Value* argument(const VLMInvokedUrlCommand& command, std::size_t index) {
    const Array& arguments = command.arguments();
    return index < arguments.size() ? &arguments[index] : nullptr;
}

VLMPluginResult error(const std::string& text) {
    return VLMPluginResult::resultWithStatusMessageAsString(ERROR, text);
}

// Each share gets a folder of its own under the container's tmp/. When it gives null, callers
// answer "cannot prepare the shared files".
std::shared_ptr<ShareStaging> newStaging() {
    return ShareStaging::create(AppContainer::tmp());
}

// The web share page of a social service, or "" for a service without one.
std::string webSharePage(std::string_view serviceType, const std::optional<std::string>& message,
                         const std::optional<std::string>& link) {
    // The field order differs per service: text then url for Twitter, u then quote for Facebook. A
    // link goes through SSURLEncodedString first and is then escaped as a query value, like the
    // message.
    std::vector<std::string> fields;
    std::string base;
    if (serviceType == kTwitter) {
        base = "https://twitter.com/intent/tweet";
        if (message) fields.push_back("text=" + escapeQueryValue(*message));
        if (link) fields.push_back("url=" + escapeQueryValue(SSURLEncodedString(*link)));
    } else if (serviceType == kFacebook) {
        base = "https://www.facebook.com/sharer/sharer.php";
        if (link) fields.push_back("u=" + escapeQueryValue(SSURLEncodedString(*link)));
        if (message) fields.push_back("quote=" + escapeQueryValue(*message));
    } else {
        return {};
    }
    // The first field follows "?" and the others follow "&". For example, a message "hi" plus a
    // link gives ".../tweet?text=hi&url=...". With neither given, the bare page is returned.
    for (std::size_t i = 0; i < fields.size(); ++i)
        base += (i == 0 ? "?" : "&") + fields[i];
    return base;
}

// Copies each image's own bytes to a new file in the Pictures folder, in the background; `done` runs on
// the main thread with the first failure, or "" when all were saved.
void saveImagesToPictures(std::vector<SharedFile> images, std::function<void(std::string)> done) {
    // The images are moved into the worker task, so the copying never blocks the main thread. The
    // result goes back through runloop::post.
    WorkerPool::shared().submit([images = std::move(images), done = std::move(done)] {
        auto folder = picturesFolder();
        std::string failure;
        std::size_t saved = 0;
        // Without a Pictures folder no image is tried, so saved stays 0 and the failure names the
        // missing folder.
        if (!folder) {
            failure = "The Pictures folder does not exist";
        } else {
            // A failed copy does not stop the loop. Only the first failure's text is kept, so done
            // can report a failure even though later images were saved.
            for (const auto& image : images) {
                std::string reason;
                if (auto path = sharing::copyToNewFile(image.path, *folder, image.name, &reason)) {
                    logf("SocialSharing: saved {}", path->string());
                    ++saved;
                } else if (failure.empty()) {
                    failure = "Could not save " + image.name + ": " + reason;
                }
            }
        }
        runloop::post([done, failure, saved, total = images.size()] {
            logf("SocialSharing: {} of {} images saved to Pictures", saved, total);
            done(failure);
        });
    });
}

} // namespace

// The set of characters percentEncode leaves as they are includes "%", so escapes already in the
// text survive unchanged.
std::string SSURLEncodedString(std::string_view text) {
    // The characters a URL may hold as they are, "#" and "%" included.
    std::string escaped = percentEncode(text, "!*'();:@&=+$,/?#[]%");
    // Splits on "#" and keeps only the first one as a fragment marker; every later "#" becomes
    // "%23". Trace with "a#b#c": piece 0 gives "a", piece 1 gives "#b", piece 2 gives "%23c", so
    // the result is "a#b%23c".
    std::string out;
    std::size_t piece = 0;
    std::size_t start = 0;
    while (true) {
        auto hash = escaped.find('#', start);
        if (piece == 1) out += '#';
        if (piece > 1) out += "%23";
        out += escaped.substr(start, hash == std::string::npos ? std::string::npos : hash - start);
        if (hash == std::string::npos) break;
        start = hash + 1;
        ++piece;
    }
    return out;
}

// What share and shareWithOptions read, from positional arguments or from the options dictionary,
// before presentSheet turns it into a ShareSheetRequest.
struct SocialSharing::ShareInput {
    std::optional<std::string> message;
    std::optional<std::string> subject;
    std::vector<Reference> files;
    std::optional<std::string> link;
    std::optional<std::string> coordinates;
};

// Maps each action name the page invokes to its member. A name that is not registered here cannot
// reach the plugin.
SocialSharing::SocialSharing(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("available", &SocialSharing::available);
    registerAction("share", &SocialSharing::share);
    registerAction("shareWithOptions", &SocialSharing::shareWithOptions);
    registerAction("saveToPhotoAlbum", &SocialSharing::saveToPhotoAlbum);
    registerAction("setIPadPopupCoordinates", &SocialSharing::setIPadPopupCoordinates);
    registerAction("shareVia", &SocialSharing::shareVia);
    registerAction("shareViaTwitter", &SocialSharing::shareViaTwitter);
    registerAction("shareViaFacebook", &SocialSharing::shareViaFacebook);
    registerAction("shareViaFacebookWithPasteMessageHint",
                   &SocialSharing::shareViaFacebookWithPasteMessageHint);
    registerAction("canShareVia", &SocialSharing::canShareVia);
    registerAction("canShareViaEmail", &SocialSharing::canShareViaEmail);
    registerAction("shareViaEmail", &SocialSharing::shareViaEmail);
    registerAction("shareViaSMS", &SocialSharing::shareViaSMS);
    registerAction("shareViaInstagram", &SocialSharing::shareViaInstagram);
    registerAction("shareViaWhatsApp", &SocialSharing::shareViaWhatsApp);
}

// False when there is no current opener, so callers can then call UrlOpener::current() without
// another null check.
bool SocialSharing::canOpen(std::string_view url) const {
    UrlOpener* opener = UrlOpener::current();
    return opener && opener->canOpenURL(std::string(url));
}

// Always answers OK, with 1 when a share presenter exists and 0 otherwise, never an error.
void SocialSharing::available(const VLMInvokedUrlCommand& command) {
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsInt(OK, SharePresenter::current() ? 1 : 0),
                     command);
}

// Arguments 0 to 4 are positional. Any argument of the wrong kind refuses the whole call. The
// eventual answer is a bool saying whether the sheet completed.
void SocialSharing::share(const VLMInvokedUrlCommand& command) {
    ArgumentReader read;
    ShareInput input;
    input.message = read.text(argument(command, 0), "message");
    input.subject = read.text(argument(command, 1), "subject");
    input.files = read.references(argument(command, 2), "files");
    input.link = read.text(argument(command, 3), "url");
    input.coordinates = read.text(argument(command, 4), "iPadCoordinates");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    presentSheet(command, std::move(input), false);
}

// Reads the same fields from a dictionary. A non-null first argument that is not a dictionary is
// refused. When options are absent, dictionaryEntry gives nullptr and every field is "not given".
// The answer is a dictionary with "completed" and "app".
void SocialSharing::shareWithOptions(const VLMInvokedUrlCommand& command) {
    ArgumentReader read;
    const Value* options = argument(command, 0);
    if (options && !options->isNull() && !options->isDict())
        return sendPluginResult(error("options must be a dictionary"), command);
    ShareInput input;
    input.message = read.text(read.dictionaryEntry(options, "message"), "message");
    input.subject = read.text(read.dictionaryEntry(options, "subject"), "subject");
    input.files = read.references(read.dictionaryEntry(options, "files"), "files");
    input.link = read.text(read.dictionaryEntry(options, "url"), "url");
    input.coordinates = read.text(read.dictionaryEntry(options, "iPadCoordinates"), "iPadCoordinates");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    presentSheet(command, std::move(input), true);
}

void SocialSharing::presentSheet(const VLMInvokedUrlCommand& command, ShareInput input,
                                 bool dictionaryAnswer) {
    // The presenter is checked before the staging folder is made, so an unavailable sheet leaves
    // nothing in tmp/.
    if (!SharePresenter::current()) return sendPluginResult(error(kNotAvailable), command);
    auto staging = newStaging();
    if (!staging) return sendPluginResult(error("cannot prepare the shared files"), command);

    ShareSheetRequest request;
    request.text = input.message;
    request.subject = input.subject;
    // The link is encoded the same way as for the web share pages: the first "#" is kept and later
    // ones are escaped.
    if (input.link) request.url = SSURLEncodedString(*input.link);
    // Expects four comma-separated integers, for example "10,20,300,40", which gives an anchor at
    // 10,20 of size 300 by 40. An empty or non-numeric piece, or a count other than four, leaves
    // the anchor unset without an error. A piece such as "12px" reads as 12, because stoi stops at
    // the first non-digit.
    if (input.coordinates) {
        std::vector<int> numbers;
        std::string_view text = *input.coordinates;
        bool valid = true;
        while (valid) {
            auto comma = text.find(',');
            std::string piece(text.substr(0, comma));
            try {
                std::size_t used = 0;
                numbers.push_back(std::stoi(piece, &used));
            } catch (...) {
                valid = false;
            }
            if (comma == std::string_view::npos) break;
            text = text.substr(comma + 1);
        }
        if (valid && numbers.size() == 4) {
            logf("test {}", numbers[0]);
            request.anchor = ShareRect{numbers[0], numbers[1], numbers[2], numbers[3]};
        }
    }
    // Activity types to hide come from the bundle's info dictionary. Only text entries are taken,
    // and there are none when no host view controller exists.
    if (auto host = viewController())
        if (const Value* excluded =
                host->bundle().infoDictionary().contains("SocialSharingExcludeActivities")
                    ? &host->bundle().infoDictionary().at("SocialSharingExcludeActivities")
                    : nullptr;
            excluded && excluded->isArray())
            for (const Value& type : excluded->asArray())
                if (type.isString()) request.excludedActivities.push_back(type.asString());

    // The answer comes only after resolution and after the sheet closes. So the callbacks capture
    // the callback id and a weak pointer, never the command or this.
    std::string callbackId = command.callbackIdOrEmpty();
    std::weak_ptr<SocialSharing> weak = std::static_pointer_cast<SocialSharing>(shared_from_this());
    // The context is built here on the main thread, as referenceContextFor requires, before the
    // work moves to other threads.
    auto context = sharing::referenceContextFor(*this, input.files);
    // The in-order variant makes sheets from quick successive calls queue in the order the page
    // asked for them.
    sharing::resolveReferencesInOrder(
        std::move(input.files), ReferenceForm::Share, std::move(context), staging, "SocialSharing",
        [weak, callbackId, staging, dictionaryAnswer,
         request = std::move(request)](std::vector<std::optional<SharedFile>> files) mutable {
            SharePresenter* presenter = SharePresenter::current();
            auto self = weak.lock();
            // When the plugin or the presenter is gone, the staged files are removed and no answer
            // is sent.
            if (!self || !presenter) {
                staging->discard();
                return;
            }
            // References that did not resolve are dropped without an error. The sheet shows
            // whatever did resolve, which may be only text or a link.
            for (auto& file : files)
                if (file) request.files.push_back(std::move(*file));
            // A completed share keeps the files for kHandOverSeconds so the receiver can read
            // them. A cancelled one removes them at once, before checking whether the plugin still
            // exists.
            auto answer = [weak, callbackId, staging, dictionaryAnswer](ShareSheetOutcome outcome) {
                if (outcome.completed)
                    ShareStaging::discardLater(staging, kHandOverSeconds);
                else
                    staging->discard();
                auto self = weak.lock();
                if (!self) return;
                if (dictionaryAnswer) {
                    Dict answer{{"completed", outcome.completed}, {"app", outcome.activityType}};
                    self->sendPluginResult(
                        VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(answer)),
                        callbackId);
                } else {
                    self->sendPluginResult(
                        VLMPluginResult::resultWithStatusMessageAsBool(OK, outcome.completed), callbackId);
                }
            };
            // The images are copied out before the request is moved into presentShareSheet,
            // because the save-to-Pictures target needs them afterwards.
            std::vector<SharedFile> images;
            for (const auto& file : request.files)
                if (file.isImage) images.push_back(file);
            // For the save-to-Pictures activity, the answer waits for the copies. It reports
            // completed only when every image was saved, and gives an empty app name on failure.
            presenter->presentShareSheet(std::move(request), [answer, images](ShareSheetOutcome outcome) {
                // The sheet's "save to Pictures" target is carried out here, as saveToPhotoAlbum does.
                if (outcome.activityType != activity::kSaveToPictures) return answer(std::move(outcome));
                saveImagesToPictures(images, [answer, outcome](std::string failure) {
                    answer({failure.empty(), failure.empty() ? outcome.activityType : ""});
                });
            });
        });
}

// Uses resolveReferences, not the in-order variant, so answers to overlapping calls may arrive in
// any order. Files that are not images are skipped; when none remain, the answer is kNoImage.
void SocialSharing::saveToPhotoAlbum(const VLMInvokedUrlCommand& command) {
    ArgumentReader read;
    auto references = read.references(argument(command, 0), "files");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    auto staging = newStaging();
    if (!staging) return sendPluginResult(error("cannot prepare the shared files"), command);
    std::string callbackId = command.callbackIdOrEmpty();
    std::weak_ptr<SocialSharing> weak = std::static_pointer_cast<SocialSharing>(shared_from_this());
    auto context = sharing::referenceContextFor(*this, references);
    sharing::resolveReferences(
        std::move(references), ReferenceForm::Share, std::move(context), staging, "SocialSharing",
        [weak, callbackId, staging](std::vector<std::optional<SharedFile>> files) {
            std::vector<SharedFile> images;
            for (auto& file : files)
                if (file && file->isImage) images.push_back(std::move(*file));
            // The staging folder can be removed right away, because copyToNewFile put separate
            // copies into Pictures.
            auto answer = [weak, callbackId, staging](VLMPluginResult result) {
                staging->discard();
                if (auto self = weak.lock()) self->sendPluginResult(result, callbackId);
            };
            if (images.empty()) return answer(error(kNoImage));
            // One answer for all images.
            saveImagesToPictures(std::move(images), [answer](std::string failure) {
                answer(failure.empty() ? VLMPluginResult::resultWithStatus(OK) : error(failure));
            });
        });
}

// Keeps the first argument when it is text, and clears any earlier value otherwise.
void SocialSharing::setIPadPopupCoordinates(const VLMInvokedUrlCommand& command) {
    OptionalValue value = command.argumentAtIndex(0);
    popupCoordinates_ = value && value->isString() ? std::optional(value->asString()) : std::nullopt;
}

// serviceType is argument 4 and is lowercased. An absent type becomes "", for which webSharePage
// gives no page, so the answer is kNotAvailable.
void SocialSharing::shareVia(const VLMInvokedUrlCommand& command) {
    ArgumentReader read;
    auto type = read.text(argument(command, 4), "serviceType");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    shareToService(command, type ? lower(*type) : std::string());
}

void SocialSharing::shareViaTwitter(const VLMInvokedUrlCommand& command) {
    shareToService(command, kTwitter);
}

void SocialSharing::shareViaFacebook(const VLMInvokedUrlCommand& command) {
    shareToService(command, kFacebook);
}

// Reads the message (argument 0), files (2) and url (3); argument 1 is not read. It answers true
// as soon as the page is opened, not when anything is posted.
void SocialSharing::shareToService(const VLMInvokedUrlCommand& command, std::string_view serviceType) {
    ArgumentReader read;
    auto message = read.text(argument(command, 0), "message");
    auto files = read.references(argument(command, 2), "files");
    auto link = read.text(argument(command, 3), "url");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    std::string page = webSharePage(serviceType, message, link);
    // Services without a web share page, and a desktop that opens no web page, answer at once.
    if (page.empty() || !canOpen(page)) return sendPluginResult(error(kNotAvailable), command);
    if (!files.empty())
        logf("SocialSharing: the web share page of {} takes no images; {} file(s) not shared", serviceType,
             files.size());
    // The opener is non-null here, because canOpen returned true only with a current opener.
    UrlOpener::current()->openURL(page);
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsBool(OK, true), command);
}

// The clipboard and notice step runs one second later, whatever shareToService then answers. The
// delayed task checks the plugin, the presenter and whether Facebook opens before copying. An
// absent hint shows as an empty notice.
void SocialSharing::shareViaFacebookWithPasteMessageHint(const VLMInvokedUrlCommand& command) {
    ArgumentReader read;
    auto message = read.text(argument(command, 0), "message");
    auto hint = read.text(argument(command, 4), "pasteMessageHint");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    if (message) {
        std::weak_ptr<SocialSharing> weak = std::static_pointer_cast<SocialSharing>(shared_from_this());
        runloop::postDelayed(1.0, [weak, message = *message, hint = hint.value_or("")] {
            auto self = weak.lock();
            SharePresenter* presenter = SharePresenter::current();
            if (!self || !presenter ||
                !(self->canOpen("fb://") || self->canOpen("https://www.facebook.com/")))
                return;
            presenter->copyText(message);
            presenter->showNotice(hint, 2.8);
        });
    }
    shareToService(command, kFacebook);
}

// "via" is argument 4, matched after lowercasing. Each channel counts as usable when its app
// scheme or its web fallback can be opened. Unknown names give kNotAvailable.
void SocialSharing::canShareVia(const VLMInvokedUrlCommand& command) {
    ArgumentReader read;
    auto via = read.text(argument(command, 4), "via");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    std::string name = lower(via.value_or(""));
    SharePresenter* presenter = SharePresenter::current();
    bool usable = false;
    if (name == "sms")
        usable = canOpen("sms:");
    else if (name == "email")
        usable = presenter && presenter->canSendMail();
    else if (name == "whatsapp")
        usable = canOpen("whatsapp://app") || canOpen("https://wa.me/");
    else if (name == "instagram")
        usable = canOpen("instagram://app");
    else if (name == kFacebook)
        usable = canOpen("fb://") || canOpen("https://www.facebook.com/");
    else if (name == kTwitter)
        usable = canOpen("twitter://") || canOpen("https://twitter.com/");
    sendPluginResult(usable ? VLMPluginResult::resultWithStatus(OK) : error(kNotAvailable), command);
}

void SocialSharing::canShareViaEmail(const VLMInvokedUrlCommand& command) {
    SharePresenter* presenter = SharePresenter::current();
    bool usable = presenter && presenter->canSendMail();
    sendPluginResult(usable ? VLMPluginResult::resultWithStatus(OK) : error(kNotAvailable), command);
}

// Availability is checked before the arguments, so a device without mail answers kNotAvailable
// even when the arguments are wrong.
void SocialSharing::shareViaEmail(const VLMInvokedUrlCommand& command) {
    SharePresenter* presenter = SharePresenter::current();
    if (!presenter || !presenter->canSendMail()) return sendPluginResult(error(kNotAvailable), command);
    ArgumentReader read;
    MailDraft draft;
    auto body = read.text(argument(command, 0), "message");
    auto subject = read.text(argument(command, 1), "subject");
    draft.to = read.texts(argument(command, 2), "toArray");
    draft.cc = read.texts(argument(command, 3), "ccArray");
    draft.bcc = read.texts(argument(command, 4), "bccArray");
    auto attachments = read.references(argument(command, 5), "files");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    draft.subject = subject.value_or("");
    // Mail programs take a plain-text draft; an HTML body goes as its text.
    draft.body = body ? (sharing::looksLikeHtml(*body) ? sharing::plainTextFromHtml(*body) : *body) : "";

    // Recipients are lists; a single text counts as one recipient.
    auto staging = newStaging();
    if (!staging) return sendPluginResult(error("cannot prepare the shared files"), command);
    std::string callbackId = command.callbackIdOrEmpty();
    std::weak_ptr<SocialSharing> weak = std::static_pointer_cast<SocialSharing>(shared_from_this());
    auto context = sharing::referenceContextFor(*this, attachments);
    sharing::resolveReferencesInOrder(
        std::move(attachments), ReferenceForm::Share, std::move(context), staging, "SocialSharing",
        [weak, callbackId, staging,
         draft = std::move(draft)](std::vector<std::optional<SharedFile>> files) mutable {
            auto self = weak.lock();
            SharePresenter* presenter = SharePresenter::current();
            if (!self || !presenter) return staging->discard();
            // Unlike the share sheet, one unresolved attachment refuses the whole draft with
            // "invalid attachment" and removes its staged files.
            for (auto& file : files) {
                if (!file) {
                    staging->discard();
                    return self->sendPluginResult(error("invalid attachment"), callbackId);
                }
                draft.attachments.push_back(std::move(*file));
            }
            // handedOver decides the clean-up: the files are kept for kHandOverSeconds after a
            // hand-over and removed at once otherwise. The bool is also the answer.
            presenter->composeMail(std::move(draft), [weak, callbackId, staging](bool handedOver) {
                if (handedOver)
                    ShareStaging::discardLater(staging, kHandOverSeconds);
                else
                    staging->discard();
                if (auto self = weak.lock())
                    self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsBool(OK, handedOver),
                                           callbackId);
            });
        });
}

// Recipients are argument 1 as comma-separated text. Trace: " +1 555 , ,0123" loses its spaces per
// piece and skips the empty piece, giving "sms:+1555,0123".
void SocialSharing::shareViaSMS(const VLMInvokedUrlCommand& command) {
    if (!canOpen("sms:")) return sendPluginResult(error(kNotAvailable), command);
    ArgumentReader read;
    const Value* options = argument(command, 0);
    if (options && !options->isNull() && !options->isDict())
        return sendPluginResult(error("options must be a dictionary"), command);
    auto message = read.text(read.dictionaryEntry(options, "message"), "message");
    auto subject = read.text(read.dictionaryEntry(options, "subject"), "subject");
    auto image = read.text(read.dictionaryEntry(options, "image"), "image");
    auto recipients = read.text(argument(command, 1), "phonenumbers");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    // RFC 5724: sms:<recipient>[,<recipient>]*[?body=<text>]; a message carries no subject or picture.
    std::string url = "sms:";
    if (recipients) {
        std::string_view rest = *recipients;
        bool first = true;
        while (true) {
            auto comma = rest.find(',');
            std::string number = std::string(rest.substr(0, comma));
            number.erase(
                std::remove_if(number.begin(), number.end(), [](unsigned char c) { return std::isspace(c); }),
                number.end());
            if (!number.empty()) {
                // "+" is left unescaped so international prefixes stay as written.
                url += (first ? "" : ",") + percentEncode(number, "+");
                first = false;
            }
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    std::string body = message.value_or("");
    // A subject goes before the message on a line of its own. For example, subject "Hi" and
    // message "there" give the body "Hi\nthere"; a subject alone becomes the whole body.
    if (subject && !subject->empty()) body = body.empty() ? *subject : *subject + "\n" + body;
    if (!body.empty()) url += "?body=" + escapeQueryValue(body);
    if (image) logf("SocialSharing: a text message carries no picture; the image is not sent");
    UrlOpener::current()->openURL(url);
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsBool(OK, true), command);
}

// Resolves one reference and offers it in the open-with menu; only an image is accepted. channel
// is used only in the log.
void SocialSharing::openWith(const VLMInvokedUrlCommand& command, Reference reference,
                             std::string_view channel) {
    auto staging = newStaging();
    if (!staging) return sendPluginResult(error("cannot prepare the shared files"), command);
    std::string callbackId = command.callbackIdOrEmpty();
    std::weak_ptr<SocialSharing> weak = std::static_pointer_cast<SocialSharing>(shared_from_this());
    std::vector<Reference> references{std::move(reference)};
    auto context = sharing::referenceContextFor(*this, references);
    sharing::resolveReferencesInOrder(
        std::move(references), ReferenceForm::Share, std::move(context), staging, "SocialSharing",
        [weak, callbackId, staging,
         channel = std::string(channel)](std::vector<std::optional<SharedFile>> files) {
            auto self = weak.lock();
            SharePresenter* presenter = SharePresenter::current();
            if (!self || !presenter) return staging->discard();
            if (files.empty() || !files[0] || !files[0]->isImage) {
                staging->discard();
                return self->sendPluginResult(error(kNoImage), callbackId);
            }
            logf("SocialSharing: open with ... for {}", channel);
            // An empty application name means the menu was dismissed, so the files go at once. The
            // answer is OK either way.
            presenter->presentOpenWith(*files[0], [weak, callbackId, staging](std::string application) {
                if (application.empty()) {
                    staging->discard();
                } else {
                    logf("SocialSharing app selected: {}", application);
                    ShareStaging::discardLater(staging, kHandOverSeconds);
                }
                if (auto self = weak.lock())
                    self->sendPluginResult(VLMPluginResult::resultWithStatus(OK), callbackId);
            });
        });
}

// The caption goes to the copy buffer before the file resolves, because the open-with menu carries
// only the file.
void SocialSharing::shareViaInstagram(const VLMInvokedUrlCommand& command) {
    if (!SharePresenter::current()) return sendPluginResult(error(kNotAvailable), command);
    ArgumentReader read;
    auto caption = read.text(argument(command, 0), "message");
    auto files = read.references(argument(command, 2), "files");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    if (files.empty() || !files[0]) return sendPluginResult(error(kNoImage), command);
    if (caption) SharePresenter::current()->copyText(*caption);
    openWith(command, std::move(files[0]), "Instagram");
}

// The app scheme is preferred over the web page. A first file, together with a presenter, goes to
// openWith, and the text, link and phone arguments are then unused.
void SocialSharing::shareViaWhatsApp(const VLMInvokedUrlCommand& command) {
    bool app = canOpen("whatsapp://app");
    if (!app && !canOpen("https://wa.me/")) return sendPluginResult(error(kNotAvailable), command);
    ArgumentReader read;
    auto message = read.text(argument(command, 0), "message");
    auto files = read.references(argument(command, 2), "files");
    auto link = read.text(argument(command, 3), "url");
    auto abid = read.text(argument(command, 4), "abid");
    auto phone = read.text(argument(command, 5), "phone");
    if (!read.ok()) return sendPluginResult(error(read.error()), command);
    if (!files.empty() && files[0] && SharePresenter::current())
        return openWith(command, std::move(files[0]), "WhatsApp");

    std::string text = message.value_or("");
    // A link with no message becomes the text as given. After a message it is joined by a space
    // and passed through SSURLEncodedString.
    if (link) text = text.empty() ? *link : text + " " + SSURLEncodedString(*link);
    std::string url;
    if (app) {
        url = "whatsapp://send?";
        if (abid) url += "abid=" + escapeQueryValue(*abid) + "&";
        if (phone) url += "phone=" + escapeQueryValue(*phone) + "&";
        url += "text=" + escapeQueryValue(text);
    } else {
        // The web page takes the number as digits only.
        std::string digits;
        if (phone)
            for (char c : *phone)
                if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
        url = "https://wa.me/" + digits + "?text=" + escapeQueryValue(text);
    }
    // Answers OK once the URL is handed to the opener; whether anything was sent is not known
    // here.
    UrlOpener::current()->openURL(url);
    sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
}

} // namespace tessarin
