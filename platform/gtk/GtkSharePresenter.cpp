/*
 * Presents share sheets, open-with menus and mail drafts for the GTK shell one at a time, through
 * a queue that starts the next presentation on a later run-loop turn once the current one calls
 * its finished callback. Menus are popovers on the shell window's child, with one button per
 * target. A target copies to the clipboard, saves through a file chooser, launches an application
 * with the files, or composes mail. Mail goes to the desktop's Email portal over the session D-Bus
 * when the portal reports its version and would take the draft, and otherwise goes out as a
 * mailto: link. For tests, TESSARIN_ANSWER_SHARE scripts menu answers in order and
 * TESSARIN_RECORD_LAUNCHES logs launches without starting anything.
 */
#include "platform/gtk/GtkSharePresenter.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Url.h"
#include "platform/UrlOpener.h"

#include <algorithm>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <memory>
#include <unistd.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace tessarin {
namespace {

// Pause before a scripted answer is pressed, which gives the popover time to appear.
constexpr double kScriptedDelay = 0.3;
// Timeout for the ComposeEmail call; a timed-out call fails like any other and so leads to the
// mailto: fallback.
constexpr int kPortalCallMilliseconds = 10000;
constexpr std::size_t kPortalSubjectLimit = 200;

// Any non-empty value turns recording on.
bool recordingLaunches() {
    const char* record = g_getenv("TESSARIN_RECORD_LAUNCHES");
    return record && *record;
}

// Puts the separator only between parts: {"a", "b"} with " " gives "a b", and an empty list gives
// "".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : std::string(separator)) + part;
    return out;
}

// The applications that open every one of `files` (by their common MIME type).
std::vector<GAppInfo*> applicationsFor(const std::vector<SharedFile>& files) {
    std::vector<GAppInfo*> out;
    if (files.empty()) return out;
    std::string type = files[0].mimeType;
    for (const auto& file : files)
        if (file.mimeType != type) type = "application/octet-stream";
    GList* all = g_app_info_get_all_for_type(type.c_str());
    for (GList* item = all; item; item = item->next) {
        auto* app = G_APP_INFO(item->data);
        // Entries without an id, or hidden from menus, are dropped; each kept one gets a reference
        // of its own, which the caller must release.
        if (g_app_info_get_id(app) && g_app_info_should_show(app))
            out.push_back(G_APP_INFO(g_object_ref(app)));
    }
    g_list_free_full(all, g_object_unref);
    return out;
}

// Starts `app` with the files; only logged when launches are recorded.
bool launch(GAppInfo* app, const std::vector<SharedFile>& files) {
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.path.string());
    // Logged before the recording check, so recorded runs still show which files would have gone
    // to which application.
    logf("GtkSharePresenter: opening {} with {}", join(names, " "), g_app_info_get_id(app));
    // Reports success without starting anything.
    if (recordingLaunches()) return true;
    GList* list = nullptr;
    for (const auto& file : files)
        list = g_list_append(list, g_file_new_for_path(file.path.c_str()));
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    GError* error = nullptr;
    // A failure is logged and returned; the context and the GFile list are released on both paths.
    bool ok = g_app_info_launch(app, list, G_APP_LAUNCH_CONTEXT(context), &error);
    if (!ok)
        logf("GtkSharePresenter: could not start {}: {}", g_app_info_get_id(app),
             error ? error->message : "?");
    g_clear_error(&error);
    g_object_unref(context);
    g_list_free_full(list, g_object_unref);
    return ok;
}

