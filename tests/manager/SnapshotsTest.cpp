// Snapshots and virtual disks against simulated hosts of both generations: taking, removing (one or
// a subtree) and applying snapshots as the next setting-data poll and the host's jobs show them, the
// second generation's command lines, refusals as one record each, and the information and merging
// of fixed, dynamic and differencing disks.
#include "EngineTest.h"

#include "hostsim/Processes.h"

#include <mutex>

using namespace enginetest;
using hostsim::virt::MachineState;
using hostsim::virt::VirtualDisk;

namespace {

// The two versions lie on either side of the wmi2012 comparison in V1(), so a suite run with both
// takes each generation's branch once. GenName looks only at the first character, so another
// version beginning with 6 would also be labelled V1.
constexpr const char* kV1 = "6.1.7601";
constexpr const char* kV2 = "10.0.14393";

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants each one
// unique, so the dotted version cannot be used itself: "6.1.7601" gives the suffix V1 and
// "10.0.14393" gives V2.
const char* GenName(const testing::TestParamInfo<const char*>& i) {
    return i.param[0] == '6' ? "V1" : "V2";
}

// A machine with the snapshot tree A -> B -> C, the machine's settings deriving from C.
hostsim::virt::MachineSpec WithSnapshots(const QString& name, MachineState state) {
    // Built from the leaf upwards because each spec is copied into its parent's Children: C must
    // be complete before it goes into B, and B before A. Only C is marked current, which is why a
    // snapshot taken later is expected under C.
    auto spec = Vm(name, state);
    hostsim::virt::SnapshotSpec c;
    c.Name = QStringLiteral("C");
    c.Current = true;
    hostsim::virt::SnapshotSpec b;
    b.Name = QStringLiteral("B");
    b.Children = {c};
    hostsim::virt::SnapshotSpec a;
    a.Name = QStringLiteral("A");
    a.Children = {b};
    spec.Snapshots = {a};
    return spec;
}

// Fixture shared by all the suites here. Host() has to come first in a test, since it sets Pc,
// which Sim, AddDisks and WaitForProcesses dereference without a check. Tests compare two views:
// the simulator's own state (the Sim helpers) and the application's model after a poll.
class SnapshotOps : public EngineTest {
protected:
    std::shared_ptr<THyperVServerItem> Host(const char* os,
                                            const std::vector<hostsim::virt::MachineSpec>& machines) {
        Pc = AddHost(QStringLiteral("HV1"), QString::fromLatin1(os), machines);
        auto host = Connected(QStringLiteral("HV1"));
        Kessavar().SetActive(true);
        // Installed only once the host is connected, so FCommands holds nothing from before that
        // point. The lock pairs with the one in Commands(), because a command may arrive while the
        // test reads the list.
        hostsim::Processes::Of(*Pc).SetPowerShellObserver([this](const hostsim::PowerShellInvocation& i) {
            std::scoped_lock lock(FMutex);
            FCommands << i.Command;
        });
        return host;
    }
    static bool V1(const std::shared_ptr<THyperVServerItem>& host) { return host->ServerVersion() < wmi2012; }
    // Returns a copy of the machine as it is at this moment, so a condition that waits for a
    // change has to call it again each time. The name must exist, as the result of the lookup is
    // dereferenced unchecked.
    hostsim::virt::Machine Sim(const QString& name) { return *Virt(Pc)->FindMachine(name); }
    // Names in the simulator's own order, unsorted, unlike PolledSnapshots; for the A, B, C tree
    // that is parent before child.
    QStringList SimSnapshots(const QString& name) {
        QStringList names;
        for (const auto& s : Sim(name).Snapshots) names << s.Name;
        return names;
    }
    // Finds the snapshot by name, then the one whose Id equals its ParentId: for C in the
    // untouched tree this gives B. An unknown name and a snapshot without a parent both give an
    // empty string.
    QString SimParentOf(const QString& machine, const QString& snapshot) {
        const auto m = Sim(machine);
        for (const auto& s : m.Snapshots)
            if (s.Name == snapshot)
                for (const auto& p : m.Snapshots)
                    if (p.Id == s.ParentId) return p.Name;
        return {};
    }
    // The machine's snapshots as the setting-data poll shows them; the section's stamp is moved
    // back first, as a snapshot command does, so that the pass reads it.
    QStringList PolledSnapshots(const std::shared_ptr<THyperVServerItem>& host, const QString& name) {
        {
            // The lock covers only the reset of the stamp; the poll runs without it, and it is
            // taken again below to read the collection.
            std::scoped_lock lock(Kessavar().ModelLock);
            host->LastGot_Msvm_VirtualSystemsettingData = QDateTime();
        }
        Poll(host, QStringLiteral("2"));
        std::scoped_lock lock(Kessavar().ModelLock);
        QStringList names;
        // An unknown machine gives the same empty list as a machine without snapshots, so a
        // surrounding WaitFor simply tries again.
        const auto vm = Kessavar().VirtualMachineCollection.ItemByElementName(host, name);
        if (!vm) return names;
        for (int i = 0; i < vm->VirtualSystemSettingDataCollection.Count(); ++i) {
            const auto item = vm->VirtualSystemSettingDataCollection.Items(i);
            // The collection can hold settings other than snapshots; SettingType 5 is what marks a
            // snapshot here and in SnapshotItem, which must use the same filter.
            if (item->SettingType == 5) names << item->ElementName;
        }
        // Sorted so that callers can compare with a fixed list such as A, C whatever order the
        // poll stored the items in.
        names.sort();
        return names;
    }
    std::shared_ptr<TVirtualMachineItem> Item(const std::shared_ptr<THyperVServerItem>& host,
                                              const QString& name) {
        std::scoped_lock lock(Kessavar().ModelLock);
        return Kessavar().VirtualMachineCollection.ItemByElementName(host, name);
    }
    // Polls first, because the model holds a snapshot item only after its setting data has been
    // read. Returns the first snapshot of that name, or null if the machine or the snapshot is not
    // there, so tests assert the result before using it.
    std::shared_ptr<TVirtualSystemSettingDataItem> SnapshotItem(
        const std::shared_ptr<THyperVServerItem>& host, const QString& machine, const QString& name) {
        PolledSnapshots(host, machine);
        std::scoped_lock lock(Kessavar().ModelLock);
        const auto vm = Kessavar().VirtualMachineCollection.ItemByElementName(host, machine);
        if (!vm) return nullptr;
        for (int i = 0; i < vm->VirtualSystemSettingDataCollection.Count(); ++i) {
            const auto item = vm->VirtualSystemSettingDataCollection.Items(i);
            if (item->SettingType == 5 && item->ElementName == name) return item;
        }
        return nullptr;
    }
    // The captions of the host's jobs.
    QStringList JobCaptions(const std::shared_ptr<THyperVServerItem>& host) {
        // Queried from the host directly rather than taken from the model, so no poll is needed
        // first. The list covers whatever jobs the host reports, which is why tests look for a
        // caption with contains instead of comparing the whole list.
        QStringList captions;
        const wmi::Services s = Kessavar().GetWMIService(host);
        for (const wmi::Object& job : s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ConcreteJob")).All())
            captions << job.Value(QStringLiteral("Caption")).ToString();
        return captions;
    }
    // Hands out a copy made under the lock, so the caller can sort it while the observer may still
    // be appending.
    QStringList Commands() {
        std::scoped_lock lock(FMutex);
        return FCommands;
    }
    // The second generation's work runs in a process after the operation returned.
    void WaitForProcesses() {
        // Satisfied as soon as no process whose name starts with "powershell" is listed, so it
        // also passes at once if none has started. Call it only after the operation that starts
        // the process has returned. A wait that fails is recorded, but the test goes on.
        EXPECT_TRUE(WaitFor([&] {
            for (const auto& p : hostsim::Processes::Of(*Pc).List())
                if (p.Name.startsWith(QLatin1String("powershell"), Qt::CaseInsensitive)) return false;
            return true;
        }));
    }

    std::shared_ptr<hostsim::Computer> Pc;

private:
    // Guards FCommands, which the PowerShell observer writes and Commands() reads.
    std::mutex FMutex;
    QStringList FCommands;
};

// ---------------------------------------------------------------------------------------------
// Second-generation command lines (what reaches PowerShell on the host)

TEST_F(SnapshotOps, TheSecondGenerationSelectsTheMachineAndTheSnapshotAsLiterals) {
    auto host = Host(kV2, {WithSnapshots(QStringLiteral("vm"), MachineState::Off)});
    const auto vm = Item(host, QStringLiteral("vm"));
    auto b = SnapshotItem(host, QStringLiteral("vm"), QStringLiteral("B"));
    ASSERT_TRUE(vm && b);
    QString id, configuration;
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        id = vm->Name;
        configuration = b->ConfigurationID;
        // A quote in an id cannot end the literal or the command line.
        b->ConfigurationID = QStringLiteral("it's \"x\"");
    }
    // Shows that the poll had filled in a real id before it was replaced; otherwise the test would
    // pass even if the field were never read from the host.
    ASSERT_FALSE(configuration.isEmpty());
    // Inside a single-quoted PowerShell literal a quote is written twice and double quotes stay as
    // they are, so it's "x" becomes 'it''s "x"'. The machine's id is put in unchanged.
    const QString select =
        QStringLiteral("Get-VM -ID '%1' | Get-VMSnapshot | Where-Object {$_.Id -eq 'it''s \"x\"'}").arg(id);

