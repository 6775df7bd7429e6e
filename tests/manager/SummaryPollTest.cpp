// The summary poll: machines appearing and vanishing, the sections and their throttle, setting
// data and snapshots, summary information, thumbnails, jobs and replication.
#include "EngineTest.h"

#include "hostsim/virt/Rows.h"
#include "hostsim/virt/Thumbnail.h"

#include <atomic>
#include <thread>

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

class SummaryPoll : public EngineTest {
protected:
    int CallsOf(const QString& method) {
        int n = 0;
        for (const auto& r : World->GetRecorder().Calls())
            if (r.Method == method) ++n;
        return n;
    }
    int QueriesOn(const QString& cls) {
        int n = 0;
        for (const auto& r : World->GetRecorder().Queries())
            if (r.Text.contains(cls, Qt::CaseInsensitive)) ++n;
        return n;
    }
    // Every request (connection, query, get, call ...) that reached that computer.
    std::vector<hostsim::Record> RequestsTo(const QString& computer) {
        std::vector<hostsim::Record> out;
        for (const auto& r : World->GetRecorder().All())
            if (r.Computer == computer) out.push_back(r);
        return out;
    }
    // The whole-host pass of the host thread on a connection it keeps across cycles.
    void PollOn(const wmi::Services& kept, const std::shared_ptr<THyperVServerItem>& host) {
        Kessavar().GetVMSummaryInformationInt(kept, QString(), host, "3", TKessavar::StandardReqInfo(),
                                              host->UpdateThread.get(), nullptr);
    }
    int ServiceReads() { return QueriesOn("FROM Msvm_VirtualSystemManagementService"); }
    static inline const hostsim::FaultScope kSummary{"Msvm_VirtualSystemManagementService",
                                                     "GetSummaryInformation"};
};

TEST_F(SummaryPoll, AMachineAddedOnTheHostAppearsOnTheNextPass) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = Connected("HV1");
    Virt(pc)->AddMachine(Vm("new", MachineState::Off));
    Poll(host);
    EXPECT_EQ(MachineNames(host), QStringList({"new", "web"}));
    auto added = MachineNamed(host, "new");
    EXPECT_EQ(added->Name, Virt(pc)->FindMachine("new")->Id);
    EXPECT_EQ(added->EnabledStateAsString(), "Stopped");
}

// The short query and section "3" select only some properties; the machine's path and the
// setting data a summary is asked for come from those rows, so each still finds every machine.
struct ProjectedCase {
    const char* Name;
    const char* Os;
    const char* Sections;
};
class ProjectedRows : public SummaryPoll, public testing::WithParamInterface<ProjectedCase> {};

TEST_P(ProjectedRows, ThePollFindsEveryMachineWithItsPath) {
    const auto& c = GetParam();
    auto pc = AddHost("HV1", c.Os);
    auto host = Connected("HV1");
    // Only the pass under test can bring these into the model.
    Virt(pc)->AddMachine(Vm("web"));
    Virt(pc)->AddMachine(Vm("db", MachineState::Off));
    Poll(host, QString::fromLatin1(c.Sections));
    EXPECT_EQ(MachineNames(host), QStringList({"db", "web"}));
    for (const char* name : {"web", "db"}) {
        const auto vm = MachineNamed(host, name);
        ASSERT_TRUE(vm) << name;
        std::scoped_lock lock(Kessavar().ModelLock);
        EXPECT_EQ(vm->Name, Virt(pc)->FindMachine(name)->Id);
        EXPECT_EQ(vm->EnabledState, std::string(name) == "web" ? 2 : 3) << name;
        if (!*c.Sections) {
            EXPECT_TRUE(vm->MachineWmiPath.contains(vm->Name, Qt::CaseInsensitive))
                << vm->MachineWmiPath.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Queries, ProjectedRows,
                         testing::Values(ProjectedCase{"ShortQueryV1", "6.1.7601", ""},
                                         ProjectedCase{"ShortQueryV2", "10.0.14393", ""},
                                         ProjectedCase{"SummariesV1", "6.1.7601", "3"},
                                         ProjectedCase{"SummariesV2", "10.0.14393", "3"}),
                         [](const auto& i) { return std::string(i.param.Name); });

// A machine new to the model is published whole: while the pass is held inside the host's
// summary call for it, no reader finds an item without its name and state, and the item it
// publishes afterwards has both.
TEST_F(SummaryPoll, ANewMachineAppearsOnlyWithItsNameAndState) {
    auto pc = AddHost("HV1", "10.0.14393");
    auto host = Connected("HV1");
    Virt(pc)->AddMachine(Vm("db"));
    pc->GetFaults().SetHang({"Msvm_VirtualSystemManagementService", "GetSummaryInformation"});

    auto& m = Kessavar();
    // The items a reader sees without their name or state, and how many it saw at all.
    auto halfMade = [&] {
        std::scoped_lock lock(m.ModelLock);
        QStringList half;
        for (int i = 0; i < m.VirtualMachineCollection.Count(); ++i) {
            const auto vm = m.VirtualMachineCollection.Items(i);
            if (vm->ElementName.isEmpty() || vm->EnabledState == 0) half << vm->Name;
        }
        for (int i = 0; i < host->VMList.Count(); ++i) {
            const auto vm = host->VMList.Items(i);
            if (vm->ElementName.isEmpty() || vm->EnabledState == 0) half << vm->Name;
        }
        return half;
    };
    std::atomic<bool> polled{false};
    std::thread poll([&] {
        Poll(host);
        polled = true;
    });
    // A reader beside the pass for its whole length, for the step after the call too; it keeps
    // the first half-made items it meets.
    QStringList seenHalf;
    std::thread reader([&] {
        while (!polled && seenHalf.isEmpty()) {
            seenHalf = halfMade();
            std::this_thread::yield();
        }
    });

    ASSERT_TRUE(pc->GetFaults().WaitForWaiting(1, 60000));  // the pass is inside the call for db
    EXPECT_EQ(halfMade(), QStringList());
    {
        std::scoped_lock lock(m.ModelLock);
        EXPECT_EQ(m.VirtualMachineCollection.Count(), 0);
        EXPECT_EQ(host->VMList.Count(), 0);
    }
    pc->GetFaults().Release();
    poll.join();
    reader.join();
    EXPECT_EQ(seenHalf, QStringList());
    EXPECT_EQ(MachineNames(host), QStringList({"db"}));
    std::scoped_lock lock(m.ModelLock);
    const auto db = host->VMList.ItemByName(Virt(pc)->FindMachine("db")->Id);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->EnabledState, 2);
    EXPECT_EQ(db->CPUCount, 2);
    EXPECT_EQ(m.VirtualMachineCollection.IndexOf(db), 0);
}

// A machine first seen by a pass that cannot read its summary waits for a later pass: it is not
// in the model meanwhile, and its failure is logged once until it reads.
TEST_F(SummaryPoll, ANewMachineWhoseSummaryFailsComesWithTheFirstPassThatReadsIt) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = Connected("HV1");
    const QString id = Virt(pc)->AddMachine(Vm("db"));
    const QString webId = MachineNamed(host, "web")->Name;
    pc->GetFaults().SetError({"Msvm_VirtualSystemManagementService", "GetSummaryInformation"},
                             wmi::codes::Failed);
    auto failures = [&](const QString& machine) {
        int n = 0;
        for (const auto& r : LogWith("Get VM Information"))
            if (r.Text.startsWith("VM: " + machine + " ")) ++n;
        return n;
    };

    for (int pass = 0; pass < 2; ++pass) {
        Poll(host);
        ui::AdvanceClock(5000);  // past the age at which a machine the pass missed would go
        EXPECT_EQ(MachineNames(host), QStringList({"web"}));  // the known one stays, the new one waits
        std::scoped_lock lock(Kessavar().ModelLock);
        EXPECT_EQ(Kessavar().VirtualMachineCollection.Count(), 1);
    }
    EXPECT_EQ(failures(id), 1);
    EXPECT_EQ(failures(webId), 1);

    pc->GetFaults().Clear();
    Poll(host);
    EXPECT_EQ(MachineNames(host), QStringList({"db", "web"}));
    EXPECT_FALSE(MachineNamed(host, "db")->SummaryFailed);
    // A failure after it read is logged again.
    pc->GetFaults().SetError({"Msvm_VirtualSystemManagementService", "GetSummaryInformation"},
                             wmi::codes::Failed);
    Poll(host);
    EXPECT_EQ(failures(id), 2);
}

