// Fixtures of the platform/ui tests. Every test runs the scaled clock fast and leaves the
// hand-over module as it found it; AppTest also creates the QCoreApplication that some cases
// need, so the rest run, as engine tests may, without one.
#pragma once

#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <functional>
#include <memory>

namespace uitest {

constexpr double kScale = 100;

class UiTest : public testing::Test {
protected:
    void TearDown() override {
        // Whatever a failing case left queued must not leak into the next one.
        ui::BeginShutdown();
        ui::ResetShutdown();
    }

private:
    ui::ScopedClockScale FScale{kScale};
};

class AppTest : public UiTest {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        FApp = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override {
        UiTest::TearDown();
        FApp.reset();
    }

private:
    std::unique_ptr<QCoreApplication> FApp;
};

// Waits in scaled time without serving anything, for cases that must keep the UI thread from
// serving while they watch a worker. False when timeoutMs passed first.
inline bool SpinUntil(const std::function<bool()>& condition, std::int64_t timeoutMs = 60000) {
    const std::int64_t deadline = ui::TickCount() + timeoutMs;
    while (!condition()) {
        if (ui::TickCount() >= deadline) return false;
        ui::Sleep(5);
    }
    return true;
}

}  // namespace uitest
