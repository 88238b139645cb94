#pragma once
// Time in seconds as the bridge measures it (dispatch slices, slow-action warnings, named timers).
// Production uses a monotonic clock; tests install a ManualClock to make time-based behaviour exact.

namespace tessarin {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;

    // The clock in use: the system clock unless a test installed another.
    static const Clock& current();
    static void install(const Clock* clock); // nullptr restores the system clock
};

class ManualClock : public Clock {
public:
    double now() const override { return now_; }
    void advance(double seconds) { now_ += seconds; }
    void set(double seconds) { now_ = seconds; }

private:
    double now_ = 1000.0;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(const Clock& clock) { Clock::install(&clock); }
    ~ScopedClock() { Clock::install(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace tessarin