TEST_F(SummaryPoll, AMachineRemovedOnTheHostGoesOnlyAfterFourSeconds) {
    auto pc = AddHost("HV1", "6.1.7601", {Vm("web"), Vm("db")});
    auto host = Connected("HV1");
    // The clock almost still from here: the four seconds pass only when the test moves it, not
    // while a loaded machine is slow to get to the first poll.
    const ui::ScopedClockScale still(0.01);
    std::weak_ptr<TVirtualMachineItem> db = MachineNamed(host, "db");
    Kessavar().SelectMachine(db.lock());
    Virt(pc)->RemoveMachine("db");

    Poll(host);
    EXPECT_EQ(MachineNames(host), QStringList({"db", "web"}));  // seen within the last 4 s

    ui::AdvanceClock(5000);
    Poll(host);
    EXPECT_EQ(MachineNames(host), QStringList({"web"}));
    EXPECT_TRUE(db.expired());
    EXPECT_EQ(Kessavar().CurrentMachine(), nullptr);  // a removed machine is no longer selected
    EXPECT_EQ(Kessavar().VirtualMachineCollection.Count(), 1);
}

TEST_F(SummaryPoll, APassForOneMachineNeverDropsMachinesNorMovesAStamp) {
    auto pc = AddHost("HV1", "6.3.9600", {Vm("web"), Vm("db")});
    auto host = Connected("HV1");
    const QString webId = MachineNamed(host, "web")->Name;
    Virt(pc)->RemoveMachine("db");
    ui::AdvanceClock(5000);
    const QDateTime stamp = host->LastGot_Msvm_HeartbeatComponent;
    Kessavar().GetVMSummaryInformationInt(wmi::Services(), webId, host, "0,1,2,3",
                                          TKessavar::StandardReqInfo(), nullptr, nullptr);
    EXPECT_EQ(MachineNames(host), QStringList({"db", "web"}));
    EXPECT_EQ(host->LastGot_Msvm_HeartbeatComponent, stamp);
    Poll(host, "0");  // a whole-host pass that lists the machines drops it
    EXPECT_EQ(MachineNames(host), QStringList({"web"}));
}

TEST_F(SummaryPoll, AThrottledPassDropsNothing) {
    AddHost("HV1", "6.3.9600", {Vm("web"), Vm("db")});
    auto host = Connected("HV1");
    Poll(host, "0");
    ui::AdvanceClock(5000);
    Poll(host, "0,1,2");  // every section within its 60 s: nothing read, nothing dropped
    EXPECT_EQ(MachineNames(host), QStringList({"db", "web"}));
}

