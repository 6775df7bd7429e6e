// Hand-over to the UI thread: who the UI thread is, Synchronize and Queue, their order, errors,
// shutdown, and serving by a running Qt event loop.
#include "UiTestSupport.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ui {
// The framework looks for a printer in the enum's own namespace; static keeps it to this file.
static void PrintTo(WaitMode m, std::ostream* os) {
    *os << (m == WaitMode::ProcessAll ? "ProcessAll" : "HandOversOnly");
}
}  // namespace ui

namespace {

using uitest::AppTest;
using uitest::SpinUntil;
using uitest::UiTest;

// Joins without serving hand-overs, so fn must not wait for the calling thread, as a Synchronize
// from it would. result needs no atomic: the join orders the write before the read.
bool OnThread(const std::function<bool()>& fn) {
    bool result = false;
    std::thread t([&] { result = fn(); });
    t.join();
    return result;
}

using UiThread = UiTest;

TEST_F(UiThread, IsTheLoadingThreadUnlessAnotherClaimsIt) {
    EXPECT_TRUE(ui::IsUiThread());
    EXPECT_FALSE(OnThread(ui::IsUiThread));

    // The claim outlives the thread that made it: after the join this thread is still not the UI
    // thread until it claims the role back.
    std::thread claimer([] { ui::SetUiThread(); });
    claimer.join();
    EXPECT_FALSE(ui::IsUiThread());
    // Also leaves the role with the test thread for the tests that follow.
    ui::SetUiThread();
    EXPECT_TRUE(ui::IsUiThread());
}

using UiThreadWithApp = AppTest;

TEST_F(UiThreadWithApp, IsTheApplicationsThreadWhateverWasClaimed) {
    // True when the thread, having just claimed the role, is still told that it does not have it:
    // the application object's thread comes first.
    EXPECT_TRUE(OnThread([] {
        ui::SetUiThread();
        return !ui::IsUiThread();
    }));
    EXPECT_TRUE(ui::IsUiThread());
    // Takes back the claim the other thread made, which was only overruled and not refused.
    ui::SetUiThread();
}

using SynchronizeTest = UiTest;

// On the UI thread there is nothing to hand over, so the call runs directly inside Synchronize.
// Shutdown refuses hand-overs, and this is not one.
TEST_F(SynchronizeTest, RunsAtOnceOnTheUiThreadEvenDuringShutdown) {
    int runs = 0;
    EXPECT_TRUE(ui::Synchronize([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    ui::BeginShutdown();
    EXPECT_TRUE(ui::Synchronize([&] { ++runs; }));
    EXPECT_EQ(runs, 2);
}

class WorkerWaitsForUi : public UiTest, public testing::WithParamInterface<ui::WaitMode> {};

// The worker blocks until this thread runs its call, while this thread blocks until the worker is
// done. It ends only because WaitUntil serves hand-overs in between, in either mode.
TEST_P(WorkerWaitsForUi, WhileTheUiThreadWaitsNeitherDeadlocks) {
    std::atomic<bool> done{false};
    bool ranOnUi = false;
    int seenByWorker = 0;
    std::thread worker([&] {
        int value = 0;
        // value is a local taken by reference, which is sound because Synchronize does not return
        // before the call has finished.
        ui::Synchronize([&] {
            ranOnUi = ui::IsUiThread();
            value = 42;
        });
        seenByWorker = value;  // Synchronize returned only after fn had run
        done = true;
    });
    EXPECT_TRUE(ui::WaitUntil([&] { return done.load(); }, 10000, 50, GetParam()));
    // A plain join is enough once done is set, as the worker has no hand-over left. It also makes
    // the two plain variables below ready to read.
    worker.join();
    EXPECT_TRUE(ranOnUi);
    EXPECT_EQ(seenByWorker, 42);
}

INSTANTIATE_TEST_SUITE_P(Modes, WorkerWaitsForUi,
                         testing::Values(ui::WaitMode::ProcessAll, ui::WaitMode::HandOversOnly),
                         [](const auto& info) {
                             return std::string(info.param == ui::WaitMode::ProcessAll ? "ProcessAll"
                                                                                       : "HandOversOnly");
                         });

// Each round posts an even step with Queue and then an odd one with Synchronize; round 3 gives
// steps 6 and 7. Both must share one queue, or the synchronized step could overtake the queued one
// before it.
TEST_F(SynchronizeTest, ManyThreadsEachKeepTheirOrderAcrossQueueAndSynchronize) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::vector<std::pair<int, int>> ran;  // (thread, step), touched on the UI thread only
    std::atomic<int> offUi{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // t and i are copied, since a queued call may run after the loop has moved on; the
                // vector and the counter outlive every call and are taken by reference.
                ui::Queue([&, t, i] {
                    if (!ui::IsUiThread()) ++offUi;
                    ran.emplace_back(t, 2 * i);
                });
                ui::Synchronize([&, t, i] {
                    if (!ui::IsUiThread()) ++offUi;
                    ran.emplace_back(t, 2 * i + 1);
                });
            }
        });
    // Each worker waits in Synchronize for this thread, so the join has to serve while it waits.
    // Calls of the other workers are served as well, whichever one is being joined.
    for (auto& w : workers) ui::JoinServing(w);

    EXPECT_EQ(offUi, 0);
    // 8 threads, 40 rounds and 2 steps a round: 640 calls, none lost and none run twice.
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kRounds * 2));
    std::vector<int> next(kThreads, 0);
    for (const auto& [t, step] : ran) {
        // Steps of different threads may interleave in any way; only the order within one thread
        // is fixed, so each thread has its own next expected step.
        EXPECT_EQ(step, next[t]) << "thread " << t;
        next[t] = step + 1;
    }
}

