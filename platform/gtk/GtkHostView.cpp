/*
 * Hosts the app's screen as a custom GTK container whose children are the launch view, a status
 * bar strip, an optional on-screen keyboard panel, web views and presented overlays; child order
 * decides drawing order. On each allocation the widget reports its size to GtkHostView, which
 * fires the size and layout events, and then places every child where areaOf says. areaOf fits the
 * strip, panel and web views inside a page area that may be narrower than the window when the
 * window's aspect is not allowed. Status bar, keyboard panel and orientation notifications all
 * lead to the same relayout, and the launch view fades through a timer-driven opacity animation.
 */
#include "platform/gtk/GtkHostView.h"

#include "platform/DeviceOrientation.h"
#include "platform/KeyboardPanel.h"
#include "platform/StatusBar.h"
#include "platform/WebView.h"
#include "platform/gtk/GtkKeyboardPanel.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtk/gtk.h>

// The container widget: every child gets the full allocation; later children draw on top.
G_DECLARE_FINAL_TYPE(TessarinHostWidget, tessarin_host_widget, TESSARIN, HOST_WIDGET, GtkWidget)

struct _TessarinHostWidget {
    // owner is cleared by ~GtkHostView, so vfuncs that run after the view is gone skip the
    // callbacks.
    GtkWidget parent_instance;
    tessarin::GtkHostView* owner;
};

G_DEFINE_TYPE(TessarinHostWidget, tessarin_host_widget, GTK_TYPE_WIDGET)

static void tessarin_host_widget_measure(GtkWidget* widget, GtkOrientation orientation, int forSize,
                                         int* minimum, int* natural, int* minimumBaseline,
                                         int* naturalBaseline) {
    *minimum = 0;
    *natural = 0;
    *minimumBaseline = -1;
    *naturalBaseline = -1;
    // The container asks for the largest child minimum along the orientation; natural size is
    // reported equal to that minimum.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        // Children that are hidden or otherwise excluded from layout are neither measured nor
        // allocated.
        if (!gtk_widget_should_layout(child)) continue;
        int childMin = 0, childNat = 0;
        gtk_widget_measure(child, orientation, forSize, &childMin, &childNat, nullptr, nullptr);
        *minimum = std::max(*minimum, childMin);
    }
    *natural = *minimum;
}

static void tessarin_host_widget_size_allocate(GtkWidget* widget, int width, int height, int baseline) {
    auto* self = TESSARIN_HOST_WIDGET(widget);
    if (self->owner) self->owner->allocated(width, height);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_should_layout(child)) continue;
        int min = 0, nat = 0;
        // GTK requires a measure before each allocate; this horizontal result is discarded.
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
        tessarin::HostArea area{0, 0, width, height};
        if (self->owner) area = self->owner->areaOf(child, width, height);
        // The height is measured for the width the child actually gets, so a child whose height
        // depends on its width measures correctly.
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, area.width, &min, &nat, nullptr, nullptr);
        graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(area.x), static_cast<float>(area.y));
        // A child is never allocated less than its minimum height, even if its area is shorter.
        gtk_widget_allocate(child, area.width, std::max(area.height, min), baseline,
                            gsk_transform_translate(nullptr, &origin));
    }
}

static void tessarin_host_widget_map(GtkWidget* widget) {
    auto* self = TESSARIN_HOST_WIDGET(widget);
    // The parent map runs first so the widget is already mapped when the appear events fire; unmap
    // does the same before the disappear events.
    GTK_WIDGET_CLASS(tessarin_host_widget_parent_class)->map(widget);
    if (self->owner) self->owner->mapped(true);
}

static void tessarin_host_widget_unmap(GtkWidget* widget) {
    auto* self = TESSARIN_HOST_WIDGET(widget);
    GTK_WIDGET_CLASS(tessarin_host_widget_parent_class)->unmap(widget);
    if (self->owner) self->owner->mapped(false);
}

static void tessarin_host_widget_dispose(GObject* object) {
    GtkWidget* widget = GTK_WIDGET(object);
    // Unparents children one at a time until none is left, which releases the container's
    // references before GObject disposal continues.
    while (GtkWidget* child = gtk_widget_get_first_child(widget))
        gtk_widget_unparent(child);
    G_OBJECT_CLASS(tessarin_host_widget_parent_class)->dispose(object);
}

