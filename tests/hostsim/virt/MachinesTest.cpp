// Machines as each generation shows them: their computer systems, setting data (realized,
// snapshots, planned) with the generation's keys, resource settings, integration components and
// the associations that lead from a machine to its settings.
#include "tests/hostsim/virt/VirtTest.h"

#include "platform/wmi/DateTime.h"

#include <QSet>
#include <algorithm>

namespace {

using namespace virttest;
using simtest::FailureOf;

// What differs between the generations in these tests. The two conditions go straight into WHERE
// clauses, so one test body can ask for the same rows on both.
struct GenCase {
    const char* Name;
    const char* Os;
    int Gen;
    int Paused, Saved;          // the generation's EnabledState codes
    const char* RealizedWhere;  // selects the realized setting data
    const char* SnapshotWhere;  // selects the snapshots
};
void PrintTo(const GenCase& c, std::ostream* os) {
    *os << c.Name;
}

// Every test gets the same four machines, one in each state. Only run has a disk, an adapter and
// snapshots, so the counts of such rows below come from it alone.
class VirtMachines : public VirtTest, public testing::WithParamInterface<GenCase> {
protected:
    void SetUp() override {
        VirtTest::SetUp();
        // Simulated time runs a thousand times faster, so a ui::Sleep of 5000 takes about five
        // real milliseconds.
        ui::SetClockScale(1000);
        hostsim::virt::HostSpec spec;
        // The adapter below names its switch by text, so this name and the one given there must
        // stay the same.
        spec.Switches.push_back({QString(), QStringLiteral("Lab"), QStringLiteral("internal")});
        MachineSpec run = Vm("run", MachineState::Running);
        hostsim::virt::Disk disk;
        disk.Path = QStringLiteral("D:\\VMs\\run.vhd");
        disk.SizeBytes = 10ull << 30;
        run.Config.Disks.push_back(disk);
        run.Config.Adapters.push_back(hostsim::virt::Adapter{});
        run.Config.Adapters.back().Switch = QStringLiteral("Lab");
        hostsim::virt::SnapshotSpec first;
        first.Name = QStringLiteral("First");
        hostsim::virt::SnapshotSpec second;
        second.Name = QStringLiteral("Second");
        // Nesting second under first makes a chain of two. It has to happen before first is copied
        // into the machine, or the copy would lack the child. The model lists both in one row,
        // First at index 0 and Second at index 1.
        first.Children.push_back(second);
        run.Snapshots.push_back(first);
        spec.Machines.push_back(run);
        spec.Machines.push_back(Vm("off", MachineState::Off));
        spec.Machines.push_back(Vm("paused", MachineState::Paused));
        MachineSpec saved = Vm("saved", MachineState::Saved);
        saved.Shutdown = false;
        spec.Machines.push_back(saved);
        Host = AddHost("HV1", GetParam().Os, spec);
        S = Virt("HV1", GetParam().Gen);
        // A copy taken at setup. Its ids stay valid, but later changes of state or times do not
        // reach it, so tests that change the machine ask the model again.
        Run = *Model(Host)->FindMachine("run");
    }
    std::shared_ptr<hostsim::Computer> Host;
    wmi::Services S;
    hostsim::virt::Machine Run;
};

// The Caption condition leaves out the host's own row. The rest are expected in the order in which
// the machines were added, so rows[0] is run and rows[1] is off.
TEST_P(VirtMachines, ComputerSystemsShowNameAndStateInTheGenerationsCodes) {
    const GenCase& c = GetParam();
    auto rows = S.ExecQuery("SELECT * FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine'");
    ASSERT_EQ(rows.Count(), 4);
    QStringList seen;
    for (const auto& vm : rows)
        seen << vm.Value("ElementName").ToString() + "=" + QString::number(vm.Value("EnabledState").ToInt());
    EXPECT_EQ(seen, (QStringList{"run=2", "off=3", "paused=" + QString::number(c.Paused),
                                 "saved=" + QString::number(c.Saved)}));

    auto vm = rows[0];
    EXPECT_EQ(vm.Value("Name").ToString(), Run.Id);
    // Equal to its own upper case, so the id has no small letters that a caller comparing exact
    // text could trip over.
    EXPECT_EQ(vm.Value("Name").ToString(), vm.Value("Name").ToString().toUpper());
    EXPECT_EQ(vm.Value("CreationClassName").ToString(), "Msvm_ComputerSystem");
    EXPECT_EQ(vm.Value("HealthState").ToInt(), 5);
    EXPECT_EQ(vm.Properties_().Item("ProcessID").CIMType(), wmi::CimType::UInt32);
    EXPECT_GT(vm.Value("ProcessID").ToInt64(), 0);
    // A machine that is off has no process, which shows as null and not as 0, while its on time is
    // a real 0.
    EXPECT_TRUE(rows[1].Value("ProcessID").IsNull());
    EXPECT_EQ(rows[1].Value("OnTimeInMilliseconds").ToString(), "0");
    EXPECT_EQ(vm.HasProperty("ReplicationState"), c.Gen == 2);

    // The running machine's on time grows with the scaled clock.
    const qint64 before = vm.Value("OnTimeInMilliseconds").ToInt64();
    // The running machine is given at least an hour of on time from the start: 3600 * 1000 =
    // 3,600,000 milliseconds.
    EXPECT_GE(before, 3600 * 1000);
    ui::Sleep(5000);
    // The row read earlier keeps its values, so the machine is fetched again by its path to see
    // the new time.
    const qint64 after = S.Get(vm.Path_().Path()).Value("OnTimeInMilliseconds").ToInt64();
    // A lower bound, as the fast clock also advances while the calls themselves run.
    EXPECT_GE(after - before, 5000);
}

// A WHERE on Name or ElementName spares building the other machines' rows; the answers and the
// errors stay those of the whole condition.
TEST_P(VirtMachines, NameConditionsAnswerAsTheWholeCondition) {
    // The rows cover the ways a name can stand in a condition: in another case, joined by AND or
    // OR, behind NOT, and equal to the host's own name. The last one asks for an array property,
    // which is no valid comparison. It must be refused even though no machine is called nobody, so
    // skipping rows by name must not skip the check of the query.
    const struct {
        const char* Where;
        const char* Names;  // ElementNames in order, "!" for Invalid query
    } cases[] = {
        {"ElementName = 'RUN'", "run"},
        {"elementname = \"Off\" AND EnabledState = 3", "off"},
        {"ElementName = 'off' AND EnabledState = 2", ""},
        {"ElementName = 'run' OR ElementName = 'off'", "run,off"},
        {"NOT ElementName = 'run' AND Caption = 'Virtual Machine'", "off,paused,saved"},
        {"ElementName = 'hv1'", "HV1"},
        {"Name = 'hv1' AND ElementName = 'run'", ""},
        {"ElementName = 'nobody' AND OperationalStatus = 2", "!"},
    };
    for (const auto& c : cases) {
        // Adds the condition to any failure message, since the cases share one loop and one
        // expectation.
        SCOPED_TRACE(c.Where);
        QStringList names;
        // The query and the walk over its rows both stand inside the lambda, so an error is caught
        // whether it is raised at the call or on reading the rows.
        const auto failure = FailureOf([&] {
            for (const auto& vm : S.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE %1")
                                                  .arg(QLatin1String(c.Where))))
                names << vm.Value("ElementName").ToString();
        });
        // An invalid query is turned into an exclamation mark and anything else into the joined
        // names. Two hits give run,off and no hit gives an empty text.
        EXPECT_EQ(
            failure.Code == wmi::codes::InvalidQuery ? QStringLiteral("!") : names.join(QLatin1Char(',')),
            QString::fromUtf8(c.Names));
    }
}

