#pragma once
// The Google sign-in kit. The page's plugin sets the kit's values (client id, login hint, server client
// id, hosted domain, scopes, delegate) and starts flows; each flow ends with one didSignIn call carrying
// the flow's id. Values stay set until changed: the kit object is shared.
//
// The shell's kit signs in as a desktop application: the code flow with PKCE, opened in the desktop's
// browser (the provider refuses embedded views) with its redirect to a loopback HTTP server on
// 127.0.0.1 (a random port) that lives for the flow. While the browser is out the delegate's present
// hook shows a waiting sheet; an abandoned flow ends after a time-out. The ID token is verified (issuer,
// audience, nonce, the hosted domain when one is asked); the profile comes from the userinfo endpoint.
// The refresh token is kept in the keychain stand-in: restoring is a refresh, signing out forgets it,
// disconnecting revokes it. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

struct GoogleEndpoints {
    std::string authorizeUrl = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string tokenUrl = "https://oauth2.googleapis.com/token";
    std::string userinfoUrl = "https://openidconnect.googleapis.com/v1/userinfo";
    std::string keysUrl = "https://www.googleapis.com/oauth2/v3/certs";
    std::string revokeUrl = "https://oauth2.googleapis.com/revoke";
    std::vector<std::string> issuers = {"https://accounts.google.com", "accounts.google.com"};
    std::string clientSecret; // desktop clients have one; the token endpoint wants it
    double timeoutSeconds = 300;
};

struct GoogleUser {
    std::string email;
    std::string idToken;
    std::optional<std::string> serverAuthCode;
    std::string accessToken;
    std::string refreshToken;
    std::string userId;
    std::optional<std::string> displayName;
    std::optional<std::string> givenName;
    std::optional<std::string> familyName;
    std::optional<std::string> imageUrl; // at 120 pixels
};

using GoogleFlowId = std::uint64_t;

class GoogleSignInDelegate {
public:
    virtual ~GoogleSignInDelegate() = default;
    // Exactly one of user and error.
    virtual void didSignIn(GoogleFlowId flow, const std::optional<GoogleUser>& user,
                           const std::optional<std::string>& error) = 0;
    // The kit wants its waiting view shown (the browser is out); `cancel` ends the flow.
    virtual void presentSignInView(std::function<void()> cancel) = 0;
    virtual void dismissSignInView() = 0;
};

class GoogleSignIn {
public:
    struct Values {
        std::string clientID;
        std::optional<std::string> loginHint;
        std::optional<std::string> serverClientID;
        std::optional<std::string> hostedDomain;
        std::vector<std::string> scopes; // besides openid, email and profile
        GoogleEndpoints endpoints;
    };

    virtual ~GoogleSignIn() = default;

    void setClientID(std::string id) { values_.clientID = std::move(id); }
    void setLoginHint(std::optional<std::string> hint) { values_.loginHint = std::move(hint); }
    void setServerClientID(std::string id) { values_.serverClientID = std::move(id); }
    void setHostedDomain(std::string domain) { values_.hostedDomain = std::move(domain); }
    void setScopes(std::vector<std::string> scopes) { values_.scopes = std::move(scopes); }
    void setEndpoints(GoogleEndpoints endpoints) { values_.endpoints = std::move(endpoints); }
    void setDelegate(std::weak_ptr<GoogleSignInDelegate> delegate) { delegate_ = std::move(delegate); }
    const Values& values() const { return values_; }

    // A new flow ends the one in progress (its delegate call carries the cancellation).
    virtual GoogleFlowId signIn() = 0;
    virtual GoogleFlowId restorePreviousSignIn() = 0;
    virtual void signOut() = 0;
    virtual void disconnect() = 0;
    // A redirect of the flow in progress (the reversed client id scheme); true when taken.
    virtual bool handleURL(const std::string& url) = 0;

    static std::shared_ptr<GoogleSignIn> sharedInstance();
    static void install(std::shared_ptr<GoogleSignIn> kit);

protected:
    std::shared_ptr<GoogleSignInDelegate> delegate() const { return delegate_.lock(); }
    Values values_;

private:
    std::weak_ptr<GoogleSignInDelegate> delegate_;
};

} // namespace tessarin