static void tessarin_host_widget_class_init(TessarinHostWidgetClass* klass) {
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->measure = tessarin_host_widget_measure;
    widgetClass->size_allocate = tessarin_host_widget_size_allocate;
    widgetClass->map = tessarin_host_widget_map;
    widgetClass->unmap = tessarin_host_widget_unmap;
    G_OBJECT_CLASS(klass)->dispose = tessarin_host_widget_dispose;
    // The CSS node name lets stylesheets select this container as tessarin-host.
    gtk_widget_class_set_css_name(widgetClass, "tessarin-host");
}

static void tessarin_host_widget_init(TessarinHostWidget* self) {
    self->owner = nullptr;
}

namespace tessarin {

void setWidgetBackground(GtkWidget* widget, const Rgba& color) {
    // Each widget gets one provider, created on the first call and stored on the widget so it is
    // freed with it; later calls only reload its CSS.
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget), "tessarin-background"));
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_set_data_full(G_OBJECT(widget), "tessarin-background", provider, g_object_unref);
    }
    // Channels are truncated rather than rounded, e.g. 0.5 gives 127, and alpha keeps three
    // decimals.
    std::string css =
        fmt::format("* {{ background-color: rgba({},{},{},{:.3f}); }}", static_cast<int>(color.red * 255),
                    static_cast<int>(color.green * 255), static_cast<int>(color.blue * 255), color.alpha);
    gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()));
}

GtkHostView::GtkHostView() {
    auto* widget = TESSARIN_HOST_WIDGET(g_object_new(tessarin_host_widget_get_type(), nullptr));
    widget->owner = this;
    // Sinking the floating reference makes this object the widget's owner; the destructor drops
    // it.
    widget_ = GTK_WIDGET(g_object_ref_sink(widget));
    gtk_widget_set_hexpand(widget_, TRUE);
    gtk_widget_set_vexpand(widget_, TRUE);

    launchView_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_parent(launchView_, widget_);
    // The launch view starts transparent and hidden until animateLaunchViewAlpha raises it.
    gtk_widget_set_opacity(launchView_, 0);
    gtk_widget_set_visible(launchView_, FALSE);
    setWidgetBackground(launchView_, Rgba::white());

    // The status bar strip, over the page and the launch view.
    strip_ = gtk_drawing_area_new();
    // The strip is parented after the launch view, so it draws above the launch view and any web
    // view inserted before it.
    gtk_widget_set_parent(strip_, widget_);
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(strip_),
        +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer) {
            drawStatusBar(cr, width, height);
        },
        nullptr, nullptr);
    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect(click, "released", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer) {
                         StatusBar::shared().tap();
                     }),
                     nullptr);
    gtk_widget_add_controller(strip_, GTK_EVENT_CONTROLLER(click));
    // The clock only shows minutes, so redrawing every 20 seconds keeps it at most that far
    // behind.
    clockSource_ = g_timeout_add_seconds(
        20,
        +[](gpointer user) -> gboolean {
            gtk_widget_queue_draw(GTK_WIDGET(user));
            return G_SOURCE_CONTINUE;
        },
        strip_);

    if (KeyboardPanel::shared().touchMode()) {
        panel_ = GtkKeyboardPanel::shared().widget();
        // The panel exists only in touch mode; panel_ stays null otherwise and areaOf skips it.
        gtk_widget_set_parent(panel_, widget_);
    }

    auto relayout = [this](const Notification&) {
        // The strip is hidden whenever the status bar reports no frame height.
        gtk_widget_set_visible(strip_, StatusBar::shared().frameHeight() > 0);
        gtk_widget_queue_draw(strip_);
        gtk_widget_queue_allocate(widget_);
    };
    auto& center = NotificationCenter::defaultCenter();
    observations_.push_back(center.addObserver(StatusBar::kDidChangeNotification, nullptr, relayout));
    observations_.push_back(center.addObserver(KeyboardPanel::kDidChangeNotification, nullptr, relayout));
    observations_.push_back(center.addObserver(DeviceOrientation::kDidChangeNotification, nullptr, relayout));
    // Applies the current state once at construction, before any notification arrives.
    relayout({});
}

