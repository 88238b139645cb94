#pragma once
// The main run loop: GLib's default main context, the same loop GTK and WebKit run on. Anything may post
// work to it from any thread; the work runs on the main thread on a later turn, in posting order.

#include <functional>
#include <memory>

namespace tessarin::runloop {

bool isMainThread();

// Runs `task` on the main thread on a later turn of the loop (never inline).
void post(std::function<void()> task);
void postDelayed(double seconds, std::function<void()> task);
// Like post, but below the toolkit's redraw and layout: pending paints and input run first. For work
// that yields the loop on purpose.
void postBelowRedraw(std::function<void()> task);

// Runs loop turns on the calling (main) thread until `done` returns true or `timeoutSeconds` pass.
// Returns whether `done` became true. For tests and command-line tools.
bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
// Runs every turn that is ready now, without blocking.
void drain();

// A one-shot timer on the main loop. Destroying or restarting it cancels the pending firing.
class OneShotTimer {
public:
    OneShotTimer() = default;
    ~OneShotTimer() { cancel(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void start(double seconds, std::function<void()> task);
    void cancel();
    bool isRunning() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tessarin::runloop
