// The main view's search against a simulated world, driven through the panel's widgets: which
// rows it finds, which hosts it connects on the way, and how it copes with hosts that hang or go
// away while it waits.
#include "ShellTest.h"

#include "hostsim/Cluster.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

using namespace shelltest;
using namespace shell;

class TreeSearch : public ShellTest {
protected:
    // The console with web1, and the registered hosts named, each with its machines; a host that
    // does not connect at the start stays "not connected" until something connects it.
    struct THost {
        QString Name;
        std::vector<hostsim::virt::MachineSpec> Machines;
        bool AutoConnect;
    };
    void StartWith(const std::vector<THost>& hosts) {
        AddConsole(std::vector{Vm("web1")});
        for (const THost& h : hosts) Computers.push_back(AddHost(h.Name, h.Machines));
        EditSettings([&](TJvAppXMLFileStorage& s) {
            for (int i = 0; i < int(hosts.size()); ++i)
                Register(s, i, hosts[i].Name, QStringLiteral("admin"), QStringLiteral("secret"),
                         hosts[i].AutoConnect);
        });
        Start();
        Form->show();
        ASSERT_TRUE(Settled());
        View().RefreshTree();
    }
    QToolButton* Button(const char* name) { return View().findChild<QToolButton*>(QLatin1String(name)); }
    QLineEdit* Edit() { return View().findChild<QLineEdit*>(QStringLiteral("SearchEdit")); }
    QCheckBox* OnlyConnected() { return View().findChild<QCheckBox*>(QStringLiteral("sOnlyConn")); }
    // What the user does: opens the panel (Ctrl+F), types the text, clicks "search".
    void Search(const QString& text) {
        View().Search->trigger();
        Edit()->clear();
        QTest::keyClicks(Edit(), text);
        Button("SearchButton")->click();
    }
    QString Selected() {
        const QList<QTreeWidgetItem*> s = View().MainTree->selectedItems();
        return s.isEmpty() ? QString() : s.first()->text(TreeCOL);
    }
    std::vector<std::shared_ptr<hostsim::Computer>> Computers;
};

TEST_F(TreeSearch, TypingEnablesTheButtonsAndEnterSearches) {
    StartWith({});
    QWidget* panel = View().findChild<QWidget*>(QStringLiteral("SearchPanel"));
    ASSERT_TRUE(panel->isHidden());
    View().Search->trigger();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(OnlyConnected()->isChecked());
    EXPECT_FALSE(Button("SearchButton")->isEnabled());
    EXPECT_FALSE(Button("SearchNext")->isEnabled());

    QTest::keyClicks(Edit(), QStringLiteral("WEB"));
    EXPECT_TRUE(Button("SearchButton")->isEnabled());
    EXPECT_TRUE(Button("SearchNext")->isEnabled());
    Edit()->clear();
    EXPECT_FALSE(Button("SearchButton")->isEnabled());
    EXPECT_FALSE(Button("SearchNext")->isEnabled());

    QTest::keyClicks(Edit(), QStringLiteral("WEB"));
    QTest::keyClick(Edit(), Qt::Key_Return);
    EXPECT_EQ(Selected(), QStringLiteral("web1")) << "the case of the text does not matter";
    EXPECT_EQ(View().CurrentMachine(), MachineItem(HostItem(QStringLiteral(".")), QStringLiteral("web1")));

    Button("SpeedButton2")->click();
    EXPECT_TRUE(panel->isHidden());
}

// Whether the panel is open is kept with the window settings and restored at the next start.
TEST_F(TreeSearch, ThePanelsVisibilityIsKeptWithTheWindowSettings) {
    StartWith({});
    View().Search->trigger();
    View().SaveSettings();
    EXPECT_EQ(Stored(QStringLiteral("Settings\\SearchPanel")), QStringLiteral("1"));
    Stop();
    Start();
    Form->show();
    EXPECT_TRUE(View().SearchPanel->isVisible());
    Button("SpeedButton2")->click();
    View().SaveSettings();
    EXPECT_EQ(Stored(QStringLiteral("Settings\\SearchPanel")), QStringLiteral("0"));
}

// Hosts that are not connected: passed over when only connected ones are searched (they stay
// disconnected, the selection stays), else connected one after the other until the hit, which is
// on the second of them.
// Records the caption of a panel each time it shows.
class TShowWatch : public QObject {
public:
    explicit TShowWatch(QWidget* APanel) : FPanel(APanel) { APanel->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) Captions << FPanel->findChild<QLabel*>()->text();
        return false;
    }
    QStringList Captions;

private:
    QWidget* FPanel;
};

struct TConnectCase {
    bool OnlyConnected;
    bool Found;
};
class TreeSearchConnecting : public TreeSearch, public testing::WithParamInterface<TConnectCase> {};

