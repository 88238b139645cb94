#pragma once
// The Facebook login and sharing kit. The plugin reads and sets the kit's values and starts its
// operations; every completion runs on the main thread. App events may be logged from any thread.
//
// The shell's kit is a web client of the provider: the manual login flow in the sign-in sheet
// (response_type=token to the login_success page; the user id and permissions then come from Graph);
// limited login as an OpenID Connect code flow with PKCE and the page's nonce, the profile taken from
// the verified ID token's claims; the session in the keychain stand-in; Graph requests with the token in
// a header; share, send and app requests as web dialogs in the sheet (photo shares fail, as on a phone
// without the provider's app); app events (user data hashed) batched to Graph's activities endpoint with
// the client token; the deferred app link from Graph.

#include "values/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessarin {

struct FacebookEndpoints {
    std::string dialogBase = "https://www.facebook.com/v18.0/dialog";
    std::string graphBase = "https://graph.facebook.com/v18.0";
    std::string tokenUrl = "https://graph.facebook.com/v18.0/oauth/access_token";
    std::string keysUrl = "https://limited.facebook.com/.well-known/oauth/openid/jwks/";
    std::string issuer = "https://www.facebook.com";
    std::string redirectUri = "https://www.facebook.com/connect/login_success.html";
};

struct FacebookAccessToken {
    std::string tokenString;
    std::string userID;
    std::set<std::string> permissions;
    std::set<std::string> declinedPermissions;
    double expirationDate = 0;           // seconds since 1970
    double dataAccessExpirationDate = 0; // 0: none
};

struct FacebookAuthenticationToken {
    std::string tokenString;
    std::string nonce;
};

struct FacebookProfile {
    std::string userID;
    std::optional<std::string> firstName, lastName, name, email;
};

struct FacebookLoginResult {
    bool isCancelled = false;
    std::set<std::string> grantedPermissions;
};

struct FacebookDialogResult {
    enum class Outcome { Completed, Cancelled, Failed };
    Outcome outcome = Outcome::Completed;
    Dict results;
    std::string error;
};

class FacebookKit {
public:
    using LoginCompletion =
        std::function<void(std::optional<FacebookLoginResult>, std::optional<std::string> error)>;

    virtual ~FacebookKit() = default;

    // Settings (main thread).
    std::string appID;
    std::string displayName;
    std::string clientToken;
    bool autoLogAppEventsEnabled = true;
    bool advertiserIDCollectionEnabled = true;
    bool advertiserTrackingEnabled = false;
    Array dataProcessingOptions;
    std::optional<int> dataProcessingCountry, dataProcessingState;
    FacebookEndpoints endpoints;

    // The signed-in state.
    std::optional<FacebookAccessToken> currentAccessToken;
    std::optional<FacebookAuthenticationToken> currentAuthenticationToken;
    std::optional<FacebookProfile> currentProfile;

    // Reads the stored session once (the first call after start).
    virtual void restoreSession() {}
    // limited: an OpenID Connect login with `nonce`; classic otherwise.
    virtual void logIn(std::vector<std::string> permissions, bool limited, std::optional<std::string> nonce,
                       LoginCompletion done) = 0;
    virtual void reauthorizeDataAccess(LoginCompletion done) = 0;
    virtual void logOut() = 0;
    virtual void refreshCurrentAccessToken(std::function<void()> done) = 0;
    virtual void loadCurrentProfile(std::function<void()> done) = 0;
    // `path` is relative to the Graph base (already checked by the caller).
    virtual void
    graphRequest(std::string path, std::optional<std::string> method,
                 std::function<void(std::optional<Dict>, std::optional<std::string> error)> done) = 0;
    // "feed", "share", "send" or "apprequests" with its parameters.
    virtual void showDialog(std::string method, std::vector<std::pair<std::string, std::string>> parameters,
                            std::function<void(FacebookDialogResult)> done) = 0;
    virtual bool canShowGameRequestDialog() const { return true; }

    // App events; any thread.
    virtual void logEvent(std::string name, std::optional<double> valueToSum, Dict parameters) = 0;
    virtual void logPurchase(double amount, std::string currency, Dict parameters) = 0;
    virtual void setUserData(Dict fields) = 0; // "em", "fn", ... as given; hashed by the kit
    virtual void clearUserData() = 0;
    virtual void activateApp() = 0;

    virtual void fetchDeferredAppLink(
        std::function<void(std::optional<std::string> url, std::optional<std::string> error)> done) = 0;
    // A URL that opened the application; the answer says whether the kit took it.
    virtual bool handleOpenURL(const std::string& url, const std::string& sourceApplication) = 0;

    static std::shared_ptr<FacebookKit> shared();
    static void install(std::shared_ptr<FacebookKit> kit);
};

} // namespace tessarin