// Offers everything at once as a union of content providers: the text, the first image file
// decoded as a texture, and every file in a text/uri-list with CRLF line ends. An image that fails
// to load is just left out. With neither text nor files, the clipboard is left as it was.
void setClipboard(const std::optional<std::string>& text, const std::vector<SharedFile>& files) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    std::vector<GdkContentProvider*> providers;
    if (text) providers.push_back(gdk_content_provider_new_typed(G_TYPE_STRING, text->c_str()));
    auto image =
        std::find_if(files.begin(), files.end(), [](const SharedFile& file) { return file.isImage; });
    if (image != files.end()) {
        GError* error = nullptr;
        if (GdkTexture* texture = gdk_texture_new_from_filename(image->path.c_str(), &error)) {
            providers.push_back(gdk_content_provider_new_typed(GDK_TYPE_TEXTURE, texture));
            g_object_unref(texture);
        }
        g_clear_error(&error);
    }
    if (!files.empty()) {
        std::string uris;
        for (const auto& file : files)
            uris += fileURLFromPath(file.path) + "\r\n";
        GBytes* bytes = g_bytes_new(uris.data(), uris.size());
        providers.push_back(gdk_content_provider_new_for_bytes("text/uri-list", bytes));
        g_bytes_unref(bytes);
    }
    if (providers.empty()) return;
    GdkContentProvider* content = gdk_content_provider_new_union(providers.data(), providers.size());
    gdk_clipboard_set_content(gdk_display_get_clipboard(display), content);
    g_object_unref(content);
    logf("GtkSharePresenter: copied {}{} and {} file(s)", text ? "text" : "no text",
         image != files.end() ? ", an image" : "", files.size());
}

// Copies the files into `folder` (keeping their names) or onto `target` (one file).
bool copyFiles(const std::vector<SharedFile>& files, GFile* destination, bool isFolder) {
    // In folder mode each file keeps its name, and an existing file of that name makes that copy
    // fail; in single mode the chosen target is overwritten. A failure is logged and the loop goes
    // on, so the result is false when any copy failed.
    bool ok = true;
    for (const auto& file : files) {
        GFile* source = g_file_new_for_path(file.path.c_str());
        GFile* target =
            isFolder ? g_file_get_child(destination, file.name.c_str()) : G_FILE(g_object_ref(destination));
        GError* error = nullptr;
        if (!g_file_copy(source, target, isFolder ? G_FILE_COPY_NONE : G_FILE_COPY_OVERWRITE, nullptr,
                         nullptr, nullptr, &error)) {
            logf("GtkSharePresenter: could not save {}: {}", file.name, error ? error->message : "?");
            ok = false;
        } else {
            char* path = g_file_get_path(target);
            logf("GtkSharePresenter: saved {}", path ? path : file.name);
            g_free(path);
        }
        g_clear_error(&error);
        g_object_unref(source);
        g_object_unref(target);
    }
    return ok;
}

// Carries the files and the answer through the chooser's response signal; onSaveResponse takes
// ownership of it and frees it.
struct SaveRequest {
    std::vector<SharedFile> files;
    std::function<void(ShareSheetOutcome)> answer;
};

void onSaveResponse(GtkNativeDialog* dialog, int response, gpointer data) {
    // Owned from here, so the request is freed on every path.
    std::unique_ptr<SaveRequest> request(static_cast<SaveRequest*>(data));
    bool ok = false;
    if (response == GTK_RESPONSE_ACCEPT)
        if (GFile* target = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            // More than one file means the chooser was opened to pick a folder, matching the
            // action presentShareSheet chose.
            ok = copyFiles(request->files, target, request->files.size() != 1);
            g_object_unref(target);
        }
    // The native chooser was created with a reference the caller owns, released here once its file
    // has been read.
    g_object_unref(dialog);
    // Cancel, a chooser that gives no file, or any failed copy all answer not completed, with an
    // empty activity.
    request->answer({ok, ok ? std::string(activity::kSaveToFiles) : ""});
}

// On X11 the portal is given the shell window as "x11:" followed by its X id in hex; on other
// backends, or without a shown window, the handle is empty.
std::string parentWindowHandle() {
#ifdef GDK_WINDOWING_X11
    if (GtkWindow* window = shellWindow())
        if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
            surface && GDK_IS_X11_SURFACE(surface))
            return fmt::format("x11:{:x}", gdk_x11_surface_get_xid(surface));
#endif
    return {};
}

// Builds an "as" array from the strings in order; callers pass only non-empty lists.
GVariant* stringArray(const std::vector<std::string>& values) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& value : values)
        g_variant_builder_add(&builder, "s", value.c_str());
    return g_variant_builder_end(&builder);
}

