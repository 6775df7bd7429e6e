// Hand-over to the UI thread: workers run short pieces of work on the UI thread, either waiting
// for them (Synchronize) or not (Queue). The UI thread serves them whenever it calls
// CheckSynchronize or ProcessMessages, waits through platform/ui/Wait.h, or runs a Qt event loop
// (QCoreApplication::exec, a modal dialog's exec): queuing posts a wake-up to the application
// object, so a running loop serves hand-overs by itself, one per turn of the loop (painting and
// input come between them).
//
// Which thread is the UI thread:
//   1. while a QCoreApplication (or QApplication) exists, the thread it lives in;
//   2. otherwise the thread that last called SetUiThread();
//   3. otherwise the thread that loaded the program (the one that ran static initialisation,
//      in practice the main thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ui {

// Any thread.
bool IsUiThread();
// Marks the calling thread as the UI thread for the time no application object exists (tests
// that drive the UI thread by hand from a thread of their own).
void SetUiThread();

// Runs fn on the UI thread and returns when it has returned; on the UI thread it runs fn at once.
// True when fn ran. An exception fn throws is rethrown here, in the caller.
// From another thread once shutdown has begun: returns false at once and fn never runs. A caller
// already waiting is released with false when shutdown begins, unless its fn has started, in
// which case it waits for fn to finish (fn may refer to the caller's locals).
// Any thread. Never call it while holding a lock the UI thread may take.
bool Synchronize(std::function<void()> fn);

// Posts fn to run on the UI thread later (the next serving of hand-overs), never at once, even
// on the UI thread. Hand-overs run in the order they were posted. Dropped once shutdown has begun.
// An exception a queued fn throws has nobody to reach: it is logged and the other hand-overs run.
// Any thread.
void Queue(std::function<void()> fn);

// Runs the hand-overs pending when it was called (not ones they post themselves, so a fn that
// queues itself cannot hold the UI thread), in order. Re-entrant: a fn may call
// CheckSynchronize or ProcessMessages; each hand-over runs once. Does nothing off the UI thread.
void CheckSynchronize();

// Runs Qt's pending events (when an application exists), then the pending hand-overs.
// Does nothing off the UI thread.
void ProcessMessages();

// Number of hand-overs waiting to be served. Any thread.
std::size_t PendingHandOvers();

// UI thread: sleeps up to ms of scaled time, returning early as soon as a hand-over is pending
// or *stop is set (when stop is not null). It serves nothing itself; the waits of
// Wait.h build on it. Whoever sets a flag such a wait honours calls WakeWaiters afterwards so the
// wait ends at once rather than at the end of its step.
void WaitForHandOvers(std::int64_t ms, const std::atomic<bool>* stop = nullptr);
void WakeWaiters();

// Shutdown: from here on hand-overs from other threads are refused and pending ones dropped.
// Any thread (normally the UI thread when the program begins to close).
void BeginShutdown();
bool ShuttingDown();
// For tests only: leaves the shut-down state so the next test starts clean.
void ResetShutdown();

}  // namespace ui
