#pragma once
// The Apple ID authorization kit: one request (the scopes asked for) gives a credential or an error.
// The shell's kit runs Apple's web authorization in the sign-in sheet (response "code id_token", the
// kit's own state and nonce, checked; a form_post answer when scopes are asked, the fragment otherwise)
// and verifies the ID token against the provider's keys. The code is handed over, not exchanged: that
// needs the developer's private key, which belongs on the application's server. Main thread; `done`
// runs on the main thread, once per request.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessarin {

struct AppleIdConfiguration {
    std::string serviceId;   // the client id
    std::string redirectUri; // registered with the provider
    std::string authorizeUrl = "https://appleid.apple.com/auth/authorize";
    std::string keysUrl = "https://appleid.apple.com/auth/keys";
    std::string issuer = "https://appleid.apple.com";
};

enum class AppleIdScope { FullName, Email };

struct AppleIdNameComponents {
    std::optional<std::string> namePrefix, givenName, middleName, familyName, nameSuffix, nickname;
    std::shared_ptr<AppleIdNameComponents> phoneticRepresentation;
};

struct AppleIdCredential {
    std::optional<std::string> user;
    std::optional<std::string> state;
    std::optional<AppleIdNameComponents> fullName;
    std::optional<std::string> email;
    std::optional<std::string> identityToken;
    std::optional<std::string> authorizationCode;
};

struct AppleIdError {
    // 1000 not configured, 1001 cancelled, 1002 invalid response, 1004 failed.
    long code = 1004;
    std::string localizedDescription;
    std::string localizedFailureReason;
};

using AppleIdOutcome = std::variant<AppleIdCredential, AppleIdError>;

class AppleIdProvider {
public:
    virtual ~AppleIdProvider() = default;
    // `scopes` absent: the request carries none.
    virtual void performRequest(const AppleIdConfiguration& configuration,
                                std::optional<std::vector<AppleIdScope>> scopes,
                                std::function<void(AppleIdOutcome)> done) = 0;

    // The installed kit; the web one unless a test installed another.
    static std::shared_ptr<AppleIdProvider> shared();
    static void install(std::shared_ptr<AppleIdProvider> provider);
};

} // namespace tessarin