// The time texts follow the machine's fields, however they were changed.
TEST_P(VirtMachines, TimesFollowTheMachinesFields) {
    // Runs the query again on each call and selects just the one property, so the text reflects
    // the model at that moment.
    const auto text = [&](const char* property) {
        const QString name = QString::fromLatin1(property);
        return S
            .ExecQuery(
                QStringLiteral("SELECT %1 FROM Msvm_ComputerSystem WHERE Name = '%2'").arg(name, Run.Id))[0]
            .Value(name)
            .ToString();
    };
    const QString before = text("TimeOfLastStateChange");
    // Lets simulated time pass, so that the new change time cannot fall together with the old one.
    ui::Sleep(2000);
    Model(Host)->SetState("run", MachineState::Off);
    EXPECT_NE(text("TimeOfLastStateChange"), before);
    // The expected time comes from the model and not from Run, whose copy still holds the time
    // from before the change.
    EXPECT_EQ(text("TimeOfLastStateChange"),
              wmi::LocalToCimDateTime(Model(Host)->FindMachine("run")->LastStateChange));

    const QDateTime created(QDate(2020, 1, 2), QTime(3, 4, 5));
    Model(Host)->Update("run", [&](hostsim::virt::Machine& m) { m.Created = created; });
    EXPECT_EQ(text("InstallDate"), wmi::LocalToCimDateTime(created));
    // The first 14 characters are year, month, day, hour, minute and second: 2020 01 02 03 04 05.
    // What follows in a CIM date is the fraction and the offset from UTC, and the offset depends
    // on the time zone of the machine running the test.
    EXPECT_EQ(text("InstallDate").left(14), "20200102030405");
}