TEST_F(SummaryPoll, SectionsOfAWholeHostAreReadAtMostOncePerMinute) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = Connected("HV1");
    Poll(host, "1");
    const int first = QueriesOn("Msvm_HeartbeatComponent");
    EXPECT_EQ(first, 1);
    Poll(host, "2,1");
    EXPECT_EQ(QueriesOn("Msvm_HeartbeatComponent"), first);
    ui::AdvanceClock(61000);
    Poll(host, "1");
    EXPECT_EQ(QueriesOn("Msvm_HeartbeatComponent"), first + 1);
    host->ResetPolls();
    Poll(host, "3,1");
    EXPECT_EQ(QueriesOn("Msvm_HeartbeatComponent"), first + 2);
}

TEST_F(SummaryPoll, TheCodeListAlwaysAsksForNamesAndRejectsAnItemThatIsNoNumber) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = Connected("HV1");
    World->GetRecorder().Clear();
    Poll(host, "3", "3");
    const auto calls = World->GetRecorder().Calls();
    ASSERT_EQ(calls.size(), 1u);
    wmi::Variant requested;
    for (const auto& [name, value] : calls[0].Values)
        if (name == "RequestedInformation") requested = value;
    EXPECT_EQ(requested.ToStringList(), QStringList({"3", "0", "1"}));

    World->GetRecorder().Clear();
    EXPECT_THROW(Poll(host, "3", "0,x"), std::invalid_argument);
    EXPECT_TRUE(World->GetRecorder().Queries().empty());  // before any query
}

TEST_F(SummaryPoll, ComputerSystemHeartbeatAndGlobalSettings) {
    auto db = Vm("db", MachineState::Running, 2);
    db.Config.SecureBoot = true;
    AddHost("HV1", "10.0.14393", {Vm("web"), db});
    auto host = Connected("HV1");
    Poll(host, "0,1");
    auto web = MachineNamed(host, "web");
    auto gen2 = MachineNamed(host, "db");
    EXPECT_EQ(web->Caption, "Virtual Machine");
    EXPECT_EQ(web->EnabledState, 2);
    EXPECT_FALSE(web->MachineWmiPath.isEmpty());
    EXPECT_EQ(web->StatusDescriptionsHB, "OK");
    EXPECT_EQ(web->VMGeneration(), 1);
    EXPECT_FALSE(web->SecureBootEnabled);
    EXPECT_EQ(gen2->VMGeneration(), 2);
    EXPECT_TRUE(gen2->SecureBootEnabled);
    EXPECT_FALSE(gen2->VMSettingsWMIPath.isEmpty());
}

TEST_F(SummaryPoll, FirstGenerationHostsTakeTheSubtypeOne) {
    AddHost("HV1", "6.1.7601", {Vm("web")});
    auto host = Connected("HV1");
    Poll(host, "1");
    EXPECT_EQ(MachineNamed(host, "web")->VirtualSystemSubType(), "Microsoft:Hyper-V:SubType:1");
    EXPECT_EQ(MachineNamed(host, "web")->VMGeneration(), 1);
}

// Setting data: the realized configuration and the snapshots, on either generation.
class SettingData : public SummaryPoll, public testing::WithParamInterface<const char*> {};

TEST_P(SettingData, SnapshotRowsNeverStandForTheMachinesOwnSettings) {
    auto spec = Vm("web");
    spec.Config.Notes = "live";
    hostsim::virt::SnapshotSpec installed;
    installed.Name = "Installed";
    installed.Notes = "snap";
    hostsim::virt::SnapshotSpec patched;
    patched.Name = "Patched";
    patched.Current = true;
    installed.Children.push_back(patched);
    spec.Snapshots.push_back(installed);
    auto pc = AddHost("HV1", QString::fromLatin1(GetParam()), {spec, Vm("db")});
    auto host = Connected("HV1");
    Poll(host, "2");

    auto web = MachineNamed(host, "web");
    const auto machine = *Virt(pc)->FindMachine("web");
    auto& settings = web->VirtualSystemSettingDataCollection;
    ASSERT_EQ(settings.Count(), 3);
    EXPECT_EQ(web->InstanceID, "Microsoft:" + machine.Id);
    EXPECT_EQ(web->Notes, "live");
    int realized = 0, snapshots = 0;
    for (int i = 0; i < settings.Count(); ++i) (settings.Items(i)->SettingType == 3 ? realized : snapshots)++;
    EXPECT_EQ(realized, 1);
    EXPECT_EQ(snapshots, 2);
    int from = 0;
    auto root = settings.ItemByParent("NULL", from);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ElementName, "Installed");
    EXPECT_FALSE(root->CreationTime.isEmpty());

    // A snapshot removed on the host leaves the collection; the others keep their items.
    from = 0;
    auto live = settings.ItemByInstanceID(web->InstanceID, from);
    const QString patchedId = machine.Snapshots.back().Id;
    Virt(pc)->Update("web", [&](hostsim::virt::Machine& m) {
        std::erase_if(m.Snapshots, [&](const auto& s) { return s.Id == patchedId; });
        m.CurrentSnapshot = m.Snapshots.front().Id;
    });
    Kessavar().GetVMSummaryInformationInt(wmi::Services(), web->Name, host, "2", "", nullptr, nullptr);
    EXPECT_EQ(settings.Count(), 2);
    from = 0;
    EXPECT_EQ(settings.ItemByInstanceID(web->InstanceID, from), live);
    EXPECT_EQ(MachineNamed(host, "db")->VirtualSystemSettingDataCollection.Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Generations, SettingData, testing::Values("6.1.7601", "10.0.14393"));

