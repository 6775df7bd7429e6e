// The Hyper-V cmdlets of the simulated PowerShell, run on a second-generation host: Get-VM by id,
// Set-VMMemory with the management service's rules (a refusal is a terminating error), and the
// snapshot cmdlets with their jobs as the console's command lines send them.
#include "tests/hostsim/virt/VirtTest.h"

#include "hostsim/PowerShell.h"
#include "hostsim/Processes.h"

namespace {

using namespace virttest;
using hostsim::virt::SnapshotSpec;

// Builds the one host and machine these tests work on. Commands go in through Run, and their
// effect is read back from the model with Machine, Names and ParentName, or from the WMI job list
// with CompletedJobs, so a cmdlet's own output is not the sole witness.
class VirtCmdlets : public VirtTest {
protected:
    // web (off, 1024 MB static) with the snapshot tree A (B (C), D), the current one C.
    void SetUp() override {
        VirtTest::SetUp();
        ui::SetClockScale(1000);  // a snapshot job's seconds pass in real milliseconds
        const auto snap = [](const char* name, std::vector<SnapshotSpec> children = {}) {
            SnapshotSpec x;
            x.Name = QLatin1String(name);
            x.Children = std::move(children);
            return x;
        };
        // C is a named variable so that Current is set before the initializer list below copies it
        // into B's children. Setting the flag afterwards would change the local copy and leave the
        // tree without a current snapshot.
        SnapshotSpec c = snap("C");
        c.Current = true;
        hostsim::virt::HostSpec spec;
        MachineSpec m;
        m.Name = QStringLiteral("web");
        hostsim::virt::Disk disk;
        disk.Path = QStringLiteral("C:\\VMs\\web.vhdx");
        m.Config.Disks.push_back(disk);
        // The model flattens this tree parent first: Names() gives A, B, C, D. The expected lists
        // in the cases below depend on that order.
        m.Snapshots = {snap("A", {snap("B", {c}), snap("D")})};
        spec.Machines.push_back(m);
        Host = AddHost("HV1", "10.0.14393", spec);
        Host->Files().AddDirectory("C:\\Windows\\Temp");
        // The spec gives no id, so the one in use is read back by name. From here on the machine
        // is addressed by id.
        Id = Model(Host)->FindMachine("web")->Id;
    }
    // Makes a fresh context for each command, so the host is what carries changes from one Run to
    // the next. The stop flag starts false and is not set by a test, so no command is cancelled.
    hostsim::ps::RunResult Run(const QString& text) {
        hostsim::ps::RunContext context;
        context.Host = Host.get();
        context.Stop = std::make_shared<std::atomic<bool>>(false);
        return hostsim::ps::RunCommand(context, text);
    }
    QString GetVm() const { return QStringLiteral("Get-VM -ID '%1'").arg(Id); }
    // Looks the name up in the model at the moment of the call and puts the id into the filter.
    // Call it after earlier commands have changed the tree, not before. An unknown name leaves the
    // id empty, and the filter then compares with ''.
    QString Select(const QString& name) {
        QString id;
        const auto m = Machine();
        for (const auto& s : m.Snapshots)
            if (s.Name == name) id = s.Id;
        return GetVm() + QStringLiteral(" | Get-VMSnapshot | Where-Object {$_.Id -eq '%1'}").arg(id);
    }
    // Returns a copy, which later commands do not update: call it again after a Run to see the new
    // state. The machine must exist, since the lookup's result is dereferenced unchecked.
    hostsim::virt::Machine Machine() { return *Model(Host)->FindMachine(Id); }
    QStringList Names() {
        QStringList names;
        const auto m = Machine();
        for (const auto& s : m.Snapshots) names << s.Name;
        return names;
    }
    // Takes two passes, name to parent id and then id to name. In the initial tree "C" leads to
    // B's id and so to "B". The result is empty when no snapshot has the parent's id.
    QString ParentName(const QString& name) {
        const auto m = Machine();
        QString parent;
        for (const auto& s : m.Snapshots)
            if (s.Name == name) parent = s.ParentId;
        for (const auto& s : m.Snapshots)
            if (s.Id == parent) return s.Name;
        return {};
    }
    // The captions of the host's snapshot jobs that completed, as the second generation lists them.
    QStringList CompletedJobs() {
        // The query covers the whole host, so comparing the result with a one-element list also
        // shows that no second snapshot job completed.
        auto s = Virt("HV1", 2);
        auto rows = s.ExecQuery("SELECT * FROM Msvm_ConcreteJob WHERE JobState = 7");
        QStringList captions;
        for (int i = 0; i < rows.Count(); ++i) captions << rows[i].Value("Caption").ToString();
        return captions;
    }

