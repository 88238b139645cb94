/*
 * Shows dialog requests one at a time, each in its own modal window, and queues the rest in
 * arrival order. present enqueues a request and calls showNext when nothing is showing. showNext
 * builds the window, an optional entry and the buttons, numbered from 1 in label order. A button
 * click, a close request, or a scripted answer acting through those widgets all end in finish.
 * finish gives the answer to the request's callback after the window is gone, then posts showNext
 * for the next request.
 */
#include "platform/gtk/GtkDialogPresenter.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"

#include <algorithm>
#include <charconv>
#include <gtk/gtk.h>

namespace tessarin {

// Held through the raw pointer showing_ and deleted by finish or the destructor; buttons[i] is
// button number i+1, and finished stops a second finish for the same dialog.
struct GtkDialogPresenter::Showing {
    Pending pending;
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    std::vector<GtkWidget*> buttons; // in display order
    guint scriptedSource = 0;
    bool finished = false;
};

namespace {

// One per button, freed by the closure's destroy notify when the button's handler is disconnected,
// which happens when the button is destroyed.
struct ButtonData {
    GtkDialogPresenter* presenter;
    int index;
};

// At most `limit` bytes of `text` for a log line, cut at a character boundary.
std::string excerpt(const std::string& text, std::size_t limit = 80) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

// `child` in a vertical scroller that grows with it up to `maxHeight` pixels, then scrolls.
GtkWidget* scrollingUpTo(GtkWidget* child, int maxHeight) {
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), maxHeight);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), child);
    return scroller;
}

} // namespace

// The timeout is removed because it holds this; the showing dialog's callback and the queued ones
// are dropped without running.
GtkDialogPresenter::~GtkDialogPresenter() {
    if (showing_) {
        if (showing_->scriptedSource) g_source_remove(showing_->scriptedSource);
        if (showing_->window) gtk_window_destroy(GTK_WINDOW(showing_->window));
        delete showing_;
    }
}

// Items are comma-separated, each "[repeat*]button[:text]". Example: "2,3*1,0:Bob" gives 2, then 1
// three times, then 0 with text "Bob". Empty input gives an empty list, and a trailing comma is
// accepted. An empty item, a bad or negative number, or a repeat outside 1..100000 rejects the
// whole text. The number part ends at the first colon, so the text may hold colons and stars.
std::optional<std::vector<GtkDialogPresenter::ScriptedAnswer>>
GtkDialogPresenter::parseScriptedAnswers(std::string_view text) {
    std::vector<ScriptedAnswer> answers;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        // A prompt's text runs to the next comma; it cannot itself hold one.
        ScriptedAnswer answer;
        std::string_view number = item;
        if (auto colon = item.find(':'); colon != std::string_view::npos) {
            answer.text = std::string(item.substr(colon + 1));
            number = item.substr(0, colon);
        }
        // "3*2": the same answer three times.
        int repeat = 1;
        if (auto star = number.find('*'); star != std::string_view::npos) {
            std::string_view times = number.substr(0, star);
            auto [end, ec] = std::from_chars(times.data(), times.data() + times.size(), repeat);
            if (ec != std::errc() || end != times.data() + times.size() || repeat < 1 || repeat > 100000)
                return std::nullopt;
            number.remove_prefix(star + 1);
        }
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), answer.buttonIndex);
        if (ec != std::errc() || end != number.data() + number.size() || answer.buttonIndex < 0)
            return std::nullopt;
        answers.insert(answers.end(), static_cast<std::size_t>(repeat), answer);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return answers;
}

// Replaces any answers not yet used.
void GtkDialogPresenter::setScriptedAnswers(std::vector<ScriptedAnswer> answers) {
    scripted_.assign(answers.begin(), answers.end());
}

