// The window tests' fixture: a simulated world whose local computer may be a host, hosts of
// either generation, a settings file in a temporary folder (and the user's config folder there
// too), the scaled clock, the recording UI service and launcher, and the outer window started the
// way the program starts it.
#pragma once

#include "shell/main/TOrrinForm.h"
#include "shell/main/TorrinMainF.h"
#include "shell/main/TreeRules.h"
#include "shell/settings/PasswordScrambling.h"
#include "shell/settings/SettingsFileChoice.h"

#include "hostsim/World.h"
#include "hostsim/virt/Virtualization.h"
#include "platform/local/Launcher.h"
#include "platform/local/LocalComputer.h"
#include "platform/local/LocalRegistry.h"
#include "platform/ui/Clock.h"
#include "platform/ui/RecordingUiService.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"
#include "platform/wmi/CallGate.h"
#include "tests/fixtures/Machines.h"

#include <gtest/gtest.h>

#include <QCommandLinkButton>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace shelltest {

using simfixtures::Vm;

class ShellTest : public testing::Test {
protected:
    void SetUp() override {
        ui::ResetShutdown();
        Scale = std::make_unique<ui::ScopedClockScale>(20);
        ASSERT_TRUE(Dir.isValid());
        QDir(Dir.path()).mkpath(QStringLiteral("config"));
        QDir(Dir.path()).mkpath(QStringLiteral("program"));
        qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
        settings::SetProgramFolder(Dir.filePath(QStringLiteral("program")));
        TKessavar::SetLogFolder(Dir.path());
        localcomputer::SetComputerNameSource([] { return QStringLiteral("CONSOLE"); });
        localcomputer::SetDomainNameSource([] { return QStringLiteral("corp.test"); });
        Ui = std::make_shared<ui::RecordingUiService>();
        UiScope = std::make_unique<ui::ScopedService>(Ui);
        Launcher = std::make_shared<local::RecordingLauncher>();
        LauncherScope = std::make_unique<local::ScopedLauncher>(Launcher);
        local::ClearRegistry();
        local::SetRegistryValue(local::RegistryRoot::HKEY_LOCAL_MACHINE,
                                QLatin1String(local::ProductFamilyKey), QStringLiteral("Version"),
                                QStringLiteral("5.4"));
        World = hostsim::World::Create();
        hostsim::InstallWorld(World);
    }
    void TearDown() override {
        for (auto& pc : World->Computers()) pc->GetFaults().Clear();
        Stop();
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
        settings::SetProgramFolder({});
        local::ReloadRegistryFile();
        LauncherScope.reset();
        UiScope.reset();
        Scale.reset();
        ui::ResetShutdown();
    }

    // The console's own computer; a host with these machines when Machines is given.
    std::shared_ptr<hostsim::Computer> AddConsole(
        std::optional<std::vector<hostsim::virt::MachineSpec>> Machines = std::nullopt) {
        hostsim::ComputerInfo info;
        info.Name = QStringLiteral("CONSOLE");
        info.Domain = QStringLiteral("corp.test");
        info.Local = true;
        info.TrustsConsoleUser = true;
        auto pc = World->AddComputer(info);
        if (Machines) Install(pc, *Machines);
        return pc;
    }
    std::shared_ptr<hostsim::Computer> AddHost(const QString& name,
                                               const std::vector<hostsim::virt::MachineSpec>& machines = {},
                                               const QString& osVersion = QStringLiteral("6.1.7601")) {
        hostsim::ComputerInfo info;
        info.Name = name;
        info.Domain = QStringLiteral("corp.test");
        info.OsVersion = osVersion;
        info.OsCaption = QStringLiteral("Microsoft Windows Server 2008 R2 Datacenter");
        hostsim::NetworkAdapter a;
        a.Index = 1;
        a.MACAddress = QStringLiteral("00:15:5D:01:02:03");
        a.IPAddress = {QStringLiteral("10.0.0.%1").arg(++FAddress)};
        a.DNSDomain = QStringLiteral("corp.test");
        a.DNSDomainSuffixSearchOrder = QStringList{QStringLiteral("corp.test")};
        info.Adapters.push_back(a);
        auto pc = World->AddComputer(info);
        pc->AddAccount(QStringLiteral("admin"), QStringLiteral("secret"));
        Install(pc, machines);
        return pc;
    }
    static void Install(const std::shared_ptr<hostsim::Computer>& pc,
                        const std::vector<hostsim::virt::MachineSpec>& machines) {
        hostsim::virt::HostSpec spec;
        spec.Machines = machines;
        hostsim::virt::Install(*pc, spec)->SetTransitionMs(0);
    }
    static std::shared_ptr<hostsim::virt::VirtHost> Virt(const std::shared_ptr<hostsim::Computer>& pc) {
        return hostsim::virt::HostOf(*pc);
    }