    std::shared_ptr<hostsim::Computer> Host;
    QString Id;
};

TEST_F(VirtCmdlets, GetVmFindsTheMachineById) {
    auto r = Run(GetVm() + " | ForEach-Object { Write-Host $_.Name $_.State $_.Id }");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, QStringList{"web Off " + Id});
    r = Run("Get-VM -ID '00000000-0000-0000-0000-000000000000'");
    EXPECT_EQ(r.Errors.size(), 1);
    // value(0) yields an empty string for an empty list. The size check above does not stop the
    // test, so indexing could run past the end.
    EXPECT_TRUE(r.Errors.value(0).contains("unable to find a virtual machine"));
}

// Minimum and Maximum are compared only in rows with Dynamic set; the zeros in the other rows are
// not read. A refused row lists the values from before the command: 1024 MB, static.
struct MemoryCase {
    const char* Name;
    const char* Arguments;
    MachineState State;
    bool Refused;
    quint64 Startup, Minimum, Maximum;  // afterwards
    bool Dynamic;
};
// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtSetMemory : public VirtCmdlets, public testing::WithParamInterface<MemoryCase> {};

TEST_P(VirtSetMemory, ChangesOrEndsTheStatement) {
    const MemoryCase& c = GetParam();
    // The state is put straight into the model before the command runs, because two of the
    // refusals depend on it and not on the arguments.
    Model(Host)->SetState(Id, c.State);
    // The console's own command text; a refusal ends its statement only.
    const auto r = Run(GetVm() + " | Set-VMMemory " + QLatin1String(c.Arguments) + "; Write-Host next");
    EXPECT_EQ(r.Output, QStringList{"next"});
    EXPECT_EQ(r.Errors.isEmpty(), !c.Refused) << r.Errors.join('|').toStdString();
    const auto m = Machine();
    // These checks also hold for refusals, where they show that nothing was applied in part:
    // MinimumAboveStartup asks for dynamic memory, yet the machine stays static with 1024 MB.
    EXPECT_EQ(m.Config.MemoryMB, c.Startup);
    EXPECT_EQ(m.Config.DynamicMemory, c.Dynamic);
    if (c.Dynamic) {
        EXPECT_EQ(m.Config.MinimumMemoryMB, c.Minimum);
        EXPECT_EQ(m.Config.MaximumMemoryMB, c.Maximum);
    }
}

