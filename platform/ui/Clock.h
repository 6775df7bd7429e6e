// The scaled clock: all time of the system goes through here. The programs run at scale 1; tests
// set a larger scale so that a 10-second poll passes in a tenth of a second at scale 100.
// Monotonic time (TickCount) serves deadlines and intervals; wall-clock time (Now) serves the
// times the system shows or stores, and advances at the same scale from the moment the scale was set.
// Any thread.
#pragma once

#include <QDateTime>
#include <atomic>
#include <cstdint>

namespace ui {

// Milliseconds of scaled monotonic time since an arbitrary start (like the platform's tick count,
// but 64-bit and never wrapping).
std::int64_t TickCount();
// Scaled wall-clock time, local.
QDateTime Now();
// Now() as milliseconds since the epoch, without making a date-time (which costs a time-zone
// look-up): for comparing stamps often.
std::int64_t NowMSecsSinceEpoch();
// Sleeps for ms of scaled time (ms / scale of real time; at least a yield).
void Sleep(std::int64_t ms);
// Sleeps as Sleep does, but ends early once stop is set and WakeSleepers is called; false when it
// ended for the stop (also when stop was set on entry).
bool SleepUnless(std::int64_t ms, const std::atomic<bool>& stop);
// Wakes every SleepUnless so that it looks at its stop flag: whoever sets one calls this after.
void WakeSleepers();
// The scale: 1 in the programs; tests raise it. Changing it keeps TickCount and Now continuous.
// A scale that is not a finite positive number is ignored.
void SetClockScale(double scale);
double ClockScale();
// Moves scaled time (TickCount and Now) on by ms at once, waking sleepers: for tests that hold
// the clock almost still and need it to reach an exact time, whatever the machine's speed.
void AdvanceClock(std::int64_t ms);

// Sets the scale for the length of a scope (a test) and puts the previous one back at its end.
// Time stays continuous both ways; Now does not jump back to the machine's wall clock.
class ScopedClockScale {
public:
    explicit ScopedClockScale(double scale);
    ~ScopedClockScale();
    ScopedClockScale(const ScopedClockScale&) = delete;
    ScopedClockScale& operator=(const ScopedClockScale&) = delete;

private:
    double FPrevious;
};

}  // namespace ui