// What the portal would refuse in the draft, after reading "Name <a@b>" addresses as a@b; "" when nothing.
std::string portalRefusal(MailDraft& draft) {
    // Rewrites each address in place to its normalized form, so a draft that passes is sent with
    // normalized addresses; the first address that cannot be normalized ends the check.
    for (auto* list : {&draft.to, &draft.cc, &draft.bcc})
        for (auto& address : *list) {
            auto normalized = normalizeMailAddress(address);
            if (!normalized) return "the address \"" + address + "\" is not one the portal takes";
            address = *normalized;
        }
    // A subject containing CR or LF, or longer than kPortalSubjectLimit characters counted as
    // UTF-8 code points, is refused.
    if (draft.subject.find_first_of("\r\n") != std::string::npos) return "the subject has several lines";
    if (g_utf8_strlen(draft.subject.c_str(), -1) > static_cast<glong>(kPortalSubjectLimit))
        return "the subject is over 200 characters";
    return {};
}

// State of one ComposeEmail call, shared by the D-Bus completion and the Response signal; answered
// ensures only the first of them decides the outcome.
struct PortalRequest {
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    std::string path;
    MailDraft draft;
    std::function<void(bool)> done;
    std::function<void(const MailDraft&, std::function<void(bool)>)> fallback;
    bool answered = false;

    // Drops the signal subscription and the connection reference the request owns.
    ~PortalRequest() {
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (bus) g_object_unref(bus);
    }
    void subscribe(const std::string& requestPath);
    // May end the request's life (the callbacks hold its last reference): nothing of it is used after.
    void finish(std::optional<bool> handedOver) {
        // A second answer, such as a Response after a failed call was already reported, is
        // ignored.
        if (answered) return;
        answered = true;
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
        // The callbacks and the draft are moved or copied out first, because running them may
        // destroy this object.
        auto callback = std::move(done);
        auto insteadCallback = std::move(fallback);
        MailDraft kept = draft;
        if (handedOver)
            callback(*handedOver);
        else
            insteadCallback(kept, callback);
    }
};

void onPortalResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
    auto* request = static_cast<PortalRequest*>(data);
    guint32 response = 2;
    // Reads only the response code; passing null skips the results dictionary.
    g_variant_get(parameters, "(u@a{sv})", &response, nullptr);
    logf("GtkSharePresenter: the mail portal answered {}", response);
    // 0: handed to the mail program; 1: the user cancelled; anything else: the draft goes as mailto:.
    if (response == 0)
        request->finish(true);
    else if (response == 1)
        request->finish(false);
    else
        request->finish(std::nullopt);
    // The request is deleted with the last reference held by the call's completion.
}

void PortalRequest::subscribe(const std::string& requestPath) {
    // Replacing an earlier subscription keeps at most one Response handler per request; the
    // request is the handler's data with no destroy function, so the handler never owns it.
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    path = requestPath;
    subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPortalResponse, this, nullptr);
}

} // namespace

// Picks a visible top-level window that is not transient for another, so dialogs are skipped, and
// prefers the active one; without an active window the last candidate in GTK's list wins, and with
// none the result is null.
GtkWindow* shellWindow() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (!gtk_widget_get_visible(GTK_WIDGET(window)) || gtk_window_get_transient_for(window)) continue;
        found = window;
        if (gtk_window_is_active(window)) break;
    }
    g_list_free(toplevels);
    return found;
}