// The log counts this request as waiting before it joins the queue: with two queued it prints "(3
// waiting)".
void GtkDialogPresenter::present(DialogRequest request, std::function<void(DialogAnswer)> done) {
    if (showing_)
        logf("GtkDialogPresenter: \"{}\" waits for \"{}\" ({} waiting)", excerpt(request.message),
             excerpt(showing_->pending.request.message), queue_.size() + 1);
    queue_.push_back({std::move(request), std::move(done)});
    if (!showing_) showNext();
}

// Returns the active visible toplevel other than the dialog. With none active it returns the last
// visible one in the list, or nullptr when none is visible.
GtkWindow* GtkDialogPresenter::parentWindow() const {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* parent = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (showing_ && GTK_WIDGET(window) == showing_->window) continue;
        if (gtk_widget_get_visible(GTK_WIDGET(window))) {
            parent = window;
            if (gtk_window_is_active(window)) break;
        }
    }
    g_list_free(toplevels);
    return parent;
}

void GtkDialogPresenter::showNext() {
    if (showing_ || queue_.empty()) return;
    showing_ = new Showing{std::move(queue_.front()), nullptr, nullptr, {}, 0, false};
    queue_.pop_front();
    const DialogRequest& request = showing_->pending.request;
    logf("GtkDialogPresenter: showing \"{}\" ({} waiting)", excerpt(request.message), queue_.size());

    GtkWidget* window = gtk_window_new();
    showing_->window = window;
    gtk_window_set_title(GTK_WINDOW(window), request.title.c_str());
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    // 320 pixels wide; -1 leaves the height to the content.
    gtk_window_set_default_size(GTK_WINDOW(window), 320, -1);
    if (GtkWindow* parent = parentWindow()) gtk_window_set_transient_for(GTK_WINDOW(window), parent);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);
    if (!request.title.empty()) {
        GtkWidget* title = gtk_label_new(request.title.c_str());
        gtk_widget_add_css_class(title, "title-4");
        gtk_label_set_wrap(GTK_LABEL(title), TRUE);
        gtk_box_append(GTK_BOX(box), title);
    }
    GtkWidget* message = gtk_label_new(request.message.c_str());
    gtk_label_set_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(message), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(message), 48);
    gtk_label_set_selectable(GTK_LABEL(message), FALSE);
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    // A long message scrolls instead of pushing the buttons off the screen.
    gtk_box_append(GTK_BOX(box), scrollingUpTo(message, 400));
    // The entry exists only when the request has default text; Enter in it activates the default
    // widget, button 1.
    if (request.defaultText) {
        showing_->entry = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(showing_->entry), request.defaultText->c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(showing_->entry), TRUE);
        gtk_box_append(GTK_BOX(box), showing_->entry);
    }
    // A rating's stars side by side on a row of their own.
    GtkWidget* row = nullptr;
    if (request.buttonsInRow > 0) {
        row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(box), row);
    }
    // Up to three buttons side by side; more are stacked, each a full row.
    bool stacked =
        request.buttonLabels.size() - std::min(request.buttonsInRow, request.buttonLabels.size()) > 3;
    GtkWidget* buttons =
        gtk_box_new(stacked ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, stacked ? 4 : 8);
    gtk_widget_set_halign(buttons, stacked ? GTK_ALIGN_FILL : GTK_ALIGN_END);
    // Numbering starts at 1 because 0 is the answer for a closed window.
    int index = 1;
    for (const std::string& label : request.buttonLabels) {
        GtkWidget* button = gtk_button_new_with_label(label.c_str());
        auto* data = new ButtonData{this, index};
        g_signal_connect_data(
            button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer user) {
                auto* d = static_cast<ButtonData*>(user);
                d->presenter->finish(d->index);
            }),
            data, [](gpointer user, GClosure*) { delete static_cast<ButtonData*>(user); }, GConnectFlags(0));
        gtk_box_append(GTK_BOX(static_cast<std::size_t>(index) <= request.buttonsInRow ? row : buttons),
                       button);
        showing_->buttons.push_back(button);
        // Button 1 is the default even when it sits in the star row.
        if (index == 1) gtk_window_set_default_widget(GTK_WINDOW(window), button);
        ++index;
    }
    if (stacked) {
        gtk_box_append(GTK_BOX(box), scrollingUpTo(buttons, 300));
    } else {
        gtk_box_append(GTK_BOX(box), buttons);
    }
    gtk_window_set_child(GTK_WINDOW(window), box);
    // Returning TRUE stops GTK from destroying the window itself; finish(0) destroys it.
    g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer user) -> gboolean {
                         static_cast<GtkDialogPresenter*>(user)->finish(0);
                         return TRUE;
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(window));
    if (request.shown) request.shown();

    // A timer is set only when answers remain as this dialog is shown, and it uses one answer; a
    // scriptedDelay_ of 0.5 s waits 500 ms.
    if (!scripted_.empty()) {
        showing_->scriptedSource = g_timeout_add(
            static_cast<guint>(scriptedDelay_ * 1000),
            +[](gpointer user) -> gboolean {
                auto* self = static_cast<GtkDialogPresenter*>(user);
                if (!self->showing_ || self->scripted_.empty()) return G_SOURCE_REMOVE;
                // Cleared before the click, so finish does not remove the source that is returning
                // G_SOURCE_REMOVE.
                self->showing_->scriptedSource = 0;
                ScriptedAnswer answer = self->scripted_.front();
                self->scripted_.pop_front();
                const DialogRequest& request = self->showing_->pending.request;
                if (answer.text && self->showing_->entry)
                    gtk_editable_set_text(GTK_EDITABLE(self->showing_->entry), answer.text->c_str());
                std::string label = answer.buttonIndex >= 1 && static_cast<std::size_t>(answer.buttonIndex) <=
                                                                   request.buttonLabels.size()
                                        ? request.buttonLabels[answer.buttonIndex - 1]
                                        : std::string("none");
                logf("GtkDialogPresenter: answered \"{}\" with button {} ({}){}", excerpt(request.message),
                     answer.buttonIndex, label,
                     answer.text ? " and text \"" + *answer.text + "\"" : std::string());
                // Through the widgets, as a user would: the button's click, or the window's close.
                const auto& buttons = self->showing_->buttons;
                // Index 0 or one past the buttons closes the window, which ends in finish(0).
                if (answer.buttonIndex >= 1 && static_cast<std::size_t>(answer.buttonIndex) <= buttons.size())
                    g_signal_emit_by_name(buttons[answer.buttonIndex - 1], "clicked");
                else
                    gtk_window_close(GTK_WINDOW(self->showing_->window));
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

// Example: with 3 labels, index 5 becomes 0 and index 3 stays. The entry text is read before the
// window is destroyed. showing_ is cleared before the callback, so a present made inside the
// callback shows its request at once, and the posted showNext then finds something showing and
// returns.
void GtkDialogPresenter::finish(int buttonIndex) {
    if (!showing_ || showing_->finished) return;
    Showing* done = showing_;
    done->finished = true;
    // Already 0 when a scripted answer led here.
    if (done->scriptedSource) g_source_remove(done->scriptedSource);
    DialogAnswer answer;
    answer.buttonIndex = buttonIndex;
    if (buttonIndex < 0 || static_cast<std::size_t>(buttonIndex) > done->pending.request.buttonLabels.size())
        answer.buttonIndex = 0;
    if (done->entry) answer.text = gtk_editable_get_text(GTK_EDITABLE(done->entry));
    GtkWidget* window = done->window;
    showing_ = nullptr;
    auto callback = std::move(done->pending.done);
    delete done;
    // Destroying the window destroys its buttons, which frees their ButtonData.
    gtk_window_destroy(GTK_WINDOW(window));
    if (callback) callback(std::move(answer));
    // The next dialog opens on a later turn, after this one has gone.
    runloop::post([this] { showNext(); });
}

} // namespace tessarin