TEST_P(TreeSearchConnecting, HostsNotConnectedAreSkippedOrConnectedInTurn) {
    const TConnectCase c = GetParam();
    StartWith({{QStringLiteral("HV02"), {Vm("app1")}, false}, {QStringLiteral("HV03"), {Vm("db7")}, false}});
    QuietPolls();
    const QString hv02Row = QStringLiteral("HV02 host (HV02)"), hv03Row = QStringLiteral("HV03 host (HV03)");
    ASSERT_EQ(HostItem(QStringLiteral("HV02"))->Status, ssNotConnected);
    const QString before = Selected();

    // The panel's caption as it shows.
    TShowWatch watch(View().ProgressPanel);
    View().Search->trigger();
    OnlyConnected()->setChecked(c.OnlyConnected);
    Search(QStringLiteral("DB7"));

    const TServerStatusType expected = c.Found ? ssConnected : ssNotConnected;
    EXPECT_EQ(HostItem(QStringLiteral("HV02"))->Status, expected);
    EXPECT_EQ(HostItem(QStringLiteral("HV03"))->Status, expected);
    if (c.Found) {
        EXPECT_EQ(Selected(), QStringLiteral("db7"));
        EXPECT_TRUE(Row(hv03Row)->isExpanded()) << "the hit's host is opened";
        EXPECT_EQ(Children(hv02Row), QStringList{QStringLiteral("app1")}) << "connected on the way";
        EXPECT_EQ(View().CurrentMachine(),
                  MachineItem(HostItem(QStringLiteral("HV03")), QStringLiteral("db7")));
    } else {
        EXPECT_EQ(Selected(), before);
        EXPECT_TRUE(Children(hv02Row).isEmpty());
    }
    ASSERT_FALSE(watch.Captions.isEmpty());
    EXPECT_EQ(watch.Captions.first(), QStringLiteral("Searching for \"DB7\" on available hosts"));
    EXPECT_TRUE(View().ProgressPanel->isHidden());
    EXPECT_EQ(View().ProgressPanel->findChild<QLabel*>()->text(), QStringLiteral("Please wait..."));
    EXPECT_FALSE(View().InSearch);
}

INSTANTIATE_TEST_SUITE_P(OnlyConnectedBox, TreeSearchConnecting,
                         testing::Values(TConnectCase{true, false}, TConnectCase{false, true}),
                         [](const testing::TestParamInfo<TConnectCase>& i) {
                             return std::string(i.param.OnlyConnected ? "Ticked" : "Unticked");
                         });

// "Search on" goes from the hit into its children, then to its following siblings; a match on a
// host's row text is the host's row itself.
TEST_F(TreeSearch, SearchOnTakesTheChildrenThenTheSiblings) {
    StartWith({{QStringLiteral("HV02"), {Vm("hv02-a"), Vm("hv02-b")}, true}});
    QuietPolls();
    Search(QStringLiteral("hv02"));
    EXPECT_EQ(Selected(), QStringLiteral("HV02 host (HV02)"));
    EXPECT_EQ(View().CurrentServer(), HostItem(QStringLiteral("HV02")));
    QStringList hits;
    for (int i = 0; i < 3; ++i) {
        Button("SearchNext")->click();
        hits << Selected();
    }
    EXPECT_EQ(hits, (QStringList{"hv02-a", "hv02-b", "hv02-b"}))
        << "nothing after the last: it stays selected";
}

// A host whose connection hangs costs the search the connection's wait, the window serving events
// meanwhile; the next host is searched after it.
TEST_F(TreeSearch, AHangingHostIsPassedOverAtTheDeadline) {
    LongDeadlines = false;
    StartWith({{QStringLiteral("HV02"), {Vm("app1")}, false}, {QStringLiteral("HV03"), {Vm("db7")}, false}});
    QuietPolls();
    Computers[0]->GetFaults().SetHang();
    int served = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++served; });
    tick.start(10);
    View().Search->trigger();
    OnlyConnected()->setChecked(false);
    const std::int64_t start = ui::TickCount();
    Search(QStringLiteral("db7"));
    const std::int64_t waited = ui::TickCount() - start;
    tick.stop();
    EXPECT_GE(Computers[0]->GetFaults().Waiting(), 1) << "the host hangs";

    EXPECT_EQ(Selected(), QStringLiteral("db7"));
    EXPECT_NE(HostItem(QStringLiteral("HV02"))->Status, ssConnected);
    EXPECT_LT(waited, 4 * 15000) << "at most the connection's wait, with room for a loaded machine";
    EXPECT_GT(served, 5) << "the window served its timers while it waited";
    EXPECT_FALSE(View().InSearch);
}

