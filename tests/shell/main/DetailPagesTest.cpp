// The main view's detail pages against simulated hosts: the load charts get their points oldest
// first from X = 0 on a fixed scale, scaled to the host's processors, and only when the history
// changed; the thumbnail size reaches the next picture and the thumbnail; the replication page
// shows what each side of a relationship reports and empties itself when the read fails.
#include "ShellTest.h"

#include "shell/main/HistoryCharts.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineSeries>
#include <QSignalSpy>
#include <QTabWidget>
#include <QValueAxis>

namespace {

using namespace shelltest;
using namespace shell;
using hostsim::virt::MachineSpec;
using hostsim::virt::MachineState;

class DetailPages : public ShellTest {
protected:
    void Select(const void* data) {
        TMainTreeNode* node = View().FindDataInTree(data, true, nullptr);
        ASSERT_NE(node, nullptr);
        View().MainTree->setCurrentItem(node);
        EndTurn();
    }
    static QList<QPointF> Points(QChartView* chart, int series) {
        return qobject_cast<QLineSeries*>(chart->chart()->series().at(series))->points();
    }
    static QList<QPointF> Expected(const QList<double>& oldestFirst) {
        QList<QPointF> out;
        for (double y : oldestFirst) out << QPointF(double(out.size()), y);
        return out;
    }
    // The selected machine's history as the manager's event finds it.
    void RaiseHistory(const std::shared_ptr<TVirtualMachineItem>& vm, const QString& history, int cpus,
                      int hostProcessors) {
        {
            std::scoped_lock lock(Manager().ModelLock);
            vm->ProcessorLoadHistory = history;
            vm->CPUCount = cpus;
            vm->Host()->NrOfLogicalProcessors = hostProcessors;
        }
        View().Kessavar1SelectedMachineUpdated(vm);
    }
};

// ---------------------------------------------------------------------------------------------
// Charts

TEST_F(DetailPages, MachineChartPutsTheNewestEntryRightmostScaledToTheHostsProcessors) {
    ASSERT_NO_FATAL_FAILURE(StartWithHosts({{QStringLiteral("HV1"), {Vm(QStringLiteral("web1"))}}}));
    Manager().PollFocusedMachineActive = false;
    auto vm = MachineItem(HostItem(QStringLiteral("HV1")), QStringLiteral("web1"));
    ASSERT_NO_FATAL_FAILURE(Select(vm.get()));
    ASSERT_EQ(View().CurrentMachine(), vm);
    QChartView* chart = View().findChild<QChartView*>(QStringLiteral("Chart1"));
    ASSERT_NE(chart, nullptr);

    // Newest first in the history; a text that is no number counts 0. 8 processors for 2: times 4.
    RaiseHistory(vm, QStringLiteral("25|x|5|10"), 2, 8);
    EXPECT_EQ(Points(chart, 0), Expected({40, 20, 0, 100}));
    for (QAbstractAxis* a : chart->chart()->axes()) {
        auto* axis = qobject_cast<QValueAxis*>(a);
        ASSERT_NE(axis, nullptr);
        EXPECT_EQ(axis->min(), 0);
        EXPECT_EQ(axis->max(), 100);
    }
    // Until the host's processors are counted the history is drawn as it is.
    RaiseHistory(vm, QStringLiteral("25|x|5|10"), 2, 0);
    EXPECT_EQ(Points(chart, 0), Expected({10, 5, 0, 25}));

    // A machine made current anew starts with an empty chart.
    View().SetCMachine(nullptr);
    View().SetCMachine(vm);
    EXPECT_TRUE(Points(chart, 0).isEmpty());
}

TEST_F(DetailPages, AnUnchangedHistoryIsNotWrittenAgain) {
    ASSERT_NO_FATAL_FAILURE(StartWithHosts({{QStringLiteral("HV1"), {Vm(QStringLiteral("web1"))}}}));
    Manager().PollFocusedMachineActive = false;
    auto vm = MachineItem(HostItem(QStringLiteral("HV1")), QStringLiteral("web1"));
    ASSERT_NO_FATAL_FAILURE(Select(vm.get()));
    QChartView* chart = View().findChild<QChartView*>(QStringLiteral("Chart1"));
    auto* series = qobject_cast<QLineSeries*>(chart->chart()->series().at(0));
    QSignalSpy replaced(series, &QXYSeries::pointsReplaced);
    QSignalSpy added(series, &QXYSeries::pointAdded);
    RaiseHistory(vm, QStringLiteral("3|2|1"), 1, 1);
    RaiseHistory(vm, QStringLiteral("3|2|1"), 1, 1);
    EXPECT_EQ(replaced.count(), 1);
    EXPECT_EQ(added.count(), 0);  // all points at once, never one by one
    RaiseHistory(vm, QStringLiteral("4|3|2|1"), 1, 1);
    EXPECT_EQ(replaced.count(), 2);
    EXPECT_EQ(Points(chart, 0), Expected({1, 2, 3, 4}));
}

TEST_F(DetailPages, HostChartShowsProcessorAndMemoryHistoryAfterARebuild) {
    ASSERT_NO_FATAL_FAILURE(StartWithHosts({{QStringLiteral("HV1"), {Vm(QStringLiteral("web1"))}}}));
    auto host = HostItem(QStringLiteral("HV1"));
    ASSERT_NO_FATAL_FAILURE(Select(host.get()));
    ASSERT_EQ(View().CurrentServer(), host);
    {
        std::scoped_lock lock(Manager().ModelLock);
        host->CPUHistory = {QStringLiteral("50"), QStringLiteral("40"), QStringLiteral("?")};
        host->MemHistory = {QStringLiteral("70"), QStringLiteral("60")};
    }
    View().RefreshTree();
    QChartView* chart = View().findChild<QChartView*>(QStringLiteral("Chart2"));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(Points(chart, 0), Expected({0, 40, 50}));
    EXPECT_EQ(Points(chart, 1), Expected({60, 70}));
}

TEST(ProcessorFactor, HostProcessorsPerVirtualProcessorRoundedHalfToEven) {
    struct Case {
        int Host, Cpus, Factor;
    } cases[] = {
        {8, 2, 4},  {8, 0, 1}, {8, -1, 1}, {0, 2, 1}, {5, 2, 2},  // 2.5 to 2
        {7, 2, 4},                                                // 3.5 to 4
        {10, 4, 2},                                               // 2.5 to 2
        {7, 3, 2},  {1, 4, 0}, {2, 4, 0},  {3, 4, 1},             // 0.5 to 0, 0.75 to 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessorFactor(c.Host, c.Cpus), c.Factor) << c.Host << " / " << c.Cpus;
}

// ---------------------------------------------------------------------------------------------
// VM Summary and Status History

TEST_F(DetailPages, ShowingTheMachinesPagesStartsReadingItsDevicesWithoutWaitingForThem) {
    ASSERT_NO_FATAL_FAILURE(StartWithHosts({{QStringLiteral("HV1"), {Vm(QStringLiteral("web1"))}}}));
    // Only the page reads the devices here.
    Manager().PollFocusedMachineActive = false;
    auto vm = MachineItem(HostItem(QStringLiteral("HV1")), QStringLiteral("web1"));
    ASSERT_NO_FATAL_FAILURE(Select(vm.get()));
    ASSERT_EQ(View().PageControl1->currentWidget(), View().vmSummary);
    {
        std::scoped_lock lock(Manager().ModelLock);
        ASSERT_FALSE(vm->GotDevices);
    }
    // The host answers slowly: the page has shown long before the read ends.
    Pcs[QStringLiteral("HV1")]->GetFaults().SetSlow(2000);
    View().PageControl1->setCurrentWidget(View().StHistorySheet);
    EndTurn();
    EXPECT_EQ(View().windowTitle(), QStringLiteral("Hyper-V Management tool [web1]"));
    EXPECT_EQ(View().ElementName->text(), QStringLiteral("web1"));
    {
        std::scoped_lock lock(Manager().ModelLock);
        EXPECT_FALSE(vm->GotDevices);
    }
    EXPECT_TRUE(WaitFor([&] {
        std::scoped_lock lock(Manager().ModelLock);
        return vm->GotDevices;
    }));
}

// ---------------------------------------------------------------------------------------------
// Thumbnail size

class ThumbnailSizes : public DetailPages, public testing::WithParamInterface<int> {};

TEST_P(ThumbnailSizes, ChosenSizeReachesTheNextPictureAndTheThumbnail) {
    const int index = GetParam();
    const QSize sizes[] = {{80, 60}, {160, 120}, {320, 240}};
    ASSERT_NO_FATAL_FAILURE(StartWithHosts({{QStringLiteral("HV1"), {Vm(QStringLiteral("web1"))}}}));
    auto vm = MachineItem(HostItem(QStringLiteral("HV1")), QStringLiteral("web1"));
    ASSERT_NO_FATAL_FAILURE(Select(vm.get()));
    auto* box = View().findChild<QComboBox*>(QStringLiteral("RadioGroup1"));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(index),
              QStringLiteral("%1 x %2").arg(sizes[index].width()).arg(sizes[index].height()));
    box->setCurrentIndex(index);
    emit box->activated(index);
    EXPECT_EQ(Manager().ImageSize.load(), index);
    auto* image = View().findChild<QLabel*>(QStringLiteral("Image1"));
    EXPECT_TRUE(WaitFor([&] {
        std::scoped_lock lock(Manager().ModelLock);
        return QSize(vm->FThumb.Width(), vm->FThumb.Height()) == sizes[index];
    }));
    EXPECT_TRUE(
        WaitFor([&] { return image->pixmap().size() == sizes[index] && image->size() == sizes[index]; }));
}

INSTANTIATE_TEST_SUITE_P(EachSize, ThumbnailSizes, testing::Values(0, 1, 2));

// ---------------------------------------------------------------------------------------------
// Replication page

// Two hosts whose relationships' settings are given (shop), null on one side (ledger) and left to
// the host on the other, with a machine outside any relationship (plain).
class ReplicationPage : public DetailPages {
protected:
    void StartPair() {
        AddConsole();
        QFile file(QFileInfo(QStringLiteral(__FILE__)).absolutePath() +
                   QStringLiteral("/../../fixtures/replication-settings.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        World->Load(QJsonDocument::fromJson(file.readAll()).object(),
                    QStringLiteral("replication-settings.json"));
        EditSettings([](TJvAppXMLFileStorage& s) {
            Register(s, 0, QStringLiteral("HV1"));
            Register(s, 1, QStringLiteral("HV2"));
        });
        Start();
        Form->show();
        ASSERT_TRUE(Settled());
        for (const QString& host : {QStringLiteral("HV1"), QStringLiteral("HV2")})
            ASSERT_EQ(HostItem(host)->Status, ssConnected) << host.toStdString();
        Pcs[QStringLiteral("HV1")] = World->Find(QStringLiteral("HV1"));
        QuietPolls();
        View().MainTree->expandAll();
    }
    QStringList Fields() {
        QStringList out;
        for (const char* name :
             {"PrimaryHost", "ReplicaHost", "ReplicaAuth", "ReplicaPort", "recoverHist", "VSSRecoverInt"})
            out << View().findChild<QLineEdit*>(QLatin1StringView(name))->text();
        return out;
    }
    // The machine selected and its "Replication" page shown, its read answered.
    void ShowFor(const QString& host, const QString& machine) {
        auto vm = MachineItem(HostItem(host), machine);
        ASSERT_NE(vm, nullptr);
        for (const char* name : {"PrimaryHost", "ReplicaHost"})
            View().findChild<QLineEdit*>(QLatin1StringView(name))->clear();
        ASSERT_NO_FATAL_FAILURE(Select(vm.get()));
        ASSERT_EQ(View().CurrentMachine(), vm);
        View().PageControl1->setCurrentWidget(View().VMReplication);
        ASSERT_TRUE(WaitFor([&] { return !Fields().at(0).isEmpty(); }));
    }
};

TEST_F(ReplicationPage, EachSideShowsTheRelationshipItsHostReports) {
    ASSERT_NO_FATAL_FAILURE(StartPair());
    ASSERT_NO_FATAL_FAILURE(ShowFor(QStringLiteral("HV1"), QStringLiteral("shop")));
    const QStringList primary{QStringLiteral("HV1.corp.test"),
                              QStringLiteral("HV2.corp.test"),
                              QStringLiteral("Certificate"),
                              QStringLiteral("443"),
                              QStringLiteral("4"),
                              QStringLiteral("1")};
    EXPECT_EQ(Fields(), primary);
    // Each field carries its label.
    auto labelOf = [&](QWidget* field) {
        for (QLabel* l : View().VMReplication->findChildren<QLabel*>())
            if (l->buddy() == field) return l->text();
        return QStringLiteral("<none>");
    };
    for (const auto& [name, label] : {std::pair{"replHealthed", "Replication Health"},
                                      {"PrimaryHost", "Primary Host"},
                                      {"VSSRecoverInt", "VSS Recovery Intervall"}}) {
        auto* edit = View().findChild<QLineEdit*>(QLatin1StringView(name));
        EXPECT_FALSE(edit->isEnabled()) << name;
        EXPECT_EQ(labelOf(edit), QLatin1StringView(label));
    }

    // Another machine selected while the page stays reads its own settings.
    ASSERT_NO_FATAL_FAILURE(ShowFor(QStringLiteral("HV2"), QStringLiteral("shop")));
    EXPECT_EQ(Fields(), primary);  // both sides name the same primary and replica
}

TEST_F(ReplicationPage, NullValuesAndNoRelationshipLeaveTheirFieldsEmpty) {
    ASSERT_NO_FATAL_FAILURE(StartPair());
    auto plain = MachineItem(HostItem(QStringLiteral("HV1")), QStringLiteral("plain"));
    ASSERT_NO_FATAL_FAILURE(Select(plain.get()));
    // A machine without replication: the host has no settings for it.
    View().VMReplicationShow();
    EXPECT_EQ(Fields(), QStringList(6));

    // A host that reports the authentication, the port and both figures as null.
    ASSERT_NO_FATAL_FAILURE(ShowFor(QStringLiteral("HV1"), QStringLiteral("ledger")));
    EXPECT_EQ(Fields(), (QStringList{QStringLiteral("HV1.corp.test"), QStringLiteral("HV2.corp.test"),
                                     QStringLiteral("N/A"), QString(), QString(), QString()}));
    // Its partner leaves them to its own defaults: Kerberos on its HTTP port.
    ASSERT_NO_FATAL_FAILURE(ShowFor(QStringLiteral("HV2"), QStringLiteral("ledger")));
    EXPECT_EQ(Fields(), (QStringList{QStringLiteral("HV1.corp.test"), QStringLiteral("HV2.corp.test"),
                                     QStringLiteral("Kerberos"), QStringLiteral("8080"), QStringLiteral("0"),
                                     QStringLiteral("0")}));
}

TEST_F(ReplicationPage, AFailedReadEmptiesTheSettings) {
    ASSERT_NO_FATAL_FAILURE(StartPair());
    ASSERT_NO_FATAL_FAILURE(ShowFor(QStringLiteral("HV1"), QStringLiteral("shop")));
    hostsim::FaultScope scope;
    scope.Class = QStringLiteral("Msvm_ReplicationSettingData");
    Pcs[QStringLiteral("HV1")]->GetFaults().SetError(scope, 0x80041001);
    View().VMReplicationShow();
    EXPECT_EQ(Fields(), QStringList(6));
}

}  // namespace
