#pragma once
// QRNEmailComposer: opens a pre-filled e-mail draft, in the desktop's mail program (the draft's "app"
// is mailto...) with its attachments, or as another mail application's URL. Each `open` answers its own
// command once the draft was handed over (or could not be); drafts show one at a time through the
// installed SharePresenter. "from" is logged and ignored (the mail program picks the account), HTML
// bodies go as their text. Main thread.

#include "bridge/VLMPlugin.h"
#include "plugins/sharing/files/SharedFiles.h"

#include <string>

namespace tessarin {

class QRNEmailComposer : public VLMPlugin {
public:
    explicit QRNEmailComposer(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void account(const VLMInvokedUrlCommand& command);
    void client(const VLMInvokedUrlCommand& command);
    void open(const VLMInvokedUrlCommand& command);

    // The URL of a draft for a mail application other than the system's: "<app>://?to=...&cc=...&bcc=
    // ...&subject=...&body=..." with every value escaped.
    static std::string urlFromProperties(const Dict& properties);

private:
    void openInComposer(const VLMInvokedUrlCommand& command, const Dict& properties);
};

} // namespace tessarin