// Machines and snapshots share one class, so callers tell them apart by the condition alone. Four
// machines and two snapshots are expected, with neither kind among the other's rows.
TEST_P(VirtMachines, RealizedAndSnapshotSettingsAreKeptApart) {
    const GenCase& c = GetParam();
    auto realized = S.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE %1").arg(c.RealizedWhere));
    ASSERT_EQ(realized.Count(), 4);
    for (const auto& r : realized) {
        // Setting data is keyed by Microsoft: followed by the id of the machine or snapshot, so a
        // snapshot that slipped in would show by its key.
        EXPECT_NE(r.Value("InstanceID").ToString(), "Microsoft:" + Run.Snapshots[0].Id);
        EXPECT_NE(r.Value("InstanceID").ToString(), "Microsoft:" + Run.Snapshots[1].Id);
    }
    EXPECT_EQ(realized[0].Value("InstanceID").ToString(), "Microsoft:" + Run.Id);
    EXPECT_EQ(realized[0].Value("ElementName").ToString(), "run");
    EXPECT_EQ(realized[0].Value(c.Gen == 1 ? "SystemName" : "VirtualSystemIdentifier").ToString(), Run.Id);

    auto snaps = S.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE %1").arg(c.SnapshotWhere));
    ASSERT_EQ(snaps.Count(), 2);
    EXPECT_EQ(snaps[0].Value("ElementName").ToString(), "First");
    // First was taken with nothing before it, so its parent is null and not an empty text.
    EXPECT_TRUE(snaps[0].Value("Parent").IsNull());
    // The second snapshot's parent is the first; the running configuration derives from the second.
    EXPECT_EQ(S.Get(snaps[1].Value("Parent").ToString()).Value("ElementName").ToString(), "First");
    EXPECT_EQ(S.Get(realized[0].Value("Parent").ToString()).Value("ElementName").ToString(), "Second");
    // Notes is an array of texts in the second generation and a single text in the first, so a
    // caller has to know which one it reads.
    EXPECT_EQ(snaps[0].Properties_().Item("Notes").IsArray(), c.Gen == 2);
    if (c.Gen == 2) {
        EXPECT_EQ(realized[0].Value("ConfigurationID").ToString(), Run.Id);
        EXPECT_EQ(realized[0].Value("VirtualSystemSubType").ToString(), "Microsoft:Hyper-V:SubType:1");
    } else {
        // Fetched by class name, this is the class definition and not an instance. It shows that
        // the property is missing from the first generation's schema altogether.
        EXPECT_FALSE(S.Get("Msvm_VirtualSystemSettingData").HasProperty("VirtualSystemIdentifier"));
        auto global = S.ExecQuery(
            QStringLiteral("SELECT * FROM Msvm_VirtualSystemGlobalSettingData WHERE SystemName = '%1'")
                .arg(Run.Id));
        ASSERT_EQ(global.Count(), 1);
        // The global settings have the machine's key with \Global after it, which keeps them apart
        // from its ordinary setting data.
        EXPECT_EQ(global[0].Value("InstanceID").ToString(), "Microsoft:" + Run.Id + "\\Global");
    }
}

