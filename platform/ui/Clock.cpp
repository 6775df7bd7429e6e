// The scaled clock. One piece of state, under one mutex: the real instant the current scale took
// effect, the scaled time reached at that instant, and the scale. Every reading extrapolates from
// there, so a change of scale starts a new segment where the last one ended and time never jumps.
#include "platform/ui/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ui {
namespace {

using RealClock = std::chrono::steady_clock;

struct ClockState {
    std::mutex Lock;
    std::condition_variable ScaleChanged;  // wakes sleepers to recompute their real time left
    RealClock::time_point SegmentStart;    // real instant the current scale took effect
    double SegmentTickMs = 0;              // scaled milliseconds reached at SegmentStart
    double Scale = 1;
    qint64 WallOriginMs = 0;  // wall clock (ms since the epoch) when the clock was first used
    double WallOriginTickMs = 0;

    ClockState() {
        SegmentStart = RealClock::now();
        // Starts from the machine's own monotonic count rather than 0, so code that treats 0 as
        // "long ago" behaves as it would against the platform's tick count.
        SegmentTickMs = std::chrono::duration<double, std::milli>(SegmentStart.time_since_epoch()).count();
        WallOriginMs = QDateTime::currentMSecsSinceEpoch();
        WallOriginTickMs = SegmentTickMs;
    }

    // Scaled milliseconds now, unrounded. Caller holds Lock.
    double ExactTickLocked() const {
        const double realMs =
            std::chrono::duration<double, std::milli>(RealClock::now() - SegmentStart).count();
        return SegmentTickMs + realMs * Scale;
    }
};

ClockState& State() {
    // Built at first use, so code running in other static initialisers may read the clock; never
    // destroyed, because a thread left behind in a host call may still sleep on it at exit.
    static ClockState& state = *new ClockState;
    return state;
}

double ExactTick() {
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    return s.ExactTickLocked();
}

}  // namespace

std::int64_t TickCount() {
    return static_cast<std::int64_t>(std::floor(ExactTick()));
}

QDateTime Now() {
    auto& s = State();
    double tick;
    qint64 origin;
    double originTick;
    {
        std::scoped_lock lock(s.Lock);
        tick = s.ExactTickLocked();
        origin = s.WallOriginMs;
        originTick = s.WallOriginTickMs;
    }
    return QDateTime::fromMSecsSinceEpoch(origin + static_cast<qint64>(std::floor(tick - originTick)));
}

std::int64_t NowMSecsSinceEpoch() {
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    return s.WallOriginMs + static_cast<std::int64_t>(std::floor(s.ExactTickLocked() - s.WallOriginTickMs));
}

namespace {

bool SleepFor(std::int64_t ms, const std::atomic<bool>* stop) {
    if (stop && stop->load()) return false;
    if (ms <= 0) {
        std::this_thread::yield();
        return true;
    }
    auto& s = State();
    std::unique_lock lock(s.Lock);
    const double target = s.ExactTickLocked() + static_cast<double>(ms);
    // Waits in real time for what is left at the present scale, then looks again: the scale may
    // change meanwhile (a test speeding up a program's minute-long sleep), and waits may end early.
    for (;;) {
        if (stop && stop->load()) return false;
        const double left = target - s.ExactTickLocked();
        if (left <= 0) return true;
        // At most an hour of real time per wait: a long sleep at a tiny scale would overflow the
        // clock's duration arithmetic, and the wait would return at once and spin on the lock.
        const double real = std::min(left / s.Scale, 3600.0 * 1000.0);
        s.ScaleChanged.wait_for(lock, std::chrono::duration<double, std::milli>(real));
    }
}

}  // namespace

void Sleep(std::int64_t ms) {
    SleepFor(ms, nullptr);
}

bool SleepUnless(std::int64_t ms, const std::atomic<bool>& stop) {
    return SleepFor(ms, &stop);
}

void WakeSleepers() {
    auto& s = State();
    // Taking the lock orders this after the caller's flag, so a sleeper that has just looked at
    // it cannot miss the notification.
    std::scoped_lock lock(s.Lock);
    s.ScaleChanged.notify_all();
}

void SetClockScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0) return;  // a zero or negative scale would stop or reverse time
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    const auto now = RealClock::now();
    s.SegmentTickMs += std::chrono::duration<double, std::milli>(now - s.SegmentStart).count() * s.Scale;
    s.SegmentStart = now;
    s.Scale = scale;
    s.ScaleChanged.notify_all();
}

void AdvanceClock(std::int64_t ms) {
    if (ms <= 0) return;
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    s.SegmentTickMs += static_cast<double>(ms);
    s.ScaleChanged.notify_all();
}

double ClockScale() {
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    return s.Scale;
}

ScopedClockScale::ScopedClockScale(double scale) : FPrevious(ClockScale()) {
    SetClockScale(scale);
}

ScopedClockScale::~ScopedClockScale() {
    SetClockScale(FPrevious);
}

}  // namespace ui