TEST_F(SummaryPoll, SummaryFieldsFollowTheCodes) {
    auto off = Vm("off", MachineState::Off);
    auto pc = AddHost("HV1", "10.0.14393", {Vm("web"), off});
    auto host = Connected("HV1");
    // The load moves with the host's clock: held still in the middle of a second, the poll reads
    // the figure of that second.
    ui::ScopedClockScale still(1e-6);
    ui::AdvanceClock(1500 - ui::TickCount() % 1000);
    Poll(host);
    auto web = MachineNamed(host, "web");
    EXPECT_EQ(web->HeartBeatAsString(), "OK");
    EXPECT_EQ(web->CPULoad,
              hostsim::virt::rows::LoadAt(Virt(pc)->FindMachine("web")->Id, ui::TickCount() / 1000));
    EXPECT_EQ(web->Memory, 2048);  // static memory: all of it in use
    EXPECT_FALSE(web->ProcessorLoadHistory.isEmpty());
    EXPECT_FALSE(web->MemoryAvailable.isEmpty());
    EXPECT_TRUE(web->SnapShots.isEmpty());  // 107 is in no list of ours
    EXPECT_EQ(MachineNamed(host, "off")->EnabledStateAsString(), "Stopped");
}

struct ServicePackCase {
    const char* Version;
    bool Filled;
};
void PrintTo(const ServicePackCase& c, std::ostream* os) {
    *os << c.Version;
}
class ServicePackCodes : public SummaryPoll, public testing::WithParamInterface<ServicePackCase> {};

TEST_P(ServicePackCodes, CodesFrom110OnNeedTheServicePack) {
    AddHost("HV1", QString::fromLatin1(GetParam().Version), {Vm("web")});
    auto host = Connected("HV1");
    auto web = MachineNamed(host, "web");
    EXPECT_EQ(!web->MemoryAvailable.isEmpty(), GetParam().Filled) << web->MemoryAvailable.toStdString();
    EXPECT_EQ(!web->AvailableMemoryBuffer.isEmpty(), GetParam().Filled);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ServicePackCodes,
                         testing::Values(ServicePackCase{"6.1.7600", false},
                                         ServicePackCase{"6.1.7601", true},
                                         ServicePackCase{"6.3.9600", true}));

TEST_F(SummaryPoll, MemoryInUseOfZeroReadsTheMemorySettingsOnce) {
    auto spec = Vm("off", MachineState::Off);
    spec.Config.MemoryMB = 6144;  // above 4 GB once in bytes; the figure is megabytes
    AddHost("HV1", "6.3.9600", {spec});
    auto host = Connected("HV1");
    auto vm = MachineNamed(host, "off");
    EXPECT_TRUE(vm->GotMemInfo);
    EXPECT_EQ(vm->MemoryVirtualQuantity(), 6144);
    const int reads = QueriesOn("Msvm_MemorySettingData");
    Poll(host);
    EXPECT_EQ(QueriesOn("Msvm_MemorySettingData"), reads);
}

// The tree shows the stored memory figure without asking the host, so the host thread's machine
// poll reads it once for a running machine, whose memory in use alone never asks for it.
TEST_F(SummaryPoll, TheHostThreadsPollReadsTheMemoryFigureOfARunningMachineOnce) {
    auto spec = Vm("web");
    spec.Config.MemoryMB = 6144;
    AddHost("HV1", "10.0.14393", {spec});
    auto host = Connected("HV1");
    auto web = MachineNamed(host, "web");
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        ASSERT_EQ(web->Memory, 6144);                      // in use: all of its static memory
        ASSERT_LT(web->StoredMemoryVirtualQuantity(), 1);  // a pass of no host thread left it unread
    }
    World->GetRecorder().Clear();
    for (int pass = 0; pass < 2; ++pass)
        Poll(host, "3", TKessavar::StandardReqInfo(), host->UpdateThread.get());
    EXPECT_EQ(QueriesOn("Msvm_MemorySettingData"), 1);
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_EQ(web->StoredMemoryVirtualQuantity(), 6144);
    EXPECT_TRUE(web->GotMemInfo);
}

// A machine name from a caller reaches the host only inside a WQL string: a quote in it cannot
// end the string and widen the query to other machines.
struct HostileNameCase {
    const char* Name;
    std::function<void(TKessavar&, const std::shared_ptr<THyperVServerItem>&, const QString&)> Run;
};
void PrintTo(const HostileNameCase& c, std::ostream* os) {
    *os << c.Name;
}

class HostileMachineName : public SummaryPoll, public testing::WithParamInterface<HostileNameCase> {};

TEST_P(HostileMachineName, ReachesTheHostOnlyAsAWqlString) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = Connected("HV1");
    const QString hostile = QStringLiteral("x\" OR Name <> \"\\");
    const QString escaped = QStringLiteral("x\\\" OR Name <> \\\"\\\\");
    World->GetRecorder().Clear();
    try {
        GetParam().Run(Kessavar(), host, hostile);
    } catch (const std::exception&) {
        // Some readers raise for a machine the host does not know; the queries are what counts.
    }
    int carrying = 0;
    for (const auto& q : World->GetRecorder().Queries()) {
        if (!q.Text.contains(QStringLiteral("OR Name"))) continue;
        ++carrying;
        EXPECT_TRUE(q.Text.contains(escaped)) << q.Text.toStdString();
    }
    EXPECT_GT(carrying, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, HostileMachineName,
    testing::Values(
        HostileNameCase{"Memory",
                        [](TKessavar& m, const auto& h, const QString& n) {
                            m.GetVirtualMachineMemoryInt(wmi::Services(), n, h);
                        }},
        HostileNameCase{"Summary",
                        [](TKessavar& m, const auto& h, const QString& n) {
                            m.GetVMSummaryInformationInt(wmi::Services(), n, h, QStringLiteral("0,1,2,3"),
                                                         TKessavar::StandardReqInfo(), nullptr, nullptr);
                        }},
        HostileNameCase{"Thumbnail",
                        [](TKessavar& m, const auto& h, const QString& n) {
                            TThumbnail picture;
                            m.GetVirtualSystemThumbnailImageInt(wmi::Services(), h, n, picture, 80, 60);
                        }},
        HostileNameCase{"State", [](TKessavar& m, const auto& h,
                                    const QString& n) { m.SetMachineStateInt(wmi::Services(), n, 2, h); }},
        HostileNameCase{"Shutdown",
                        [](TKessavar& m, const auto& h, const QString& n) {
                            m.ShutdownMachineInt(wmi::Services(), n, QStringLiteral("test"), h);
                        }},
        HostileNameCase{"Destroy",
                        [](TKessavar& m, const auto& h, const QString& n) {
                            m.DestroyVirtualMachineInt(wmi::Services(), n, h);
                        }}),
    [](const auto& info) { return std::string(info.param.Name); });