TEST_P(VirtMachines, ResourceSettingsAreFoundByTheMachinesId) {
    const GenCase& c = GetParam();
    // QString::arg replaces %1 and leaves the doubled percent signs as they are, so the pattern
    // has two wildcards on each side, which match just as one would. A single row shows that the
    // snapshots' copies do not carry the machine's id.
    auto memory = S.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_MemorySettingData WHERE InstanceID LIKE '%%%1%%'").arg(Run.Id));
    ASSERT_EQ(memory.Count(), 1);
    EXPECT_EQ(memory[0].Value("VirtualQuantity").ToString(), "2048");
    // Each snapshot carries its own copy under its id.
    EXPECT_EQ(
        S.ExecQuery(QStringLiteral("SELECT * FROM Msvm_MemorySettingData WHERE InstanceID LIKE '%%%1%%'")
                        .arg(Run.Snapshots[0].Id))
            .Count(),
        1);
    auto cpu = S.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_ProcessorSettingData WHERE InstanceID LIKE 'Microsoft:%1%%'")
            .arg(Run.Id));
    ASSERT_EQ(cpu.Count(), 1);
    EXPECT_EQ(cpu[0].Value("VirtualQuantity").ToString(), "2");

    // The first generation keeps a disk among the general resource settings with its file in
    // Connection. The second has a class of its own for it and uses HostResource. The subtype text
    // differs too, so all three have to change together.
    const QString diskClass =
        c.Gen == 1 ? "Msvm_ResourceAllocationSettingData" : "Msvm_StorageAllocationSettingData";
    const QString diskProperty = c.Gen == 1 ? "Connection" : "HostResource";
    auto disks = S.ExecQuery(
        QStringLiteral("SELECT * FROM %1 WHERE InstanceID LIKE 'Microsoft:%2%%' AND ResourceSubType = '%3'")
            .arg(diskClass, Run.Id,
                 c.Gen == 1 ? "Microsoft Virtual Hard Disk" : "Microsoft:Hyper-V:Virtual Hard Disk"));
    ASSERT_EQ(disks.Count(), 1);
    // The property is an array even for one file, hence the comparison with a list.
    EXPECT_EQ(disks[0].Value(diskProperty).ToStringList(), QStringList{"D:\\VMs\\run.vhd"});
    // The disk sits in a drive on the first IDE controller.
    auto drive = S.Get(disks[0].Value("Parent").ToString());
    // Two Parent links lead upwards: from the disk to its drive, type 17, and from there to the
    // controller, type 5.
    EXPECT_EQ(drive.Value("ResourceType").ToInt(), 17);
    EXPECT_EQ(S.Get(drive.Value("Parent").ToString()).Value("ResourceType").ToInt(), 5);
    // No test code creates this file. The host makes it from the disk named in the machine's
    // settings.
    EXPECT_TRUE(Host->Files().Exists("D:\\VMs\\run.vhd"));
}

// Links between resource settings are path texts that callers compare as they are: each must be
// exactly the path of the row it names, whichever class was asked for.
TEST_P(VirtMachines, ParentsAndComponentsNameResourceRowsByTheirExactPaths) {
    const bool v1 = GetParam().Gen == 1;
    // Holds the path of every resource row that belongs to a configuration, read through the
    // common base class so that rows of all derived classes are included. The links are then
    // looked up as exact texts: a path that differs in case or quoting counts as missing.
    QSet<QString> paths;
    // The switches' own port allocations belong to no machine's configuration.
    QStringList switchOwned;
    // The backslash at the end makes the prefix cover the switch's whole id, so only rows below
    // that switch are left out.
    for (const auto& sw : Model(Host)->Switches()) switchOwned << "Microsoft:" + sw.Id + "\\";
    for (const auto& row : S.ExecQuery("SELECT * FROM CIM_ResourceAllocationSettingData")) {
        const QString id = row.Value("InstanceID").ToString();
        if (std::none_of(switchOwned.begin(), switchOwned.end(),
                         [&](const QString& owner) { return id.startsWith(owner, Qt::CaseInsensitive); }))
            paths.insert(row.Path_().Path());
    }
    // Classes that hold children: drives and (v1) media in the plain class, v2 media and switch ports in
    // their own.
    const QStringList children =
        v1 ? QStringList{"Msvm_ResourceAllocationSettingData"}
           : QStringList{"Msvm_ResourceAllocationSettingData", "Msvm_StorageAllocationSettingData",
                         "Msvm_EthernetPortAllocationSettingData"};
    int linked = 0;
    for (const QString& cls : children)
        for (const auto& row :
             S.ExecQuery(QStringLiteral("SELECT * FROM %1 WHERE Parent IS NOT NULL").arg(cls))) {
            EXPECT_TRUE(paths.contains(row.Value("Parent").ToString()))
                << row.Value("Parent").ToString().toStdString();
            ++linked;
        }
    // The running machine's three configurations (its own and two snapshots) each have a drive
    // and its disk, and on v2 a switch port.
    EXPECT_EQ(linked, v1 ? 6 : 9);

    auto components = S.ExecQuery("SELECT * FROM Msvm_VirtualSystemSettingDataComponent");
    // There is one component row for each resource row. Since paths is a set, two resource rows
    // with the same path would shrink it and make this comparison fail.
    EXPECT_EQ(components.Count(), paths.size());
    for (const auto& c : components)
        EXPECT_TRUE(paths.contains(c.Value("PartComponent").ToString()))
            << c.Value("PartComponent").ToString().toStdString();
}