GtkSharePresenter::GtkSharePresenter() {
    // Splits TESSARIN_ANSWER_SHARE on commas and skips empty pieces: "copy,,save:/tmp/out" queues
    // "copy", then "save:/tmp/out".
    if (const char* answers = g_getenv("TESSARIN_ANSWER_SHARE")) {
        std::string_view rest = answers;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            if (comma != 0) scripted_.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
}

void GtkSharePresenter::enqueue(std::string what, Presentation presentation) {
    // The count logged includes this entry: with one already waiting it says 2.
    if (showing_) logf("GtkSharePresenter: {} waits ({} waiting)", what, waiting_.size() + 1);
    waiting_.emplace_back(std::move(what), std::move(presentation));
    if (!showing_) showNext();
}

void GtkSharePresenter::showNext() {
    if (showing_ || waiting_.empty()) return;
    auto [what, presentation] = std::move(waiting_.front());
    waiting_.pop_front();
    // Set before the presentation runs, so anything enqueued from inside it waits its turn.
    showing_ = true;
    // The finished callback and the posted task capture this, so the presenter has to outlive
    // every queued presentation.
    presentation([this] {
        showing_ = false;
        // The next one shows on a later turn, after this one has gone.
        runloop::post([this] { showNext(); });
    });
}

void GtkSharePresenter::showMenu(const std::string& title, std::optional<ShareRect> anchor,
                                 std::vector<Target> targets, std::function<void()> dismissed) {
    GtkWindow* window = shellWindow();
    GtkWidget* parent = window ? gtk_window_get_child(window) : nullptr;
    // Without a shell window, or a child to attach the popover to, the menu counts as dismissed at
    // once.
    if (!parent) {
        logf("GtkSharePresenter: no window for \"{}\"", title);
        return dismissed();
    }
    // Heap state shared by the button and closed handlers; the closed handler's posted task
    // deletes it, then runs the chosen or dismissal action.
    struct State {
        std::vector<Target> targets;
        std::function<void()> dismissed;
        std::function<void()> chosen;
        GtkWidget* popover = nullptr;
        std::vector<GtkWidget*> buttons;
    };
    auto* state = new State{std::move(targets), std::move(dismissed), nullptr, gtk_popover_new(), {}};
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* heading = gtk_label_new(title.c_str());
    gtk_widget_add_css_class(heading, "heading");
    gtk_box_append(GTK_BOX(box), heading);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < state->targets.size(); ++i) {
        GtkWidget* button = gtk_button_new_with_label(state->targets[i].label.c_str());
        gtk_widget_add_css_class(button, "flat");
        // The button's index into targets is stored on the widget, so one handler serves every
        // button.
        g_object_set_data(G_OBJECT(button), "target", GSIZE_TO_POINTER(i));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                             auto* state = static_cast<State*>(data);
                             std::size_t index =
                                 GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "target"));
                             // Only the first click counts; its action is stored and runs only
                             // after the popover has closed.
                             if (state->chosen) return;
                             state->chosen = state->targets[index].act;
                             gtk_popover_popdown(GTK_POPOVER(state->popover));
                         }),
                         state);
        gtk_box_append(GTK_BOX(box), button);
        state->buttons.push_back(button);
        ids.push_back(state->targets[i].id);
    }
    gtk_popover_set_child(GTK_POPOVER(state->popover), box);
    gtk_widget_set_parent(state->popover, parent);
    int width = gtk_widget_get_width(parent);
    int height = gtk_widget_get_height(parent);
    // Without an anchor the rectangle is 400 px wide, centred horizontally, and starts at the
    // window's bottom.
    ShareRect rect = anchor.value_or(ShareRect{width / 2 - 200, height, 400, 400});
    // Kept on the window: a rectangle below it points at its bottom edge.
    GdkRectangle pointing{
        std::clamp(rect.x, 0, std::max(width - 1, 0)), std::clamp(rect.y, 0, std::max(height - 1, 0)),
        std::max(std::min(rect.width, width), 1), std::max(std::min(rect.height, height - rect.y), 1)};
    // E.g. an 800 × 600 window with no anchor: rect {200, 600, 400, 400} becomes {200, 599, 400,
    // 1}, a one-pixel strip on the bottom row.
    gtk_popover_set_pointing_to(GTK_POPOVER(state->popover), &pointing);
    g_signal_connect(state->popover, "closed", G_CALLBACK(+[](GtkPopover*, gpointer data) {
                         auto* state = static_cast<State*>(data);
                         // Unparented once GTK is done with the popover's closing.
                         runloop::post([state] {
                             // The action is copied out before the state is freed, so it can run
                             // after the state is gone.
                             gtk_widget_unparent(state->popover);
                             auto act = state->chosen ? state->chosen : state->dismissed;
                             delete state;
                             act();
                         });
                     }),
                     state);
    logf("GtkSharePresenter: showing \"{}\" at {},{} {}x{}: {}", title, pointing.x, pointing.y,
         pointing.width, pointing.height, join(ids, " "));
    gtk_popover_popup(GTK_POPOVER(state->popover));

    // Each menu takes one scripted answer, while any are left.
    if (scripted_.empty()) return;
    std::string answer = scripted_.front();
    scripted_.pop_front();
    runloop::postDelayed(kScriptedDelay, [state, answer, ids] {
        // A "save:<folder>" answer presses the "save" target; any other answer is taken whole as a
        // target id, e.g. "copy" or "open:<desktop id>". An answer that matches no target closes
        // the popover, which then reports a dismissal.
        std::string id = answer.substr(0, answer.starts_with("save:") ? 4 : std::string::npos);
        auto found = std::find(ids.begin(), ids.end(), id);
        logf("GtkSharePresenter: answered with {}{}", answer, found == ids.end() ? " (closing)" : "");
        // Through the widgets, as a user would.
        if (found == ids.end())
            gtk_popover_popdown(GTK_POPOVER(state->popover));
        else
            g_signal_emit_by_name(state->buttons[static_cast<std::size_t>(found - ids.begin())], "clicked");
    });
}