    // Settings file helpers.
    QString SettingsPath() const { return Dir.filePath(QStringLiteral("settings.xml")); }
    void EditSettings(const QString& path, const std::function<void(TJvAppXMLFileStorage&)>& edit) {
        TJvAppXMLFileStorage s;
        s.SetFileName(path);
        edit(s);
        s.Flush();
    }
    void EditSettings(const std::function<void(TJvAppXMLFileStorage&)>& edit) {
        EditSettings(SettingsPath(), edit);
    }
    static void Register(TJvAppXMLFileStorage& s, int i, const QString& name,
                         const QString& user = QStringLiteral("admin"),
                         const QString& password = QStringLiteral("secret"), bool autoConnect = true) {
        const QString base = QStringLiteral("RegisteredServers\\Server%1\\").arg(i);
        s.WriteString(base + QStringLiteral("ServerNameOrIP"), name);
        s.WriteString(base + QStringLiteral("UserName"), user);
        s.WriteString(base + QStringLiteral("Password"),
                      settings::ScramblePassword(settings::BaseKey(), name, password));
        s.WriteString(base + QStringLiteral("Description"), name + QStringLiteral(" host"));
        s.WriteString(base + QStringLiteral("AutoConnect"),
                      autoConnect ? QStringLiteral("1") : QStringLiteral("0"));
        s.WriteInteger(QStringLiteral("RegisteredServers\\Count"),
                       std::max(i + 1, s.ReadInteger(QStringLiteral("RegisteredServers\\Count"), 0)));
    }
    static void RegisterCluster(TJvAppXMLFileStorage& s, int i, const QString& name,
                                bool autoConnect = true) {
        const QString base = QStringLiteral("RegisteredClusters\\Cluster%1\\").arg(i);
        s.WriteString(base + QStringLiteral("ClusterNameOrIP"), name);
        s.WriteString(base + QStringLiteral("UserName"), QStringLiteral("admin"));
        s.WriteString(base + QStringLiteral("Password"),
                      settings::ScramblePassword(settings::BaseKey(), name, QStringLiteral("secret")));
        s.WriteString(base + QStringLiteral("Description"), name + QStringLiteral(" cluster"));
        s.WriteString(base + QStringLiteral("AutoConnect"),
                      autoConnect ? QStringLiteral("1") : QStringLiteral("0"));
        s.WriteInteger(QStringLiteral("RegisteredClusters\\Count"),
                       std::max(i + 1, s.ReadInteger(QStringLiteral("RegisteredClusters\\Count"), 0)));
    }
    // A cluster of corp.test with these nodes and one clustered machine per group, owned by its node.
    static hostsim::ClusterData ClusterOf(const QString& name, const QStringList& nodes,
                                          const std::vector<std::pair<QString, QString>>& groupsAndNodes) {
        hostsim::ClusterData d;
        d.Name = name;
        d.Domain = QStringLiteral("corp.test");
        d.Nodes = nodes;
        for (const auto& [group, node] : groupsAndNodes) {
            hostsim::ClusterGroup g;
            g.Name = group;
            g.OwnerNode = node;
            g.GroupType = 111;
            d.Groups.push_back(g);
            hostsim::ClusterResource r;
            r.Name = QStringLiteral("Virtual Machine ") + g.Name;
            r.Type = QStringLiteral("Virtual Machine");
            r.OwnerGroup = g.Name;
            r.OwnerNode = g.OwnerNode;
            d.Resources.push_back(r);
        }
        return d;
    }
    QString Stored(const QString& path) {
        TJvAppXMLFileStorage s;
        s.SetFileName(SettingsPath());
        return s.ReadString(path, QStringLiteral("<missing>"));
    }

