// The main view against a simulated world: the tree for hosts and machines in each state, its
// placeholder rows and error texts, machines that come and go with the manager's events, and the
// selection shared with the manager.
#include "ShellTest.h"

#include <QTest>
#include <QTimer>

namespace {

using namespace shelltest;
using namespace shell;
using hostsim::virt::MachineState;

class MainView : public ShellTest {
protected:
    // The console host with web1 and the registered HV02 with app1, both connected and expanded.
    std::shared_ptr<hostsim::Computer> StartWithTwoHosts(const QStringList& extra = {}) {
        AddConsole(std::vector{Vm("web1")});
        auto hv02 = AddHost("HV02", {Vm("app1")});
        EditSettings([](TJvAppXMLFileStorage& s) { Register(s, 0, QStringLiteral("HV02")); });
        Start(extra);
        Form->show();
        EXPECT_TRUE(Settled());
        View().RefreshTree();
        View().MainTree->expandAll();
        return hv02;
    }
    void Select(const QString& row) {
        TMainTreeNode* node = Row(row);
        ASSERT_NE(node, nullptr) << row.toStdString();
        View().MainTree->setCurrentItem(node);
    }
};

TEST_F(MainView, TreeShowsEachHostAndMachineState) {
    AddConsole(std::vector{Vm("web1"), Vm("db1", MachineState::Off), Vm("idle1", MachineState::Paused),
                           Vm("saved1", MachineState::Saved)});
    AddHost("HV02");
    auto hv03 = AddHost("HV03");
    hv03->SetReachable(false);
    AddHost("HV04");
    auto hv05 = AddHost("HV05");
    hv05->GetFaults().SetHang();
    EditSettings([](TJvAppXMLFileStorage& s) {
        Register(s, 0, QStringLiteral("HV02"));
        Register(s, 1, QStringLiteral("HV03"));
        Register(s, 2, QStringLiteral("HV04"), QStringLiteral("admin"), QStringLiteral("wrong"));
        Register(s, 3, QStringLiteral("HV05"));
        Register(s, 4, QStringLiteral("HV06"), QStringLiteral("admin"), QStringLiteral("secret"), false);
    });
    Start();
    ASSERT_TRUE(hv05->GetFaults().WaitForWaiting(1));
    ASSERT_TRUE(WaitFor([&] {
        for (const char* h : {"HV02", "HV03", "HV04"})
            if (HostItem(QString::fromLatin1(h))->Status == ssConnecting) return false;
        return true;
    }));
    View().RefreshTree();

    TMainTreeNode* local = Row(QStringLiteral("CONSOLE [LocalHost] (.)"));
    ASSERT_NE(local, nullptr) << Roots().join(u'|').toStdString();
    EXPECT_EQ(local->text(StateCOL), QStringLiteral("Connected"));
    EXPECT_EQ(local->StateIndex, imgPlugConnected);
    EXPECT_EQ(local->ImageIndex, imgServer);
    EXPECT_EQ(Children(local->text(TreeCOL)), (QStringList{"db1", "idle1", "saved1", "web1"}))
        << "sorted by name";

    struct Expect {
        const char* Name;
        const char* State;
        int Image;
        bool Figures;
    };
    for (const Expect& e :
         {Expect{"web1", "Running", imgRunning, true}, Expect{"db1", "Stopped", imgNone, false},
          Expect{"idle1", "Paused", imgPaused, false}, Expect{"saved1", "Suspended", imgSaved, false}}) {
        TMainTreeNode* n = Row(QString::fromLatin1(e.Name));
        ASSERT_NE(n, nullptr) << e.Name;
        EXPECT_EQ(n->text(StateCOL), QString::fromLatin1(e.State)) << e.Name;
        EXPECT_EQ(n->ImageIndex, e.Image) << e.Name;
        EXPECT_EQ(n->StateIndex, imgEmpty) << e.Name;
        EXPECT_EQ(!n->text(CPUCol).isEmpty(), e.Figures) << e.Name;
        EXPECT_EQ(!n->text(MemoryCol).isEmpty(), e.Figures) << e.Name;
        EXPECT_EQ(n->Machine(), MachineItem(HostItem(QStringLiteral(".")), QString::fromLatin1(e.Name)))
            << e.Name;
    }
    // The rebuild shows the figure as last read; the host thread's next machine poll reads it.
    EXPECT_TRUE(WaitFor([&] {
        return Row(QStringLiteral("web1"))->text(MemoryCol) == QLatin1String("2048");
    })) << Row(QStringLiteral("web1"))->text(MemoryCol).toStdString();

    EXPECT_EQ(Children(QStringLiteral("HV02 host (HV02)")), QStringList{QLatin1String(NoMachinesText)});
    EXPECT_EQ(Row(QLatin1String(NoMachinesText))->ImageIndex, imgInfo);

    TMainTreeNode* hv03row = Row(QStringLiteral("HV03 host (HV03)"));
    EXPECT_EQ(hv03row->text(StateCOL), QStringLiteral("Offline"));
    EXPECT_EQ(hv03row->StateIndex, imgWarning);
    EXPECT_EQ(hv03row->childCount(), 0);

    TMainTreeNode* hv04row = Row(QStringLiteral("HV04 host (HV04)"));
    EXPECT_EQ(hv04row->text(StateCOL), QStringLiteral("Offline"));
    EXPECT_EQ(hv04row->text(InfoCOL),
              QStringLiteral("Error: ") + HostItem(QStringLiteral("HV04"))->ConnectError);
    EXPECT_TRUE(hv04row->text(InfoCOL).startsWith(QLatin1String("Error: Access is denied")))
        << hv04row->text(InfoCOL).toStdString();

    // A connecting host without rows shows "Refreshing..." for one rebuild at a time.
    EXPECT_EQ(Children(QStringLiteral("HV05 host (HV05)")), QStringList{QLatin1String(RefreshingText)});
    EXPECT_EQ(Row(QLatin1String(RefreshingText))->ImageIndex, imgRefresh);
    EXPECT_EQ(Row(QStringLiteral("HV05 host (HV05)"))->StateIndex, imgLightning);
    EXPECT_EQ(Row(QStringLiteral("HV06 host (HV06)"))->text(StateCOL), QStringLiteral("Not Connected"))
        << "not auto-connected";
    EXPECT_TRUE(View().AddSvrButt->isHidden());

    hv05->GetFaults().Release();
    ASSERT_TRUE(WaitFor([&] { return HostItem(QStringLiteral("HV05"))->Status == ssConnected; }));
    ASSERT_TRUE(WaitFor([&] {
        return Children(QStringLiteral("HV05 host (HV05)")) == QStringList{QLatin1String(NoMachinesText)};
    })) << "its connection's event rebuilt the tree";
}

TEST_F(MainView, WithNothingRegisteredTheTreeIsEmptyAndOffersAddServer) {
    AddConsole();  // the local computer without the virtualization service has no entry
    Start();
    EXPECT_EQ(View().MainTree->topLevelItemCount(), 0);
    EXPECT_FALSE(View().AddSvrButt->isHidden());
    EXPECT_EQ(Manager().HyperVServerCollection.Count(), 0);
}

TEST_F(MainView, MachinesAppearAndGoWithTheNextEvent) {
    auto pc = AddConsole(std::vector{Vm("web1"), Vm("db1", MachineState::Off)});
    Start();
    QuietPolls();  // only this test's passes poll the host, one at a time
    auto host = HostItem(QStringLiteral("."));
    ASSERT_TRUE(host);
    const QString hostRow = Row(QStringLiteral("CONSOLE [LocalHost] (.)"))->text(TreeCOL);

    Virt(pc)->AddMachine(Vm("new1"));
    EXPECT_EQ(Children(hostRow), (QStringList{"db1", "web1"})) << "nothing changes before the event";
    PollAndRaise(host);
    EXPECT_EQ(Children(hostRow), (QStringList{"db1", "new1", "web1"}));

    // The selected machine goes: its row, the selection and the pages follow, and no node keeps it.
    QTreeWidgetItem* db = Row(QStringLiteral("db1"));
    View().MainTree->setCurrentItem(db);
    ASSERT_EQ(Manager().CurrentMachine(), MachineItem(host, QStringLiteral("db1")));
    std::weak_ptr<TVirtualMachineItem> gone = MachineItem(host, QStringLiteral("db1"));
    Virt(pc)->RemoveMachine(QStringLiteral("db1"));
    ui::AdvanceClock(5000);  // past the age at which a machine the host no longer lists goes
    PollAndRaise(host);
    // The selected-machine thread may still hold the machine for the rest of its cycle.
    EXPECT_TRUE(WaitFor([&] { return gone.expired(); }));
    EXPECT_EQ(Children(hostRow), (QStringList{"new1", "web1"}));
    EXPECT_EQ(View().CurrentMachine(), nullptr);
    EXPECT_TRUE(View().MainTree->selectedItems().isEmpty());
    View().ShowHidePages();
    EXPECT_FALSE(View().PageShown(View().vmSummary));

    // Every machine gone: the "No machines" row comes back, and leaves when a machine joins it.
    Virt(pc)->RemoveMachine(QStringLiteral("new1"));
    Virt(pc)->RemoveMachine(QStringLiteral("web1"));
    ui::AdvanceClock(5000);  // past the age at which a machine the host no longer lists goes
    PollAndRaise(host);
    EXPECT_EQ(Children(hostRow), QStringList{QLatin1String(NoMachinesText)});
    Virt(pc)->AddMachine(Vm("late1"));
    PollAndRaise(host);
    EXPECT_EQ(Children(hostRow), QStringList{"late1"});
}

TEST_F(MainView, SelectingMakesTheMachineOrHostCurrentInTheManager) {
    AddConsole(std::vector{Vm("web1")});
    AddHost("HV02", {Vm("app1")});
    EditSettings([](TJvAppXMLFileStorage& s) { Register(s, 0, QStringLiteral("HV02")); });
    Start();
    Form->show();
    ASSERT_TRUE(Settled());
    QuietPolls();
    View().MainTree->expandAll();
    auto local = HostItem(QStringLiteral(".")), hv02 = HostItem(QStringLiteral("HV02"));
    auto click = [this](QTreeWidgetItem* item) {
        ASSERT_NE(item, nullptr);
        View().MainTree->scrollToItem(item);
        QTest::mouseClick(View().MainTree->viewport(), Qt::LeftButton, {},
                          View().MainTree->visualItemRect(item).center());
    };

    click(Row(QStringLiteral("app1")));
    auto app1 = MachineItem(hv02, QStringLiteral("app1"));
    EXPECT_EQ(Manager().CurrentMachine(), app1);
    EXPECT_TRUE(app1->IsFocused);
    EXPECT_EQ(View().CurrentMachine(), app1);
    EXPECT_EQ(View().CurrentServer(), hv02);
    EXPECT_EQ(View().ElementName->text(), QStringLiteral("app1"));
    EXPECT_TRUE(View().PageShown(View().vmSummary));
    EXPECT_TRUE(View().PageShown(View().StHistorySheet));
    EXPECT_FALSE(View().PageShown(View().SrvPerf));
    EXPECT_FALSE(View().PageShown(View().VMReplication)) << "a machine without replication";

    // A rebuild keeps the selection on the same machine.
    View().RefreshTree();
    ASSERT_EQ(View().MainTree->selectedItems().size(), 1);
    EXPECT_EQ(TMainTreeNode::From(View().MainTree->selectedItems().first())->Machine(), app1);

    click(Row(QStringLiteral("CONSOLE [LocalHost] (.)")));
    EXPECT_EQ(Manager().CurrentMachine(), nullptr);
    EXPECT_FALSE(app1->IsFocused);
    EXPECT_EQ(View().CurrentMachine(), nullptr);
    EXPECT_EQ(Manager().CurrentServer.lock(), local);
    EXPECT_EQ(View().CurrentServer(), local);
    EXPECT_EQ(View().ServerName->text(), QStringLiteral("CONSOLE [LocalHost]"));
    EXPECT_TRUE(View().PageShown(View().SrvPerf));
    EXPECT_FALSE(View().PageShown(View().vmSummary));
    EXPECT_TRUE(View().RPShell->isEnabled()) << "a connected host's tools are enabled";

    click(Row(QStringLiteral("web1")));
    EXPECT_EQ(Manager().CurrentMachine(), MachineItem(local, QStringLiteral("web1")));
    EXPECT_EQ(View().CurrentServer(), local);
}

TEST_F(MainView, SelectingAMachineOfAHungHostReturnsWithinTheSummaryDeadline) {
    LongDeadlines = false;
    auto hv02 = StartWithTwoHosts({QStringLiteral("Debug=1")});  // warnings are logged too
    auto host = HostItem(QStringLiteral("HV02"));
    const int deadline = Manager().WMILocatorTimeOutMilliSec;
    hv02->GetFaults().SetHang();

    const std::int64_t start = ui::TickCount();
    Select(QStringLiteral("app1"));
    const std::int64_t waited = ui::TickCount() - start;
    // The wrapper's deadline, plus room for the UI thread's own steps on a loaded machine: a call
    // without a deadline would never come back.
    EXPECT_GE(waited, deadline);
    EXPECT_LT(waited, 2 * deadline);
    EXPECT_EQ(host->Status, ssOffline) << "a passed deadline takes the host offline";
    EXPECT_EQ(View().CurrentMachine(), MachineItem(host, QStringLiteral("app1")));
    bool warned = false;
    for (const TLogRecord& r : Manager().LogFile.Records())
        warned = warned || (r.Title == QLatin1String("GetVirtualMachines VM Summary Information") &&
                            r.Severity == TLogSeverity::Warning);
    EXPECT_TRUE(warned);

    // The other host's rows keep following its polls.
    Virt(World->ComputerNamed(QStringLiteral("CONSOLE")))->AddMachine(Vm("new1"));
    EXPECT_TRUE(WaitFor([&] { return Row(QStringLiteral("new1")) != nullptr; }));
}

TEST_F(MainView, ASelectionMadeDuringTheWaitReplacesThePendingOne) {
    auto hv02 = StartWithTwoHosts();
    auto host = HostItem(QStringLiteral("HV02"));
    auto web1 = MachineItem(HostItem(QStringLiteral(".")), QStringLiteral("web1"));
    hv02->GetFaults().SetHang();
    // A deadline far longer than anything this test waits for: only the replacement ends the wait.
    Manager().WMILocatorTimeOutMilliSec = 600000;

    // While app1's summary waits on its hung host, the user selects web1.
    bool replaced = false;
    QTimer::singleShot(0, &View(), [&] {
        Select(QStringLiteral("web1"));
        replaced = true;
    });
    const std::int64_t start = ui::TickCount();
    Select(QStringLiteral("app1"));
    EXPECT_TRUE(replaced);
    EXPECT_LT(ui::TickCount() - start, 300000) << "the older wait ended with the newer";

    EXPECT_EQ(Manager().CurrentMachine(), web1);
    EXPECT_EQ(View().CurrentMachine(), web1);
    EXPECT_EQ(View().CurrentServer(), HostItem(QStringLiteral(".")));
    EXPECT_EQ(View().ElementName->text(), QStringLiteral("web1"));
    EXPECT_EQ(View().windowTitle(), QStringLiteral("Hyper-V Management tool [web1]"));
    EXPECT_EQ(host->Status, ssConnected) << "the replaced wait judged nothing";
}

TEST_F(MainView, ClosingDuringASelectionsWaitEndsItAndCloses) {
    auto hv02 = StartWithTwoHosts();
    hv02->GetFaults().SetHang();
    Manager().WMILocatorTimeOutMilliSec = 600000;  // only the close ends the wait
    QTimer::singleShot(0, Form, [this] { Form->close(); });
    const std::int64_t start = ui::TickCount();
    Select(QStringLiteral("app1"));
    EXPECT_LT(ui::TickCount() - start, 300000) << "the close ended the wait";
    EXPECT_TRUE(WaitFor([&] { return !Form->orrinMainF; })) << "and then the window closed";
}

TEST_F(MainView, ARebuildWaitsOnNoHost) {
    StartWithTwoHosts();
    auto host = HostItem(QStringLiteral("HV02"));
    auto app1 = MachineItem(host, QStringLiteral("app1"));
    QuietPolls();  // nothing else asks the host for memory settings from here on
    {
        // A running machine whose memory figure was never read.
        std::scoped_lock lock(Manager().ModelLock);
        app1->SetMemoryVirtualQuantity(0);
        app1->GotMemInfo = false;
    }
    World->GetRecorder().Clear();
    View().RefreshTree();
    for (const hostsim::Record& r : World->GetRecorder().All())
        EXPECT_FALSE(r.Text.contains(QLatin1String("Msvm_MemorySettingData"))) << r.Text.toStdString();
    EXPECT_EQ(Row(QStringLiteral("app1"))->text(MemoryCol), QStringLiteral("0"));
}

// The tree selects one row at a time: opening a node selects it instead of the row selected
// before, except when the tree opens it to reveal that row below it.
TEST_F(MainView, OpeningANodeSelectsItAloneUnlessItRevealsTheSelectedRow) {
    StartWithTwoHosts();
    QuietPolls();
    const QString hostRow = QStringLiteral("HV02 host (HV02)");
    auto selected = [this] {
        QStringList out;
        for (QTreeWidgetItem* i : View().MainTree->selectedItems()) out << i->text(TreeCOL);
        return out;
    };
    Select(QStringLiteral("web1"));
    Row(hostRow)->setExpanded(false);
    Row(hostRow)->setExpanded(true);  // the user's click on its expand button
    EXPECT_EQ(selected(), QStringList{hostRow});

    Row(hostRow)->setExpanded(false);
    Select(QStringLiteral("app1"));  // a row under the closed node: the tree opens it
    EXPECT_TRUE(Row(hostRow)->isExpanded());
    EXPECT_EQ(selected(), QStringList{QStringLiteral("app1")});
}

TEST_F(MainView, OneExpandReconnectsAHostThatWentOffline) {
    auto hv02 = StartWithTwoHosts();
    auto host = HostItem(QStringLiteral("HV02"));
    const QString hostRow = QStringLiteral("HV02 host (HV02)");
    ASSERT_TRUE(Row(hostRow)->isExpanded());
    ASSERT_EQ(Children(hostRow), QStringList{QStringLiteral("app1")});

    hv02->SetReachable(false);  // the host thread's next ping finds it gone
    ASSERT_TRUE(WaitFor([&] { return host->Status == ssOffline; }));
    // Its event removes its rows and collapses it (a later rebuild may show its machines again).
    EXPECT_TRUE(WaitFor([&] { return !Row(hostRow)->isExpanded(); }));

    hv02->SetReachable(true);
    Row(hostRow)->setExpanded(true);  // what the user's one click on the expand button does
    EXPECT_TRUE(WaitFor([&] { return host->Status == ssConnected; }));
    EXPECT_TRUE(WaitFor([&] { return Children(hostRow) == QStringList{QStringLiteral("app1")}; }));
}

TEST_F(MainView, UnhandledErrorsAreLoggedWithoutABox) {
    AddConsole();
    Start();
    struct Thrower : QObject {
        bool event(QEvent* e) override {
            if (e->type() == QEvent::User) throw std::runtime_error("broken handler");
            if (e->type() == QEvent::User + 1) throw std::runtime_error("Canvas does not allow drawing");
            return QObject::event(e);
        }
    } thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::sendPostedEvents(&thrower);

    std::vector<TLogRecord> logged;
    for (const TLogRecord& r : Manager().LogFile.Records())
        if (r.Title == QLatin1String("Unhandled Exception")) logged.push_back(r);
    ASSERT_EQ(logged.size(), 1u) << "the canvas message is ignored";
    EXPECT_EQ(logged[0].Text, QStringLiteral("Error: broken handler"));
    EXPECT_EQ(logged[0].Severity, TLogSeverity::Error);
    EXPECT_TRUE(QFile::exists(Manager().LogFile.FileName())) << "saved at once outside debug mode";
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