// The host refusing every summary call, by an error or by its return value: the whole host's call
// fails, and so does each machine's call after it.
struct RefusalCase {
    const char* Name;
    void (*Refuse)(hostsim::Faults&);
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.Name;
}
class EverySummaryRefused : public SummaryPoll, public testing::WithParamInterface<RefusalCase> {};

TEST_P(EverySummaryRefused, OneMachineWhoseSummaryFailsDoesNotEndThePassOfTheOthers) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("a"), Vm("b"), Vm("c")});
    auto host = Connected("HV1");
    GetParam().Refuse(pc->GetFaults());
    World->GetRecorder().Clear();
    Poll(host);
    EXPECT_EQ(CallsOf("GetSummaryInformation"), 1 + 3);  // the whole host's call, then every machine's
    EXPECT_EQ(MachineNames(host), QStringList({"a", "b", "c"}));
    EXPECT_EQ(LogWith("Get VM Information").size(), 3u);
    ui::AdvanceClock(5000);
    Poll(host);
    EXPECT_EQ(MachineNames(host), QStringList({"a", "b", "c"}));  // still stamped by their rows
    EXPECT_EQ(LogWith("Get VM Information").size(), 3u);          // logged once each

    pc->GetFaults().Clear();
    Virt(pc)->SetGuestOs("b", "Windows 10 Enterprise");
    Poll(host);
    EXPECT_EQ(MachineNamed(host, "b")->GuestOperatingSystem, "Windows 10 Enterprise");
    EXPECT_FALSE(MachineNamed(host, "b")->SummaryFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, EverySummaryRefused,
    testing::Values(
        RefusalCase{"Error",
                    [](hostsim::Faults& f) {
                        f.SetError({"Msvm_VirtualSystemManagementService", "GetSummaryInformation"},
                                   wmi::codes::Failed);
                    }},
        RefusalCase{
            "ReturnValue",
            [](hostsim::Faults& f) {
                f.SetMethodResult({"Msvm_VirtualSystemManagementService", "GetSummaryInformation"}, 32768);
            }}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_P(EverySummaryRefused, TheKeptServiceIsDroppedAndAskedForAgain) {
    AddHost("HV1", "10.0.14393", {Vm("a"), Vm("b")});
    auto host = Connected("HV1");
    const wmi::Services kept = Kessavar().GetWMIService(host);
    World->GetRecorder().Clear();
    PollOn(kept, host);
    PollOn(kept, host);
    EXPECT_EQ(ServiceReads(), 1);
    GetParam().Refuse(World->ComputerNamed("HV1")->GetFaults());
    PollOn(kept, host);
    EXPECT_EQ(ServiceReads(), 1);  // the failing pass went on with the service it had
    World->ComputerNamed("HV1")->GetFaults().Clear();
    PollOn(kept, host);
    PollOn(kept, host);
    EXPECT_EQ(ServiceReads(), 2);  // asked once more, then kept again
}

// ---------------------------------------------------------------------------------------------
// The whole host's summaries in one call.

TEST_F(SummaryPoll, AKeptConnectionAsksTheWholeHostInOneCall) {
    std::vector<hostsim::virt::MachineSpec> machines;
    for (int i = 0; i < 20; ++i)
        machines.push_back(Vm(QStringLiteral("vm%1").arg(i, 2, 10, QLatin1Char('0')),
                              i % 3 ? MachineState::Running : MachineState::Off));
    auto pc = AddHost("HV1", "10.0.14393", machines);
    auto host = Connected("HV1");
    PollOn(Kessavar().GetWMIService(host), host);  // the memory figures the host thread reads once
    const wmi::Services kept = Kessavar().GetWMIService(host);

    World->GetRecorder().Clear();
    PollOn(kept, host);
    // The service, its method's in-parameters, the setting data and the one call.
    EXPECT_EQ(RequestsTo("HV1").size(), 4u);

    Virt(pc)->SetGuestOs("vm07", "Windows 11 Enterprise");
    World->GetRecorder().Clear();
    PollOn(kept, host);
    const auto requests = RequestsTo("HV1");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, hostsim::Record::Kind::Query);
    EXPECT_EQ(requests[1].Method, "GetSummaryInformation");
    int paths = 0;
    for (const auto& [name, value] : requests[1].Values)
        if (name == "SettingData") paths = value.ToArray().size();
    EXPECT_EQ(paths, 20);
    EXPECT_EQ(MachineNamed(host, "vm07")->GuestOperatingSystem, "Windows 11 Enterprise");
    EXPECT_EQ(MachineNames(host).size(), 20);
}

// The host thread's machine poll, on the connection the thread keeps, in the cycles after its first.
TEST_F(SummaryPoll, TheHostThreadsMachinePollTakesAFewRequestsPerCycle) {
    std::vector<hostsim::virt::MachineSpec> machines;
    for (int i = 0; i < 20; ++i) machines.push_back(Vm(QStringLiteral("vm%1").arg(i)));
    AddHost("HV1", "10.0.14393", machines);
    auto& m = Kessavar();
    m.PollMachinesMilliSec = 1000;
    auto host = Connected("HV1");
    World->GetRecorder().Clear();
    m.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return CallsOf("GetSummaryInformation") >= 5; }));
    m.SetActive(false);
    const auto requests = RequestsTo("HV1");
    std::vector<std::size_t> calls;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (requests[i].Method == "GetSummaryInformation") calls.push_back(i);
    ASSERT_GE(calls.size(), 5u);
    // Each cycle's requests run from the one after the previous cycle's call to its own call.
    for (std::size_t k = 2; k < calls.size(); ++k) EXPECT_LE(calls[k] - calls[k - 1], 4u) << "cycle " << k;
}

