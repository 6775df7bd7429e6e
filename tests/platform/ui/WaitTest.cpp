// Waits that serve the UI thread: conditions, stop flags, what each mode serves, and joining a
// thread that is blocked in a hand-over.
#include "UiTestSupport.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"

#include <QCoreApplication>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using uitest::AppTest;
using uitest::UiTest;

using WaitUntilTest = UiTest;

TEST_F(WaitUntilTest, ReturnsWhenTheConditionHoldsBeforeTheDeadline) {
    const std::int64_t start = ui::TickCount();
    EXPECT_TRUE(ui::WaitUntil([&] { return ui::TickCount() - start >= 3000; }, 60000));
    int checks = 0;
    EXPECT_TRUE(ui::WaitUntil([&] { return ++checks > 0; }, 0));  // already true: no deadline needed
    EXPECT_EQ(checks, 1);
}

TEST_F(WaitUntilTest, SeesAConditionThatAHandOverSets) {
    bool flag = false;
    std::thread worker([&] { ui::Synchronize([&] { flag = true; }); });
    EXPECT_TRUE(ui::WaitUntil([&] { return flag; }, -1));  // no deadline: must end by the hand-over
    worker.join();
}

struct StopCase {
    const char* Name;
    bool OnUiThread;
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.Name;
}

class StopFlag : public UiTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopFlag, EndsTheWaitLongBeforeItsDeadline) {
    constexpr std::int64_t kTenMinutes =
        600000;  // 6 s of real time: only a wait that ignores the flag gets there
    std::atomic<bool> stop{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> stopped{false};
    auto wait = [&] {
        const std::int64_t start = ui::TickCount();
        waiting = true;
        const bool met = ui::WaitUntil([] { return false; }, kTenMinutes, &stop);
        const bool sleptFully = ui::SleepProcessing(kTenMinutes, &stop);
        stopped = !met && !sleptFully && ui::TickCount() - start < kTenMinutes;
    };
    auto stopper = [&] {
        while (!waiting) ui::Sleep(1);
        // On the UI thread, a served hand-over shows the wait is under way.
        if (GetParam().OnUiThread) ui::Synchronize([] {});
        stop = true;
        ui::WakeWaiters();
    };
    std::thread other(GetParam().OnUiThread ? std::function<void()>(stopper) : std::function<void()>(wait));
    if (GetParam().OnUiThread)
        wait();
    else
        stopper();
    other.join();
    EXPECT_TRUE(stopped);
}

INSTANTIATE_TEST_SUITE_P(Threads, StopFlag,
                         testing::Values(StopCase{"UiThread", true}, StopCase{"Worker", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct ModeCase {
    const char* Name;
    ui::WaitMode Mode;
    bool RunsQtEvents;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.Name;
}

class WaitModes : public AppTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(WaitModes, ServeHandOversAndQtEventsOnlyWhenAsked) {
    bool qtCall = false;
    bool handOver = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { qtCall = true; }, Qt::QueuedConnection);
    ui::Queue([&] { handOver = true; });
    ui::SleepProcessing(200, 50, GetParam().Mode);
    EXPECT_TRUE(handOver);
    EXPECT_EQ(qtCall, GetParam().RunsQtEvents);
    QCoreApplication::processEvents();
}

INSTANTIATE_TEST_SUITE_P(Modes, WaitModes,
                         testing::Values(ModeCase{"ProcessAll", ui::WaitMode::ProcessAll, true},
                                         ModeCase{"HandOversOnly", ui::WaitMode::HandOversOnly, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

void ExpectJoinsAThreadBlockedInSynchronize() {
    std::vector<int> ran;
    std::atomic<bool> started{false};
    std::thread worker([&] {
        started = true;
        for (int i = 0; i < 3; ++i) ui::Synchronize([&, i] { ran.push_back(i); });
    });
    while (!started) ui::Sleep(1);
    ui::JoinServing(worker);
    EXPECT_FALSE(worker.joinable());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    ui::JoinServing(worker);  // no longer joinable: left alone
}

using JoinServingTest = UiTest;
using JoinServingWithApp = AppTest;

TEST_F(JoinServingTest, JoinsAThreadBlockedInSynchronize) {
    ExpectJoinsAThreadBlockedInSynchronize();
}

TEST_F(JoinServingWithApp, JoinsAThreadBlockedInSynchronize) {
    ExpectJoinsAThreadBlockedInSynchronize();
}

}  // namespace
