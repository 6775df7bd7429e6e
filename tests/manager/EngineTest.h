// Shared pieces of the engine's tests: a simulated world installed as the WMI layer's provider for
// the length of a test (with the console's own computer, which answers the reachability ping),
// hosts of any generation with machines, a manager whose log lives in a temporary folder, the
// scaled clock, and waits that serve hand-overs.
#pragma once

#include "hostsim/Registry.h"
#include "hostsim/World.h"
#include "hostsim/virt/Virtualization.h"
#include "manager/TKessavar.h"
#include "platform/local/LocalComputer.h"

#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"
#include "platform/wmi/CallGate.h"
#include "tests/fixtures/Machines.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(TServerStatusType s, std::ostream* os) {
    *os << ServerStatusToString(s).toStdString();
}

namespace enginetest {

using simfixtures::Vm;

class EngineTest : public testing::Test {
protected:
    void SetUp() override {
        ui::ResetShutdown();
        Scale = std::make_unique<ui::ScopedClockScale>(ClockScale());
        TKessavar::SetLogFolder(Folder.path());
        localcomputer::SetComputerNameSource([] { return QStringLiteral("CONSOLE"); });
        localcomputer::SetDomainNameSource([] { return QStringLiteral("corp.test"); });
        World = hostsim::World::Create();
        hostsim::ComputerInfo console;
        console.Name = QStringLiteral("CONSOLE");
        console.Domain = QStringLiteral("corp.test");
        console.Local = true;
        World->AddComputer(console);
        hostsim::InstallWorld(World);
    }
    void TearDown() override {
        Manager.reset();
        // A thread the manager left behind in a hanging call unwinds through the world's code once
        // released: the world goes after it.
        World->ReleaseAll();
        EXPECT_TRUE(ui::WaitUntil([] { return wmi::ThreadsLeftBehind() == 0; }, 60000, 20,
                                  ui::WaitMode::HandOversOnly));
        hostsim::UninstallWorld();
        World.reset();
        localcomputer::SetComputerNameSource({});
        localcomputer::SetDomainNameSource({});
        TKessavar::SetLogFolder({});
        Scale.reset();
    }
    virtual double ClockScale() const { return 20; }
    // The suites that look at one operation at a time keep the threads' job and selected-machine
    // polls off, so nothing else changes the model under them; the thread suites turn them on.
    virtual bool QuietThreads() const { return true; }

    // A host with that OS version, the account admin/secret and the machines given.
    std::shared_ptr<hostsim::Computer> AddHost(const QString& name, const QString& osVersion,
                                               const std::vector<hostsim::virt::MachineSpec>& machines = {},
                                               quint64 memoryBytes = 96ull << 30) {
        hostsim::ComputerInfo info;
        info.Name = name;
        info.Domain = QStringLiteral("corp.test");
        info.OsVersion = osVersion;
        info.OsCaption = QStringLiteral("Microsoft Windows Server Datacenter");
        info.MemoryBytes = memoryBytes;
        hostsim::NetworkAdapter a;
        a.Index = 1;
        a.MACAddress = QStringLiteral("00:15:5D:01:02:03");
        a.IPAddress = {QStringLiteral("10.0.0.%1").arg(++FAddress)};
        a.DNSDomain = QStringLiteral("corp.test");
        a.DNSDomainSuffixSearchOrder = QStringList{QStringLiteral(" corp.test "), QStringLiteral("lab.test")};
        info.Adapters.push_back(a);
        auto pc = World->AddComputer(info);
        pc->AddAccount(QStringLiteral("admin"), QStringLiteral("secret"));
        hostsim::virt::HostSpec spec;
        spec.Machines = machines;
        auto virt = hostsim::virt::Install(*pc, spec);
        virt->SetTransitionMs(0);
        // Prepared for PowerShell already, so that no host thread starts the one-time preparation
        // behind the back of a test that counts what reaches the host (its own suite unsets it).
        pc->GetRegistry().Seed(QStringLiteral("HKLM\\SOFTWARE\\Corvantis\\Orlesk"),
                               QStringLiteral("PSOptimized"), hostsim::reg::REG_SZ, QStringLiteral("1"));
        return pc;
    }
    static std::shared_ptr<hostsim::virt::VirtHost> Virt(const std::shared_ptr<hostsim::Computer>& pc) {
        return hostsim::virt::HostOf(*pc);
    }

    TKessavar& Kessavar(const QStringList& args = {QStringLiteral("orrin")}) {
        if (!Manager) {
            Manager = std::make_unique<TKessavar>(nullptr, args);
            if (QuietThreads()) {
                Manager->PollJobsActive = false;
                Manager->PollFocusedMachineActive = false;
            }
        }
        return *Manager;
    }
    std::shared_ptr<THyperVServerItem> AddServer(const QString& name,
                                                 const QString& user = QStringLiteral("admin"),
                                                 const QString& password = QStringLiteral("secret")) {
        auto& m = Kessavar();
        std::scoped_lock lock(m.ModelLock);
        auto host = m.HyperVServerCollection.Add(false);
        host->ServerNameOrIP = name;
        host->UserName = user;
        host->Password = password;
        return host;
    }
    // A connected host item for a simulated host, after a whole-host machine poll and after its
    // thread has read what it reads once per connection.
    std::shared_ptr<THyperVServerItem> Connected(const QString& name) {
        auto host = AddServer(name);
        EXPECT_EQ(host->ConnectInt(), ssConnected) << host->ConnectError.toStdString();
        EXPECT_TRUE(WaitFor([&] {
            std::scoped_lock lock(Kessavar().ModelLock);
            return host->GotServerStartSettings && host->GotServerGeneralData && host->PSPrecompileHandled;
        }));
        Poll(host);
        return host;
    }
    // The host's machine of that display name.
    std::shared_ptr<TVirtualMachineItem> MachineNamed(const std::shared_ptr<THyperVServerItem>& host,
                                                      const QString& name) {
        std::scoped_lock lock(Kessavar().ModelLock);
        return Kessavar().VirtualMachineCollection.ItemByElementName(host, name);
    }
    QStringList MachineNames(const std::shared_ptr<THyperVServerItem>& host) {
        std::scoped_lock lock(Kessavar().ModelLock);
        QStringList names;
        for (int i = 0; i < host->VMList.Count(); ++i) names << host->VMList.Items(i)->ElementName;
        names.sort();
        return names;
    }
    // The whole-host poll of the host thread: section "3" with the standard codes.
    void Poll(const std::shared_ptr<THyperVServerItem>& host, const QString& sections = QStringLiteral("3"),
              const QString& codes = TKessavar::StandardReqInfo(), TServerThread* thread = nullptr) {
        Kessavar().GetVMSummaryInformationInt(wmi::Services(), QString(), host, sections, codes, thread,
                                              nullptr);
    }
    std::vector<TLogRecord> LogWith(const QString& title) {
        std::vector<TLogRecord> out;
        for (const auto& r : Kessavar().LogFile.Records())
            if (r.Title == title) out.push_back(r);
        return out;
    }
    static bool WaitFor(const std::function<bool()>& condition, std::int64_t ms = 120000) {
        return ui::WaitUntil(condition, ms, 20, ui::WaitMode::ProcessAll);
    }

    QTemporaryDir Folder;
    std::shared_ptr<hostsim::World> World;
    std::unique_ptr<TKessavar> Manager;

private:
    std::unique_ptr<ui::ScopedClockScale> Scale;
    int FAddress = 10;
};

}  // namespace enginetest