void GtkSharePresenter::presentShareSheet(ShareSheetRequest request,
                                          std::function<void(ShareSheetOutcome)> done) {
    enqueue("the share sheet", [this, request = std::move(request),
                                done = std::move(done)](std::function<void()> finished) mutable {
        // Moved into a shared pointer so that every target's action can still reach the request
        // after this lambda returns.
        auto shared = std::make_shared<ShareSheetRequest>(std::move(request));
        // Every outcome passes through here: the caller hears it first, then the queue moves on.
        auto answer = [done, finished](ShareSheetOutcome outcome) {
            logf("GtkSharePresenter: share sheet {} ({})", outcome.completed ? "completed" : "not completed",
                 outcome.activityType);
            done(std::move(outcome));
            finished();
        };
        auto excluded = [shared](std::string_view type) {
            return std::find(shared->excludedActivities.begin(), shared->excludedActivities.end(), type) !=
                   shared->excludedActivities.end();
        };
        std::vector<Target> targets;
        std::optional<std::string> text = shared->text;
        // The URL goes after the text on its own line, so text "Look" and URL u give "Look\nu"; a
        // URL alone becomes the whole text.
        if (shared->url) text = text ? *text + "\n" + *shared->url : *shared->url;
        // Copy is offered when there is text or at least one file to put on the clipboard.
        if (!excluded(activity::kCopy) && (text || !shared->files.empty()))
            targets.push_back({"copy", "Copy", [shared, text, answer] {
                                   setClipboard(text, shared->files);
                                   answer({true, std::string(activity::kCopy)});
                               }});
        if (!excluded(activity::kSaveToFiles) && !shared->files.empty())
            targets.push_back({"save", "Save As\u2026", [this, shared, answer] {
                                   // A folder scripted through TESSARIN_ANSWER_SHARE is used once,
                                   // then cleared; it skips the chooser, and the folder and its
                                   // parents are created first.
                                   std::optional<std::string> scripted = saveFolder_;
                                   saveFolder_.reset();
                                   if (scripted) {
                                       GFile* folder = g_file_new_for_path(scripted->c_str());
                                       g_file_make_directory_with_parents(folder, nullptr, nullptr);
                                       bool ok = copyFiles(shared->files, folder, true);
                                       g_object_unref(folder);
                                       return answer({ok, ok ? std::string(activity::kSaveToFiles) : ""});
                                   }
                                   // One file gets a save dialog that proposes its name; several
                                   // get a folder chooser, and each file keeps its name in the
                                   // folder.
                                   bool single = shared->files.size() == 1;
                                   GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
                                       single ? "Save" : "Save Into Folder", shellWindow(),
                                       single ? GTK_FILE_CHOOSER_ACTION_SAVE
                                              : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                       "_Save", "_Cancel");
                                   if (single)
                                       gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser),
                                                                         shared->files[0].name.c_str());
                                   auto* pending = new SaveRequest{shared->files, answer};
                                   g_signal_connect(chooser, "response", G_CALLBACK(onSaveResponse), pending);
                                   gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
                               }});
        // Each application gets its own target, which holds its own reference, so the reference
        // from applicationsFor is released right away; an application whose id is among the
        // excluded activities is left out.
        for (GAppInfo* app : applicationsFor(shared->files)) {
            std::string id = g_app_info_get_id(app);
            if (!excluded(id))
                targets.push_back({"open:" + id, std::string("Open With ") + g_app_info_get_display_name(app),
                                   [shared, app = G_APP_INFO(g_object_ref(app)), id, answer] {
                                       bool ok = launch(app, shared->files);
                                       g_object_unref(app);
                                       answer({ok, ok ? id : ""});
                                   }});
            g_object_unref(app);
        }
        // Mail is offered when the Email portal answers or when something opens mailto: links.
        if (!excluded(activity::kMail) && canSendMail())
            targets.push_back({"mail", "E-mail", [this, shared, answer] {
                                   MailDraft draft;
                                   draft.subject = shared->subject.value_or("");
                                   draft.body = shared->text.value_or("");
                                   // The URL goes after the body on a new line, or becomes the
                                   // whole body when there is no text.
                                   if (shared->url)
                                       draft.body += (draft.body.empty() ? "" : "\n") + *shared->url;
                                   draft.attachments = shared->files;
                                   sendMail(std::move(draft), [answer](bool handedOver) {
                                       answer({handedOver, handedOver ? std::string(activity::kMail) : ""});
                                   });
                               }});
        bool images = std::any_of(shared->files.begin(), shared->files.end(),
                                  [](const SharedFile& f) { return f.isImage; });
        if (!excluded(activity::kSaveToPictures) && images)
            targets.push_back({"pictures", "Save to Pictures", [answer] {
                                   answer({true, std::string(activity::kSaveToPictures)});
                               }});
        // A scripted "save:<folder>" names the folder the chooser would have given.
        if (!scripted_.empty() && scripted_.front().starts_with("save:"))
            saveFolder_ = scripted_.front().substr(5);
        // The subject heads the menu, or "Share" without one; closing the menu without a choice
        // answers not completed.
        showMenu(shared->subject.value_or("Share"), shared->anchor, std::move(targets), [answer] {
            answer({false, ""});
        });
    });
}

