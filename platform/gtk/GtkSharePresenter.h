#pragma once
// The share sheet, open-with menu, mail hand-over, clipboard and notices on GTK4 and GIO.
//
// The sheet is a popover of the window pointing at the requested rectangle, with one button per target:
// copy (text, the first image, the files as a URI list), save as (GtkFileChooserNative), open with each
// application registered for the items' type (GAppInfo), e-mail, save images to Pictures. Sheets, menus
// and drafts show one at a time, oldest first.
//
// Mail goes to the desktop's Email portal (ComposeEmail over D-Bus, attachments as file descriptors, our
// window as parent); without a portal, or when it would refuse the draft (an address it cannot read, a
// subject of several lines or over 200 characters) or fails, the draft goes out as a mailto: URL instead,
// so a draft is never lost.
//
// Tests: TESSARIN_ANSWER_SHARE="copy,open:app.desktop,save:/folder,mail,pictures,cancel" answers the
// next sheets and menus by themselves, one answer each, through their buttons. With
// TESSARIN_RECORD_LAUNCHES set (not empty) applications are not started, only logged. Main thread.

#include "platform/SharePresenter.h"

#include <deque>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace tessarin {

class GtkSharePresenter : public SharePresenter {
public:
    GtkSharePresenter();

    void presentShareSheet(ShareSheetRequest request, std::function<void(ShareSheetOutcome)> done) override;
    void presentOpenWith(SharedFile file, std::function<void(std::string)> done) override;
    void composeMail(MailDraft draft, std::function<void(bool)> done) override;
    bool canSendMail() override;
    void copyText(const std::string& text) override;
    void showNotice(const std::string& text, double seconds) override;

    struct Target {
        std::string id; // the scripted answer that picks it ("copy", "open:<desktop id>", ...)
        std::string label;
        std::function<void()> act;
    };

private:
    using Presentation = std::function<void(std::function<void()> finished)>;
    void enqueue(std::string what, Presentation presentation);
    void showNext();
    void showMenu(const std::string& title, std::optional<ShareRect> anchor, std::vector<Target> targets,
                  std::function<void()> dismissed);
    void sendMail(MailDraft draft, std::function<void(bool)> done);
    void sendAsMailto(const MailDraft& draft, std::function<void(bool)> done);
    std::optional<int> portalVersion();

    std::deque<std::pair<std::string, Presentation>> waiting_;
    bool showing_ = false;
    std::deque<std::string> scripted_;
    std::optional<std::optional<int>> portalVersion_;
    std::optional<std::string> saveFolder_; // a scripted answer's folder for the next save
};

// The visible window the shell shows (the active one first), or nullptr.
GtkWindow* shellWindow();

} // namespace tessarin
