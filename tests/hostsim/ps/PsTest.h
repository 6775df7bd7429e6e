// Shared pieces of the PowerShell engine's tests: a world with one computer and runs of command
// texts and script files on it.
#pragma once

#include "../SimTest.h"

#include "hostsim/Computer.h"
#include "hostsim/PowerShell.h"

namespace pstest {

class PsTest : public simtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        Host = World->AddComputer(simtest::HostInfo("HV1", "10.1.0.5"));
        Host->Files().AddDirectory("C:\\Windows\\Temp");
        Host->GetRegistry().CreateKey(hostsim::reg::HKEY_LOCAL_MACHINE, "Software");
    }
    void TearDown() override {
        Host.reset();
        SimTest::TearDown();
    }

    hostsim::ps::RunContext Context() {
        hostsim::ps::RunContext c;
        c.Host = Host.get();
        c.Stop = Stop;
        c.RunNative = [this](const QString& program, const QStringList& args, QStringList& output) {
            return Native ? Native(program, args, output) : -1;
        };
        return c;
    }
    hostsim::ps::RunResult Run(const QString& text) { return hostsim::ps::RunCommand(Context(), text); }
    // The output of a run as one text, lines joined with '|'.
    static QString Joined(const QStringList& lines) { return lines.join(QLatin1Char('|')); }

    std::shared_ptr<hostsim::Computer> Host;
    std::shared_ptr<std::atomic<bool>> Stop = std::make_shared<std::atomic<bool>>(false);
    std::function<int(const QString&, const QStringList&, QStringList&)> Native;
};

}  // namespace pstest