// An exception thrown on the UI thread reaches the worker that asked, with its type.
struct HostGone {
    std::string Name;
};

TEST_F(SynchronizeTest, AnExceptionReachesTheCallerAndServingGoesOn) {
    std::string caught;
    bool laterRan = false;
    std::thread worker([&] {
        try {
            ui::Synchronize([] { throw std::runtime_error("access denied"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        try {
            // HostGone does not derive from std::exception, so this is caught only if the
            // exception itself is carried across and not just its message.
            ui::Synchronize([] { throw HostGone{"HV1"}; });
        } catch (const HostGone& e) {
            caught += "/" + e.Name;
        }
        // Shows that the two exceptions ended neither the serving on the UI thread nor the
        // worker's ability to ask again.
        ui::Synchronize([&] { laterRan = true; });
    });
    ui::JoinServing(worker);
    EXPECT_EQ(caught, "access denied/HV1");
    EXPECT_TRUE(laterRan);
}

using QueueTest = UiTest;

// Queue never runs the call at once, not even on the UI thread, which is where it differs from
// Synchronize. That is why ran is still empty with four calls pending.
TEST_F(QueueTest, RunsLaterInOrderOfPosting) {
    std::vector<std::string> ran;
    ui::Queue([&] { ran.push_back("ui 1"); });
    std::thread worker([&] {
        ui::Queue([&] { ran.push_back(ui::IsUiThread() ? "worker 1" : "worker 1 off the UI thread"); });
        ui::Queue([&] { ran.push_back("worker 2"); });
    });
    // Queue does not wait for its call, so the worker can end while nobody serves. Joining here
    // also places its two calls between "ui 1" and "ui 2".
    worker.join();
    ui::Queue([&] { ran.push_back("ui 2"); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(ui::PendingHandOvers(), 4u);

    ui::CheckSynchronize();
    EXPECT_EQ(ran, (std::vector<std::string>{"ui 1", "worker 1", "worker 2", "ui 2"}));
    EXPECT_EQ(ui::PendingHandOvers(), 0u);
}

// With Queue there is no caller left to receive an exception, so serving swallows it and goes on.
// The thrown int covers exceptions that are not a std::exception.
TEST_F(QueueTest, AThrowingCallDoesNotStopTheOthers) {
    std::vector<int> ran;
    ui::Queue([&] { ran.push_back(1); });
    ui::Queue([] { throw std::logic_error("bug in a handed-over call"); });
    ui::Queue([] { throw 7; });
    ui::Queue([&] { ran.push_back(2); });
    ui::CheckSynchronize();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A is already off the queue when its nested loop starts, so that loop runs B and then C. C's own
// serving finds nothing left, and only then does A finish, which puts "A end" last.
TEST_F(QueueTest, NestedServingRunsEachCallOnceInOrder) {
    std::vector<std::string> ran;
    ui::Queue([&] {
        ran.push_back("A");
        ui::ProcessMessages();  // a nested loop inside a handed-over call
        ran.push_back("A end");
    });
    ui::Queue([&] { ran.push_back("B"); });
    ui::Queue([&] {
        ran.push_back("C");
        ui::CheckSynchronize();
    });
    ui::CheckSynchronize();
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C", "A end"}));
}

// One serving takes the calls that were waiting when it began; what they queue stays for the next.
// Otherwise a call that posts itself again would keep the first CheckSynchronize from ever
// returning.
TEST_F(QueueTest, ACallThatQueuesItselfRunsOncePerServing) {
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        ui::Queue(again);
    };
    ui::Queue(again);
    ui::CheckSynchronize();
    EXPECT_EQ(runs, 1);
    ui::CheckSynchronize();
    EXPECT_EQ(runs, 2);
}

TEST_F(QueueTest, OffTheUiThreadServingRunsNothing) {
    bool ran = false;
    ui::Queue([&] { ran = true; });
    // All three ways of serving are tried on a thread that is not the UI thread; the call must
    // stay pending and not run there.
    std::thread other([] {
        ui::CheckSynchronize();
        ui::ProcessMessages();
        ui::SleepProcessing(200);
    });
    other.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(ui::PendingHandOvers(), 1u);
}

using ShutdownTest = UiTest;

// Beginning shutdown empties the queue at once, which is why the pending count is zero before
// anything is served.
TEST_F(ShutdownTest, RefusesHandOversFromOtherThreadsAndDropsQueued) {
    bool ran = false;
    ui::Queue([&] { ran = true; });  // pending when shutdown begins
    ui::BeginShutdown();
    EXPECT_TRUE(ui::ShuttingDown());
    EXPECT_EQ(ui::PendingHandOvers(), 0u);

    // Starts as true, so the false expected below can only come from Synchronize refusing.
    bool synchronized = true;
    std::thread worker([&] {
        synchronized = ui::Synchronize([&] { ran = true; });
        ui::Queue([&] { ran = true; });
    });
    worker.join();
    // The UI thread's own Queue is refused as well; the serving that follows would otherwise run
    // the call and set ran.
    ui::Queue([&] { ran = true; });
    ui::CheckSynchronize();
    EXPECT_FALSE(synchronized);
    EXPECT_FALSE(ran);

    ui::ResetShutdown();
    EXPECT_FALSE(ui::ShuttingDown());
}

TEST_F(ShutdownTest, ReleasesAWaitingCallerWithoutRunningItsCall) {
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::atomic<bool> capturesGoneAtReturn{false};
    std::weak_ptr<int> watch;
    std::thread worker;
    {
        auto token = std::make_shared<int>(0);
        // The weak pointer keeps nothing alive; it expires when the last owner of the token is
        // gone.
        watch = token;
        // mutable lets the thread's function move the token on into the call, so the call's
        // captures become its only owner.
        worker = std::thread([&, token = std::move(token)]() mutable {
            // The function object passed in is destroyed at the end of this statement. If watch
            // has not expired after it, the queue still holds a copy of the call.
            const bool r = ui::Synchronize([&ran, t = std::move(token)] { ran = true; });
            // The call's captures may refer to this thread's locals: they must be gone by now.
            capturesGoneAtReturn = watch.expired();
            result = r;
        });
    }
    // The UI thread serves nothing here, so the worker stays blocked in Synchronize.
    ASSERT_TRUE(SpinUntil([] { return ui::PendingHandOvers() == 1; }));
    ui::BeginShutdown();
    worker.join();
    ui::CheckSynchronize();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(capturesGoneAtReturn);
}

// Shutdown begun from inside the call drops only what has not started. This call runs to its end,
// so Synchronize returns true and local is 1.
TEST_F(ShutdownTest, ACallerWhoseCallHasStartedGetsItsResult) {
    bool synchronized = false;
    int value = 0;
    std::thread worker([&] {
        int local = 0;
        synchronized = ui::Synchronize([&] {
            ui::BeginShutdown();  // the program begins to close while the call runs
            local = 1;
        });
        value = local;
    });
    ui::JoinServing(worker);
    EXPECT_TRUE(synchronized);
    EXPECT_EQ(value, 1);
}

struct LoopCase {
    const char* Name;
    bool Nested;  // a QEventLoop of its own (as a modal dialog runs), else the application's
};
void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.Name;
}

class EventLoop : public AppTest, public testing::WithParamInterface<LoopCase> {};

TEST_P(EventLoop, ServesHandOversWithoutBeingAsked) {
    QEventLoop nested;
    const bool isNested = GetParam().Nested;
    // Ends the loop that the case runs: quitting the application would be the wrong way to end
    // only the nested loop.
    auto quit = [&] {
        if (isNested)
            nested.quit();
        else
            QCoreApplication::quit();
    };
    bool synchronized = false;
    bool quitByHandOver = false;
    std::thread worker;
    // Fires once the loop is running, so the hand-overs arrive at a loop that is already turning
    // and has to notice them by itself.
    QTimer::singleShot(0, [&] {
        worker = std::thread([&] {
            synchronized = ui::Synchronize([] {});
            // Comes after a Synchronize that the loop has served, and ends the loop from inside a
            // hand-over.
            ui::Queue([&] {
                quitByHandOver = true;
                quit();
            });
        });
    });
    QTimer::singleShot(10000, quit);  // only if hand-overs are not served
    if (isNested)
        nested.exec();
    else
        QCoreApplication::exec();
    ui::JoinServing(worker);  // if the loop did not serve, this does, so the case fails rather than hangs
    EXPECT_TRUE(synchronized);
    // Tells a loop ended by the hand-over from one ended by the fallback timer.
    EXPECT_TRUE(quitByHandOver);
}

// However many hand-overs wait, a loop serves one per turn: what the loop does in between (here a
// Qt call each hand-over posts, as painting and input would be) comes before the next one.
TEST_P(EventLoop, ServesOneHandOverPerTurn) {
    QEventLoop nested;
    const bool isNested = GetParam().Nested;
    std::vector<std::string> order;
    constexpr int count = 3;
    std::thread worker([&] {
        for (int i = 1; i <= count; ++i)
            ui::Queue([&, i] {
                order.push_back("hand-over " + std::to_string(i));
                // A queued connection posts an event even when called on the receiver's own
                // thread, so the lambda runs in a later step of the loop and not inside the
                // hand-over.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [&, i] {
                        order.push_back("posted " + std::to_string(i));
                        // Only the last posted call ends the loop, so all six entries are in place
                        // by then.
                        if (i < count) return;
                        if (isNested)
                            nested.quit();
                        else
                            QCoreApplication::quit();
                    },
                    Qt::QueuedConnection);
            });
    });
    worker.join();  // all of them wait before the loop starts
    QTimer::singleShot(10000, [&] { isNested ? nested.quit() : QCoreApplication::quit(); });
    if (isNested)
        nested.exec();
    else
        QCoreApplication::exec();
    // Had the loop served its whole backlog in one turn, the three hand-overs would stand together
    // ahead of the posted calls.
    EXPECT_EQ(order, (std::vector<std::string>{"hand-over 1", "posted 1", "hand-over 2", "posted 2",
                                               "hand-over 3", "posted 3"}));
}

INSTANTIATE_TEST_SUITE_P(Loops, EventLoop,
                         testing::Values(LoopCase{"ApplicationExec", false},
                                         LoopCase{"NestedEventLoop", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

using ProcessMessagesTest = AppTest;

// No loop is running here, so a single ProcessMessages has to deliver both the posted Qt call and
// the hand-over.
TEST_F(ProcessMessagesTest, RunsQtEventsAndHandOvers) {
    bool qtCall = false;
    bool handOver = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { qtCall = true; }, Qt::QueuedConnection);
    ui::Queue([&] { handOver = true; });
    ui::ProcessMessages();
    EXPECT_TRUE(qtCall);
    EXPECT_TRUE(handOver);
}

}  // namespace
