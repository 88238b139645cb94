#pragma once
// The desktop's sharing pieces for the page's share actions: the share sheet (a popover of the window
// with its targets), the open-with menu, the mail program, the clipboard and a transient notice. Like the
// dialogs, sheets, menus and drafts show one at a time for the whole process, oldest first. The shell
// installs the GTK one; tests install a scripted one. Main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

// A file handed to another program: where it is, the name it goes under and its type.
struct SharedFile {
    std::filesystem::path path;
    std::string name;
    std::string mimeType;
    bool isImage = false; // a raster image whose size was checked (safe to decode)
};

struct ShareRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ShareSheetRequest {
    std::optional<std::string> text;
    std::optional<std::string> subject;
    std::vector<SharedFile> files;
    std::optional<std::string> url;
    // In the window's coordinates; none: 400 x 400 centred on the window's bottom edge.
    std::optional<ShareRect> anchor;
    std::vector<std::string> excludedActivities; // activity types not offered
};

struct ShareSheetOutcome {
    bool completed = false;
    std::string activityType; // "" when the sheet was dismissed without a choice
};

// Activity types of the sheet's own targets (the phone's names, so that pages and exclusion lists
// written for it keep working); an open-with target answers its application's desktop file id.
namespace activity {
inline constexpr std::string_view kCopy = "com.apple.UIKit.activity.CopyToPasteboard";
inline constexpr std::string_view kMail = "com.apple.UIKit.activity.Mail";
inline constexpr std::string_view kSaveToPictures = "com.apple.UIKit.activity.SaveToCameraRoll";
inline constexpr std::string_view kSaveToFiles = "com.apple.DocumentManagerUICore.SaveToFiles";
} // namespace activity

struct MailDraft {
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::string body; // plain text
    std::vector<SharedFile> attachments;
};

class SharePresenter {
public:
    virtual ~SharePresenter() = default;

    virtual void presentShareSheet(ShareSheetRequest request,
                                   std::function<void(ShareSheetOutcome)> done) = 0;
    // The applications that open `file`'s type; `done` gets the chosen one's desktop file id after it was
    // started with the file, or "" when the menu was dismissed.
    virtual void presentOpenWith(SharedFile file, std::function<void(std::string)> done) = 0;
    // Hands the draft to the mail program; `done(true)` once it took it.
    virtual void composeMail(MailDraft draft, std::function<void(bool)> done) = 0;
    // Whether a draft can be handed over at all (a mail program or the desktop's composer).
    virtual bool canSendMail() = 0;
    virtual void copyText(const std::string& text) = 0;
    // A message over the window that goes away by itself after `seconds`.
    virtual void showNotice(const std::string& text, double seconds) = 0;

    static SharePresenter* current();
    static void install(std::shared_ptr<SharePresenter> presenter);
};

// "Name <a@b.c>" and "mailto:a@b.c" read as a@b.c; nothing for text that is no single address.
std::optional<std::string> normalizeMailAddress(std::string_view text);
// An RFC 6068 mailto: URL of the draft (attachments cannot travel in it). Every header value is escaped.
std::string mailtoURL(const MailDraft& draft);
// Percent-encodes everything but the unreserved characters: safe as any URL query value.
std::string escapeQueryValue(std::string_view text);

} // namespace tessarin
