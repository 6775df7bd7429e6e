// Moving a machine with its storage to another host: the call as a console makes it, the job that
// decides at its end, the machine and its disk files on the destination, the source's copies, and
// the ends in error (destination unknown, unreachable, not accepting, holding the machine; two
// disks meeting at one path) and the refusals of the call.
#include "tests/hostsim/virt/VirtTest.h"

#include "hostsim/Computer.h"

namespace {

using namespace virttest;

// Folder on the destination that the machine moves to. Migrate sends it as the new
// ConfigurationDataRoot and Into puts disk file names under it, so a success is checked against
// this one value.
const QString kTarget = QStringLiteral("D:\\Moved\\web");

// Migrate only starts the move and hands back the call's return code. The outcome is known once
// Ended has seen the job finish, so a test looks at the two hosts' models after that.
class VirtMigration : public VirtTest {
protected:
    // HV1 runs web (two disks, a snapshot); HV2 accepts migrations, HV3 does not.
    void SetUp() override {
        VirtTest::SetUp();
        hostsim::virt::HostSpec spec;
        MachineSpec m;
        m.Name = QStringLiteral("web");
        m.DataRoot = QStringLiteral("C:\\VMs\\web");
        // The disks start in two different folders on purpose: after the move both have to be
        // found side by side under kTarget.
        for (const char* file : {"C:\\VMs\\web\\system.vhdx", "C:\\Data\\data.vhdx"}) {
            hostsim::virt::Disk d;
            d.Path = QLatin1String(file);
            d.Controller = QStringLiteral("scsi");
            d.ControllerNumber = 0;
            m.Config.Disks.push_back(d);
        }
        m.Generation = 2;
        m.Config.Disks[0].Location = 0;
        m.Config.Disks[1].Location = 1;
        spec.Machines.push_back(m);
        Source = AddHost("HV1", "10.0.14393", spec);
        // The spec gives the machine no Id, so it is read back from the model. The same Id finds
        // the machine on the destination after the move.
        Id = Model(Source)->FindMachine("web")->Id;
        // With a snapshot in place the running disks can have parents, so tests take the current
        // paths from DiskPaths instead of repeating the two names above.
        Model(Source)->AddSnapshot(Id, QStringLiteral("before"));
        Model(Source)->SetTransitionMs(300);
        hostsim::virt::HostSpec accepting;
        accepting.Services.MigrationEnabled = true;
        Destination = AddHost("HV2", "10.0.14393", accepting);
        // Added without a spec, so its MigrationEnabled keeps the default. The "migration off
        // there" case depends on that default being off.
        Closed = AddHost("HV3", "6.3.9600");
        S = Virt("HV1", 2);
    }
    // The running configuration's disk files on HV1.
    QStringList DiskPaths() const {
        // The list is empty once the machine has left HV1, so a test that needs the old paths must
        // read them before it migrates.
        QStringList paths;
        const auto m = Model(Source)->FindMachine(Id);
        if (m)
            for (const auto& d : m->Config.Disks) paths << d.Path;
        return paths;
    }
    // MigrateVirtualSystemToHost as the console sends it; target maps a disk's file name to where it goes.
    int Migrate(const QString& destination, bool retain, const std::function<QString(const QString&)>& target,
                QString* job = nullptr, int type = 32771) {
        // The host offers several setting rows, and the WHERE clause picks the one of the wanted
        // MigrationType. Taking [0] relies on such a row existing.
        wmi::Object setting =
            S.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemMigrationSettingData "
                                       "WHERE MigrationType = %1")
                            .arg(type))[0];
        setting.SetValue(QStringLiteral("RetainVhdCopiesOnSource"), retain);
        // The machine also has a snapshot, so the query asks for the realized type to get the
        // running configuration's settings.
        wmi::Object system =
            S.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE "
                                       "VirtualSystemType = 'Microsoft:Hyper-V:System:Realized' "
                                       "AND VirtualSystemIdentifier = '%1'")
                            .arg(Id))[0];
        system.SetValue(QStringLiteral("ConfigurationDataRoot"), kTarget);
        QStringList disks;
        // Only %1 is replaced by arg; the percent sign after it stays in the query as the LIKE
        // wildcard, so the rows are those whose InstanceID starts with this machine's id.
        auto rows =
            S.ExecQuery(QStringLiteral("SELECT * FROM Msvm_StorageAllocationSettingData WHERE InstanceID "
                                       "LIKE 'Microsoft:%1%' AND ResourceType = 31")
                            .arg(Id));
        for (int i = 0; i < rows.Count(); ++i) {
            wmi::Object d = rows[i];
            // HostResource is an array whose first entry is the file path. The target function
            // gets the bare file name: in C:\Data\data.vhdx the last backslash is at index 7, so
            // mid(8) gives data.vhdx.
            const QString path = d.Value(QStringLiteral("HostResource")).ToArray().first().ToString();
            d.SetValue(QStringLiteral("HostResource"),
                       wmi::Variant::Strings({target(path.mid(path.lastIndexOf('\\') + 1))}));
            d.SetValue(QStringLiteral("PoolId"), QString());
            // The edits are made on the local object and are not written back to the host. They
            // reach the service only as this text, so it must be taken after the last SetValue.
            disks << d.GetText_(1);
        }
        auto service = S.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemMigrationService"))[0];
        auto in = InParams(S, QStringLiteral("Msvm_VirtualSystemMigrationService"),
                           QStringLiteral("MigrateVirtualSystemToHost"));
        in.SetValue(QStringLiteral("ComputerSystem"), SystemPath(S, Id));
        in.SetValue(QStringLiteral("DestinationHost"), destination);
        in.SetValue(QStringLiteral("MigrationSettingData"), setting.GetText_(1));
        in.SetValue(QStringLiteral("NewSystemSettingData"), system.GetText_(1));
        in.SetValue(QStringLiteral("NewResourceSettingData"), wmi::Variant::Strings(disks));
        wmi::Object out =
            S.ExecMethod(service.Path_().Path(), QStringLiteral("MigrateVirtualSystemToHost"), in);
        // A refused call may bring no job, and then the caller's string stays as it was.
        if (job && !out.Value(QStringLiteral("Job")).IsEmptyOrNull())
            *job = out.Value(QStringLiteral("Job")).ToString();
        return out.Value(QStringLiteral("ReturnValue")).ToInt();
    }
    // The job's end state.
    wmi::Object Ended(const QString& job) {
        // Declared outside the lambda so that the last object read outlives the wait. The job is
        // fetched again on each poll, and state 7 (success) or 10 (error) ends it. On a timeout
        // the expectation fails and the last state read is still returned.
        wmi::Object o;
        EXPECT_TRUE(WaitFor([&] {
            o = S.Get(job);
            const int state = o.Value(QStringLiteral("JobState")).ToInt();
            return state == 7 || state == 10;
        }));
        return o;
    }
    static QString Into(const QString& name) { return kTarget + u'\\' + name; }

    std::shared_ptr<hostsim::Computer> Source, Destination, Closed;
    QString Id;
    wmi::Services S;
};

