#pragma once
// The desktop clipboard through GDK (the display's CLIPBOARD selection on X11). Main thread.

#include "platform/Clipboard.h"

typedef struct _GdkClipboard GdkClipboard;
typedef struct _GdkContentProvider GdkContentProvider;
typedef struct _GBytes GBytes;

namespace tessarin {

class GdkTextClipboard : public Clipboard {
public:
    // The default display's clipboard.
    GdkTextClipboard();
    ~GdkTextClipboard() override;
    GdkTextClipboard(const GdkTextClipboard&) = delete;
    GdkTextClipboard& operator=(const GdkTextClipboard&) = delete;

    void setText(const std::string& text, std::function<void()> done) override;
    void readText(std::function<void(std::string)> done) override;

private:
    void forget();

    GdkClipboard* clipboard_ = nullptr;
    // The contents we set last, while they may still be the clipboard's.
    GdkContentProvider* provider_ = nullptr;
    GBytes* bytes_ = nullptr;
};

} // namespace tessarin