void GtkSharePresenter::presentOpenWith(SharedFile file, std::function<void(std::string)> done) {
    enqueue("the open-with menu", [this, file = std::move(file),
                                   done = std::move(done)](std::function<void()> finished) {
        // The answer is the launched application's id, or empty when nothing was chosen or the
        // launch failed.
        auto answer = [done, finished](std::string application) {
            done(std::move(application));
            finished();
        };
        std::vector<Target> targets;
        for (GAppInfo* app : applicationsFor({file})) {
            std::string id = g_app_info_get_id(app);
            targets.push_back({"open:" + id, std::string("Open With ") + g_app_info_get_display_name(app),
                               [file, app = G_APP_INFO(g_object_ref(app)), id, answer] {
                                   bool ok = launch(app, {file});
                                   g_object_unref(app);
                                   answer(ok ? id : "");
                               }});
            g_object_unref(app);
        }
        showMenu(file.name, std::nullopt, std::move(targets), [answer] { answer(""); });
    });
}

void GtkSharePresenter::composeMail(MailDraft draft, std::function<void(bool)> done) {
    enqueue("a mail draft",
            [this, draft = std::move(draft), done = std::move(done)](std::function<void()> finished) {
                // The queue moves on only once sendMail has reported, through the portal or
                // through a mailto: link.
                sendMail(draft, [done, finished](bool handedOver) {
                    done(handedOver);
                    finished();
                });
            });
}

