/*
 * Turns the page's signin command into one request to the shared Apple ID provider and answers
 * that command with a dictionary built from the outcome. The configuration is read from the
 * command delegate's preferences on each request. The completion holds only a weak pointer and the
 * command it answers.
 */
#include "plugins/identity/apple/SignInWithApple.h"

#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "platform/Log.h"

namespace tessarin {
namespace {

// Missing parts become empty text. withPhonetic adds one nested level, and the nested call passes
// false so the nesting stops there.
Dict nameDictionary(const AppleIdNameComponents& name, bool withPhonetic) {
    auto text = [](const std::optional<std::string>& part) { return Value(part.value_or("")); };
    Dict out{{"namePrefix", text(name.namePrefix)}, {"givenName", text(name.givenName)},
             {"middleName", text(name.middleName)}, {"familyName", text(name.familyName)},
             {"nameSuffix", text(name.nameSuffix)}, {"nickname", text(name.nickname)}};
    if (withPhonetic)
        out.emplace("phoneticRepresentation", name.phoneticRepresentation
                                                  ? nameDictionary(*name.phoneticRepresentation, false)
                                                  : Dict{});
    return out;
}

} // namespace

SignInWithApple::SignInWithApple(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("signin", &SignInWithApple::signin);
}

void SignInWithApple::pluginInitialize() {
    logf("SignInWithApple initialize");
}

AppleIdConfiguration SignInWithApple::configuration() const {
    AppleIdConfiguration out;
    auto delegate = commandDelegate();
    // Without a command delegate, the configuration's defaults are used and the service id and
    // redirect URI stay empty.
    if (!delegate) return out;
    const VLMSettings& settings = delegate->settings();
    // The service id and redirect URI have no fallback; the other three keep the configuration's
    // defaults when their preference is unset.
    out.serviceId = settings.stringForKey("appleserviceid");
    out.redirectUri = settings.stringForKey("appleredirecturi");
    out.authorizeUrl = settings.stringForKey("appleauthorizeurl", out.authorizeUrl);
    out.keysUrl = settings.stringForKey("applekeysurl", out.keysUrl);
    out.issuer = settings.stringForKey("appleissuer", out.issuer);
    return out;
}

// Absent credential fields are sent as empty text and an absent full name as an empty dictionary,
// so every key is always present.
Dict SignInWithApple::successDictionary(const AppleIdCredential& credential) {
    return Dict{{"user", credential.user.value_or("")},
                {"state", credential.state.value_or("")},
                {"fullName", credential.fullName ? nameDictionary(*credential.fullName, true) : Dict{}},
                {"email", credential.email.value_or("")},
                {"identityToken", credential.identityToken.value_or("")},
                {"authorizationCode", credential.authorizationCode.value_or("")}};
}

// Code 0 is sent as empty text rather than "0".
Dict SignInWithApple::errorDictionary(const AppleIdError& error) {
    return Dict{{"error", "ASAUTHORIZATION_ERROR"},
                {"code", error.code == 0 ? std::string() : std::to_string(error.code)},
                {"localizedDescription", error.localizedDescription},
                {"localizedFailureReason", error.localizedFailureReason}};
}

void SignInWithApple::signin(const VLMInvokedUrlCommand& command) {
    // The options fall back to an empty dictionary.
    Value options = command.argumentAtIndex(0, Dict{}, Value::Kind::Dict);
    logf("SignInWithApple signin()");
    _callbackId = command.callbackIdOrEmpty();

    std::optional<std::vector<AppleIdScope>> scopes;
    // Without "requestedScopes" the provider gets no scope list at all. With the key present a
    // list exists, and it is empty when the value is no array or holds no known code.
    if (const Value* requested = options.find("requestedScopes")) {
        scopes.emplace();
        // Elements that are no scope code (other numbers, text, ...) are skipped.
        if (requested->isArray())
            for (const Value& code : requested->asArray()) {
                if (!code.isNumber()) continue;
                // Codes compare as doubles, so 1 and 1.0 both ask for e-mail; a repeated code adds
                // its scope again.
                double number = code.isInt() ? static_cast<double>(code.asInt()) : code.asDouble();
                if (number == 0) scopes->push_back(AppleIdScope::FullName);
                if (number == 1) scopes->push_back(AppleIdScope::Email);
            }
    }

    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    AppleIdProvider::shared()->performRequest(
        configuration(), std::move(scopes), [weak, command](AppleIdOutcome outcome) {
            auto self = weak.lock();
            if (!self) return;
            // The outcome holds either a credential or an error; a credential answers OK and
            // returns.
            if (const auto* credential = std::get_if<AppleIdCredential>(&outcome)) {
                self->sendPluginResult(
                    VLMPluginResult::resultWithStatusMessageAsDictionary(OK, successDictionary(*credential)),
                    command);
                return;
            }
            const auto& error = std::get<AppleIdError>(outcome);
            logf(" error => {} ", error.localizedDescription);
            self->sendPluginResult(
                VLMPluginResult::resultWithStatusMessageAsDictionary(ERROR, errorDictionary(error)), command);
        });
}

} // namespace tessarin
