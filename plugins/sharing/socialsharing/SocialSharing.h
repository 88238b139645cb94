#pragma once
// SocialSharing: the share sheet (a popover of the window: clipboard, save as, open with each
// application for the items' type, e-mail, save images to Pictures), saving images to the Pictures
// folder, and direct channels (mail, SMS, WhatsApp, Instagram, the social services' web share pages).
//
// Every sheet, menu and draft answers the command that asked for it; they show one at a time through
// the installed SharePresenter. File references resolve off the main thread (sharing/files) into a
// folder of their own per share under tmp/: removed at once when the share is cancelled, a while after
// the receiving program got them otherwise, and with tmp/ at quit. On the desktop "sent" means handed to
// the sending program. Main thread.

#include "bridge/VLMPlugin.h"
#include "plugins/sharing/files/SharedFiles.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

// The link escaping of shared URLs: characters not legal in a URL are percent-encoded ("#" and "%"
// kept); the first "#" stays a fragment mark, later ones become "%23".
std::string SSURLEncodedString(std::string_view text);

class SocialSharing : public VLMPlugin {
public:
    explicit SocialSharing(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    // How long handed-over files stay for the receiving program to read them.
    static constexpr double kHandOverSeconds = 120;

    void available(const VLMInvokedUrlCommand& command);
    void share(const VLMInvokedUrlCommand& command);
    void shareWithOptions(const VLMInvokedUrlCommand& command);
    void saveToPhotoAlbum(const VLMInvokedUrlCommand& command);
    void setIPadPopupCoordinates(const VLMInvokedUrlCommand& command);

    void shareVia(const VLMInvokedUrlCommand& command);
    void shareViaTwitter(const VLMInvokedUrlCommand& command);
    void shareViaFacebook(const VLMInvokedUrlCommand& command);
    void shareViaFacebookWithPasteMessageHint(const VLMInvokedUrlCommand& command);
    void canShareVia(const VLMInvokedUrlCommand& command);
    void canShareViaEmail(const VLMInvokedUrlCommand& command);
    void shareViaEmail(const VLMInvokedUrlCommand& command);
    void shareViaSMS(const VLMInvokedUrlCommand& command);
    void shareViaInstagram(const VLMInvokedUrlCommand& command);
    void shareViaWhatsApp(const VLMInvokedUrlCommand& command);

    const std::optional<std::string>& popupCoordinates() const { return popupCoordinates_; }

private:
    struct ShareInput;
    void presentSheet(const VLMInvokedUrlCommand& command, ShareInput input, bool dictionaryAnswer);
    void shareToService(const VLMInvokedUrlCommand& command, std::string_view serviceType);
    void openWith(const VLMInvokedUrlCommand& command, sharing::Reference reference,
                  std::string_view channel);
    bool canOpen(std::string_view url) const;

    std::optional<std::string> popupCoordinates_;
};

} // namespace tessarin
