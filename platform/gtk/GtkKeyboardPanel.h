#pragma once
// The on-screen keyboard of touch mode: a panel of keys (letters, or digits for number, phone and digit
// fields) with a Previous / Next / Done row, sliding up from the bottom of the host view while an
// editable element of a page has the focus. Web views made in touch mode get an input method context of
// the panel's (webkit_web_view_set_input_method_context): its focus in and out drive the panel, and the
// panel's keys type into the page through its "committed" and "delete-surrounding" signals. Physical
// keys go to the page as usual. The slide posts the four keyboard notifications (platform/KeyboardPanel.h)
// with the panel's height. Leaving one field for another keeps the panel up. Main thread.

#include "platform/NotificationCenter.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitInputMethodContext WebKitInputMethodContext;

namespace tessarin {

class GtkKeyboardPanel {
public:
    static constexpr double kSlideSeconds = 0.25;
    static constexpr int kRowHeight = 48;

    static GtkKeyboardPanel& shared();

    // A new input method context for `view` (a full reference).
    WebKitInputMethodContext* createInputContext(WebKitWebView* view);
    GtkWidget* widget();

    // The panel's full height (rows and accessory bar) and how much of it is on screen now.
    int height() const;
    int shownHeight() const;
    bool up() const { return target_ > 0; }

    // Called by the input method contexts.
    void focusIn(WebKitInputMethodContext* context);
    void focusOut(WebKitInputMethodContext* context);
    void contextGone(WebKitInputMethodContext* context);

private:
    GtkKeyboardPanel();
    void build();
    void restyle();
    void slideTo(double target);
    bool step();
    void press(const char* key);
    void runInPage(const char* script);

    GtkWidget* widget_ = nullptr;
    GtkWidget* accessory_ = nullptr;
    GtkWidget* letters_ = nullptr;
    GtkWidget* digits_ = nullptr;
    WebKitInputMethodContext* focused_ = nullptr;
    double position_ = 0; // 0 down .. 1 up
    double from_ = 0;
    double target_ = 0;
    double slideStart_ = 0;
    unsigned slideSource_ = 0;
    unsigned hideSource_ = 0;
    ObserverToken modelObservation_;
};

} // namespace tessarin