// The paused machine still has its components, while the machines that are off or saved have none.
TEST_P(VirtMachines, IntegrationComponentsExistWhileTheGuestRuns) {
    auto heartbeats = S.ExecQuery("SELECT * FROM Msvm_HeartbeatComponent");
    QStringList owners;
    for (const auto& h : heartbeats) owners << h.Value("SystemName").ToString();
    const QString paused = Model(Host)->FindMachine("paused")->Id;
    EXPECT_EQ(owners, (QStringList{Run.Id, paused}));
    EXPECT_EQ(heartbeats[0].Value("StatusDescriptions").ToStringList(), QStringList{"OK"});
    // The device id starts with the machine's key: Microsoft: has 10 characters and the id 36,
    // which makes the 46 compared here. The rest tells the machine's components apart and is not
    // checked.
    EXPECT_EQ(heartbeats[0].Value("DeviceID").ToString().left(46), "Microsoft:" + Run.Id);

    // After this call the shutdown component is gone while the heartbeat stays, so the components
    // come and go one by one and not as a group.
    Model(Host)->SetIntegrationServices("run", true, true, false);
    EXPECT_EQ(S.ExecQuery(
                   QStringLiteral("SELECT * FROM Msvm_ShutdownComponent WHERE SystemName = '%1'").arg(Run.Id))
                  .Count(),
              0);
    EXPECT_EQ(
        S.ExecQuery(
             QStringLiteral("SELECT * FROM Msvm_HeartbeatComponent WHERE SystemName = '%1'").arg(Run.Id))
            .Count(),
        1);
}

// Walks the way a management script does: from the system to its setting data, and from there to
// the memory settings. Each query uses the path that the one before it returned.
TEST_P(VirtMachines, AssociatorsLeadFromAMachineToItsSettings) {
    const GenCase& c = GetParam();
    const QString vm = SystemPath(S, Run.Id);
    auto defined = S.ExecQuery(
        QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = Msvm_SettingsDefineState").arg(vm));
    // One row, although the machine has two snapshots: this association leads to the current
    // settings and leaves the snapshots out.
    ASSERT_EQ(defined.Count(), 1);
    EXPECT_EQ(defined[0].Value("InstanceID").ToString(), "Microsoft:" + Run.Id);

    auto parts = S.ExecQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE ResultClass = Msvm_MemorySettingData")
                                 .arg(defined[0].Path_().Path()));
    ASSERT_EQ(parts.Count(), 1);
    EXPECT_EQ(parts[0].Value("VirtualQuantity").ToString(), "2048");

    auto devices = S.ExecQuery(
        QStringLiteral(
            "ASSOCIATORS OF {%1} WHERE AssocClass = Msvm_SystemDevice ResultClass = Msvm_HeartbeatComponent")
            .arg(vm));
    EXPECT_EQ(devices.Count(), 1);
    auto elementSettings =
        S.ExecQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = Msvm_ElementSettingData").arg(vm));
    // The same association ends in different classes: the global settings in the first generation
    // and the ordinary setting data in the second.
    ASSERT_EQ(elementSettings.Count(), 1);
    EXPECT_EQ(elementSettings[0].Data()->ClassName,
              c.Gen == 1 ? "Msvm_VirtualSystemGlobalSettingData" : "Msvm_VirtualSystemSettingData");
}

INSTANTIATE_TEST_SUITE_P(
    Generations, VirtMachines,
    testing::Values(GenCase{"V1", "6.1.7601", 1, 32768, 32769, "SettingType = 3", "SettingType = 5"},
                    GenCase{"V2", "10.0.14393", 2, 9, 6,
                            "VirtualSystemType = 'Microsoft:Hyper-V:System:Realized'",
                            "VirtualSystemType = 'Microsoft:Hyper-V:Snapshot:Realized'"}),
    [](const auto& i) { return std::string(i.param.Name); });

// For what the first generation does not have. These tests set up their own hosts, so they use the
// common fixture without a parameter.
class VirtSecondGeneration : public VirtTest {};

