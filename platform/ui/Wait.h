// Waits that keep the UI thread serving: they sleep in short steps of scaled time and, on the UI
// thread, process UI events or hand-overs between the steps, so a worker blocked in
// ui::Synchronize never deadlocks against a waiting UI thread. Off the UI thread they just sleep
// in steps. Every deadline and step is in scaled milliseconds (platform/ui/Clock.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace ui {

enum class WaitMode {
    ProcessAll,     // Qt's events and hand-overs (ProcessMessages): what a waiting window needs
    HandOversOnly,  // hand-overs only (CheckSynchronize): for waits where no user input may run
};

// Waits until condition() holds (true) or timeoutMs has passed (false); a negative timeoutMs
// waits without a deadline. The condition is checked first, then after every step. Between steps
// the sleep ends early when a hand-over arrives, so a hand-over waits for no step to finish.
bool WaitUntil(const std::function<bool()>& condition, std::int64_t timeoutMs, int stepMs = 50,
               WaitMode mode = WaitMode::ProcessAll);
// The same, also ending (false) as soon as *stop is set: the form a thread's wait takes, so the
// thread's owner can stop it. Whoever sets the flag may call ui::WakeWaiters to end a UI-thread
// wait at once rather than at its next step.
bool WaitUntil(const std::function<bool()>& condition, std::int64_t timeoutMs, const std::atomic<bool>* stop,
               int stepMs = 50, WaitMode mode = WaitMode::ProcessAll);

// Sleeps ms of scaled time in steps, serving between them.
void SleepProcessing(std::int64_t ms, int stepMs = 50, WaitMode mode = WaitMode::ProcessAll);
// The same, ending early when *stop is set; false when it was stopped.
bool SleepProcessing(std::int64_t ms, const std::atomic<bool>* stop, int stepMs = 50,
                     WaitMode mode = WaitMode::ProcessAll);

// Joins thread, serving hand-overs meanwhile when called on the UI thread, so a thread blocked in
// ui::Synchronize can finish (an owner destroying the items whose threads are inside a
// hand-over). The thread must already have been told to stop. Off the UI thread it is a plain
// join; a thread that is not joinable is left alone.
void JoinServing(std::thread& thread, WaitMode mode = WaitMode::HandOversOnly);

}  // namespace ui