// The platform promises no order of the elements and may write a machine's id in another case:
// each element still fills the machine it names, new and known machines alike, and the model keeps
// the ids as the host's rows write them.
struct VariationCase {
    const char* Name;
    bool Reversed, LowerCaseNames;
};
void PrintTo(const VariationCase& c, std::ostream* os) {
    *os << c.Name;
}
class VariedAnswer : public SummaryPoll, public testing::WithParamInterface<VariationCase> {};

TEST_P(VariedAnswer, EachElementFillsTheMachineItNames) {
    auto a = Vm("a");
    a.Config.Processors = 1;
    auto b = Vm("b", MachineState::Off);
    b.Config.Processors = 4;
    auto c = Vm("c");
    c.Config.Processors = 8;
    auto pc = AddHost("HV1", "10.0.14393", {a, b, c});
    pc->GetFaults().SetAnswerVariation(kSummary, {GetParam().Reversed, GetParam().LowerCaseNames, {}});
    auto host = Connected("HV1");  // the machines are new: made from the varied answer
    auto expectAsOnTheHost = [&] {
        EXPECT_EQ(MachineNames(host), QStringList({"a", "b", "c"}));
        for (const auto& spec : {a, b, c}) {
            const auto vm = MachineNamed(host, spec.Name);
            ASSERT_TRUE(vm) << spec.Name.toStdString();
            const auto onHost = Virt(pc)->FindMachine(spec.Name);
            std::scoped_lock lock(Kessavar().ModelLock);
            EXPECT_EQ(vm->Name, onHost->Id);
            EXPECT_EQ(vm->CPUCount, onHost->Config.Processors) << spec.Name.toStdString();
            EXPECT_EQ(vm->EnabledState, onHost->State == MachineState::Running ? 2 : 3)
                << spec.Name.toStdString();
        }
    };
    expectAsOnTheHost();
    Virt(pc)->SetState("a", MachineState::Off);
    Virt(pc)->SetState("b", MachineState::Running);
    Virt(pc)->Update("c", [](hostsim::virt::Machine& m) { m.Config.Processors = 6; });
    Poll(host);
    expectAsOnTheHost();
}

INSTANTIATE_TEST_SUITE_P(Answers, VariedAnswer,
                         testing::Values(VariationCase{"Reversed", true, false},
                                         VariationCase{"LowerCaseNames", false, true}),
                         [](const auto& i) { return std::string(i.param.Name); });

// A machine the answer leaves out was still seen by the pass: it keeps what it had and stays. A new
// one waits for an answer to fill it from, and nothing of either is a failure.
TEST_F(SummaryPoll, AMachineTheAnswerLeavesOutKeepsItsFieldsAndStays) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("a"), Vm("b")});
    auto host = Connected("HV1");
    const QString added = Virt(pc)->AddMachine(Vm("new"));
    pc->GetFaults().SetAnswerVariation(kSummary, {false, false, {Virt(pc)->FindMachine("b")->Id, added}});
    Virt(pc)->SetState("a", MachineState::Off);
    Virt(pc)->SetState("b", MachineState::Off);
    for (int pass = 0; pass < 2; ++pass) {
        Poll(host);
        ui::AdvanceClock(5000);  // past the age at which a machine no pass saw goes
    }
    ASSERT_EQ(MachineNames(host), QStringList({"a", "b"}));
    EXPECT_EQ(MachineNamed(host, "a")->EnabledState, 3);
    EXPECT_EQ(MachineNamed(host, "b")->EnabledState, 2);  // as last read
    EXPECT_FALSE(MachineNamed(host, "b")->SummaryFailed);
    EXPECT_TRUE(LogWith("Get VM Information").empty());

    pc->GetFaults().Clear();
    Poll(host);
    EXPECT_EQ(MachineNames(host), QStringList({"a", "b", "new"}));
    EXPECT_EQ(MachineNamed(host, "b")->EnabledState, 3);
}

// The whole host's call failing, by an error or by its return value, while a machine goes from the
// host: each machine is then asked alone, and the one that is gone fails alone, logged once.
struct FallbackCase {
    const char* Name;
    bool Error;  // otherwise the host answers the whole call InvalidParameter, for the gone machine's path
};
void PrintTo(const FallbackCase& c, std::ostream* os) {
    *os << c.Name;
}
class SummaryFallback : public SummaryPoll, public testing::WithParamInterface<FallbackCase> {};