// Three machines that are easily taken for ordinary ones: a planned system, a replica, and the
// test copy of that replica. The checks show by which class, property or association each can be
// told apart.
TEST_F(VirtSecondGeneration, PlannedSystemsAndTestReplicas) {
    hostsim::virt::HostSpec spec;
    MachineSpec planned = Vm("incoming", MachineState::Off, 2);
    planned.Planned = true;
    spec.Machines.push_back(planned);
    MachineSpec replica = Vm("replica", MachineState::Off, 2);
    replica.Replication.Mode = 2;
    replica.Replication.State = 3;
    replica.Replication.Health = 1;
    spec.Machines.push_back(replica);
    MachineSpec test = Vm("replica - test", MachineState::Off, 2);
    // The link to the replica is made by name, so this text has to match the name given to it
    // above.
    test.TestReplicaOf = QStringLiteral("replica");
    spec.Machines.push_back(test);
    auto host = AddHost("HV1", "6.3.9600", spec);
    auto s = Virt("HV1", 2);

    const QString plannedId = Model(host)->FindMachine("incoming")->Id;
    // A planned system is absent from the ordinary class and has its row in
    // Msvm_PlannedComputerSystem. A script that asks the ordinary class alone will not see it.
    EXPECT_EQ(
        s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = '%1'").arg(plannedId))
            .Count(),
        0);
    EXPECT_EQ(
        s.ExecQuery(
             QStringLiteral("SELECT * FROM Msvm_PlannedComputerSystem WHERE Name = '%1'").arg(plannedId))
            .Count(),
        1);
    auto planning = s.ExecQuery(
        "SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemType = "
        "'Microsoft:Hyper-V:System:Planned'");
    ASSERT_EQ(planning.Count(), 1);
    EXPECT_EQ(planning[0].Value("VirtualSystemIdentifier").ToString(), plannedId);

    const QString replicaId = Model(host)->FindMachine("replica")->Id;
    auto vm =
        s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = '%1'").arg(replicaId))[0];
    EXPECT_EQ(vm.Value("ReplicationMode").ToInt(), 2);
    EXPECT_EQ(vm.Value("ReplicationState").ToInt(), 3);
    // The class is written MSVM_ here on purpose of the query: WMI compares class names without
    // regard to case, so the answer must be the same as for Msvm_.
    auto tests = s.ExecQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = "
                                            "Msvm_ReplicaSystemDependency ResultClass = MSVM_ComputerSystem")
                                 .arg(vm.Path_().Path()));
    ASSERT_EQ(tests.Count(), 1);
    EXPECT_EQ(tests[0].Value("ElementName").ToString(), "replica - test");
    // The test machine was given no replication mode. The 3 follows from its being the test copy
    // of a replica.
    EXPECT_EQ(tests[0].Value("ReplicationMode").ToInt(), 3);
}

// Nothing is cached between calls: after each change of the model the next query through the same
// connection has to show it, without a new connection or a refresh.
TEST_F(VirtSecondGeneration, MachinesAddedAndRemovedInCppShowAtOnce) {
    auto host = AddHost("HV1", "10.0.14393");
    auto s = Virt("HV1", 2);
    const QString id = Model(host)->AddMachine(Vm("late", MachineState::Running, 2));
    EXPECT_EQ(EnabledState(s, id), 2);
    // This machine has no network adapter, so the answer is empty. The query itself must still
    // work and not fail for want of rows.
    EXPECT_EQ(
        s.ExecQuery(QStringLiteral(
                        "SELECT * FROM Msvm_SyntheticEthernetPortSettingData WHERE InstanceID LIKE '%%%1%%'")
                        .arg(id))
            .Count(),
        0);
    // The model takes the machine's name here and its id when removing it below.
    Model(host)->SetState("late", MachineState::Saved);
    EXPECT_EQ(EnabledState(s, id), 6);
    EXPECT_TRUE(Model(host)->RemoveMachine(id));
    // The helper gives -1 once there is no row for the id, which no real state uses.
    EXPECT_EQ(EnabledState(s, id), -1);
    // The setting data has to go along with the computer system, or a search by id would still
    // find a machine that no longer exists.
    EXPECT_EQ(
        s.ExecQuery(QStringLiteral(
                        "SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier = '%1'")
                        .arg(id))
            .Count(),
        0);
}

}  // namespace