void GtkHostView::drawStatusBar(cairo_t* cr, int width, int height) {
    StatusBar& bar = StatusBar::shared();
    // Over the page while overlaying: only the clock is drawn.
    if (bar.stripShown()) {
        const Rgba& color = bar.stripColor();
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
        cairo_paint(cr);
    }
    GDateTime* now = g_date_time_new_now_local();
    gchar* clock = g_date_time_format(now, "%H:%M");
    g_date_time_unref(now);
    // Light-content style draws the clock in white, any other style in black.
    double ink = bar.style() == StatusBar::kStyleLightContent ? 1.0 : 0.0;
    cairo_set_source_rgb(cr, ink, ink, ink);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 12);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, clock, &extents);
    // Subtracting the bearings centres the ink of the text, not its origin point, in the strip.
    cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing,
                  (height - extents.height) / 2 - extents.y_bearing);
    cairo_show_text(cr, clock);
    g_free(clock);
}

HostArea GtkHostView::pageArea(int width, int height) const {
    // A window whose aspect the host does not allow shows the page centred in an allowed aspect.
    DeviceOrientation& device = DeviceOrientation::shared();
    bool portrait = height >= width;
    int aspect = portrait ? DeviceOrientation::kPortrait : DeviceOrientation::kLandscapeRight;
    // Empty sizes and allowed aspects use the whole window. Example: 800x600 with landscape not
    // allowed gives w = 600*600/800 = 450 and the area {175, 0, 450, 600}.
    if (device.allows(aspect) || width <= 0 || height <= 0) return {0, 0, width, height};
    if (portrait) {
        // Portrait case: 600x800 with portrait not allowed gives h = 450, centred at y = 175.
        int h = std::max(1, width * width / height);
        return {0, (height - h) / 2, width, h};
    }
    int w = std::max(1, height * height / width);
    return {(width - w) / 2, 0, w, height};
}

HostArea GtkHostView::areaOf(GtkWidget* child, int width, int height) const {
    if (child == launchView_) return {0, 0, width, height};
    HostArea page = pageArea(width, height);
    // The strip sits at the page's top with the status bar's fixed height, not the window's top.
    if (child == strip_) return {page.x, page.y, page.width, static_cast<int>(StatusBar::kHeight)};
    if (panel_ && child == panel_) {
        GtkKeyboardPanel& panel = GtkKeyboardPanel::shared();
        // The panel's top is shownHeight above the page bottom while its height is the full panel
        // height, so a partly shown panel extends below the page.
        return {page.x, page.y + page.height - panel.shownHeight(), page.width, panel.height()};
    }
    if (std::find(webViews_.begin(), webViews_.end(), child) != webViews_.end()) {
        // The strip and the panel lay the web view out together, each from its own model.
        int top = static_cast<int>(StatusBar::shared().webViewTop());
        int bottom = static_cast<int>(KeyboardPanel::shared().webViewBottomInset());
        // Example: page height 600, webViewTop 20 and inset 0 give height 580; the height never
        // drops below 1.
        return {page.x, page.y + top, page.width, std::max(1, page.height - top - bottom)};
    }
    // Any other child, such as a presented overlay, gets the whole page area.
    return page;
}

GtkHostView::~GtkHostView() {
    stopAnimation();
    observations_.clear();
    if (clockSource_) g_source_remove(clockSource_);
    // Clearing owner first keeps a still-referenced widget from calling back into this destroyed
    // object.
    TESSARIN_HOST_WIDGET(widget_)->owner = nullptr;
    g_object_unref(widget_);
}

ViewBounds GtkHostView::bounds() const {
    // Uses the size recorded at the last allocation, falling back to the widget's current size
    // before the first one.
    if (width_ > 0 && height_ > 0) return {static_cast<double>(width_), static_cast<double>(height_)};
    return {static_cast<double>(gtk_widget_get_width(widget_)),
            static_cast<double>(gtk_widget_get_height(widget_))};
}

void GtkHostView::allocated(int width, int height) {
    bool changed = width != width_ || height != height_;
    // The transition event is skipped on the first allocation, when width_ is still 0, and when
    // the size did not change.
    if (changed && width_ > 0 && events_.willTransitionToSize)
        events_.willTransitionToSize({static_cast<double>(width), static_cast<double>(height)});
    width_ = width;
    height_ = height;
    // The orientation model and the layout events are updated on every allocation, even when the
    // size is unchanged.
    DeviceOrientation::shared().windowResized(width, height);
    if (events_.willLayoutSubviews) events_.willLayoutSubviews();
    if (events_.didLayoutSubviews) events_.didLayoutSubviews();
}