// The arguments are in bytes through PowerShell's MB suffix while the model counts megabytes, so
// 2048MB is expected as 2048. A minimum of 2048 above a startup of 1024 is refused even when off.
// Of the running rows, one changes the startup size and the other keeps 1024 and changes only the
// mode; both are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtSetMemory,
    testing::Values(
        MemoryCase{"Static", "-DynamicMemoryEnabled $false -StartupBytes 2048MB", MachineState::Off, false,
                   2048, 0, 0, false},
        MemoryCase{
            "Dynamic",
            "-DynamicMemoryEnabled $true -MinimumBytes 512MB -StartupBytes 1024MB -MaximumBytes 4096MB",
            MachineState::Off, false, 1024, 512, 4096, true},
        MemoryCase{
            "MinimumAboveStartup",
            "-DynamicMemoryEnabled $true -MinimumBytes 2048MB -StartupBytes 1024MB -MaximumBytes 4096MB",
            MachineState::Off, true, 1024, 0, 0, false},
        MemoryCase{"RunningStatic", "-DynamicMemoryEnabled $false -StartupBytes 2048MB",
                   MachineState::Running, true, 1024, 0, 0, false},
        MemoryCase{
            "RunningToDynamic",
            "-DynamicMemoryEnabled $true -MinimumBytes 512MB -StartupBytes 1024MB -MaximumBytes 4096MB",
            MachineState::Running, true, 1024, 0, 0, false}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(VirtCmdlets, CheckpointVmTakesASnapshotThroughAJob) {
    const auto r = Run(GetVm() + " | Checkpoint-VM");
    EXPECT_EQ(r.ExitCode, 0) << r.Errors.join('|').toStdString();
    const auto m = Machine();
    // Four snapshots from SetUp and the new one. The test stops here on a mismatch because back()
    // needs a list that is not empty.
    ASSERT_EQ(m.Snapshots.size(), 5u);
    // The new snapshot goes to the end of the list, although its parent C stands before D, so
    // back() finds it.
    EXPECT_EQ(m.CurrentSnapshot, m.Snapshots.back().Id);
    EXPECT_EQ(ParentName(m.Snapshots.back().Name), "C");
    EXPECT_TRUE(m.Snapshots.back().Name.startsWith("web - ("));
    // The machine now writes to a differencing disk; web.vhdx keeps the content the snapshots rest
    // on.
    EXPECT_TRUE(m.Config.Disks[0].Path.endsWith(".avhdx"));
    EXPECT_EQ(CompletedJobs(), QStringList{"Taking Snapshot"});
}

TEST_F(VirtCmdlets, GetVmSnapshotsIdIsTheSettingsConfigurationId) {
    const auto r = Run(GetVm() + " | Get-VMSnapshot | ForEach-Object { Write-Host $_.Name $_.Id }");
    auto s = Virt("HV1", 2);
    auto rows = s.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier = '%1' AND "
                       "VirtualSystemType = 'Microsoft:Hyper-V:Snapshot:Realized'")
            .arg(Id));
    QStringList expected;
    for (int i = 0; i < rows.Count(); ++i)
        expected << rows[i].Value("ElementName").ToString() + " " +
                        rows[i].Value("ConfigurationID").ToString();
    // Guards the comparison below, which two empty lists would also pass. The type filter in the
    // query keeps out the machine's running configuration, leaving the four snapshots.
    EXPECT_EQ(expected.size(), 4);
    QStringList output = r.Output;
    // Both sides are sorted because the order of the rows is not what is tested.
    output.sort();
    expected.sort();
    EXPECT_EQ(output, expected);
}

