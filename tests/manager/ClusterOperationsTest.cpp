// The failover-cluster operations against a simulated two-node cluster: live and quick migration,
// online and offline, removal of a group and adding a machine to the cluster change the cluster as
// its next reads show; the cluster namespace is always reached at packet privacy; names with
// quotes and backslashes still find their objects; errors land under each operation's title; the
// wrappers return at once; the live migration's pauses follow the scaled clock and end with the
// manager.
#include "ClusterTest.h"

#include "hostsim/Faults.h"
#include "model/TProgressWindow.h"

#include "platform/ui/RecordingUiService.h"

#include <chrono>

namespace enginetest {
namespace {

using hostsim::Record;

const QString kCluster = QStringLiteral("CLU1");
const QString kOs2016 = QStringLiteral("10.0.14393");
// A machine whose group and resource names hold a double quote and a backslash, so that every
// query for it must be escaped right to find it.
const QString kOddVm = QStringLiteral("db \"main\" \\ 2");
const QStringList kTitles = {QStringLiteral("LiveMigrate"), QStringLiteral("QuickMigrate"),
                             QStringLiteral("BringOnlineOffline"), QStringLiteral("DelClusterResourceGroup")};

// The UTF-16 little-endian bytes of a text, without a terminating zero.
QByteArray Utf16(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// HV1 and HV2 form the cluster CLU1, each a connected host item that belongs to the manager's
// item for it; the clustered machines run on HV1, each in a group of its name. HV3 is a connected
// host of no cluster.
class ClusterOps : public ClusterTest {
protected:
    void SetUp() override {
        ClusterTest::SetUp();
        Sim = AddCluster(
            kCluster, kOs2016,
            {{QStringLiteral("HV1"), {Vm(QStringLiteral("web")), Vm(kOddVm)}}, {QStringLiteral("HV2"), {}}});
        AddHost(QStringLiteral("HV3"), kOs2016);
        H1 = Connected(QStringLiteral("HV1"));
        H2 = Connected(QStringLiteral("HV2"));
        H3 = Connected(QStringLiteral("HV3"));
        Cluster = AddClusterItem(kCluster);
        std::scoped_lock lock(Kessavar().ModelLock);
        H1->SetHVCluster(Cluster);
        H2->SetHVCluster(Cluster);
    }

    // What the cluster namespace answers now, read as the cluster's own passes read it.
    wmi::Services ClusterNamespace() {
        wmi::Locator locator;
        locator.Security_().AuthenticationLevel = 6;
        return locator.ConnectServer(kCluster, QStringLiteral("root\\MSCluster"), QStringLiteral("admin"),
                                     QStringLiteral("secret"));
    }
    std::vector<wmi::Object> Rows(const QString& className, const QString& name) {
        return ClusterNamespace()
            .ExecQuery(QStringLiteral("SELECT * FROM ") + className + QStringLiteral(" WHERE Name = \"") +
                       TKessavar::StringAsWQLString(name) + u'"')
            .All();
    }
    // "<owner node> <state>" of the resource; "gone" when the cluster has none of that name.
    QString ResourceNow(const QString& name) {
        const auto rows = Rows(QStringLiteral("MSCluster_Resource"), name);
        if (rows.empty()) return QStringLiteral("gone");
        return rows[0].Value(QStringLiteral("OwnerNode")).ToString() + u' ' +
               QString::number(rows[0].Value(QStringLiteral("State")).ToInt());
    }
    bool GroupExists(const QString& name) {
        return !Rows(QStringLiteral("MSCluster_ResourceGroup"), name).empty();
    }

    std::vector<Record> ClusterConnections() {
        std::vector<Record> out;
        for (const Record& r : World->GetRecorder().Connections())
            if (r.Namespace.compare(QStringLiteral("root\\MSCluster"), Qt::CaseInsensitive) == 0)
                out.push_back(r);
        return out;
    }
    std::vector<Record> CallsOf(const QString& method) {
        std::vector<Record> out;
        for (const Record& r : World->GetRecorder().Calls())
            if (r.Method == method) out.push_back(r);
        return out;
    }
    std::vector<Record> ClusterQueries() {
        std::vector<Record> out;
        for (const Record& r : World->GetRecorder().Queries())
            if (r.Text.contains(QStringLiteral("MSCluster_"))) out.push_back(r);
        return out;
    }
    static wmi::Variant ValueOf(const Record& r, const QString& name) {
        for (const auto& [n, v] : r.Values)
            if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
        return {};
    }
    // Every record under the operations' titles, "title: text".
    QStringList OperationLog() {
        QStringList out;
        for (const auto& r : Kessavar().LogFile.Records())
            if (kTitles.contains(r.Title)) out << r.Title + QStringLiteral(": ") + r.Text;
        return out;
    }

public:
    // For the rows of the tables.
    std::shared_ptr<THyperVServerItem> Host(int i) const { return i == 1 ? H1 : i == 2 ? H2 : H3; }
    std::shared_ptr<hostsim::Computer> Node(const char* name) { return Pc(QLatin1String(name)); }
    void SetResourceState(const QString& resource, int state) {
        Sim->Update([&](hostsim::ClusterData& d) { d.FindResource(resource)->State = state; });
    }
    // The cluster refuses the item's account from now on.
    void Refuse() {
        std::scoped_lock lock(Kessavar().ModelLock);
        Cluster->Password = QStringLiteral("wrong");
    }
    // A fault on every node, whichever answers for the cluster.
    void OnEveryNode(const std::function<void(hostsim::Faults&)>& fault) {
        for (const char* node : {"HV1", "HV2"}) fault(Node(node)->GetFaults());
    }

protected:
    std::shared_ptr<hostsim::Cluster> Sim;
    std::shared_ptr<THyperVServerItem> H1, H2, H3;
    std::shared_ptr<THyperVClusterItem> Cluster;
};

// ---------------------------------------------------------------------------------------------
// Each operation, on a plain name and on one with a double quote and a backslash

enum class Op { LiveMigrate, QuickMigrate, TakeOffline, BringOnline, Remove };

struct OpCase {
    const char* Name;
    Op Operation;
};

void PrintTo(const OpCase& c, std::ostream* os) {
    *os << c.Name;
}

class ClusterOpEffect : public ClusterOps, public testing::WithParamInterface<std::tuple<OpCase, QString>> {};

TEST_P(ClusterOpEffect, ChangesTheClusterAsTheNextReadsShowAtPacketPrivacy) {
    const auto& [c, vm] = GetParam();
    const QString resource = ResourceName(vm);
    auto& m = Kessavar();
    // The host's own mark for an unencrypted connection does not lower the cluster's level.
    {
        std::scoped_lock lock(m.ModelLock);
        H1->UnCryptedConnection = true;
    }
    if (c.Operation == Op::BringOnline) {
        m.BringOnlineOfflineInt(wmi::Services(), H1, resource, false, 30);
        ASSERT_EQ(ResourceNow(resource), QStringLiteral("HV1 3"));
    }
    World->GetRecorder().Clear();
    switch (c.Operation) {
        case Op::LiveMigrate:
            EXPECT_FALSE(m.MigrateMachineInt(wmi::Services(), H1, H2, resource));
            break;
        case Op::QuickMigrate:
            EXPECT_FALSE(m.QuickMigrateMachineInt(wmi::Services(), H1, H2, vm));
            break;
        case Op::TakeOffline:
            EXPECT_FALSE(m.BringOnlineOfflineInt(wmi::Services(), H1, resource, false, 30));
            break;
        case Op::BringOnline:
            EXPECT_FALSE(m.BringOnlineOfflineInt(wmi::Services(), H1, resource, true, 30));
            break;
        case Op::Remove:
            EXPECT_FALSE(m.DelClusterResourceGroupInt(wmi::Services(), H1, vm));
            break;
    }

    switch (c.Operation) {
        case Op::LiveMigrate:
        case Op::QuickMigrate:
            EXPECT_EQ(ResourceNow(resource), QStringLiteral("HV2 2"));
            EXPECT_TRUE(Virt(Pc(QStringLiteral("HV2")))->FindMachine(vm).has_value());
            EXPECT_FALSE(Virt(Pc(QStringLiteral("HV1")))->FindMachine(vm).has_value());
            break;
        case Op::TakeOffline:
            EXPECT_EQ(ResourceNow(resource), QStringLiteral("HV1 3"));
            break;
        case Op::BringOnline:
            EXPECT_EQ(ResourceNow(resource), QStringLiteral("HV1 2"));
            break;
        case Op::Remove:
            EXPECT_EQ(ResourceNow(resource), QStringLiteral("gone"));
            EXPECT_FALSE(GroupExists(vm));
            break;
    }
    // The other machine is untouched.
    const QString other = ResourceName(vm == kOddVm ? QStringLiteral("web") : kOddVm);
    EXPECT_EQ(ResourceNow(other), QStringLiteral("HV1 2"));

    const auto connections = ClusterConnections();
    ASSERT_GE(connections.size(), 1u);
    EXPECT_EQ(connections[0].Server, kCluster);
    EXPECT_EQ(connections[0].User, QStringLiteral("admin"));
    EXPECT_EQ(connections[0].AuthenticationLevel, 6);
    EXPECT_EQ(connections[0].ImpersonationLevel, 3);
    EXPECT_EQ(OperationLog(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Operations, ClusterOpEffect,
                         testing::Combine(testing::Values(OpCase{"LiveMigrate", Op::LiveMigrate},
                                                          OpCase{"QuickMigrate", Op::QuickMigrate},
                                                          OpCase{"TakeOffline", Op::TakeOffline},
                                                          OpCase{"BringOnline", Op::BringOnline},
                                                          OpCase{"Remove", Op::Remove}),
                                          testing::Values(QStringLiteral("web"), kOddVm)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).Name) +
                                    (std::get<1>(i.param) == QLatin1String("web") ? "_PlainName"
                                                                                  : "_QuoteAndBackslash");
                         });

// What each operation sends: the live migration's control code and the destination's name as
// UTF-16 bytes without a terminating zero, the quick migration's fixed time-out, the caller's
// time-out for online and offline.
TEST_F(ClusterOps, SendsTheDocumentedArguments) {
    auto& m = Kessavar();
    const QString web = ResourceName(QStringLiteral("web"));
    m.MigrateMachineInt(wmi::Services(), H1, H2, web);
    m.QuickMigrateMachineInt(wmi::Services(), H2, H1, QStringLiteral("web"));
    m.BringOnlineOfflineInt(wmi::Services(), H1, web, false, 45);
    ASSERT_EQ(OperationLog(), QStringList());

    const auto control = CallsOf(QStringLiteral("ExecuteResourceControl"));
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(ValueOf(control[0], QStringLiteral("ControlCode")).ToInt64(), 0x1600004);
    EXPECT_EQ(ValueOf(control[0], QStringLiteral("InputBuffer")).ToBytes(), Utf16(QStringLiteral("HV2")));
    const auto move = CallsOf(QStringLiteral("MoveToNewNode"));
    ASSERT_EQ(move.size(), 1u);
    EXPECT_EQ(ValueOf(move[0], QStringLiteral("NodeName")).ToString(), QStringLiteral("HV1"));
    EXPECT_EQ(ValueOf(move[0], QStringLiteral("TimeOut")).ToInt64(), 360);
    const auto offline = CallsOf(QStringLiteral("TakeOffline"));
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(ValueOf(offline[0], QStringLiteral("TimeOut")).ToInt64(), 45);
}

// A host of no cluster: none of the four operations reaches any cluster or logs anything.
TEST_F(ClusterOps, AHostOfNoClusterDoesNothing) {
    auto& m = Kessavar();
    const QString web = ResourceName(QStringLiteral("web"));
    World->GetRecorder().Clear();
    EXPECT_FALSE(m.MigrateMachineInt(wmi::Services(), H3, H2, web));
    EXPECT_FALSE(m.QuickMigrateMachineInt(wmi::Services(), H3, H2, QStringLiteral("web")));
    EXPECT_FALSE(m.BringOnlineOfflineInt(wmi::Services(), H3, web, false, 30));
    EXPECT_FALSE(m.DelClusterResourceGroupInt(wmi::Services(), H3, QStringLiteral("web")));
    EXPECT_TRUE(ClusterConnections().empty());
    EXPECT_TRUE(ClusterQueries().empty());
    EXPECT_EQ(ResourceNow(web), QStringLiteral("HV1 2"));
    EXPECT_EQ(OperationLog(), QStringList());
}

// ---------------------------------------------------------------------------------------------
// Errors: each one record under its operation's title, with the provider's message

struct ErrorCase {
    const char* Name;
    std::function<void(ClusterOps&)> Prepare;  // may be empty
    std::function<void(ClusterOps&, TKessavar&)> Run;
    const char* Title;
    const char* Text;  // a part of the one record's text
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.Name;
}

class ClusterOpErrors : public ClusterOps, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ClusterOpErrors, LandUnderTheOperationsTitle) {
    const ErrorCase& c = GetParam();
    if (c.Prepare) c.Prepare(*this);
    c.Run(*this, Kessavar());
    const QStringList log = OperationLog();
    ASSERT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log[0].startsWith(QLatin1String(c.Title) + QStringLiteral(": "))) << log[0].toStdString();
    EXPECT_TRUE(log[0].contains(QLatin1String(c.Text))) << log[0].toStdString();
    for (const auto& r : Kessavar().LogFile.Records()) {
        if (kTitles.contains(r.Title)) {
            EXPECT_EQ(r.Severity, TLogSeverity::Error);
        }
    }
}

const QString kWeb = QStringLiteral("Virtual Machine web");

void LiveMigrate(ClusterOps& f, TKessavar& m, int to) {
    m.MigrateMachineInt(wmi::Services(), f.Host(1), f.Host(to), kWeb);
}
void QuickMigrate(ClusterOps& f, TKessavar& m, int to) {
    m.QuickMigrateMachineInt(wmi::Services(), f.Host(1), f.Host(to), QStringLiteral("web"));
}
void Online(ClusterOps& f, TKessavar& m) {
    m.BringOnlineOfflineInt(wmi::Services(), f.Host(1), kWeb, true, 30);
}
void Remove(ClusterOps& f, TKessavar& m) {
    m.DelClusterResourceGroupInt(wmi::Services(), f.Host(1), QStringLiteral("web"));
}
void NodeDown(ClusterOps& f) {
    f.Node("HV2")->SetReachable(false);
}
void Refused(ClusterOps& f) {
    f.Refuse();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ClusterOpErrors,
    testing::Values(
        // HV3 is no node of the cluster (5042).
        ErrorCase{"LiveMigrateToAnUnknownNode",
                  {},
                  [](auto& f, auto& m) { LiveMigrate(f, m, 3); },
                  "LiveMigrate",
                  "The cluster node was not found."},
        ErrorCase{"QuickMigrateToAnUnknownNode",
                  {},
                  [](auto& f, auto& m) { QuickMigrate(f, m, 3); },
                  "QuickMigrate",
                  "The cluster node was not found."},
        // 5050.
        ErrorCase{"LiveMigrateToANodeThatIsDown", NodeDown, [](auto& f, auto& m) { LiveMigrate(f, m, 2); },
                  "LiveMigrate", "The cluster node is down."},
        ErrorCase{"QuickMigrateToANodeThatIsDown", NodeDown, [](auto& f, auto& m) { QuickMigrate(f, m, 2); },
                  "QuickMigrate", "The cluster node is down."},
        // 5023.
        ErrorCase{"LiveMigrateOfAResourceThatIsNotOnline",
                  [](ClusterOps& f) { f.SetResourceState(kWeb, hostsim::clustate::ResourceOffline); },
                  [](auto& f, auto& m) { LiveMigrate(f, m, 2); }, "LiveMigrate",
                  "The group or resource is not in the correct state"},
        ErrorCase{"OnlineOfAResourceThatIsPending",
                  [](ClusterOps& f) { f.SetResourceState(kWeb, hostsim::clustate::ResourceOfflinePending); },
                  Online, "BringOnlineOffline", "The group or resource is not in the correct state"},
        ErrorCase{"RemovalTheClusterRefuses",
                  [](ClusterOps& f) {
                      f.OnEveryNode([](hostsim::Faults& faults) {
                          faults.SetError(
                              {QStringLiteral("MSCluster_ResourceGroup"), QStringLiteral("DestroyGroup")},
                              wmi::codes::Failed, QStringLiteral("The group cannot be destroyed"));
                      });
                  },
                  Remove, "DelClusterResourceGroup", "The group cannot be destroyed"},
        // A refused connection ends each operation with one record.
        ErrorCase{"LiveMigrateRefused", Refused, [](auto& f, auto& m) { LiveMigrate(f, m, 2); },
                  "LiveMigrate", "Access is denied."},
        ErrorCase{"QuickMigrateRefused", Refused, [](auto& f, auto& m) { QuickMigrate(f, m, 2); },
                  "QuickMigrate", "Access is denied."},
        ErrorCase{"OnlineOfflineRefused", Refused, Online, "BringOnlineOffline", "Access is denied."},
        ErrorCase{"RemovalRefused", Refused, Remove, "DelClusterResourceGroup", "Access is denied."},
        // The query itself fails.
        ErrorCase{
            "OnlineOfflineQueryFails",
            [](ClusterOps& f) {
                f.OnEveryNode([](hostsim::Faults& faults) {
                    faults.SetError({QStringLiteral("MSCluster_Resource"), QString()}, wmi::codes::Failed);
                });
            },
            Online, "BringOnlineOffline", "Generic failure"}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------
// The wrappers: on a worker, returning false at once

struct WrapperCase {
    const char* Name;
    std::function<bool(ClusterOps&, TKessavar&)> Start;
    const char* After;  // the resource of web once the command has run
};

void PrintTo(const WrapperCase& c, std::ostream* os) {
    *os << c.Name;
}

class ClusterOpWrappers : public ClusterOps, public testing::WithParamInterface<WrapperCase> {};

TEST_P(ClusterOpWrappers, ReturnFalseAtOnceWhileTheClusterCarriesTheCommandOut) {
    const WrapperCase& c = GetParam();
    int hanging = 0;
    const auto waiting = [&] {
        hanging = 0;
        for (const char* node : {"HV1", "HV2"}) hanging += Node(node)->GetFaults().Waiting();
        return hanging;
    };
    OnEveryNode([](hostsim::Faults& faults) {
        faults.SetHang({QStringLiteral("MSCluster_Resource"), QString()});
        faults.SetHang({QStringLiteral("MSCluster_ResourceGroup"), QString()});
    });
    EXPECT_FALSE(c.Start(*this, Kessavar()));
    // The wrapper has returned while its worker is held inside the cluster's call.
    EXPECT_TRUE(WaitFor([&] { return waiting() > 0; }));
    EXPECT_EQ(Kessavar().LiveWorkers(), 1);
    OnEveryNode([](hostsim::Faults& faults) { faults.Release(); });
    EXPECT_TRUE(WaitFor([&] { return Kessavar().LiveWorkers() == 0; }));
    EXPECT_EQ(ResourceNow(kWeb), QLatin1String(c.After));
    EXPECT_EQ(OperationLog(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, ClusterOpWrappers,
    testing::Values(
        WrapperCase{"MigrateMachine",
                    [](auto& f, auto& m) { return m.MigrateMachine(f.Host(1), f.Host(2), kWeb); }, "HV2 2"},
        WrapperCase{"QuickMigrateMachine",
                    [](auto& f, auto& m) {
                        return m.QuickMigrateMachine(f.Host(1), f.Host(2), QStringLiteral("web"));
                    },
                    "HV2 2"},
        WrapperCase{"BringOnlineOffline",
                    [](auto& f, auto& m) { return m.BringOnlineOffline(f.Host(1), kWeb, false, 30); },
                    "HV1 3"},
        WrapperCase{
            "DelClusterResourceGroup",
            [](auto& f, auto& m) { return m.DelClusterResourceGroup(f.Host(1), QStringLiteral("web")); },
            "gone"}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------
// The live migration's pauses

// Half a second before and a second and a half after each control call, on the scaled clock: at
// the fixture's scale the whole migration passes in a small part of the pauses' real length.
TEST_F(ClusterOps, TheLiveMigrationPausesOnTheScaledClock) {
    World->GetRecorder().Clear();
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(Kessavar().MigrateMachine(H1, H2, kWeb));
    ASSERT_TRUE(WaitFor([&] { return Kessavar().LiveWorkers() == 0; }));
    const std::int64_t ended = ui::TickCount();
    const auto realTime = std::chrono::steady_clock::now() - realStart;

    const auto queries = ClusterQueries();
    const auto control = CallsOf(QStringLiteral("ExecuteResourceControl"));
    ASSERT_EQ(queries.size(), 1u);
    ASSERT_EQ(control.size(), 1u);
    EXPECT_GE(control[0].Tick - queries[0].Tick, 500);
    EXPECT_GE(ended - control[0].Tick, 1500);
    // Slept in real time, the two pauses alone would take two seconds.
    EXPECT_LT(realTime, std::chrono::milliseconds(2000));
    EXPECT_EQ(ResourceNow(kWeb), QStringLiteral("HV2 2"));
}

// A manager that goes ends the pause of its worker: the control call is never sent.
TEST_F(ClusterOps, AManagerThatGoesEndsThePauseBeforeTheControlCall) {
    ui::ScopedClockScale real(1);
    World->GetRecorder().Clear();
    // HV3 is no node: a control call sent after all would fail at once, so it would be recorded
    // before the manager's wait for its worker ended.
    Kessavar().MigrateMachine(H1, H3, kWeb);
    ASSERT_TRUE(WaitFor([&] { return !ClusterQueries().empty(); }));
    Manager.reset();
    EXPECT_TRUE(WaitFor([] { return wmi::ThreadsLeftBehind() == 0; }));
    EXPECT_TRUE(CallsOf(QStringLiteral("ExecuteResourceControl")).empty());
}

// ---------------------------------------------------------------------------------------------
// Adding a machine to the cluster

class AddToCluster : public ClusterOps, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        ClusterOps::SetUp();
        FBoxes = std::make_unique<ui::ScopedService>(Boxes);
        FWindows = std::make_unique<TScopedProgressService>(Windows);
    }
    void TearDown() override {
        FWindows.reset();
        FBoxes.reset();
        ClusterOps::TearDown();
    }
    std::shared_ptr<ui::RecordingUiService> Boxes = std::make_shared<ui::RecordingUiService>();
    std::shared_ptr<TRecordingProgressService> Windows = std::make_shared<TRecordingProgressService>();

private:
    std::unique_ptr<ui::ScopedService> FBoxes;
    std::unique_ptr<TScopedProgressService> FWindows;
};

// A name with every kind of quote reaches the cmdlet as the one literal it is.
TEST_P(AddToCluster, MakesTheMachineHighlyAvailable) {
    const QString name = QString::fromUtf8(GetParam());
    Virt(Pc(QStringLiteral("HV1")))->AddMachine(Vm(name));
    EXPECT_TRUE(Kessavar().ClusterVMInt(wmi::Services(), H1, name));
    EXPECT_EQ(ResourceNow(ResourceName(name)), QStringLiteral("HV1 2"));
    EXPECT_TRUE(GroupExists(name));
    EXPECT_TRUE(Boxes->Calls().empty());
    const auto shown = Windows->Windows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Header, QStringLiteral("Add VM to Cluster"));
    EXPECT_TRUE(shown[0].Lines.contains(QStringLiteral("Adding to cluster")));
    EXPECT_TRUE(shown[0].Closed);
}

INSTANTIATE_TEST_SUITE_P(Names, AddToCluster,
                         testing::Values("spare", "it's \"ours\" \xE2\x80\x98new\xE2\x80\x99 $(x)"),
                         [](const auto& i) { return i.index == 0 ? "PlainName" : "NameWithQuotes"; });

// A machine the cmdlet refuses (unknown, or clustered already): false, the job route's record and box.
TEST_F(ClusterOps, AMachineTheClusterRefusesIsReportedByTheJobRoute) {
    auto boxes = std::make_shared<ui::RecordingUiService>();
    ui::ScopedService scopedBoxes(boxes);
    auto windows = std::make_shared<TRecordingProgressService>();
    TScopedProgressService scopedWindows(windows);
    for (const QString& name : {QStringLiteral("nosuch"), QStringLiteral("web")}) {
        boxes->Clear();
        EXPECT_FALSE(Kessavar().ClusterVMInt(wmi::Services(), H1, name)) << name.toStdString();
        ASSERT_EQ(boxes->Calls().size(), 1u) << name.toStdString();
        EXPECT_TRUE(boxes->Calls()[0].Text.startsWith(QStringLiteral("Error running command on \"HV1\"")));
    }
    EXPECT_EQ(LogWith(QStringLiteral("Add VM to Cluster")).size(), 2u);
    EXPECT_EQ(ResourceNow(ResourceName(QStringLiteral("nosuch"))), QStringLiteral("gone"));
}

}  // namespace
}  // namespace enginetest