// Rows vanish under the walk while it waits on a host's connection: the host it waits on is
// removed with its row, and the host after it goes offline. The walk drops the vanished branch,
// goes on past them and finds the machine on the host after them.
TEST_F(TreeSearch, RowsVanishingMidSearchBreakNothing) {
    StartWith({{QStringLiteral("HV02"), {Vm("slow1")}, false},
               {QStringLiteral("HV03"), {Vm("gone1"), Vm("gone2")}, true},
               {QStringLiteral("HV04"), {Vm("target")}, false}});
    auto hv02 = HostItem(QStringLiteral("HV02")), hv03 = HostItem(QStringLiteral("HV03"));
    ASSERT_EQ(hv03->Status, ssConnected);
    Computers[0]->GetFaults().SetSlow(300);
    std::shared_ptr<THyperVServerItem> removed;
    QTimer when;
    QObject::connect(&when, &QTimer::timeout, [&] {
        if (removed || !View().InSearch || hv02->Status != ssConnecting) return;
        {
            std::scoped_lock lock(Manager().ModelLock);
            removed =
                Manager().HyperVServerCollection.Extract(Manager().HyperVServerCollection.IndexOf(hv02));
        }
        Computers[1]->SetReachable(false);
        View().RefreshTree();
        EXPECT_EQ(Row(QStringLiteral("HV02 host (HV02)")), nullptr);
    });
    when.start(5);
    View().Search->trigger();
    OnlyConnected()->setChecked(false);
    Search(QStringLiteral("target"));
    when.stop();

    ASSERT_NE(removed, nullptr) << "the rows went while the search waited";
    EXPECT_EQ(Selected(), QStringLiteral("target"));
    EXPECT_TRUE(WaitFor([&] { return hv03->Status != ssConnected; }));
    EXPECT_FALSE(View().InSearch);
    // The window goes on working: a second search finds a row again.
    Search(QStringLiteral("web1"));
    EXPECT_EQ(Selected(), QStringLiteral("web1"));
    hv02.reset();
    removed.reset();  // waits for its thread
}

// A click on a search button while a search waits is ignored: one walk at a time.
TEST_F(TreeSearch, ASearchDuringASearchIsIgnored) {
    StartWith({{QStringLiteral("HV02"), {Vm("app1")}, false}});
    QuietPolls();
    Computers[0]->GetFaults().SetSlow(300);
    // The user's click on "search" for another row while the search waits on HV02's connection.
    int nestedHits = -1;
    QTimer click;
    QObject::connect(&click, &QTimer::timeout, [&] {
        if (HostItem(QStringLiteral("HV02"))->Status != ssConnecting || nestedHits >= 0) return;
        ASSERT_TRUE(View().InSearch);
        View().SearchEdit->setText(QStringLiteral("web1"));
        Button("SearchButton")->click();
        nestedHits = Selected() == QLatin1String("web1") ? 1 : 0;
    });
    click.start(5);
    View().Search->trigger();
    OnlyConnected()->setChecked(false);
    Search(QStringLiteral("app1"));
    click.stop();
    EXPECT_EQ(nestedHits, 0) << "the click during the search did nothing";
    EXPECT_EQ(Selected(), QStringLiteral("app1"));
}

// A cluster that is not connected is connected on the way like a host, and the search goes on
// into its member hosts and their machines.
TEST_F(TreeSearch, AClusterIsConnectedOnTheWay) {
    AddConsole();
    const QString v2016 = QStringLiteral("10.0.14393");
    AddHost("N1", {Vm("web")}, v2016);
    AddHost("N2", {Vm("db")}, v2016);
    hostsim::ClusterData d;
    d.Name = QStringLiteral("CL1");
    d.Domain = QStringLiteral("corp.test");
    d.Nodes = QStringList{QStringLiteral("N1"), QStringLiteral("N2")};
    World->AddCluster(d);
    EditSettings([&](TJvAppXMLFileStorage& s) {
        const QString base = QStringLiteral("RegisteredClusters\\Cluster0\\");
        s.WriteString(base + QStringLiteral("ClusterNameOrIP"), QStringLiteral("CL1"));
        s.WriteString(base + QStringLiteral("UserName"), QStringLiteral("admin"));
        s.WriteString(
            base + QStringLiteral("Password"),
            settings::ScramblePassword(settings::BaseKey(), QStringLiteral("CL1"), QStringLiteral("secret")));
        s.WriteString(base + QStringLiteral("Description"), QStringLiteral("CL1 cluster"));
        s.WriteString(base + QStringLiteral("AutoConnect"), QStringLiteral("0"));
        s.WriteInteger(QStringLiteral("RegisteredClusters\\Count"), 1);
    });
    Start();
    Form->show();
    ASSERT_TRUE(Settled());
    std::shared_ptr<THyperVClusterItem> cl1;
    {
        std::scoped_lock lock(Manager().ModelLock);
        cl1 = Manager().HyperVClusterCollection.ItemByName(QStringLiteral("CL1"));
    }
    ASSERT_EQ(cl1->Status, ssNotConnected);
    View().Search->trigger();
    OnlyConnected()->setChecked(false);
    Search(QStringLiteral("db"));
    EXPECT_EQ(cl1->Status, ssConnected);
    ASSERT_EQ(Selected(), QStringLiteral("db"));
    QTreeWidgetItem* top = View().MainTree->selectedItems().first();
    while (top->parent()) top = top->parent();
    EXPECT_EQ(top, Row(QStringLiteral("CL1 cluster (CL1)"))) << "found under the cluster's member";
    EXPECT_TRUE(top->isExpanded());
}

}  // namespace
