#pragma once
// The sheet the sign-in kits show the provider's pages in: a modal window over the application's window
// with a web view of its own (its own persistent network session in the container, never the page's
// cookies, no bridge). It stops at the redirect URI: a navigation there (a link, a server redirect or a
// form sent there) never leaves; the sheet answers with its URL and, for a form, the form's text fields.
// Closing the sheet answers Cancelled. One sheet at a time: presenting another answers the shown one
// Cancelled first. The shell installs the GTK one; kits' tests install a scripted one. Main thread.

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tessarin {

struct SignInSheetRequest {
    std::string url;         // the provider's page
    std::string redirectUri; // where the flow ends
};

struct SignInSheetResult {
    enum class Outcome { Redirected, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    std::string url;                                      // Redirected: the URL that reached the redirect URI
    std::map<std::string, std::string, std::less<>> form; // Redirected by a form: its text fields
    std::string error;                                    // Failed: why (no URL in it)
};

class SignInSheet {
public:
    using Completion = std::function<void(SignInSheetResult)>;

    virtual ~SignInSheet() = default;
    // Shows the provider's page; `done` runs once.
    virtual void present(SignInSheetRequest request, Completion done) = 0;
    // Shows a waiting sheet with `message` and a Cancel button, for flows that run in the desktop's
    // browser; `cancelled` runs when the user cancels or closes it.
    virtual void presentWaiting(std::string message, std::function<void()> cancelled) = 0;
    // Takes the sheet away without answering.
    virtual void dismiss() = 0;

    static SignInSheet* current();
    static void install(std::shared_ptr<SignInSheet> sheet);
};

} // namespace tessarin
