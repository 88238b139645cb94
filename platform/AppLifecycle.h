#pragma once
// Turns a window's focus and minimised state into the application lifecycle notifications, always in the
// order an application goes through them: will resign active, did enter background, will enter
// foreground, did become active. Window managers report minimising and losing focus in either order (and
// restoring and regaining focus too); a focused window that is minimised is not active. Main thread.

namespace tessarin {

class AppLifecycle {
public:
    void focusChanged(bool focused);
    void minimisedChanged(bool minimised);

    bool isActive() const { return active_; }
    bool isInBackground() const { return background_; }

private:
    void update();

    bool focused_ = false;
    bool minimised_ = false;
    bool active_ = false;
    bool background_ = false;
};

} // namespace tessarin
