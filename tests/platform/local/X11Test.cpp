// The X display layer against a private X server and the fake console client: finding a
// client's window by title and owner (never a decoy's), its size and hints, sizing and focusing
// it, windows that vanish between calls, and the key chord as the client receives it.
#include "platform/local/KeyInput.h"
#include "platform/local/X11Windows.h"
#include "tests/fixtures/fakerdp/FakeRdpRecord.h"
#include "tests/fixtures/x11/XTestMain.h"
#include "tests/fixtures/x11/XvfbServer.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace {

TEST(XFixture, QtDrawsOnThePrivateServer) {
    TESTX_REQUIRE_X();
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_EQ(qEnvironmentVariable("DISPLAY"), testx::XDisplay());
}

}  // namespace
