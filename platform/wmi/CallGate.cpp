#include "platform/wmi/CallGate.h"

namespace wmi {

namespace {

std::atomic<int> gLeftBehind{0};
thread_local CallGate* tGate = nullptr;
thread_local int tDepth = 0;  // nested provider calls of this thread

}  // namespace

bool CallGate::Abandon() {
    int expected = InHostCall;
    if (FPhase.compare_exchange_strong(expected, LeftBehind)) {
        ++gLeftBehind;
        return true;
    }
    return expected == LeftBehind;
}

BindGate::BindGate(CallGate* gate) : FPrevious(tGate) {
    tGate = gate;
}

BindGate::~BindGate() {
    if (tGate && tGate->Abandoned()) --gLeftBehind;
    tGate = FPrevious;
}

bool ThisThreadAbandoned() {
    return tGate && tGate->Abandoned();
}

int ThreadsLeftBehind() {
    return gLeftBehind.load();
}

void EnterHostCall() {
    if (!tGate) return;
    if (tDepth++ > 0) return;
    int expected = CallGate::InOwnCode;
    if (!tGate->FPhase.compare_exchange_strong(expected, CallGate::InHostCall)) {
        tDepth = 0;
        throw ThreadAbandoned{};
    }
}

void LeaveHostCall() {
    if (!tGate) return;
    if (tDepth == 0 || --tDepth > 0) return;
    int expected = CallGate::InHostCall;
    if (!tGate->FPhase.compare_exchange_strong(expected, CallGate::InOwnCode)) throw ThreadAbandoned{};
}

}  // namespace wmi
