/*
 * Implements the touch-mode keyboard panel and the input method context class it hands to web
 * views. Each context forwards its focus in and out to the one shared panel. The panel builds its
 * widgets on first use, picks letter or digit keys from the field's input purpose, and slides in
 * or out on a 16 ms timer while posting the keyboard notifications. Key presses go back through
 * the focused context: text as its "committed" signal, backspace as "delete-surrounding", and
 * Previous / Next / Done as scripts run in the context's web view, reached through a weak
 * reference. Disposing a context clears it from the panel, so later presses do nothing.
 */
#include "platform/gtk/GtkKeyboardPanel.h"

#include "platform/KeyboardPanel.h"
#include "platform/Log.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

// The input method context the panel gives each web view of touch mode.
G_DECLARE_FINAL_TYPE(TessarinPanelContext, tessarin_panel_context, TESSARIN, PANEL_CONTEXT,
                     WebKitInputMethodContext)

struct _TessarinPanelContext {
    WebKitInputMethodContext parent_instance;
    // The web view the context was made for, held weakly so the context does not keep the view
    // alive; runInPage takes a strong reference only for the time it needs to start a script.
    GWeakRef view;
};

G_DEFINE_TYPE(TessarinPanelContext, tessarin_panel_context, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

static void tessarin_panel_context_get_preedit(WebKitInputMethodContext*, gchar** text, GList** underlines,
                                               guint* cursorOffset) {
    // The panel commits whole text at once, so there is never a preedit: callers get a newly
    // allocated empty string, no underlines and offset 0.
    if (text) *text = g_strdup("");
    if (underlines) *underlines = nullptr;
    if (cursorOffset) *cursorOffset = 0;
}

static gboolean tessarin_panel_context_filter_key_event(WebKitInputMethodContext*, GdkEvent*) {
    return FALSE; // physical keys reach the page unchanged
}

// Focus changes go to the single shared panel, which tells contexts apart by pointer.
static void tessarin_panel_context_focus_in(WebKitInputMethodContext* context) {
    tessarin::GtkKeyboardPanel::shared().focusIn(context);
}

static void tessarin_panel_context_focus_out(WebKitInputMethodContext* context) {
    tessarin::GtkKeyboardPanel::shared().focusOut(context);
}

// Clears the panel's focused pointer before the object goes, so a later key press finds no context
// instead of a freed one; then the weak view reference is released and the parent class's dispose
// runs.
static void tessarin_panel_context_dispose(GObject* object) {
    tessarin::GtkKeyboardPanel::shared().contextGone(WEBKIT_INPUT_METHOD_CONTEXT(object));
    g_weak_ref_clear(&TESSARIN_PANEL_CONTEXT(object)->view);
    G_OBJECT_CLASS(tessarin_panel_context_parent_class)->dispose(object);
}

// Only these four virtual methods and dispose are overridden; everything else keeps the
// WebKitInputMethodContext behaviour.
static void tessarin_panel_context_class_init(TessarinPanelContextClass* klass) {
    auto* context = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
    context->get_preedit = tessarin_panel_context_get_preedit;
    context->filter_key_event = tessarin_panel_context_filter_key_event;
    context->notify_focus_in = tessarin_panel_context_focus_in;
    context->notify_focus_out = tessarin_panel_context_focus_out;
    G_OBJECT_CLASS(klass)->dispose = tessarin_panel_context_dispose;
}

static void tessarin_panel_context_init(TessarinPanelContext* self) {
    // Starts empty; createInputContext sets it right after construction.
    g_weak_ref_init(&self->view, nullptr);
}

namespace tessarin {
namespace {

// Height in pixels of the Previous / Next / Done row; height() adds it only while the model does
// not hide that bar.
constexpr int kAccessoryHeight = 44;
// Labels that double as key names: press() compares against these three to turn the key into a
// deletion, a newline or a blank.
constexpr const char* kBackspace = "\u232b";
constexpr const char* kReturn = "\u23ce";
constexpr const char* kSpace = "space";

// Each table has exactly four space-separated rows, the count the keys lambda in build() loops
// over, and each token is both a button label and the key it sends.
const char* const kLetterRows[] = {"q w e r t y u i o p", "a s d f g h j k l", "z x c v b n m \u232b",
                                   "space \u23ce"};
const char* const kDigitRows[] = {"1 2 3", "4 5 6", "7 8 9", ". 0 \u232b"};

// Styles for the whole display, keyed on the panel's classes; the .dark rules take effect once
// restyle() adds the dark class.
constexpr const char* kCss =
    ".tessarin-keyboard { background-color: #d1d4d9; }"
    ".tessarin-keyboard button { background-image: none; background-color: #ffffff; color: #000000;"
    "  border: none; box-shadow: none; border-radius: 5px; margin: 3px; padding: 0; min-height: 0; }"
    ".tessarin-keyboard .accessory { background-color: #f4f5f7; }"
    ".tessarin-keyboard .accessory button { background-color: transparent; color: #0a60ff; }"
    ".tessarin-keyboard.dark { background-color: #2b2b2b; }"
    ".tessarin-keyboard.dark button { background-color: #5c5c5c; color: #ffffff; }"
    ".tessarin-keyboard.dark .accessory { background-color: #3a3a3a; }"
    ".tessarin-keyboard.dark .accessory button { background-color: transparent; color: #5ea0ff; }";

// Moves the focus to the previous (-1) or next (1) field of the page.
constexpr const char* kFocusScript =
    "(function(d){var f=[].slice.call(document.querySelectorAll('input:not([type=hidden]):not([disabled]),"
    "textarea:not([disabled]),select:not([disabled]),[contenteditable=\"\"],[contenteditable=\"true\"]'));"
    "var n=f[f.indexOf(document.activeElement)+d];if(n)n.focus();})";

// Posts one of the keyboard notifications, carrying the given height and the slide's duration.
void post(const char* name, double height) {
    NotificationCenter::defaultCenter().post(name, nullptr,
                                             KeyboardFrame{height, GtkKeyboardPanel::kSlideSeconds});
}

// Digits, number and phone fields get the digit block; every other purpose gets letters.
bool digitPurpose(WebKitInputMethodContext* context) {
    switch (webkit_input_method_context_get_input_purpose(context)) {
    case WEBKIT_INPUT_PURPOSE_DIGITS:
    case WEBKIT_INPUT_PURPOSE_NUMBER:
    case WEBKIT_INPUT_PURPOSE_PHONE:
        return true;
    default:
        return false;
    }
}

} // namespace

GtkKeyboardPanel& GtkKeyboardPanel::shared() {
    // Never deleted, so the this pointer handed to timers, button signals and the observer never
    // dangles.
    static GtkKeyboardPanel* panel = new GtkKeyboardPanel(); // lives as long as the process
    return *panel;
}

GtkKeyboardPanel::GtkKeyboardPanel() {
    // Re-applies the dark style and the accessory bar's visibility whenever the shared model
    // announces a change; restyle() returns at once until the widget has been built.
    modelObservation_ = NotificationCenter::defaultCenter().addObserver(
        KeyboardPanel::kDidChangeNotification, nullptr, [this](const Notification&) { restyle(); });
}

WebKitInputMethodContext* GtkKeyboardPanel::createInputContext(WebKitWebView* view) {
    // g_object_new gives the caller's reference, and that reference is what this returns; the view
    // is only weakly referenced.
    auto* context = TESSARIN_PANEL_CONTEXT(g_object_new(tessarin_panel_context_get_type(), nullptr));
    g_weak_ref_set(&context->view, view);
    return WEBKIT_INPUT_METHOD_CONTEXT(context);
}

GtkWidget* GtkKeyboardPanel::widget() {
    // Built lazily, so no GTK widget exists until someone asks for the widget or a field gains
    // focus in touch mode.
    if (!widget_) build();
    return widget_;
}

void GtkKeyboardPanel::build() {
    GtkCssProvider* provider = gtk_css_provider_new();
    // The display keeps its own reference to the provider, so the local one is dropped right after
    // installing it.
    gtk_css_provider_load_from_data(provider, kCss, -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    // Sunk and owned by the panel, so the box survives being added to and removed from parents.
    widget_ = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    gtk_widget_add_css_class(widget_, "tessarin-keyboard");
    auto addButton = [this](GtkWidget* row, const char* label, const char* key) {
        GtkWidget* button = gtk_button_new_with_label(label);
        gtk_widget_set_hexpand(button, TRUE);
        gtk_widget_set_focusable(button, FALSE); // the page keeps the focus while keys are pressed
        gtk_widget_set_focus_on_click(button, FALSE);
        // The key name rides on the button as data freed with it, so one clicked handler serves
        // every key.
        g_object_set_data_full(G_OBJECT(button), "key", g_strdup(key), g_free);
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer user) {
                             static_cast<GtkKeyboardPanel*>(user)->press(
                                 static_cast<const char*>(g_object_get_data(G_OBJECT(b), "key")));
                         }),
                         this);
        gtk_box_append(GTK_BOX(row), button);
    };

    accessory_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(accessory_, "accessory");
    gtk_widget_set_size_request(accessory_, -1, kAccessoryHeight);
    addButton(accessory_, "Previous", "previous");
    addButton(accessory_, "Next", "next");
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(accessory_), spacer);
    addButton(accessory_, "Done", "done");
    gtk_box_append(GTK_BOX(widget_), accessory_);

    // Builds a block of four rows with a fixed height and homogeneous layout, so every key in a
    // row gets the same width; e.g. the third letter row splits into eight equal buttons.
    auto keys = [&](const char* const* rows) {
        GtkWidget* block = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        for (int r = 0; r < 4; ++r) {
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_widget_set_size_request(row, -1, kRowHeight);
            gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
            gchar** labels = g_strsplit(rows[r], " ", -1);
            for (gchar** label = labels; *label; ++label)
                addButton(row, *label, *label);
            g_strfreev(labels);
            gtk_box_append(GTK_BOX(block), row);
        }
        gtk_box_append(GTK_BOX(widget_), block);
        return block;
    };
    letters_ = keys(kLetterRows);
    digits_ = keys(kDigitRows);
    // Both blocks always exist and focusIn() toggles which one shows; the whole panel stays hidden
    // until a slide starts.
    gtk_widget_set_visible(digits_, FALSE);
    gtk_widget_set_visible(widget_, FALSE);
    restyle();
}

