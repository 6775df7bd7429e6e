// The first generation's snapshot methods: a snapshot taken under the current one with its
// differencing disks and its job, the tree operations (remove one, remove a subtree, apply) as the
// setting data then shows them, and the refusals.
#include "tests/hostsim/virt/VirtTest.h"

namespace {

using namespace virttest;
using hostsim::virt::SnapshotSpec;

// Each test gets a freshly built host. SetUp fills Host, Id and S, which the helpers need: SnapId
// and SnapPath look a snapshot up in the model, Call runs a method of the management service, and
// Tree reads the result back through a query. A change is thus made and checked through WMI, not
// just in the model.
class VirtSnapshots : public VirtTest {
protected:
    // web, off, with one disk and the tree A (B (C), D); the running configuration derives from C.
    void SetUp() override {
        VirtTest::SetUp();
        hostsim::virt::HostSpec spec;
        MachineSpec m;
        m.Name = QStringLiteral("web");
        hostsim::virt::Disk disk;
        disk.Path = QStringLiteral("C:\\VMs\\web.vhd");
        m.Config.Disks.push_back(disk);
        // Without a second argument the snapshot is a leaf. Children are taken by value, so each
        // parent holds copies of them.
        const auto snap = [](const char* name, std::vector<SnapshotSpec> children = {}) {
            SnapshotSpec x;
            x.Name = QLatin1String(name);
            x.Children = std::move(children);
            return x;
        };
        // C is built apart from the rest because Current has to be set before C is copied into B's
        // children; a later change to c would not reach the tree.
        SnapshotSpec c = snap("C");
        c.Current = true;
        const SnapshotSpec a = snap("A", {snap("B", {c}), snap("D")});
        m.Snapshots = {a};
        spec.Machines.push_back(m);
        Host = AddHost("HV1", "6.1.7601", spec);
        Id = Model(Host)->FindMachine("web")->Id;
        S = Virt("HV1", 1);
    }
    // Snapshots form a flat list in the model whatever their depth, so one loop finds nested ones
    // too. The first match wins, so names looked up here must be unique; an unknown name gives an
    // empty string.
    QString SnapId(const QString& name) {
        const auto m = Model(Host)->FindMachine(Id);
        for (const auto& snap : m->Snapshots)
            if (snap.Name == name) return snap.Id;
        return {};
    }
    QString SnapPath(const QString& name) {
        return QStringLiteral("Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%1\"").arg(SnapId(name));
    }
    // The snapshots' names with their parents' names, as the setting data shows them ("C<B").
    QStringList Tree() {
        // Parents are resolved in a second pass, once all names are known, since a child's row may
        // come before its parent's.
        QMap<QString, QString> names;  // InstanceID path part → name
        auto rows = S.ExecQuery(
            QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE SystemName = '%1'").arg(Id));
        std::vector<std::pair<QString, QString>> links;
        for (int i = 0; i < rows.Count(); ++i) {
            // SettingType 3 marks the running configuration, shown as "*" instead of by its
            // ElementName.
            const QString name =
                rows[i].Value("SettingType").ToInt() == 3 ? "*" : rows[i].Value("ElementName").ToString();
            names[rows[i].Value("InstanceID").ToString()] = name;
            links.emplace_back(name, rows[i].Value("Parent").ToString());
        }
        QStringList tree;
        for (const auto& [name, parent] : links) {
            QString parentName;
            // Parent is a path with the InstanceID inside it, hence contains and not equality. A
            // root has an empty Parent and ends up as "A<".
            for (auto it = names.begin(); it != names.end(); ++it)
                if (!parent.isEmpty() && parent.contains(it.key())) parentName = it.value();
            tree << name + "<" + parentName;
        }
        // Sorting makes the result independent of row order. "*" sorts before letters, so expected
        // lists start with the running configuration.
        tree.sort();
        return tree;
    }
    // Returns only the method's ReturnValue; a caller that also needs output such as Job or
    // SnapshotSettingData passes out.
    int Call(const QString& method, const std::vector<std::pair<QString, wmi::Variant>>& args,
             wmi::Object* out = nullptr) {
        auto in = InParams(S, "Msvm_VirtualSystemManagementService", method);
        for (const auto& [name, value] : args) in.SetValue(name, value);
        wmi::Object result = S.ExecMethod(ServicePath(S), method, in);
        if (out) *out = result;
        return result.Value("ReturnValue").ToInt();
    }

    std::shared_ptr<hostsim::Computer> Host;
    QString Id;
    wmi::Services S;
};

TEST_F(VirtSnapshots, ANewSnapshotHangsUnderTheCurrentOneWithDifferencingDisks) {
    Model(Host)->SetState(Id, MachineState::Running);
    wmi::Object out;
    // 4096 comes with a job, yet the snapshot's setting data can already be fetched below, before
    // the job is waited for.
    ASSERT_EQ(Call("CreateVirtualSystemSnapshot", {{"SourceSystem", SystemPath(S, Id)}}, &out), 4096);
    const wmi::Object job = S.Get(out.Value("Job").ToString());
    EXPECT_EQ(job.Value("Caption").ToString(), "Taking Snapshot");
    const wmi::Object snap = S.Get(out.Value("SnapshotSettingData").ToString());
    const QString name = snap.Value("ElementName").ToString();
    EXPECT_TRUE(name.startsWith("web - (")) << name.toStdString();
    EXPECT_TRUE(snap.Value("Parent").ToString().contains(SnapId("C")));
    // The running configuration has moved from C to the new snapshot. mid(10) drops the ten
    // characters of "Microsoft:" and leaves the id.
    EXPECT_TRUE(S.Get(SettingPath(S, Id))
                    .Value("Parent")
                    .ToString()
                    .contains(snap.Value("InstanceID").ToString().mid(10)));
    // The machine now writes into a differencing child of its disk; the snapshot keeps the parent.
    const auto m = *Model(Host)->FindMachine(Id);
    const QString child = m.Config.Disks[0].Path;
    EXPECT_TRUE(child.endsWith(".avhd")) << child.toStdString();
    // The new snapshot is the last entry in the model's list.
    EXPECT_EQ(m.Snapshots.back().Config.Disks[0].Path, "C:\\VMs\\web.vhd");
    const auto vhd = Model(Host)->FindVirtualDisk(child);
    // An assertion, because the disk is dereferenced on the next lines.
    ASSERT_TRUE(vhd);
    EXPECT_EQ(vhd->Type, hostsim::virt::VirtualDisk::Differencing);
    EXPECT_EQ(vhd->ParentPath, "C:\\VMs\\web.vhd");
    EXPECT_TRUE(Host->Files().Exists(child));
    // The job is fetched anew on each poll, as the object read earlier keeps its old values.
    ASSERT_TRUE(WaitFor([&] { return S.Get(job.Path_().Path()).Value("JobState").ToInt() == 7; }));
}

struct TreeCase {
    const char* Name;
    const char* Method;
    const char* Snapshot;
    MachineState State;
    // Expected ReturnValue: 4096 for the removals, 0 for an apply that is done, 32775 for one
    // refused.
    int Code;
    QStringList Tree;  // afterwards; "*" is the running configuration
};
// Googletest finds this overload by argument type and prints the name in failures instead of the
// raw bytes of the struct.
void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtSnapshotTree : public VirtSnapshots, public testing::WithParamInterface<TreeCase> {};

TEST_P(VirtSnapshotTree, TheSettingDataShowsTheTreeAfterwards) {
    const TreeCase& c = GetParam();
    Model(Host)->SetState(Id, c.State);
    // The removal methods take the snapshot alone; applying also needs the machine, added below.
    std::vector<std::pair<QString, wmi::Variant>> args{{"SnapshotSettingData", SnapPath(c.Snapshot)}};
    // Wrapped in QLatin1String to compare the text; comparing the bare pointers would compare
    // addresses.
    if (QLatin1String(c.Method) == QLatin1String("ApplyVirtualSystemSnapshot"))
        args.emplace_back("ComputerSystem", SystemPath(S, Id));
    EXPECT_EQ(Call(QLatin1String(c.Method), args), c.Code);
    // Read without waiting for a job, so even where the call returns 4096 the tree must have
    // changed by the time it returns.
    EXPECT_EQ(Tree(), c.Tree);
}

// Removing B alone hands its child to its parent: C<B becomes C<A, and the running configuration
// stays on C. Removing the current C moves "*" up to B. Removing the subtree at B takes C along,
// so "*" lands on A; removing it at A leaves "*" without a parent. Applying D moves only "*", and
// the refused apply leaves everything as SetUp built it.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtSnapshotTree,
    testing::Values(
        TreeCase{"RemoveOne",
                 "RemoveVirtualSystemSnapshot",
                 "B",
                 MachineState::Off,
                 4096,
                 {"*<C", "A<", "C<A", "D<A"}},
        TreeCase{"RemoveTheCurrent",
                 "RemoveVirtualSystemSnapshot",
                 "C",
                 MachineState::Running,
                 4096,
                 {"*<B", "A<", "B<A", "D<A"}},
        TreeCase{"RemoveTree",
                 "RemoveVirtualSystemSnapshotTree",
                 "B",
                 MachineState::Off,
                 4096,
                 {"*<A", "A<", "D<A"}},
        TreeCase{"RemoveWholeTree", "RemoveVirtualSystemSnapshotTree", "A", MachineState::Off, 4096, {"*<"}},
        TreeCase{"Apply",
                 "ApplyVirtualSystemSnapshot",
                 "D",
                 MachineState::Off,
                 0,
                 {"*<D", "A<", "B<A", "C<B", "D<A"}},
        TreeCase{"ApplySaved",
                 "ApplyVirtualSystemSnapshot",
                 "D",
                 MachineState::Saved,
                 0,
                 {"*<D", "A<", "B<A", "C<B", "D<A"}},
        TreeCase{"ApplyRunning",
                 "ApplyVirtualSystemSnapshot",
                 "D",
                 MachineState::Running,
                 32775,
                 {"*<C", "A<", "B<A", "C<B", "D<A"}}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(VirtSnapshots, ApplyingLeavesTheMachineOffOrSavedAsTheSnapshotWasTaken) {
    Model(Host)->SetState(Id, MachineState::Running);
    wmi::Object out;
    ASSERT_EQ(Call("CreateVirtualSystemSnapshot", {{"SourceSystem", SystemPath(S, Id)}}, &out), 4096);
    const QString running = out.Value("SnapshotSettingData").ToString();
    // Applying is refused while the machine runs, so it is turned off first.
    Model(Host)->SetState(Id, MachineState::Off);
    const auto apply = [&](const QString& snapshot) {
        return Call("ApplyVirtualSystemSnapshot",
                    {{"ComputerSystem", SystemPath(S, Id)}, {"SnapshotSettingData", snapshot}});
    };
    ASSERT_EQ(apply(running), 0);
    EXPECT_EQ(EnabledState(S, Id), 32769);  // saved
    // The machine is still saved from the previous apply, a state from which applying is allowed.
    // A leaves it off, so the saved state does not carry over.
    ASSERT_EQ(apply(SnapPath("A")), 0);
    EXPECT_EQ(EnabledState(S, Id), 3);
    // The machine's disk is a new child of the snapshot's.
    const auto m = *Model(Host)->FindMachine(Id);
    EXPECT_EQ(Model(Host)->FindVirtualDisk(m.Config.Disks[0].Path)->ParentPath, "C:\\VMs\\web.vhd");
}

TEST_F(VirtSnapshots, UnknownSnapshotsAndMachinesAreInvalidParameters) {
    // Well formed, but no snapshot has this id.
    const QString nowhere =
        "Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:00000000-0000-0000-0000-000000000000\"";
    EXPECT_EQ(Call("RemoveVirtualSystemSnapshot", {{"SnapshotSettingData", nowhere}}), 32773);
    // This path names existing setting data, the machine's running configuration, which is not a
    // snapshot.
    EXPECT_EQ(Call("RemoveVirtualSystemSnapshotTree", {{"SnapshotSettingData", SettingPath(S, Id)}}), 32773);
    // An existing object again, but the service and not a machine.
    EXPECT_EQ(Call("CreateVirtualSystemSnapshot", {{"SourceSystem", ServicePath(S)}}), 32773);
    EXPECT_EQ(Call("ApplyVirtualSystemSnapshot",
                   {{"ComputerSystem", SystemPath(S, Id)}, {"SnapshotSettingData", nowhere}}),
              32773);
    // A, B, C and D are all still there, and nothing was added.
    EXPECT_EQ(Model(Host)->FindMachine(Id)->Snapshots.size(), 4u);
}

}  // namespace