TEST_P(SummaryFallback, EachMachineIsAskedAloneAndTheOneThatFailsIsSkipped) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("a"), Vm("b"), Vm("c")});
    auto host = Connected("HV1");
    const QString gone = MachineNamed(host, "c")->Name;
    Virt(pc)->SetGuestOs("a", "Windows 11 Enterprise");
    if (GetParam().Error) pc->GetFaults().SetError(kSummary, wmi::codes::Failed);
    pc->GetFaults().SetHang(kSummary);
    World->GetRecorder().Clear();
    std::thread poll([&] { Poll(host); });
    // The pass is inside the whole host's call, past the query that listed c.
    ASSERT_TRUE(pc->GetFaults().WaitForWaiting(1, 60000));
    Virt(pc)->RemoveMachine("c");
    pc->GetFaults().Clear();  // only the call already held keeps the error
    poll.join();

    EXPECT_EQ(CallsOf("GetSummaryInformation"), 1 + 3);
    EXPECT_EQ(MachineNamed(host, "a")->GuestOperatingSystem, "Windows 11 Enterprise");
    ASSERT_EQ(MachineNames(host), QStringList({"a", "b", "c"}));  // c's row was seen by this pass
    const auto records = LogWith("Get VM Information");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].Text.startsWith("VM: " + gone + " on host: HV1, summary information not read: "))
        << records[0].Text.toStdString();
    EXPECT_TRUE(MachineNamed(host, "c")->SummaryFailed);
    EXPECT_FALSE(MachineNamed(host, "a")->SummaryFailed);
}

INSTANTIATE_TEST_SUITE_P(Failures, SummaryFallback,
                         testing::Values(FallbackCase{"Error", true}, FallbackCase{"ReturnValue", false}),
                         [](const auto& i) { return std::string(i.param.Name); });

// The host thread, the selected machine's thread and workers may poll one connection at once.
TEST_F(SummaryPoll, PassesAtOnceOnOneConnectionShareItsKeptService) {
    AddHost("HV1", "10.0.14393", {Vm("a"), Vm("b"), Vm("c")});
    auto host = Connected("HV1");
    const wmi::Services kept = Kessavar().GetWMIService(host);
    World->GetRecorder().Clear();
    std::vector<std::thread> passes;
    for (int t = 0; t < 4; ++t)
        passes.emplace_back([&] {
            for (int i = 0; i < 5; ++i) PollOn(kept, host);
        });
    for (auto& t : passes) t.join();
    EXPECT_LE(ServiceReads(), 4);  // each asks at most before the first answer is kept
    const int reads = ServiceReads();
    PollOn(kept, host);
    EXPECT_EQ(ServiceReads(), reads);
    EXPECT_TRUE(LogWith("Get VM Information").empty());
    EXPECT_EQ(MachineNames(host), QStringList({"a", "b", "c"}));
}

TEST_F(SummaryPoll, AOneMachinePassReadsOnlyItsRealizedSettings) {
    auto spec = Vm("web", MachineState::Running, 2);
    hostsim::virt::SnapshotSpec snap;
    snap.Name = "before";
    spec.Snapshots.push_back(snap);
    auto planned = Vm("incoming", MachineState::Off, 2);
    planned.Planned = true;
    auto pc = AddHost("HV1", "10.0.14393", {spec, planned});
    auto host = Connected("HV1");
    EXPECT_EQ(MachineNames(host), QStringList({"web"}));  // a planned system is no machine yet
    World->GetRecorder().Clear();
    Kessavar().GetVMSummaryInformationInt(wmi::Services(), MachineNamed(host, "web")->Name, host, "3",
                                          TKessavar::StandardReqInfo(), nullptr, nullptr);
    EXPECT_EQ(CallsOf("GetSummaryInformation"), 1);
    World->GetRecorder().Clear();
    Kessavar().GetVMSummaryInformationInt(wmi::Services(), Virt(pc)->FindMachine("incoming")->Id, host, "3",
                                          TKessavar::StandardReqInfo(), nullptr, nullptr);
    EXPECT_EQ(CallsOf("GetSummaryInformation"), 0);
}

struct ThumbCase {
    int ImageSize;
    int Width, Height;
};
void PrintTo(const ThumbCase& c, std::ostream* os) {
    *os << c.Width << 'x' << c.Height;
}
class Thumbnails : public SummaryPoll, public testing::WithParamInterface<ThumbCase> {};

TEST_P(Thumbnails, EachSizeComesFromTheHostAndRaisesOneEventPerThread) {
    const auto& c = GetParam();
    AddHost("HV1", "10.0.14393", {Vm("web"), Vm("off", MachineState::Off)});
    auto host = Connected("HV1");
    std::vector<std::shared_ptr<TVirtualMachineItem>> events;
    Kessavar().OnMachineBitMapUpdated = [&](const std::shared_ptr<TVirtualMachineItem>& vm) {
        events.push_back(vm);
    };
    const QString codes = "0,1,100," + TKessavar::ThumbnailCode(c.ImageSize);
    auto web = MachineNamed(host, "web");
    auto off = MachineNamed(host, "off");

    Kessavar().GetVMSummaryInformationInt(wmi::Services(), web->Name, host, "3", codes,
                                          host->UpdateThread.get(), nullptr);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], web);
    EXPECT_EQ(web->FThumb.Width(), c.Width);
    EXPECT_EQ(web->FThumb.Height(), c.Height);
    const QByteArray picture = hostsim::virt::DrawThumbnail("web", "Running", c.Width, c.Height);
    EXPECT_EQ(web->FThumb.Bits(), picture);

    Kessavar().GetVMSummaryInformationInt(wmi::Services(), off->Name, host, "3", codes, nullptr,
                                          Kessavar().SelectedMachineThread.get());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(off->FThumb.Width(), c.Width);
    for (int y = 0; y < c.Height; y += 7)
        for (int x = 0; x < c.Width; x += 9)
            ASSERT_EQ(off->FThumb.PixelRgb(x, y), 0x808080u) << x << "," << y;

    // Without a thread argument the bitmap is filled and no event raised.
    Kessavar().GetVMSummaryInformationInt(wmi::Services(), web->Name, host, "3", codes, nullptr, nullptr);
    EXPECT_EQ(events.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Thumbnails,
                         testing::Values(ThumbCase{0, 80, 60}, ThumbCase{1, 160, 120},
                                         ThumbCase{2, 320, 240}));