    EXPECT_TRUE(Kessavar().RemoveVirtualSystemSnapshotInt(wmi::Services(), vm, b, host));
    EXPECT_TRUE(Kessavar().RemoveVirtualSystemSnapshotTreeInt(wmi::Services(), vm, b, host));
    EXPECT_TRUE(Kessavar().ApplyVirtualSystemSnapshotInt(wmi::Services(), vm, b, host));
    // Taking a snapshot needs only the machine's id as text, so the quote is tested through that
    // argument: a'b has to arrive as 'a''b'.
    EXPECT_TRUE(Kessavar().CreateVirtualSystemSnapshotInt(wmi::Services(), QStringLiteral("a'b"), host));
    WaitForProcesses();
    // Each runs in a process of its own, so they may reach PowerShell in any order.
    QStringList commands = Commands();
    commands.sort();
    // Compared character for character, including the space after $false in the restore command.
    // The three snapshot commands share the same selection and differ only in the last pipeline
    // step.
    QStringList expected{select + QStringLiteral(" | Remove-VMSnapshot"),
                         select + QStringLiteral(" | Remove-VMSnapshot -IncludeAllChildSnapshots"),
                         select + QStringLiteral(" | Restore-VMSnapshot -Confirm:$false "),
                         QStringLiteral("Get-VM -ID 'a''b' | Checkpoint-VM")};
    expected.sort();
    EXPECT_EQ(commands, expected);
    // No snapshot of that configuration id: nothing changed.
    EXPECT_EQ(SimSnapshots(QStringLiteral("vm")), QStringList({"A", "B", "C"}));
}

// Uses the plain Host() of SnapshotOps: with nothing sent there is no job whose duration would
// matter.
class WithoutSnapshot : public SnapshotOps, public testing::WithParamInterface<const char*> {};

TEST_P(WithoutSnapshot, NothingIsSent) {
    auto host = Host(GetParam(), {WithSnapshots(QStringLiteral("vm"), MachineState::Off)});
    const auto vm = Item(host, QStringLiteral("vm"));
    // Connecting makes calls of its own; clearing the recorder here means the check below sees
    // only what the three operations send.
    World->GetRecorder().Clear();

    EXPECT_FALSE(Kessavar().RemoveVirtualSystemSnapshotInt(wmi::Services(), vm, nullptr, host));
    EXPECT_FALSE(Kessavar().RemoveVirtualSystemSnapshotTreeInt(wmi::Services(), vm, nullptr, host));
    EXPECT_FALSE(Kessavar().ApplyVirtualSystemSnapshotInt(wmi::Services(), vm, nullptr, host));
    // Both routes have to stay silent: the recorder covers the calls to the host, and Commands()
    // the PowerShell lines of the second generation.
    EXPECT_TRUE(World->GetRecorder().Calls().empty());
    EXPECT_TRUE(Commands().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Generations, WithoutSnapshot, testing::Values(kV1, kV2), GenName);

// ---------------------------------------------------------------------------------------------
// Taking, removing and applying, as the next setting-data poll shows it

class Snapshots : public SnapshotOps, public testing::WithParamInterface<const char*> {
protected:
    // The snapshot work takes a job of a second.
    std::shared_ptr<THyperVServerItem> Host(const char* os,
                                            const std::vector<hostsim::virt::MachineSpec>& machines) {
        // This Host() hides the base one, so the call must be qualified or it would recurse
        // without end. The transition time is set through Pc, which the base call fills in.
        auto host = SnapshotOps::Host(os, machines);
        Virt(Pc)->SetTransitionMs(1000);
        return host;
    }
    // The first generation's work is done by the time the job ends; the second's when its
    // process has ended.
    void Settle(const std::shared_ptr<THyperVServerItem>& host) {
        // Needed before checking that something did not happen: without it a second-generation
        // test could look at the machine before the command had run.
        if (!V1(host)) WaitForProcesses();
    }
};

TEST_P(Snapshots, ANewSnapshotBecomesCurrentUnderTheCurrentOne) {
    auto host = Host(GetParam(), {WithSnapshots(QStringLiteral("vm"), MachineState::Off)});

    // Create takes the machine's id, not its model item, so the id comes straight from the
    // simulator.
    EXPECT_TRUE(
        Kessavar().CreateVirtualSystemSnapshotInt(wmi::Services(), Sim(QStringLiteral("vm")).Id, host));
    Settle(host);
    // Four is A, B, C and the new one. Polling happens inside the condition, since the snapshot
    // may appear only after the job's second has passed.
    EXPECT_TRUE(WaitFor([&] { return PolledSnapshots(host, QStringLiteral("vm")).size() == 4; }));
    const auto m = Sim(QStringLiteral("vm"));
    ASSERT_EQ(m.Snapshots.size(), 4u);
    // The simulator appends a new snapshot at the end. The size assertion above keeps back() from
    // being called on an empty list.
    const auto& taken = m.Snapshots.back();
    // Only the fixed start of the generated name is compared; the rest is not known in advance.
    EXPECT_TRUE(taken.Name.startsWith(QLatin1String("vm - ("))) << taken.Name.toStdString();
    EXPECT_EQ(SimParentOf(QStringLiteral("vm"), taken.Name), QStringLiteral("C"));
    EXPECT_EQ(m.CurrentSnapshot, taken.Id);
    EXPECT_TRUE(JobCaptions(host).contains(QStringLiteral("Taking Snapshot")));
    // Success leaves no record, as records are written for refusals.
    EXPECT_TRUE(LogWith(QStringLiteral("CreateVirtualSystemSnapshot")).empty());
}

TEST_P(Snapshots, RemovingOneMovesItsChildrenToItsParent) {
    auto host = Host(GetParam(), {WithSnapshots(QStringLiteral("vm"), MachineState::Off)});
    const auto b = SnapshotItem(host, QStringLiteral("vm"), QStringLiteral("B"));
    ASSERT_TRUE(b);

    EXPECT_TRUE(Kessavar().RemoveVirtualSystemSnapshotInt(wmi::Services(), Item(host, QStringLiteral("vm")),
                                                          b, host));
    Settle(host);
    EXPECT_TRUE(WaitFor([&] {
        return PolledSnapshots(host, QStringLiteral("vm")) == QStringList({"A", "C"});
    }));
    // The model check above shows only names, so the new parent is read from the simulator: C hung
    // under B, and with B gone it hangs under A.
    EXPECT_EQ(SimParentOf(QStringLiteral("vm"), QStringLiteral("C")), QStringLiteral("A"));
    EXPECT_TRUE(JobCaptions(host).contains(QStringLiteral("Removing Snapshot")));
}

TEST_P(Snapshots, RemovingATreeRemovesItsDescendants) {
    auto host = Host(GetParam(), {WithSnapshots(QStringLiteral("vm"), MachineState::Off)});
    const auto b = SnapshotItem(host, QStringLiteral("vm"), QStringLiteral("B"));
    ASSERT_TRUE(b);

    EXPECT_TRUE(Kessavar().RemoveVirtualSystemSnapshotTreeInt(wmi::Services(),
                                                              Item(host, QStringLiteral("vm")), b, host));
    Settle(host);
    // The same B as in the previous test, but here C goes with it, leaving A alone instead of A
    // and C.
    EXPECT_TRUE(WaitFor([&] { return PolledSnapshots(host, QStringLiteral("vm")) == QStringList({"A"}); }));
    EXPECT_TRUE(JobCaptions(host).contains(QStringLiteral("Removing Snapshot")));
}

TEST_P(Snapshots, ApplyingMakesTheSnapshotCurrent) {
    auto host = Host(GetParam(), {WithSnapshots(QStringLiteral("vm"), MachineState::Off)});
    const auto a = SnapshotItem(host, QStringLiteral("vm"), QStringLiteral("A"));
    ASSERT_TRUE(a);
    // Index 0 is A, the root of the tree. Its id is read now to be compared with the machine's
    // current snapshot, which starts out as C.
    const QString aId = Sim(QStringLiteral("vm")).Snapshots.at(0).Id;

    EXPECT_TRUE(
        Kessavar().ApplyVirtualSystemSnapshotInt(wmi::Services(), Item(host, QStringLiteral("vm")), a, host));
    Settle(host);
    // Asked of the simulator because PolledSnapshots returns names only and would look the same
    // before and after.
    EXPECT_TRUE(WaitFor([&] { return Sim(QStringLiteral("vm")).CurrentSnapshot == aId; }));
    // The first generation applies at once, without a job.
    if (!V1(host)) {
        EXPECT_TRUE(JobCaptions(host).contains(QStringLiteral("Restoring")));
    }
    // Going back to A must not drop the later snapshots B and C.
    EXPECT_EQ(SimSnapshots(QStringLiteral("vm")), QStringList({"A", "B", "C"}));
}

TEST_P(Snapshots, ARunningMachineIsNotRestored) {
    auto host = Host(GetParam(), {WithSnapshots(QStringLiteral("vm"), MachineState::Running)});
    const auto a = SnapshotItem(host, QStringLiteral("vm"), QStringLiteral("A"));
    ASSERT_TRUE(a);
    const QString current = Sim(QStringLiteral("vm")).CurrentSnapshot;

    // Kept in a variable because the right answer depends on the generation: false for the first,
    // true for the second, although neither changes the machine.
    const bool sent =
        Kessavar().ApplyVirtualSystemSnapshotInt(wmi::Services(), Item(host, QStringLiteral("vm")), a, host);
    Settle(host);
    EXPECT_EQ(Sim(QStringLiteral("vm")).CurrentSnapshot, current);
    EXPECT_EQ(Sim(QStringLiteral("vm")).State, MachineState::Running);
    if (V1(host)) {
        // The method answers at once: the refusal is the operation's.
        EXPECT_FALSE(sent);
        const auto records = LogWith(QStringLiteral("ApplyVirtualSystemSnapshot"));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0].Text.endsWith(QLatin1String("(return value 32775)")))
            << records[0].Text.toStdString();
    } else {
        // The command line started; its refusal shows only in what the polls read.
        EXPECT_TRUE(sent);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, Snapshots, testing::Values(kV1, kV2), GenName);

// The first generation ignores which machine is passed: A belongs to vm, so vm changes even though
// other is given. This is not run for the second generation, whose command first selects the
// machine by id and then looks among that machine's snapshots.
TEST_F(SnapshotOps, TheFirstGenerationAppliesToTheMachineTheSnapshotBelongsTo) {
    auto host = Host(kV1, {WithSnapshots(QStringLiteral("vm"), MachineState::Off),
                           Vm(QStringLiteral("other"), MachineState::Off)});
    const auto a = SnapshotItem(host, QStringLiteral("vm"), QStringLiteral("A"));
    ASSERT_TRUE(a);
    const QString aId = Sim(QStringLiteral("vm")).Snapshots.at(0).Id;

    EXPECT_TRUE(Kessavar().ApplyVirtualSystemSnapshotInt(wmi::Services(), Item(host, QStringLiteral("other")),
                                                         a, host));
    // No wait is needed, since the first generation has applied the snapshot by the time the call
    // returns.
    EXPECT_EQ(Sim(QStringLiteral("vm")).CurrentSnapshot, aId);
    EXPECT_TRUE(Sim(QStringLiteral("other")).Snapshots.empty());
}

// ---------------------------------------------------------------------------------------------
// Virtual disks

class Disks : public SnapshotOps, public testing::WithParamInterface<const char*> {
protected:
    // Call after Host(): it needs Pc, and the generation decides the extension. It also fills the
    // four path members that the tests pass to the operations.
    void AddDisks(const std::shared_ptr<THyperVServerItem>& host) {
        const QString ext = V1(host) ? QStringLiteral("vhd") : QStringLiteral("vhdx");
        Fixed = QStringLiteral("D:\\Disks\\fixed.") + ext;
        // The characters &, < and > have a meaning in XML, so this path shows whether a value
        // comes back decoded; the child's ParentPath must equal it exactly.
        Parent = QStringLiteral("D:\\Disks\\R&D <base>.") + ext;
        // Gives .avhd for the first generation and .avhdx for the second.
        Child = QStringLiteral("D:\\Disks\\child.a") + ext;
        Other = QStringLiteral("D:\\Disks\\other.") + ext;
        VirtualDisk fixed;
        fixed.Path = Fixed;
        fixed.Type = VirtualDisk::Fixed;
        // 10 shifted left by 30 is 10,737,418,240 bytes; the information test expects exactly this
        // number as text. The ull suffix matters, as the value does not fit in 32 bits.
        fixed.MaxInternalSize = 10ull << 30;
        VirtualDisk parent;
        parent.Path = Parent;
        VirtualDisk child;
        child.Path = Child;
        child.Type = VirtualDisk::Differencing;
        child.ParentPath = Parent;
        // Has no link to the child, which makes it the wrong target for a merge.
        VirtualDisk other;
        other.Path = Other;
        for (const auto& d : {fixed, parent, child, other}) Virt(Pc)->AddVirtualDisk(d);
    }
    QString Fixed, Parent, Child, Other;
};

TEST_P(Disks, EachValuedPropertyIsOneLineWithItsDecodedValue) {
    auto host = Host(GetParam(), {});
    AddDisks(host);
    const bool v1 = V1(host);
    // Type is the number expected in the text: 2 for the fixed disk, 3 for the parent, whose type
    // is left at the default, and 4 for the differencing child.
    struct Case {
        QString Path;
        int Type;
        QString ParentPath;
    };
    for (const Case& c : {Case{Fixed, 2, QString()}, Case{Parent, 3, QString()}, Case{Child, 4, Parent}}) {
        rtl::TStringList lines;
        // A line put in beforehand shows that the call adds to the caller's list and does not
        // clear it.
        lines.Add(QStringLiteral("Kept=yes"));
        Kessavar().GetVHDInfoInt(wmi::Services(), host, c.Path, lines);
        SCOPED_TRACE(c.Path.toStdString());
        EXPECT_EQ(lines.Values(QStringLiteral("Kept")), QStringLiteral("yes"));
        EXPECT_EQ(lines.Values(QStringLiteral("Type")), QString::number(c.Type));
        EXPECT_EQ(lines.Values(QStringLiteral("ParentPath")), c.ParentPath);
        // A null property leaves no line, not an empty one.
        if (c.ParentPath.isEmpty()) {
            // Values gives an empty string for a missing name as well as for an empty value, so
            // only the index of -1 proves that there is no line.
            EXPECT_EQ(lines.IndexOfName(QStringLiteral("ParentPath")), -1);
        }
        EXPECT_FALSE(lines.Values(QStringLiteral("MaxInternalSize")).isEmpty());
        // The generations report different properties: FileSize and InUse are checked for the
        // first, Path for the second.
        if (v1) {
            EXPECT_FALSE(lines.Values(QStringLiteral("FileSize")).isEmpty());
            EXPECT_EQ(lines.Values(QStringLiteral("InUse")), QStringLiteral("FALSE"));
        } else {
            EXPECT_EQ(lines.Values(QStringLiteral("Path")), c.Path);
        }
        for (int i = 0; i < lines.Count(); ++i)
            EXPECT_FALSE(lines.Names(i).contains(u'"')) << lines[i].toStdString();
    }
    rtl::TStringList fixed;
    Kessavar().GetVHDInfoInt(wmi::Services(), host, Fixed, fixed);
    EXPECT_EQ(fixed.Values(QStringLiteral("MaxInternalSize")), QString::number(10ull << 30));

    // An unknown path must leave the list untouched, with no partial or error lines in it.
    rtl::TStringList missing;
    Kessavar().GetVHDInfoInt(wmi::Services(), host, QStringLiteral("D:\\Disks\\none.vhd"), missing);
    EXPECT_EQ(missing.Count(), 0);
}

TEST_P(Disks, AMergeGoesIntoItsParentChainOnly) {
    auto host = Host(GetParam(), {});
    AddDisks(host);

    // Other is not among the child's ancestors, so the merge is refused at once, with one record
    // and the child unmerged.
    EXPECT_FALSE(Kessavar().MergeVHDInt(wmi::Services(), host, Child, Other));
    const auto records = LogWith(QStringLiteral("MergeVirtualHardDisk"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].Text.endsWith(QLatin1String("(return value 32773)")))
        << records[0].Text.toStdString();
    EXPECT_FALSE(Virt(Pc)->FindVirtualDisk(Child)->Merged);

    EXPECT_TRUE(Kessavar().MergeVHDInt(wmi::Services(), host, Child, Parent));
    // The call can return before the merge has finished, so the flag is waited for.
    EXPECT_TRUE(WaitFor([&] { return Virt(Pc)->FindVirtualDisk(Child)->Merged; }));
    // Still the one record of the refusal above: the successful merge added none.
    EXPECT_EQ(LogWith(QStringLiteral("MergeVirtualHardDisk")).size(), 1u);
}

TEST_P(Disks, AChainInUseIsNotMerged) {
    auto spec = Vm(QStringLiteral("vm"), MachineState::Off);
    auto host = Host(GetParam(), {});
    AddDisks(host);
    hostsim::virt::Disk disk;
    disk.Path = Child;
    spec.Config.Disks = {disk};
    // Attached after the disks have been added, so the child's path already exists. The same merge
    // succeeds in the previous test, so the attachment alone causes the refusal, even with the
    // machine off.
    Virt(Pc)->AddMachine(spec);

    EXPECT_FALSE(Kessavar().MergeVHDInt(wmi::Services(), host, Child, Parent));
    const auto records = LogWith(QStringLiteral("MergeVirtualHardDisk"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].Text.endsWith(QLatin1String("(return value 32775)")))
        << records[0].Text.toStdString();
    EXPECT_FALSE(Virt(Pc)->FindVirtualDisk(Child)->Merged);
}

INSTANTIATE_TEST_SUITE_P(Generations, Disks, testing::Values(kV1, kV2), GenName);

}  // namespace
