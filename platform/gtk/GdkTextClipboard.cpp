#include "platform/gtk/GdkTextClipboard.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"

#include <gtk/gtk.h>

namespace tessarin {

GdkTextClipboard::GdkTextClipboard() {
    if (GdkDisplay* display = gdk_display_get_default())
        clipboard_ = GDK_CLIPBOARD(g_object_ref(gdk_display_get_clipboard(display)));
}

GdkTextClipboard::~GdkTextClipboard() {
    forget();
    if (clipboard_) g_object_unref(clipboard_);
}

void GdkTextClipboard::setText(const std::string& text, std::function<void()> done) {
    if (clipboard_) {
        // GDK takes UTF-8 only; invalid bytes become U+FFFD rather than cutting the text short. One copy
        // of the text is handed to GDK and kept for our own pastes.
        GBytes* bytes = nullptr;
        if (g_utf8_validate_len(text.data(), text.size(), nullptr)) {
            bytes = g_bytes_new(text.data(), text.size());
        } else {
            gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
            bytes = g_bytes_new_take(valid, strlen(valid));
        }
        GdkContentProvider* provider = gdk_content_provider_new_for_bytes("text/plain;charset=utf-8", bytes);
        if (gdk_clipboard_set_content(clipboard_, provider)) {
            forget();
            provider_ = provider;
            bytes_ = bytes;
        } else {
            logf("GdkTextClipboard: the clipboard refused the text");
            g_object_unref(provider);
            g_bytes_unref(bytes);
        }
    }
    runloop::post(std::move(done));
}

void GdkTextClipboard::forget() {
    if (provider_) g_object_unref(provider_);
    if (bytes_) g_bytes_unref(bytes_);
    provider_ = nullptr;
    bytes_ = nullptr;
}

void GdkTextClipboard::readText(std::function<void(std::string)> done) {
    if (!clipboard_) {
        runloop::post([done = std::move(done)] { done(""); });
        return;
    }
    // While the clipboard still holds our own text, it is read from here: GDK would stream it through a pipe.
    if (provider_ && gdk_clipboard_get_content(clipboard_) == provider_) {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
        runloop::post(
            [done = std::move(done), text = std::string(data, size)]() mutable { done(std::move(text)); });
        return;
    }
    auto* holder = new std::function<void(std::string)>(std::move(done));
    gdk_clipboard_read_text_async(
        clipboard_, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user) {
            auto* callback = static_cast<std::function<void(std::string)>*>(user);
            GError* error = nullptr;
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
            // Contents that are not text (a picture, files) paste as "".
            if (error) g_error_free(error);
            std::string value = text ? text : "";
            g_free(text);
            (*callback)(std::move(value));
            delete callback;
        },
        holder);
}

} // namespace tessarin