void GtkHostView::mapped(bool visible) {
    if (visible) {
        if (events_.willAppear) events_.willAppear();
        if (events_.didAppear) events_.didAppear();
    } else {
        if (events_.willDisappear) events_.willDisappear();
        if (events_.didDisappear) events_.didDisappear();
    }
}

void GtkHostView::addWebView(WebView& view) {
    auto* child = static_cast<GtkWidget*>(view.nativeView());
    if (gtk_widget_get_parent(child) == widget_) return;
    // Inserting before the launch view keeps web views underneath the launch view, strip and
    // panel.
    gtk_widget_insert_before(child, widget_, launchView_);
    webViews_.push_back(child);
}

void GtkHostView::removeWebView(WebView& view) {
    auto* child = static_cast<GtkWidget*>(view.nativeView());
    // Removal from the list is harmless when the view was never added, which lets dismissOverlay
    // reuse this method.
    webViews_.erase(std::remove(webViews_.begin(), webViews_.end(), child), webViews_.end());
    if (gtk_widget_get_parent(child) == widget_) gtk_widget_unparent(child);
}

void GtkHostView::presentOverlay(WebView& view) {
    auto* child = static_cast<GtkWidget*>(view.nativeView());
    if (gtk_widget_get_parent(child) == widget_) return;
    // Appended last, an overlay draws above every other child and receives focus.
    gtk_widget_set_parent(child, widget_);
    gtk_widget_grab_focus(child);
}

void GtkHostView::dismissOverlay(WebView& view) {
    removeWebView(view);
}

void GtkHostView::setBackgroundColor(const Rgba& color) {
    setWidgetBackground(widget_, color);
    setWidgetBackground(launchView_, color);
}

void GtkHostView::setLaunchImage(const std::filesystem::path& image) {
    // Removing the previous picture from the box before adding a new one keeps a single picture in
    // the launch view.
    if (launchPicture_) gtk_box_remove(GTK_BOX(launchView_), launchPicture_);
    launchPicture_ = gtk_picture_new_for_filename(image.c_str());
    gtk_picture_set_can_shrink(GTK_PICTURE(launchPicture_), TRUE);
    gtk_widget_set_vexpand(launchPicture_, TRUE);
    gtk_widget_set_halign(launchPicture_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(launchPicture_, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(launchView_), launchPicture_);
}

void GtkHostView::animateLaunchViewAlpha(double alpha, double seconds) {
    stopAnimation();
    // The fade starts from the current opacity, so a new request picks up where an interrupted one
    // stopped.
    fromAlpha_ = gtk_widget_get_opacity(launchView_);
    targetAlpha_ = std::clamp(alpha, 0.0, 1.0);
    // While it covers the page it takes the input; once fading out the page gets it.
    gtk_widget_set_can_target(launchView_, targetAlpha_ > 0);
    // The launch view is made visible before any fade in; it is hidden only after reaching 0.
    if (targetAlpha_ > 0) gtk_widget_set_visible(launchView_, TRUE);
    if (seconds <= 0) {
        gtk_widget_set_opacity(launchView_, targetAlpha_);
        if (targetAlpha_ == 0) gtk_widget_set_visible(launchView_, FALSE);
        return;
    }
    animationSeconds_ = seconds;
    // Monotonic microseconds converted to seconds, the same clock animationStep reads.
    animationStart_ = g_get_monotonic_time() / 1e6;
    animationSource_ = g_timeout_add(
        16, +[](gpointer user) -> gboolean { return static_cast<GtkHostView*>(user)->animationStep(); },
        this);
}

bool GtkHostView::animationStep() {
    // Linear progress: fading from 1 to 0 over 0.5 s gives opacity 0.5 after 0.25 s.
    double progress = std::min(1.0, (g_get_monotonic_time() / 1e6 - animationStart_) / animationSeconds_);
    gtk_widget_set_opacity(launchView_, fromAlpha_ + (targetAlpha_ - fromAlpha_) * progress);
    if (progress < 1.0) return G_SOURCE_CONTINUE;
    if (targetAlpha_ == 0) gtk_widget_set_visible(launchView_, FALSE);
    // The id is cleared before returning G_SOURCE_REMOVE, so stopAnimation will not remove a
    // source GLib has already dropped.
    animationSource_ = 0;
    return G_SOURCE_REMOVE;
}

void GtkHostView::stopAnimation() {
    // Called before each new fade and in the destructor, so at most one animation timer runs.
    if (animationSource_) g_source_remove(animationSource_);
    animationSource_ = 0;
}

} // namespace tessarin
