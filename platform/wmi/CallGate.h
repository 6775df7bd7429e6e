// A thread's gate around its host calls. A call into a host may never return (a host that hangs),
// and nothing can cancel it; the owner of such a thread may still have to go (a manager being
// destroyed). The gate lets the owner leave the thread behind while the thread is inside a host
// call, and guarantees that a thread left behind runs none of its owner's code after the call: the
// call then ends in `ThreadAbandoned`, which unwinds the thread to its outermost frame.
//
// A thread binds its gate for its whole life (`BindGate`); the layer passes every provider call
// through `Gated`. Threads with no gate (the UI thread, tests) are never left behind.
#pragma once

#include <atomic>
#include <exception>
#include <type_traits>

namespace wmi {

// Not a std::exception on purpose: the code between the call and the thread's outermost frame
// belongs to an owner that may no longer exist, so only that frame may catch it. Every
// catch (...) in code that runs on such a thread rethrows it.
struct ThreadAbandoned {};

class CallGate {
public:
    enum Phase : int { InOwnCode = 0, InHostCall = 1, LeftBehind = 2 };

    // The owner's side. True when the thread is now left behind: it was inside a host call (or had
    // been left behind already). A thread running its own code is not: the owner waits on.
    bool Abandon();
    bool Abandoned() const { return FPhase.load() == LeftBehind; }
    bool InCall() const { return FPhase.load() == InHostCall; }

private:
    friend void EnterHostCall();
    friend void LeaveHostCall();
    std::atomic<int> FPhase{InOwnCode};
};

// Binds gate to the current thread for the scope's life. The gate must outlive the scope.
class BindGate {
public:
    explicit BindGate(CallGate* gate);
    ~BindGate();
    BindGate(const BindGate&) = delete;
    BindGate& operator=(const BindGate&) = delete;

private:
    CallGate* FPrevious;
};

// Whether the current thread has been left behind by its owner. Destructors that would reach the
// owner ask this first.
bool ThisThreadAbandoned();

// Threads left behind that have not yet unwound to their outermost frame: still inside the call
// that held them, or on their way out of it. Whoever goes after them (the provider behind the
// calls) waits for none.
int ThreadsLeftBehind();

// The layer's side: around one provider call. Enter raises ThreadAbandoned for a thread already
// left behind; Leave raises it when the thread was left behind during the call. Nested calls
// count as one.
void EnterHostCall();
void LeaveHostCall();

template <class F>
auto Gated(F&& call) -> decltype(call()) {
    EnterHostCall();
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            LeaveHostCall();
        } else {
            auto result = call();
            LeaveHostCall();
            return result;
        }
    } catch (const ThreadAbandoned&) {
        throw;
    } catch (...) {
        LeaveHostCall();  // a thread left behind gets ThreadAbandoned instead of the call's error
        throw;
    }
}

}  // namespace wmi