    // The program's start: the outer window with the main view (which loads the hosts).
    TOrrinForm& Start(const QStringList& extra = {}) {
        QStringList args{QStringLiteral("orrin"), QStringLiteral("SettingsFile=") + SettingsPath()};
        args << extra;
        Form = new TOrrinForm(args);
        // A healthy host's reads (a selection's summary) finish however loaded the machine is; the
        // tests of the deadline itself keep the program's.
        if (LongDeadlines) Manager().WMILocatorTimeOutMilliSec = 600000;
        return *Form;
    }
    // The program's end: the close steps of the outer window.
    void Stop() {
        if (Form) {
            Form->CloseSteps();
            delete Form;
        }
        ui::ResetShutdown();
    }
    TorrinMainF& View() { return *Form->orrinMainF; }
    TKessavar& Manager() { return *View().Kessavar1; }

    std::shared_ptr<THyperVServerItem> HostItem(const QString& name) {
        std::scoped_lock lock(Manager().ModelLock);
        for (int i = 0; i < Manager().HyperVServerCollection.Count(); ++i)
            if (Manager().HyperVServerCollection.Items(i)->ServerNameOrIP == name)
                return Manager().HyperVServerCollection.Items(i);
        return nullptr;
    }
    std::shared_ptr<TVirtualMachineItem> MachineItem(const std::shared_ptr<THyperVServerItem>& host,
                                                     const QString& name) {
        std::scoped_lock lock(Manager().ModelLock);
        return Manager().VirtualMachineCollection.ItemByElementName(host, name);
    }
    // Waits until no host is connecting any more.
    bool Settled() {
        return WaitFor([this] {
            std::scoped_lock lock(Manager().ModelLock);
            for (int i = 0; i < Manager().HyperVServerCollection.Count(); ++i)
                // A host counts as connected before its first read of the machines has ended.
                if (const auto& h = Manager().HyperVServerCollection.Items(i);
                    h->Status == ssConnecting || h->ConnectionRunning())
                    return false;
            return true;
        });
    }
    // Waits until each connected host's thread has prepared its PowerShell: that job's registry
    // key and script file come and go on the host by themselves.
    bool PowerShellPrepared() {
        return WaitFor([this] {
            std::scoped_lock lock(Manager().ModelLock);
            for (int i = 0; i < Manager().HyperVServerCollection.Count(); ++i)
                if (const auto& h = Manager().HyperVServerCollection.Items(i);
                    h->Status == ssConnected && (!h->PSPrecompileHandled || h->PSPrecompileJob))
                    return false;
            return true;
        });
    }
    // The console's computer and the registered hosts with their machines (in Pcs), connected,
    // the polls that rewrite rows quiet, every row open.
    void StartWithHosts(const std::vector<std::pair<QString, std::vector<hostsim::virt::MachineSpec>>>& hosts,
                        const QString& os = QStringLiteral("6.1.7601")) {
        AddConsole();
        for (const auto& [name, machines] : hosts) Pcs[name] = AddHost(name, machines, os);
        EditSettings([&](TJvAppXMLFileStorage& s) {
            int i = 0;
            for (const auto& h : hosts) Register(s, i++, h.first);
        });
        Start();
        Form->show();
        ASSERT_TRUE(Settled());
        for (const auto& h : hosts)
            ASSERT_EQ(HostItem(h.first)->Status, ssConnected) << h.first.toStdString();
        QuietPolls();
        View().MainTree->expandAll();
    }
    std::map<QString, std::shared_ptr<hostsim::Computer>> Pcs;  // by name, as StartWithHosts made them

