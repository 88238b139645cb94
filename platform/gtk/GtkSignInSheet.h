#pragma once
// The sign-in sheet on GTK4 and WebKitGTK: a modal window over the top-most application window holding
// the provider's page (the page's host shown above it) in a web view of the sheet's own network session
// (Library/SignIn in the container). A document-start script reports a form sent to the redirect URI
// instead of sending it; the navigation policy stops every other navigation there. With
// TESSARIN_SIGNIN_SHEET_CLOSE set (tests) the sheet closes its own window once the page has loaded,
// as a user would. Main thread.

#include "platform/SignInSheet.h"

#include <cstdint>
#include <gtk/gtk.h>

namespace tessarin {

class GtkSignInSheet : public SignInSheet {
public:
    GtkSignInSheet() = default;
    ~GtkSignInSheet() override;

    void present(SignInSheetRequest request, Completion done) override;
    void presentWaiting(std::string message, std::function<void()> cancelled) override;
    void dismiss() override;

    // Signal handlers' way in.
    struct Shown;

private:
    void build(Shown* shown, const SignInSheetRequest& request);
    void close(Shown* shown);
    Shown* shown_ = nullptr;
    std::uint64_t shownCount_ = 0;
};

} // namespace tessarin