struct SnapshotCase {
    const char* Name;
    const char* Snapshot;
    const char* Command;
    MachineState State;
    QStringList Left;     // the snapshots afterwards
    const char* Current;  // the current snapshot afterwards
    const char* Job;      // the job that completed; empty: none, and an error
};
void PrintTo(const SnapshotCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtSnapshotCmdlets : public VirtCmdlets, public testing::WithParamInterface<SnapshotCase> {};

TEST_P(VirtSnapshotCmdlets, ChangeTheTreeAsTheConsoleAsks) {
    const SnapshotCase& c = GetParam();
    Model(Host)->SetState(Id, c.State);
    const auto r = Run(Select(QLatin1String(c.Snapshot)) + " | " + QLatin1String(c.Command));
    // Job doubles as the expected outcome: a first character other than the terminator means
    // success, an empty string means an error.
    EXPECT_EQ(r.Errors.isEmpty(), *c.Job != 0) << r.Errors.join('|').toStdString();
    // Nothing waits between Run and these checks, so they also require the cmdlet to return only
    // after its job has finished.
    EXPECT_EQ(Names(), c.Left);
    const auto m = Machine();
    QString current;
    for (const auto& s : m.Snapshots)
        if (s.Id == m.CurrentSnapshot) current = s.Name;
    EXPECT_EQ(current, QLatin1String(c.Current));
    EXPECT_EQ(CompletedJobs(), *c.Job ? QStringList{QLatin1String(c.Job)} : QStringList{});
}

// Removing B alone keeps C, and C stays current. Removing B with its children takes C along, so
// the current snapshot falls back to A, the nearest ancestor left. Restoring leaves the tree as it
// is and moves the current mark to D; on a running machine it is refused without a completed job,
// and C stays current.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtSnapshotCmdlets,
    testing::Values(SnapshotCase{"Remove", "B", "Remove-VMSnapshot", MachineState::Running,
                                 QStringList{"A", "C", "D"}, "C", "Removing Snapshot"},
                    SnapshotCase{"RemoveTree", "B", "Remove-VMSnapshot -IncludeAllChildSnapshots",
                                 MachineState::Off, QStringList{"A", "D"}, "A", "Removing Snapshot"},
                    SnapshotCase{"Restore", "D", "Restore-VMSnapshot -Confirm:$false ", MachineState::Off,
                                 QStringList{"A", "B", "C", "D"}, "D", "Restoring"},
                    SnapshotCase{"RestoreRunning", "D", "Restore-VMSnapshot -Confirm:$false ",
                                 MachineState::Running, QStringList{"A", "B", "C", "D"}, "C", ""}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(VirtCmdlets, RemovingTheCurrentSnapshotMovesItsChildrenToItsParent) {
    Run(Select("B") + " | Remove-VMSnapshot");
    EXPECT_EQ(ParentName("C"), "A");
    // Select runs again here and reads the changed tree. With B and C gone, A and D remain, and A,
    // the parent C had gained, becomes current.
    Run(Select("C") + " | Remove-VMSnapshot");
    const auto m = Machine();
    EXPECT_EQ(m.Snapshots.size(), 2u);
    EXPECT_EQ(m.CurrentSnapshot, m.Snapshots[0].Id);  // A
}

// The console's command line, started as a process of the host.
TEST_F(VirtCmdlets, TheConsolesCommandLineRunsAsAProcess) {
    auto cim = Connect("HV1", "root\\cimv2", "admin", "pw");
    auto in = InParams(cim, "Win32_Process", "Create");
    in.SetValue("CommandLine",
                QStringLiteral(
                    "powershell \"Get-VM -ID '%1' | Set-VMMemory -DynamicMemoryEnabled $true -MinimumBytes "
                    "512MB -StartupBytes 1024MB -MaximumBytes 8192MB\"")
                    .arg(Id));
    const wmi::Object out = cim.Get("Win32_Process").ExecMethod_("Create", in);
    ASSERT_EQ(out.Value("ReturnValue").ToInt(), 0);
    // A process id is an unsigned 32-bit number, so it is read through 64 bits to keep the upper
    // half of its range from turning negative.
    const auto pid = static_cast<quint32>(out.Value("ProcessId").ToInt64());
    // Create returns without waiting for the command to end. The exit code and the memory settings
    // can be read only after the process has ended, and Ended is dereferenced below.
    ASSERT_TRUE(hostsim::Processes::Of(*Host).WaitUntilEnded(pid));
    EXPECT_EQ(hostsim::Processes::Of(*Host).Ended(pid)->ExitCode, 0);
    EXPECT_TRUE(Machine().Config.DynamicMemory);
    EXPECT_EQ(Machine().Config.MaximumMemoryMB, 8192u);
}

TEST_F(VirtCmdlets, AFirstGenerationOnlyHostHasNoCmdlets) {
    auto old = AddHost("HV2", "6.1.7601");
    // Run is bound to the fixture's HV1, so the context for this second host is built by hand.
    hostsim::ps::RunContext context;
    context.Host = old.get();
    context.Stop = std::make_shared<std::atomic<bool>>(false);
    const auto r = hostsim::ps::RunCommand(context, "Get-VM");
    ASSERT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(r.Errors[0].contains("is not recognized"));
}

}  // namespace
