#pragma once
// The in-app browser on GTK4 and WebKitGTK 6.0: a layer over the host window's content (a child of the
// host view's widget, drawn over the page) holding a card with the web view, the toolbar of real
// buttons, the address label and a spinner. Full-screen cards slide up, cross-fade or flip in; sheets are
// centred cards over a dimmed backdrop whose click dismisses them. Transitions are skipped when GTK's
// animations are off.
//
// Browsed pages get a web context and a network session of their own, kept in the container's
// Library/WebKit/InAppBrowser/ (cookies outlive a restart): the host page's storage is never theirs, and
// none of the host's schemes, scripts or handlers reach them. Nothing is downloaded: a response the view
// cannot show fails the load. The context keeps a cache of content processes, and a closing browser lets
// its page go as its dismissal starts (the card slides away with the page's last picture), so the next
// browser starts in the previous one's process instead of launching one. Main thread.
//
// Test switches (environment): TESSARIN_IAB_PRESS="close@2.5,back@1" presses the toolbar's real buttons
// that many seconds after the shown browser first finished a load; TESSARIN_IAB_SCREENSHOT="file.png@2"
// saves the whole window likewise. Each switch acts once per run.

#include "platform/InAppBrowserScreen.h"

#include <functional>
#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace tessarin {

class GtkInAppBrowserUI : public InAppBrowserUI {
public:
    // `hostWidget` gives the widget whose content the browser covers (the host view's).
    explicit GtkInAppBrowserUI(std::function<GtkWidget*()> hostWidget);
    ~GtkInAppBrowserUI() override;

    std::unique_ptr<InAppBrowserScreen> createScreen(const BrowserWebSettings& settings,
                                                     InAppBrowserScreenClient& client) override;
    WebsiteDataStore& dataStore() override;

private:
    std::function<GtkWidget*()> hostWidget_;
    std::unique_ptr<WebsiteDataStore> store_;
};

} // namespace tessarin
