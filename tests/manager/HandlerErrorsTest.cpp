// What a failing event handler does to the thread that raised its event: the selected-machine
// thread drops the selection, the host thread logs its machine step's failure and connects anew,
// while a connection's own machines event ignores it.
#include "EngineTest.h"

#include <stdexcept>

using namespace enginetest;

namespace {

class HandlerErrors : public EngineTest {
protected:
    bool QuietThreads() const override { return false; }
    double ClockScale() const override { return 10; }
};

TEST_F(HandlerErrors, ASelectedMachineHandlerFailureClearsTheSelection) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = Connected("HV1");
    auto web = MachineNamed(host, QStringLiteral("web"));
    Kessavar().SetActive(true);
    Kessavar().OnSelectedMachineUpdated = [](const auto&) { throw std::runtime_error("broken page"); };
    Kessavar().SelectMachine(web);
    EXPECT_TRUE(WaitFor([&] { return Kessavar().CurrentMachine() == nullptr; }));
    EXPECT_FALSE(web->IsFocused);
}

TEST_F(HandlerErrors, AMachinesHandlerFailureIsTheMachineStepsAndDropsTheKeptConnection) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = Connected("HV1");
    Kessavar().SetActive(true);
    World->GetRecorder().Clear();
    bool failed = false;
    Kessavar().OnMachinesUpdated = [&](const auto&) {
        if (failed) return;
        failed = true;
        throw std::runtime_error("broken tree");
    };
    ASSERT_TRUE(WaitFor([&] { return !LogWith(QStringLiteral("Server Thread")).empty(); }));
    EXPECT_EQ(LogWith(QStringLiteral("Server Thread")).front().Text,
              QStringLiteral("Get Machines: broken tree"));
    // The next cycle opens its kept connection anew.
    EXPECT_TRUE(WaitFor([&] {
        for (const hostsim::Record& r : World->GetRecorder().Connections())
            if (r.Computer == QLatin1String("HV1") &&
                r.Namespace.contains(QLatin1String("virtualization"), Qt::CaseInsensitive))
                return true;
        return false;
    }));
    EXPECT_EQ(host->Status, ssConnected);
}

TEST_F(HandlerErrors, AConnectionIgnoresItsMachinesHandlersFailure) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    Kessavar().OnMachinesUpdated = [](const auto&) { throw std::runtime_error("broken tree"); };
    auto host = AddServer(QStringLiteral("HV1"));
    EXPECT_EQ(host->ConnectInt(), ssConnected);
    EXPECT_EQ(host->Status, ssConnected);
    EXPECT_TRUE(host->ConnectError.isEmpty()) << host->ConnectError.toStdString();
}

}  // namespace