class VirtMigrationRetain : public VirtMigration, public testing::WithParamInterface<bool> {};

TEST_P(VirtMigrationRetain, TheMachineMovesWithItsDisksAndTheSourceKeepsCopiesOnlyWhenAsked) {
    const bool retain = GetParam();
    {
        // Read before the move, because afterwards HV1 no longer has the machine and the list
        // would be empty. The size check protects the indexing further down.
        const QStringList before = DiskPaths();
        ASSERT_EQ(before.size(), 2);
        QString job;
        ASSERT_EQ(Migrate(QStringLiteral("hv2.corp.test"), retain, Into, &job), 4096);
        // The move takes effect when the job ends, so neither host's model is looked at before
        // this returns.
        const wmi::Object o = Ended(job);
        EXPECT_EQ(o.Value(QStringLiteral("JobState")).ToInt(), 7)
            << o.Value(QStringLiteral("ErrorDescription")).ToString().toStdString();
        EXPECT_EQ(o.Path_().Class(), QStringLiteral("Msvm_MigrationJob"));
        EXPECT_EQ(o.Value(QStringLiteral("VirtualSystemName")).ToString(), Id);
        EXPECT_EQ(o.Value(QStringLiteral("MigrationType")).ToInt(), 32771);
        EXPECT_EQ(o.Value(QStringLiteral("NewResourceSettingData")).ToArray().size(), 2);

        EXPECT_FALSE(Model(Source)->FindMachine(Id));
        const auto moved = Model(Destination)->FindMachine(Id);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->DataRoot, kTarget);
        ASSERT_EQ(moved->Config.Disks.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const QString name = before[int(i)].mid(before[int(i)].lastIndexOf('\\') + 1);
            EXPECT_EQ(moved->Config.Disks[i].Path, Into(name));
            EXPECT_TRUE(Destination->Files().Exists(Into(name)));
            // One comparison covers both parameter values: with retain true the old file must
            // still be there, with false it must be gone.
            EXPECT_EQ(Source->Files().Exists(before[int(i)]), retain);
            // The snapshot's disk (the running disk's parent) travels beside its child.
            const auto disk = Model(Destination)->FindVirtualDisk(Into(name));
            ASSERT_TRUE(disk);
            if (!disk->ParentPath.isEmpty()) {
                EXPECT_TRUE(disk->ParentPath.startsWith(kTarget + u'\\'));
                EXPECT_TRUE(Destination->Files().Exists(disk->ParentPath));
            }
        }
        // The snapshot has its own disk list, which must point into the new folder just as the
        // running configuration does.
        ASSERT_EQ(moved->Snapshots.size(), 1u);
        for (const auto& d : moved->Snapshots[0].Config.Disks)
            EXPECT_TRUE(d.Path.startsWith(kTarget + u'\\'));
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, VirtMigrationRetain, testing::Bool());