TEST_F(SummaryPoll, ThumbnailsComeOnlyFromSectionThree) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = Connected("HV1");
    auto web = MachineNamed(host, "web");
    World->GetRecorder().Clear();
    Kessavar().GetVMSummaryInformationInt(wmi::Services(), web->Name, host, "0,1,2", "5,6,7", nullptr,
                                          nullptr);
    EXPECT_EQ(CallsOf("GetSummaryInformation"), 0);
    EXPECT_TRUE(web->FThumb.IsEmpty());
}

TEST_F(SummaryPoll, TheStandAloneThumbnailReader) {
    AddHost("HV1", "10.0.14393", {Vm("web"), Vm("off", MachineState::Off)});
    auto host = Connected("HV1");
    TThumbnail picture;
    EXPECT_FALSE(Kessavar().GetVirtualSystemThumbnailImageInt(
        wmi::Services(), host, MachineNamed(host, "web")->Name, picture, 160, 120));
    EXPECT_EQ(picture.Bits(), hostsim::virt::DrawThumbnail("web", "Running", 160, 120));
    // The host gives no picture of a machine that is off: grey.
    TThumbnail none;
    Kessavar().GetVirtualSystemThumbnailImageInt(wmi::Services(), host, MachineNamed(host, "off")->Name, none,
                                                 80, 60);
    EXPECT_EQ(none.Width(), 80);
    EXPECT_EQ(none.PixelRgb(40, 30), 0x808080u);
}

TEST_F(SummaryPoll, JobLinesComeFromTheHostsJobList) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = Connected("HV1");
    auto web = MachineNamed(host, "web");
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        auto failed = host->ConcreteJobCollection.Add();  // newest first
        failed->Caption = "Exporting";
        failed->ComputerSystemName = web->Name.toLower();
        failed->ErrorSummaryDescription = "Disk full";
        auto running = host->ConcreteJobCollection.Add();
        running->Caption = "Starting";
        running->ComputerSystemName = web->Name;
        running->PercentComplete = 40;
        running->JobStatus = "Running";
        host->ConcreteJobCollection.Add()->ComputerSystemName = "another machine";
    }
    Poll(host);
    EXPECT_EQ(web->LatestJob, "Exporting ERROR: Disk full");
    EXPECT_EQ(web->ConcreteJobs, "\"Exporting ERROR: Disk full\",\"Starting (40%) Running\"");
}

// The job list names each job's machine through the host's job-to-machine links, on the first
// generation too, so a running state change shows in its machine's job lines.
class JobLinesEveryGeneration : public SummaryPoll, public testing::WithParamInterface<const char*> {};

TEST_P(JobLinesEveryGeneration, AStateChangesJobShowsInItsMachinesLines) {
    auto pc = AddHost("HV1", QString::fromLatin1(GetParam()), {Vm("web", MachineState::Off)});
    auto host = Connected("HV1");
    auto web = MachineNamed(host, "web");
    Virt(pc)->SetTransitionMs(600000);  // the start stays a running job for the whole test
    ASSERT_TRUE(Kessavar().SetMachineStateInt(wmi::Services(), web->Name, 2, host));
    host->GetConcreteJobs(Kessavar().GetWMIService(host), host->UpdateThread.get());
    Poll(host);
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_FALSE(web->LatestJob.isEmpty());
    EXPECT_TRUE(web->ConcreteJobs.contains(web->LatestJob)) << web->ConcreteJobs.toStdString();
}
INSTANTIATE_TEST_SUITE_P(Hosts, JobLinesEveryGeneration,
                         testing::Values("6.0.6002", "6.1.7601", "10.0.14393"));

TEST_F(SummaryPoll, ReplicaAndTestReplicaFindEachOther) {
    auto replica = Vm("shop");
    replica.Replication.Mode = 2;
    replica.Replication.State = 3;
    auto test = Vm("shop - test", MachineState::Off);
    test.Replication.Mode = 3;
    test.TestReplicaOf = "shop";
    auto pc = AddHost("HV1", "10.0.14393", {replica, test});
    auto host = Connected("HV1");
    Poll(host, "0");
    auto shop = MachineNamed(host, "shop");
    auto shopTest = MachineNamed(host, "shop - test");
    EXPECT_EQ(shop->ReplicationModeAsString(), "Recovery");
    EXPECT_EQ(shop->ReplicationStateAsString(), "Replicating");
    EXPECT_EQ(shop->Replica, shopTest->Name);
    EXPECT_EQ(shopTest->ReplicaMaster, shop->Name);
}

TEST_F(SummaryPoll, DebugModeRecordsTheStartAndTheEndOfEachPass) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    Kessavar({"orrin", "Debug=2"});
    auto host = Connected("HV1");
    Kessavar().LogFile.Clear();
    Poll(host);
    auto records = LogWith("Get VM Information");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].Text.startsWith("VM: , ResInfo:3 on host: HV1 start... (MEM:"))
        << records[0].Text.toStdString();
    EXPECT_TRUE(records[1].Text.contains(" finished... (MEM:"));

    Kessavar().LogFile.Clear();
    World->ComputerNamed("HV1")->GetFaults().SetError({"Msvm_VirtualSystemManagementService", ""},
                                                      wmi::codes::Failed);
    EXPECT_THROW(Poll(host), wmi::Error);
    records = LogWith("Get VM Information");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].Text.contains(" start... "));
}

}  // namespace