void GtkKeyboardPanel::restyle() {
    if (!widget_) return;
    KeyboardPanel& model = KeyboardPanel::shared();
    if (model.dark())
        gtk_widget_add_css_class(widget_, "dark");
    else
        gtk_widget_remove_css_class(widget_, "dark");
    gtk_widget_set_visible(accessory_, !model.accessoryBarHidden());
    // Showing or hiding the accessory row changes the panel's height, so the parent is asked to
    // redo its allocation.
    if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_widget_queue_allocate(parent);
}

int GtkKeyboardPanel::height() const {
    // E.g. 4 × 48 + 44 = 236 px with the accessory bar, and 192 px without it.
    return 4 * kRowHeight + (KeyboardPanel::shared().accessoryBarHidden() ? 0 : kAccessoryHeight);
}

int GtkKeyboardPanel::shownHeight() const {
    // Rounds the visible part to the nearest pixel: halfway through a 236 px slide, 236 × 0.5 +
    // 0.5 = 118.5 truncates to 118.
    return static_cast<int>(height() * position_ + 0.5);
}

void GtkKeyboardPanel::focusIn(WebKitInputMethodContext* context) {
    // Outside touch mode a focus change does nothing, so the panel never shows.
    if (!KeyboardPanel::shared().touchMode()) return;
    widget();
    focused_ = context;
    // The key blocks switch even while the panel is up, so moving from a text field to a number
    // field swaps letters for digits without a new slide.
    bool digits = digitPurpose(context);
    gtk_widget_set_visible(letters_, !digits);
    gtk_widget_set_visible(digits_, digits);
    if (hideSource_) {
        // Another field took the focus before the panel began to leave: it stays up, nothing to tell.
        g_source_remove(hideSource_);
        hideSource_ = 0;
    }
    // Already up or on its way up: no second will-show notification and no restarted slide.
    if (target_ == 1) return;
    logf("GtkKeyboardPanel: showing ({} keys, {} px)", digits ? "digit" : "letter", height());
    post(kKeyboardWillShowNotification, height());
    slideTo(1);
}

