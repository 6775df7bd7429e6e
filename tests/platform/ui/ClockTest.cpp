// The scaled clock: a tenth of a second of real time passes ten scaled seconds at scale 100, and
// time stays monotonic and continuous however the scale changes.
#include "UiTestSupport.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Wait.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using RealClock = std::chrono::steady_clock;

struct TenSecondCase {
    const char* Name;
    void (*Wait)();
};
void PrintTo(const TenSecondCase& c, std::ostream* os) {
    *os << c.Name;
}

class TenScaledSeconds : public uitest::UiTest, public testing::WithParamInterface<TenSecondCase> {};

TEST_P(TenScaledSeconds, PassInAFractionOfRealTime) {
    const auto realStart = RealClock::now();
    const std::int64_t tickStart = ui::TickCount();
    const QDateTime nowStart = ui::Now();

    GetParam().Wait();

    const double realSeconds = std::chrono::duration<double>(RealClock::now() - realStart).count();
    EXPECT_GE(ui::TickCount() - tickStart, 10000);
    EXPECT_GE(nowStart.msecsTo(ui::Now()), 10000);
    // 0.1 s is the ideal; the bound only has to tell scaled from unscaled time.
    EXPECT_LT(realSeconds, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, TenScaledSeconds,
    testing::Values(TenSecondCase{"Sleep", [] { ui::Sleep(10000); }},
                    TenSecondCase{"WaitUntilDeadline",
                                  [] { EXPECT_FALSE(ui::WaitUntil([] { return false; }, 10000)); }},
                    TenSecondCase{"SleepProcessing", [] { ui::SleepProcessing(10000); }},
                    TenSecondCase{"WaitUntilOffUiThread",
                                  [] {
                                      std::thread t([] { ui::WaitUntil([] { return false; }, 10000); });
                                      t.join();
                                  }}),
    [](const auto& info) { return std::string(info.param.Name); });

using ClockTest = uitest::UiTest;

TEST_F(ClockTest, TickCountAndNowNeverGoBackAcrossScaleChanges) {
    std::atomic<bool> done{false};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            std::int64_t lastTick = ui::TickCount();
            qint64 lastNow = ui::Now().toMSecsSinceEpoch();
            while (!done) {
                const std::int64_t tick = ui::TickCount();
                const qint64 now = ui::Now().toMSecsSinceEpoch();
                if (tick < lastTick || now < lastNow) ++backwards;
                lastTick = tick;
                lastNow = now;
            }
        });
    const double scales[] = {1, 1000, 0.001, 50, 1e6, 0.5, 100};
    for (int round = 0; round < 2000; ++round) {
        ui::SetClockScale(scales[round % std::size(scales)]);
        std::this_thread::yield();
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(backwards, 0);
}

TEST_F(ClockTest, SlowScaleSlowsTheClock) {
    ui::SetClockScale(0.001);
    const std::int64_t before = ui::TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // real time: 0.03 scaled ms
    EXPECT_LE(ui::TickCount() - before, 5);
}

TEST_F(ClockTest, SleepFollowsAScaleChangeWhileAsleep) {
    ui::SetClockScale(1);
    std::atomic<bool> woke{false};
    const auto realStart = RealClock::now();
    std::thread sleeper([&] {
        ui::Sleep(60000);  // a minute at scale 1
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it fall asleep at scale 1
    ui::SetClockScale(1e6);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_LT(std::chrono::duration<double>(RealClock::now() - realStart).count(), 5.0);
}

// A clock held almost still moves by exactly what a test asks, and a sleeper wakes for it, however
// slow the machine is.
TEST_F(ClockTest, AdvancingAnAlmostStillClockMovesItExactlyAndWakesSleepers) {
    ui::SetClockScale(1e-6);
    const std::int64_t tick = ui::TickCount();
    const QDateTime now = ui::Now();
    ui::AdvanceClock(300000);
    EXPECT_GE(ui::TickCount() - tick, 300000);
    EXPECT_LE(ui::TickCount() - tick, 300001);
    EXPECT_GE(now.msecsTo(ui::Now()), 300000);
    EXPECT_LE(now.msecsTo(ui::Now()), 300001);

    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        ui::Sleep(1000);  // at this scale: days of real time
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    // Advanced again until it wakes, in case it fell asleep only after an advance.
    for (int i = 0; i < 5000 && !woke; ++i) {
        ui::AdvanceClock(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(woke);
    if (!woke) ui::SetClockScale(1e6);  // lets the thread end rather than hang the suite
    sleeper.join();
}

// A stoppable sleep ends as soon as its flag is set and the sleepers are woken, even on a clock held
// almost still; with its flag already set it does not sleep at all; otherwise it sleeps its time.
TEST_F(ClockTest, AStoppableSleepEndsWhenItsFlagIsSetAndSleepersAreWoken) {
    std::atomic<bool> stop{false};
    EXPECT_TRUE(ui::SleepUnless(50, stop));

    ui::SetClockScale(1e-6);
    std::atomic<int> result{-1};
    std::thread sleeper([&] { result = ui::SleepUnless(60000, stop) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result, -1);
    stop = true;
    ui::WakeSleepers();
    sleeper.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ui::SleepUnless(60000, stop)) << "set on entry";

    // The plain reading of the wall clock agrees with Now() on the still clock.
    EXPECT_EQ(ui::NowMSecsSinceEpoch(), ui::Now().toMSecsSinceEpoch());
}

// A sleep far longer than a real-time wait can express, on a still clock, still waits (rather
// than spinning on the clock) and still ends at its stop.
TEST_F(ClockTest, AnEndlessSleepOnAStillClockWaitsAndStops) {
    ui::SetClockScale(1e-6);
    std::atomic<bool> stop{false};
    std::atomic<int> result{-1};
    std::thread sleeper([&] { result = ui::SleepUnless(std::int64_t(1) << 52, stop) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Other users of the clock are not held up by the sleeper.
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) ui::TickCount();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(result, -1);
    stop = true;
    ui::WakeSleepers();
    sleeper.join();
    EXPECT_EQ(result, 0);
}

class InvalidScale : public uitest::UiTest, public testing::WithParamInterface<double> {};

TEST_P(InvalidScale, IsIgnored) {
    ui::SetClockScale(GetParam());
    EXPECT_EQ(ui::ClockScale(), uitest::kScale);
    const std::int64_t before = ui::TickCount();
    ui::Sleep(100);
    EXPECT_GE(ui::TickCount(), before + 100);
}

INSTANTIATE_TEST_SUITE_P(Scales, InvalidScale,
                         testing::Values(0.0, -2.0, std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity()));

}  // namespace