// The cases share one set of hosts and run in order, so a failed move must leave the machine on
// HV1 for the next case, and whatever Prepare changed has to be undone at the end of the round.
TEST_F(VirtMigration, AJobThatCannotFinishEndsInErrorAndLeavesTheMachine) {
    struct Case {
        const char* Name;
        QString Destination;
        std::function<void()> Prepare;
        // Maps a file name to its new path. The last case ignores the name, so both disks are sent
        // to D:\Moved\web\one.vhdx.
        std::function<QString(const QString&)> Target;
        const char* Says;
    } cases[] = {
        {"unknown destination", QStringLiteral("NOWHERE"), {}, Into, "resolved"},
        {"unreachable", QStringLiteral("HV2"), [this] { Destination->SetReachable(false); }, Into, "connect"},
        {"migration off there", QStringLiteral("HV3"), {}, Into, "does not accept"},
        {"its id present", QStringLiteral("HV2"),
         [this] {
             // A different name but the same Id: it is the Id that collides on the destination,
             // and the name is there for removing the twin afterwards.
             MachineSpec twin;
             twin.Name = QStringLiteral("twin");
             twin.Id = Id;
             Model(Destination)->AddMachine(twin);
         },
         Into, "already"},
        {"two disks on one path",
         QStringLiteral("HV2"),
         {},
         [](const QString&) { return Into("one.vhdx"); },
         "one.vhdx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Prepare) c.Prepare();
        const QStringList before = DiskPaths();
        QString job;
        // Even these hopeless moves are accepted with 4096; the error shows up in the job and not
        // in the return code.
        ASSERT_EQ(Migrate(c.Destination, false, c.Target, &job), 4096);
        const wmi::Object o = Ended(job);
        // Must come after Ended. Made reachable sooner, the host could be found again by the time
        // the job decides.
        Destination->SetReachable(true);
        EXPECT_EQ(o.Value(QStringLiteral("JobState")).ToInt(), 10);
        EXPECT_NE(o.Value(QStringLiteral("ErrorCode")).ToInt(), 0);
        EXPECT_TRUE(o.Value(QStringLiteral("ErrorDescription")).ToString().contains(QLatin1String(c.Says)))
            << o.Value(QStringLiteral("ErrorDescription")).ToString().toStdString();
        ASSERT_TRUE(Model(Source)->FindMachine(Id));
        EXPECT_EQ(DiskPaths(), before);
        // The call asked for no retained copies, so files still present here show that the source
        // is cleared only by a move that succeeds.
        for (const QString& p : before) EXPECT_TRUE(Source->Files().Exists(p));
        // Left in place, the twin would make the next case fail on the id already present before
        // its two disks on one path could be noticed. For rounds without a twin there is nothing
        // to remove.
        Model(Destination)->RemoveMachine(QStringLiteral("twin"));
    }
}

TEST_F(VirtMigration, TheCallRefusesWhatItCannotDo) {
    // Refusals come straight from the call, so no job is asked for: an unsupported MigrationType
    // gives 32770, an empty destination 32773.
    EXPECT_EQ(Migrate(QStringLiteral("HV2"), false, Into, nullptr, 32768), 32770);
    EXPECT_EQ(Migrate(QString(), false, Into), 32773);
    EXPECT_TRUE(Model(Source)->FindMachine(Id));
}

TEST_F(VirtMigration, OnlyTheSecondGenerationHasTheMigrationService) {
    AddHost("OLD", "6.1.7601");
    auto v1 = Virt("OLD", 1);
    EXPECT_THROW(v1.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemMigrationService")).Count(),
                 wmi::Error);
    // These are the rows Migrate chooses from by MigrationType.
    EXPECT_EQ(S.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemMigrationSettingData")).Count(), 4);
}

}  // namespace