    // No host thread changes the tree any more (no machine, job or performance poll), so a row
    // stays where a test found it; the selected machine's own poll is left on.
    void QuietPolls() {
        Manager().PollMachinesActive = false;
        Manager().PollJobsActive = false;
        Manager().PollServerPerfData = false;
        // A machine poll that was running when they were turned off ends and stamps its host once
        // more: wait until a whole interval passes without a new stamp on any host.
        auto stamps = [this] {
            std::vector<QDateTime> out;
            std::scoped_lock lock(Manager().ModelLock);
            for (int i = 0; i < Manager().HyperVServerCollection.Count(); ++i)
                out.push_back(Manager().HyperVServerCollection.Items(i)->LastPoll);
            return out;
        };
        WaitUntilStill(stamps, Manager().PollMachinesMilliSec);
        View().RefreshTree();
    }
    // The selected machine's own poll off too, for tests that edit its items in the model: it
    // would put the host's values back. Waits until a whole interval passes without its stamp.
    void QuietFocusPoll(const std::shared_ptr<TVirtualMachineItem>& vm) {
        Manager().PollFocusedMachineActive = false;
        auto stamp = [&] {
            std::scoped_lock lock(Manager().ModelLock);
            return vm->LastFocusPoll;
        };
        WaitUntilStill(stamp, Manager().PollFocusedMachineMilliSec);
    }
    // Serves events until a whole interval passes without the stamp changing.
    template <class Stamp>
    static void WaitUntilStill(const Stamp& stamp, std::int64_t intervalMs) {
        for (auto before = stamp();; before = stamp()) {
            ui::SleepProcessing(intervalMs, 20);
            if (stamp() == before) break;
        }
    }
    // The whole-host poll of the host's thread, then its event, as the thread raises it.
    void PollAndRaise(const std::shared_ptr<THyperVServerItem>& host) {
        Manager().GetVMSummaryInformationInt(wmi::Services(), QString(), host, QStringLiteral("3"),
                                             TKessavar::StandardReqInfo(), nullptr, nullptr);
        Manager().RaiseMachinesUpdated(host);
        EndTurn();
    }
    // Lets the event loop finish its turn: the rebuilds the events asked for run there.
    static void EndTurn() { QCoreApplication::processEvents(); }

    // Tree helpers.
    TMainTreeNode* Row(const QString& text) {
        for (QTreeWidgetItem* i :
             View().MainTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive, shell::TreeCOL))
            return TMainTreeNode::From(i);
        return nullptr;
    }
    QStringList Children(const QString& text) {
        QStringList out;
        if (TMainTreeNode* n = Row(text))
            for (int i = 0; i < n->childCount(); ++i) out << n->child(i)->text(shell::TreeCOL);
        return out;
    }
    QStringList Roots() {
        QStringList out;
        for (int i = 0; i < View().MainTree->topLevelItemCount(); ++i)
            out << View().MainTree->topLevelItem(i)->text(shell::TreeCOL);
        return out;
    }
    std::vector<ui::UiCall> Boxes() const { return Ui->Calls(); }

    // The default bound is only reached when a test fails: generous, for a loaded machine.
    static bool WaitFor(const std::function<bool()>& condition, std::int64_t ms = 120000) {
        return ui::WaitUntil(condition, ms, 20, ui::WaitMode::ProcessAll);
    }

    QTemporaryDir Dir;
    std::shared_ptr<hostsim::World> World;
    std::shared_ptr<ui::RecordingUiService> Ui;
    std::shared_ptr<local::RecordingLauncher> Launcher;
    QPointer<TOrrinForm> Form;
    bool LongDeadlines = true;

private:
    std::unique_ptr<ui::ScopedClockScale> Scale;
    std::unique_ptr<ui::ScopedService> UiScope;
    std::unique_ptr<local::ScopedLauncher> LauncherScope;
    int FAddress = 10;
};

}  // namespace shelltest