std::optional<int> GtkSharePresenter::portalVersion() {
    // Asks the portal only once. The outer optional records that it was asked and the inner one
    // records the answer, so a missing portal is cached too. The call blocks for up to 3 s, and a
    // version that is not a uint32 counts as no portal.
    if (portalVersion_) return *portalVersion_;
    portalVersion_.emplace();
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.freedesktop.portal.Email", "version"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
            *portalVersion_ = static_cast<int>(g_variant_get_uint32(value));
        g_variant_unref(value);
        g_variant_unref(reply);
        logf("GtkSharePresenter: mail goes through the desktop's Email portal (version {})",
             portalVersion_->value_or(0));
    } else {
        logf("GtkSharePresenter: no Email portal ({}); mail goes as mailto: links",
             error ? error->message : "?");
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return *portalVersion_;
}

bool GtkSharePresenter::canSendMail() {
    if (portalVersion()) return true;
    UrlOpener* opener = UrlOpener::current();
    return opener && opener->canOpenURL("mailto:");
}

void GtkSharePresenter::sendAsMailto(const MailDraft& draft, std::function<void(bool)> done) {
    // Attachments are dropped with a log line; success here means only that the link was handed to
    // the opener.
    UrlOpener* opener = UrlOpener::current();
    if (!opener || !opener->canOpenURL("mailto:")) {
        logf("GtkSharePresenter: no mail program takes mailto: links");
        return done(false);
    }
    if (!draft.attachments.empty())
        logf("GtkSharePresenter: a mailto: link carries no attachments; {} not attached",
             draft.attachments.size());
    opener->openURL(mailtoURL(draft));
    done(true);
}

