// Waits that serve the UI thread between steps of scaled time.
#include "platform/ui/Wait.h"

#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"

#include <algorithm>

namespace ui {
namespace {

void Serve(WaitMode mode) {
    if (mode == WaitMode::ProcessAll)
        ProcessMessages();
    else
        CheckSynchronize();
}

bool Stopped(const std::atomic<bool>* stop) {
    return stop && stop->load();
}

enum class Outcome { Met, TimedOut, Stopped };

Outcome Wait(const std::function<bool()>& condition, std::int64_t timeoutMs, const std::atomic<bool>* stop,
             int stepMs, WaitMode mode) {
    if (condition && condition()) return Outcome::Met;
    const bool onUi = IsUiThread();
    const std::int64_t step = std::max(stepMs, 1);
    const std::int64_t deadline = timeoutMs < 0 ? 0 : TickCount() + timeoutMs;
    for (;;) {
        if (onUi) Serve(mode);
        if (condition && condition()) return Outcome::Met;
        if (Stopped(stop)) return Outcome::Stopped;
        std::int64_t slice = step;
        if (timeoutMs >= 0) {
            const std::int64_t left = deadline - TickCount();
            if (left <= 0) return Outcome::TimedOut;
            slice = std::min(slice, left);
        }
        if (onUi)
            WaitForHandOvers(slice, stop);
        else
            Sleep(slice);
    }
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::int64_t timeoutMs, int stepMs, WaitMode mode) {
    return Wait(condition, timeoutMs, nullptr, stepMs, mode) == Outcome::Met;
}

bool WaitUntil(const std::function<bool()>& condition, std::int64_t timeoutMs, const std::atomic<bool>* stop,
               int stepMs, WaitMode mode) {
    return Wait(condition, timeoutMs, stop, stepMs, mode) == Outcome::Met;
}

void SleepProcessing(std::int64_t ms, int stepMs, WaitMode mode) {
    Wait(nullptr, std::max<std::int64_t>(ms, 0), nullptr, stepMs, mode);
}

bool SleepProcessing(std::int64_t ms, const std::atomic<bool>* stop, int stepMs, WaitMode mode) {
    return Wait(nullptr, std::max<std::int64_t>(ms, 0), stop, stepMs, mode) != Outcome::Stopped;
}

void JoinServing(std::thread& thread, WaitMode mode) {
    if (!thread.joinable()) return;
    if (!IsUiThread() || thread.get_id() == std::this_thread::get_id()) {
        thread.join();  // a thread joining itself gets the standard library's error
        return;
    }
    // std::thread cannot be polled for its end, so a helper joins it and tells us.
    std::atomic<bool> finished{false};
    std::thread joiner([&] {
        thread.join();
        finished = true;
        WakeWaiters();
    });
    while (!finished) {
        Serve(mode);
        WaitForHandOvers(50, &finished);
    }
    joiner.join();
}

}  // namespace ui
