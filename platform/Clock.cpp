/*
 * Serves the process-wide clock: an atomically held installed pointer when one is set, otherwise a
 * steady_clock-based system clock counting seconds.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>

namespace tessarin {
namespace {

class SystemClock : public Clock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

const SystemClock kSystemClock;
std::atomic<const Clock*> installed{nullptr};

} // namespace

const Clock& Clock::current() {
    // Acquire pairs with install's release, so a clock installed on another thread is seen fully
    // built.
    const Clock* clock = installed.load(std::memory_order_acquire);
    return clock ? *clock : kSystemClock;
}

void Clock::install(const Clock* clock) {
    installed.store(clock, std::memory_order_release);
}

} // namespace tessarin
