// Hand-over to the UI thread: one FIFO of pending work under one mutex. A Synchronize caller
// waits on its own entry; the UI thread takes entries from the front, one at a time, and runs
// them outside the lock, so a handed-over fn may itself serve hand-overs (nested loops). A running
// event loop serves one hand-over per turn, so that painting and input come between them however
// many threads hand over at once.
#include "platform/ui/Sync.h"

#include "platform/ui/Clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QtDebug>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

namespace ui {
namespace {

// Static initialisation runs on the thread that loads the program: the default UI thread.
const std::thread::id gLoaderThread = std::this_thread::get_id();

struct UiThreadChoice {
    std::mutex Lock;
    bool Set = false;
    std::thread::id Id;
};

UiThreadChoice& Choice() {
    // Never destroyed: a thread left behind may still ask which thread is the UI's at exit.
    static UiThreadChoice& choice = *new UiThreadChoice;
    return choice;
}

enum class TaskState { Pending, Running, Done, Cancelled };

struct Task {
    std::function<void()> Fn;
    bool Waited = false;  // a Synchronize caller waits for it
    std::uint64_t Seq = 0;
    TaskState State = TaskState::Pending;
    std::exception_ptr Error;
};

struct HandOvers {
    std::mutex Lock;
    std::condition_variable Finished;  // a waited task is Done or Cancelled
    std::condition_variable Arrived;   // a task was queued, shutdown began, or a wait was woken
    std::deque<std::shared_ptr<Task>> Pending;
    std::uint64_t LastSeq = 0;
    std::atomic<bool> Shutdown{false};
};

HandOvers& State() {
    // Never destroyed: a thread left behind may still hand over, or wait for one, at exit.
    static HandOvers& state = *new HandOvers;
    return state;
}

QEvent::Type WakeUpType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool ServeFront(std::uint64_t last);

struct WakeUps {
    std::mutex Lock;
    QCoreApplication* App = nullptr;
    QObject* Receiver = nullptr;  // the application's, freed with it
    bool Posted = false;          // a wake-up is on its way to the receiver
};

WakeUps& TheWakeUps() {
    static WakeUps& w = *new WakeUps;
    return w;
}

void PostWakeUp();

// Lives in the application's thread and serves one hand-over when a wake-up reaches it: the only
// events of a custom type it ever receives. The event is not even read, since it was made on
// another thread and handed over under Qt's lock. A wake-up posted while Qt delivers its posted
// events waits for the loop's next turn, so the next hand-over comes after what the loop does in
// between (painting, input, timers).
class WakeUpReceiver : public QObject {
protected:
    void customEvent(QEvent*) override {
        {
            auto& w = TheWakeUps();
            std::scoped_lock lock(w.Lock);
            w.Posted = false;
        }
        std::uint64_t last;
        {
            auto& s = State();
            std::scoped_lock lock(s.Lock);
            last = s.LastSeq;
        }
        ServeFront(last);
        if (PendingHandOvers() > 0) PostWakeUp();
    }
};

// An application object that goes takes its queue with it, and with it a wake-up on its way. Its
// receiver goes too (we run in that application's thread, at its end): the next application gets
// one of its own.
void ForgetApplication() {
    auto& w = TheWakeUps();
    std::scoped_lock lock(w.Lock);
    delete w.Receiver;
    w.Receiver = nullptr;
    w.App = nullptr;
    w.Posted = false;
}

// Asks a running event loop of the UI thread to serve hand-overs. One wake-up on its way at a
// time: the receiver sends the next one while hand-overs remain. The wake-up is a plain event that
// Qt makes and frees itself, so nothing of ours travels through Qt's event queue, whose lock the
// thread sanitizer cannot see.
void PostWakeUp() {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    auto& w = TheWakeUps();
    std::scoped_lock lock(w.Lock);
    if (w.App != app || !w.Receiver) {
        w.Receiver = new WakeUpReceiver;
        w.Receiver->moveToThread(app->thread());
        w.App = app;
        w.Posted = false;
        qAddPostRoutine(ForgetApplication);
    }
    if (w.Posted) return;
    w.Posted = true;
    QCoreApplication::postEvent(w.Receiver, new QEvent(WakeUpType()));
}

// False when shutdown has begun: checked under the lock, because BeginShutdown empties the
// queue under it and a task added after that would be neither served nor cancelled.
bool Enqueue(const std::shared_ptr<Task>& task) {
    auto& s = State();
    if (s.Shutdown) return false;
    {
        std::scoped_lock lock(s.Lock);
        if (s.Shutdown) return false;
        task->Seq = ++s.LastSeq;
        s.Pending.push_back(task);
    }
    s.Arrived.notify_all();
    PostWakeUp();
    return true;
}

void RunQueued(Task& task) {
    try {
        task.Fn();
    } catch (const std::exception& e) {
        qWarning("ui::Queue: a handed-over call threw %s: %s", typeid(e).name(), e.what());
    } catch (...) {
        qWarning("ui::Queue: a handed-over call threw a non-standard exception");
    }
}

}  // namespace

bool IsUiThread() {
    if (auto* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    auto& c = Choice();
    std::scoped_lock lock(c.Lock);
    return std::this_thread::get_id() == (c.Set ? c.Id : gLoaderThread);
}

void SetUiThread() {
    auto& c = Choice();
    std::scoped_lock lock(c.Lock);
    c.Set = true;
    c.Id = std::this_thread::get_id();
}

bool Synchronize(std::function<void()> fn) {
    if (IsUiThread()) {
        fn();
        return true;
    }
    auto task = std::make_shared<Task>();
    task->Fn = std::move(fn);
    task->Waited = true;
    if (!Enqueue(task)) return false;

    auto& s = State();
    std::unique_lock lock(s.Lock);
    s.Finished.wait(lock,
                    [&] { return task->State == TaskState::Done || task->State == TaskState::Cancelled; });
    if (task->State == TaskState::Cancelled) return false;
    // Taken out under the lock: the exception then belongs to this thread alone, and the UI
    // thread's last hold on the task no longer reaches it.
    std::exception_ptr error = std::move(task->Error);
    lock.unlock();
    if (error) std::rethrow_exception(error);
    return true;
}

void Queue(std::function<void()> fn) {
    auto task = std::make_shared<Task>();
    task->Fn = std::move(fn);
    Enqueue(task);
}

namespace {

// Runs the first pending hand-over when it was queued by the time `last` was read; false when
// there is none.
bool ServeFront(std::uint64_t last) {
    auto& s = State();
    std::shared_ptr<Task> task;
    {
        std::scoped_lock lock(s.Lock);
        if (s.Pending.empty() || s.Pending.front()->Seq > last) return false;
        task = std::move(s.Pending.front());
        s.Pending.pop_front();
        task->State = TaskState::Running;
    }
    if (!task->Waited) {
        RunQueued(*task);
        task->Fn = nullptr;
        return true;
    }
    try {
        task->Fn();
    } catch (...) {
        task->Error = std::current_exception();
    }
    // The captures go before the caller is released: they may refer to its locals.
    task->Fn = nullptr;
    {
        std::scoped_lock lock(s.Lock);
        task->State = TaskState::Done;
    }
    s.Finished.notify_all();
    return true;
}

}  // namespace

void CheckSynchronize() {
    if (!IsUiThread()) return;
    auto& s = State();
    std::uint64_t last;
    {
        std::scoped_lock lock(s.Lock);
        last = s.LastSeq;
    }
    while (ServeFront(last)) {
    }
}

void ProcessMessages() {
    if (!IsUiThread()) return;
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    CheckSynchronize();
}

std::size_t PendingHandOvers() {
    auto& s = State();
    std::scoped_lock lock(s.Lock);
    return s.Pending.size();
}

void WaitForHandOvers(std::int64_t ms, const std::atomic<bool>* stop) {
    if (ms <= 0) return;
    auto& s = State();
    const auto real = std::chrono::duration<double, std::milli>(static_cast<double>(ms) / ClockScale());
    std::unique_lock lock(s.Lock);
    s.Arrived.wait_for(lock, real, [&] { return !s.Pending.empty() || (stop && stop->load()); });
}

void WakeWaiters() {
    auto& s = State();
    // Taking the lock orders this after any flag the caller set, so a waiter that has just
    // checked its predicate cannot miss the notification.
    { std::scoped_lock lock(s.Lock); }
    s.Arrived.notify_all();
}

void BeginShutdown() {
    auto& s = State();
    std::deque<std::shared_ptr<Task>> dropped;
    {
        std::scoped_lock lock(s.Lock);
        s.Shutdown = true;
        dropped.swap(s.Pending);
    }
    // The dropped calls' captures go outside the lock (their destructors may queue) and before
    // their callers are released, as when a call runs.
    for (auto& task : dropped) task->Fn = nullptr;
    {
        std::scoped_lock lock(s.Lock);
        for (auto& task : dropped) task->State = TaskState::Cancelled;
    }
    s.Finished.notify_all();
    s.Arrived.notify_all();
}

bool ShuttingDown() {
    return State().Shutdown;
}

void ResetShutdown() {
    State().Shutdown = false;
}

}  // namespace ui