void GtkSharePresenter::sendMail(MailDraft draft, std::function<void(bool)> done) {
    // The portal is used only when its version is known and portalRefusal finds nothing;
    // portalRefusal runs in both cases, so a mailto: link also carries the normalized addresses.
    std::optional<int> version = portalVersion();
    std::string refusal = portalRefusal(draft);
    if (!version || !refusal.empty()) {
        if (version)
            logf("GtkSharePresenter: the Email portal would refuse the draft ({}); sending a mailto: link",
                 refusal);
        return sendAsMailto(draft, std::move(done));
    }
    // Owned through shared pointers: one held by the call's completion and, once the call
    // succeeds, one held inside the final callbacks.
    auto request = std::make_shared<PortalRequest>();
    request->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    request->draft = draft;
    request->done = std::move(done);
    request->fallback = [this](const MailDraft& draft, std::function<void(bool)> done) {
        logf("GtkSharePresenter: the Email portal did not take the draft; sending a mailto: link");
        sendAsMailto(draft, std::move(done));
    };
    static unsigned counter = 0;
    // Each call gets a fresh handle token: tessarin1, tessarin2, and so on.
    std::string token = fmt::format("tessarin{}", ++counter);
    // A unique name such as ":1.42" becomes "1_42", which gives the request path
    // .../request/1_42/tessarin1 that is subscribed to below.
    std::string sender = g_dbus_connection_get_unique_name(request->bus) + 1; // without ":"
    std::replace(sender.begin(), sender.end(), '.', '_');
    // Subscribed before the call, so that a quick answer is not missed.
    request->subscribe("/org/freedesktop/portal/desktop/request/" + sender + "/" + token);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // Version 3 and later take lists of To, Cc and Bcc; older portals take one address, so only
    // the first To goes and Cc and Bcc are left out.
    if (*version >= 3) {
        if (!draft.to.empty()) g_variant_builder_add(&options, "{sv}", "addresses", stringArray(draft.to));
        if (!draft.cc.empty()) g_variant_builder_add(&options, "{sv}", "cc", stringArray(draft.cc));
        if (!draft.bcc.empty()) g_variant_builder_add(&options, "{sv}", "bcc", stringArray(draft.bcc));
    } else if (!draft.to.empty()) {
        g_variant_builder_add(&options, "{sv}", "address", g_variant_new_string(draft.to[0].c_str()));
    }
    if (!draft.subject.empty())
        g_variant_builder_add(&options, "{sv}", "subject", g_variant_new_string(draft.subject.c_str()));
    if (!draft.body.empty())
        g_variant_builder_add(&options, "{sv}", "body", g_variant_new_string(draft.body.c_str()));
    // Attachments travel as file descriptors. The list keeps a duplicate of each, so the local
    // descriptor is closed at once, and a file that cannot be opened is skipped.
    GUnixFDList* fds = g_unix_fd_list_new();
    if (!draft.attachments.empty()) {
        GVariantBuilder handles;
        g_variant_builder_init(&handles, G_VARIANT_TYPE("ah"));
        for (const auto& attachment : draft.attachments) {
            int fd = ::open(attachment.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            int index = g_unix_fd_list_append(fds, fd, nullptr);
            ::close(fd);
            if (index >= 0) g_variant_builder_add(&handles, "h", index);
        }
        g_variant_builder_add(&options, "{sv}", "attachment_fds", g_variant_builder_end(&handles));
    }
    std::string parent = parentWindowHandle();
    logf("GtkSharePresenter: handing a draft with {} attachment(s) to the Email portal",
         draft.attachments.size());
    // Keeps the request alive until the completion runs, which adopts this holder and frees it.
    auto* holder = new std::shared_ptr<PortalRequest>(request);
    g_dbus_connection_call_with_unix_fd_list(
        request->bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Email", "ComposeEmail", g_variant_new("(sa{sv})", parent.c_str(), &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kPortalCallMilliseconds, fds, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<PortalRequest>> holder(
                static_cast<std::shared_ptr<PortalRequest>*>(data));
            auto request = *holder;
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                              nullptr, result, &error);
            // A failed or timed-out call falls back to a mailto: link.
            if (!reply) {
                logf("GtkSharePresenter: the Email portal refused the draft: {}",
                     error ? error->message : "?");
                g_clear_error(&error);
                return request->finish(std::nullopt);
            }
            const char* handle = nullptr;
            g_variant_get(reply, "(&o)", &handle);
            // Older portals answer on a path of their own choosing.
            if (!request->answered && request->path != handle) request->subscribe(handle);
            g_variant_unref(reply);
            // If the Response has already arrived, there is nothing more to keep.
            if (request->answered) return;
            // Kept alive until the Response arrives.
            auto* keep = new std::shared_ptr<PortalRequest>(request);
            auto previous = request->done;
            request->done = [keep, previous](bool handedOver) {
                std::unique_ptr<std::shared_ptr<PortalRequest>> release(keep);
                previous(handedOver);
            };
            auto previousFallback = request->fallback;
            request->fallback = [keep, previousFallback](const MailDraft& draft,
                                                         std::function<void(bool)> done) {
                std::unique_ptr<std::shared_ptr<PortalRequest>> release(keep);
                previousFallback(draft, std::move(done));
            };
        },
        holder);
    g_object_unref(fds);
}

void GtkSharePresenter::copyText(const std::string& text) {
    setClipboard(text, {});
}

// Shows the text in an arrowless popover that does not hide on outside clicks, and removes it
// after `seconds`; with empty text or no window it only logs.
void GtkSharePresenter::showNotice(const std::string& text, double seconds) {
    GtkWindow* window = shellWindow();
    GtkWidget* parent = window ? gtk_window_get_child(window) : nullptr;
    logf("GtkSharePresenter: notice \"{}\"", text);
    if (!parent || text.empty()) return;
    GtkWidget* popover = gtk_popover_new();
    gtk_popover_set_autohide(GTK_POPOVER(popover), FALSE);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
    gtk_popover_set_child(GTK_POPOVER(popover), gtk_label_new(text.c_str()));
    gtk_widget_set_parent(popover, parent);
    int width = gtk_widget_get_width(parent);
    int height = gtk_widget_get_height(parent);
    // A one-pixel target in the middle of the bottom row, so the notice sits at the window's
    // bottom edge.
    GdkRectangle bottom{width / 2, std::max(height - 1, 0), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &bottom);
    gtk_popover_popup(GTK_POPOVER(popover));
    runloop::postDelayed(seconds, [popover] {
        gtk_popover_popdown(GTK_POPOVER(popover));
        gtk_widget_unparent(popover);
    });
}

} // namespace tessarin