void GtkKeyboardPanel::focusOut(WebKitInputMethodContext* context) {
    // Ignored for a context that is not the focused one, while the panel is down or going down,
    // and while a hide is already scheduled.
    if (context != focused_ || target_ == 0 || hideSource_) return;
    // Leaving a field for the next one is a focus out followed by a focus in: wait a moment first.
    hideSource_ = g_timeout_add(
        100,
        +[](gpointer user) -> gboolean {
            auto* self = static_cast<GtkKeyboardPanel*>(user);
            self->hideSource_ = 0;
            logf("GtkKeyboardPanel: hiding");
            post(kKeyboardWillHideNotification, self->height());
            self->slideTo(0);
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkKeyboardPanel::contextGone(WebKitInputMethodContext* context) {
    // Only forgets the pointer; the panel stays where it is until the next focus change.
    if (context == focused_) focused_ = nullptr;
}

void GtkKeyboardPanel::slideTo(double target) {
    // Starting from the current position rather than from 0 or 1 lets a slide reverse midway
    // without a jump.
    from_ = position_;
    target_ = target;
    slideStart_ = g_get_monotonic_time() / 1e6;
    // Made visible for either direction; step() hides it only when a downward slide completes.
    gtk_widget_set_visible(widget_, TRUE);
    // One timer at a time: a new target during a slide only changes from_, target_ and the start
    // time, which the running timer reads on its next tick.
    if (!slideSource_)
        slideSource_ = g_timeout_add(
            16, +[](gpointer user) -> gboolean { return static_cast<GtkKeyboardPanel*>(user)->step(); },
            this);
}

bool GtkKeyboardPanel::step() {
    // Linear progress clamped to 1; with 0.25 s and 16 ms ticks a slide takes about 16 steps.
    double progress = std::min(1.0, (g_get_monotonic_time() / 1e6 - slideStart_) / kSlideSeconds);
    position_ = from_ + (target_ - from_) * progress;
    if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_widget_queue_allocate(parent);
    // The Did notifications come only on the final step, after the parent's allocation was queued
    // for the end position.
    if (progress < 1.0) return G_SOURCE_CONTINUE;
    slideSource_ = 0;
    if (target_ == 1) {
        post(kKeyboardDidShowNotification, height());
    } else {
        gtk_widget_set_visible(widget_, FALSE);
        post(kKeyboardDidHideNotification, height());
    }
    return G_SOURCE_REMOVE;
}

void GtkKeyboardPanel::press(const char* key) {
    // Without a focused context there is no page to type into, so clicks after the context was
    // disposed are dropped.
    if (!focused_ || !key) return;
    std::string_view name = key;
    // kFocusScript is a function expression, so appending (-1) or (1) calls it with the step
    // through the page's list of fields.
    if (name == "previous") return runInPage((std::string(kFocusScript) + "(-1)").c_str());
    if (name == "next") return runInPage((std::string(kFocusScript) + "(1)").c_str());
    if (name == "done")
        return runInPage("(function(e){if(e&&e!==document.body&&e.blur)e.blur();})(document.activeElement)");
    if (name == kBackspace) {
        // Deletes one character before the cursor: offset -1, count 1.
        g_signal_emit_by_name(focused_, "delete-surrounding", -1, 1u);
        return;
    }
    // Space and return map to a blank and a newline; every other key commits its own label.
    const char* text = name == kSpace ? " " : name == kReturn ? "\n" : key;
    g_signal_emit_by_name(focused_, "committed", text);
}

void GtkKeyboardPanel::runInPage(const char* script) {
    // g_weak_ref_get returns a new strong reference, or null once the view is gone, hence the null
    // check and the unref after the script starts.
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&TESSARIN_PANEL_CONTEXT(focused_)->view));
    if (!view) return;
    // No callback is given, so the script's result and any error are ignored.
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_object_unref(view);
}

} // namespace tessarin
