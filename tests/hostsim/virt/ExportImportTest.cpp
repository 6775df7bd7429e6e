// Exports of the simulated hosts: the first generation's methods with their job and codes, the
// export setting data found through the machine, Export-VM on the second generation, and the
// layout each host writes (definition, disk copies, snapshots, 2008 R2's config.xml); and imports
// of such exports: the first generation's methods, the second's planned systems, and Compare-VM
// with its repairs and Import-VM.
#include "tests/hostsim/virt/VirtTest.h"

#include "hostsim/PowerShell.h"

namespace {

using namespace virttest;
using hostsim::virt::SnapshotSpec;

// Shared by the export and import tests below. Host must run first: it builds the simulated
// computer and stores the machine's id in Id, from which ExportV1 takes the system's path and the
// tests build the file names they expect.
class VirtExports : public VirtTest {
protected:
    void SetUp() override {
        VirtTest::SetUp();
        ui::SetClockScale(1000);  // an export's copying seconds pass in real milliseconds
    }
    // web with one disk and a snapshot, in the state given, on a host of that version.
    std::shared_ptr<hostsim::Computer> Host(const char* os, MachineState state = MachineState::Off) {
        // The same machine serves every version, so a difference in the results comes from the
        // host or the call and not from the setup. What matters is one disk at a known path and
        // one snapshot, because the export has to write a file for each.
        hostsim::virt::HostSpec spec;
        MachineSpec m = Vm(QStringLiteral("web"), state);
        hostsim::virt::Disk disk;
        disk.Path = QStringLiteral("C:\\VMs\\web.vhd");
        // The ull suffix makes the shift 64 bits wide. 8 << 30 is 8,589,934,592, which does not
        // fit a 32-bit int.
        disk.SizeBytes = 8ull << 30;
        m.Config.Disks.push_back(disk);
        SnapshotSpec snap;
        snap.Name = QStringLiteral("before");
        m.Snapshots = {snap};
        // push_back stores a copy, so the disk and the snapshot have to be in m before this line.
        spec.Machines.push_back(m);
        auto pc = AddHost(QStringLiteral("HV1"), QLatin1String(os), spec);
        // An export needs its target folder to exist. E:\Exports is made here, while E:\Missing,
        // which some tests name, is not, and that is what brings the refusal for a bad folder.
        pc->Files().AddDirectory(QStringLiteral("E:\\Exports"));
        // The id is read back from the model under the machine's name. Later lookups use the id,
        // which stays usable where a name does not, such as after an import that leaves two
        // machines called web.
        Id = Model(pc)->FindMachine(QStringLiteral("web"))->Id;
        return pc;
    }
    // A first-generation export call: its return value, the job it started waited for.
    int ExportV1(const QString& method, const QString& folder) {
        // The 1 asks for the first generation's service. The parameter object is built from the
        // method's own definition, so each property set below has to be one that method takes.
        auto s = Virt(QStringLiteral("HV1"), 1);
        auto in = InParams(s, QStringLiteral("Msvm_VirtualSystemManagementService"), method);
        in.SetValue(QStringLiteral("ComputerSystem"), SystemPath(s, Id));
        in.SetValue(QStringLiteral("ExportDirectory"), folder);
        // The two methods share the first two parameters and differ in the third. A name ending in
        // Ex takes a whole setting data instance, the other a single flag. ExportVirtualSystemEx
        // goes through the first branch, ExportVirtualSystem through the second.
        if (method.endsWith(QLatin1String("Ex"))) {
            // The setting data is reached from the machine's own path by association and narrowed
            // by result class, so one row is the expected answer for one machine.
            auto settings = s.ExecQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE resultClass = "
                                                       "Msvm_VirtualSystemExportSettingData")
                                            .arg(SystemPath(s, Id)));
            // An ASSERT cannot stand in a function that returns a value, so the count is expected
            // first and then tested again. Without the early return, settings[0] would be read
            // from an empty answer. The -1 equals none of the codes the callers expect, so their
            // check fails too.
            EXPECT_EQ(settings.Count(), 1);
            if (settings.Count() != 1) return -1;
            // The instance travels as text: GetText_ turns the object into its XML form, which is
            // what the embedded parameter holds.
            in.SetValue(QStringLiteral("ExportSettingData"), settings[0].GetText_(1));
        } else {
            in.SetValue(QStringLiteral("CopyVmState"), true);
        }
        auto out = s.ExecMethod(ServicePath(s), method, in);
        const int rv = out.Value(QStringLiteral("ReturnValue")).ToInt();
        // 4096 means that the work goes on in a job after the method has returned. Waiting here
        // lets the callers look at the exported files at once. Any other code is handed back
        // without a look at Job.
        if (rv == 4096) {
            const QString job = out.Value(QStringLiteral("Job")).ToString();
            // The job is fetched anew on every poll, since an object already read keeps the values
            // it had then. State 7 is a completed job, so one that ends in another state fails
            // this expectation.
            EXPECT_TRUE(WaitFor([&] { return s.Get(job).Value(QStringLiteral("JobState")).ToInt() == 7; }));
        }
        return rv;
    }
    hostsim::ps::RunResult Run(const std::shared_ptr<hostsim::Computer>& pc, const QString& text) {
        // The context holds a plain pointer to the host, so the caller's shared pointer has to
        // keep the computer alive until the command returns. The stop flag is new for each run and
        // starts as false, so no run sees a stop meant for another.
        hostsim::ps::RunContext context;
        context.Host = pc.get();
        context.Stop = std::make_shared<std::atomic<bool>>(false);
        return hostsim::ps::RunCommand(context, text);
    }
    // Set by Host and empty until then. It also names the exported definition file.
    QString Id;
};

// One row for each host version: how to export there and what the folder should look like
// afterwards.
struct LayoutCase {
    const char* Os;
    const char* Method;  // empty: Export-VM
    // The definition and the snapshot files share this extension on a given host.
    const char* Extension;
    // True in the 6.1.7601 row alone. The other rows check that config.xml is absent.
    bool ConfigXml;
};

class VirtExportLayout : public VirtExports, public testing::WithParamInterface<LayoutCase> {};

// Both ways of exporting end in the same checks. With 10.0.14393 the method is empty, so Export-VM
// runs and the definition is expected at E:\Exports\web\Virtual Machines, named by the id with
// .vmcx after it. With 6.0.6002 ExportVirtualSystem runs and the extension is .exp.
TEST_P(VirtExportLayout, WritesTheDefinitionDiskCopiesAndSnapshotsThatAnImportReadsBack) {
    const LayoutCase c = GetParam();
    auto pc = Host(c.Os);
    const QString root = QStringLiteral("E:\\Exports\\web");
    // Looks at the first character: an empty literal starts with its terminating zero, which
    // counts as false and selects PowerShell.
    if (*c.Method) {
        EXPECT_EQ(ExportV1(QLatin1String(c.Method), QStringLiteral("E:\\Exports")), 4096);
    } else {
        // The character before Path is an en dash, which PowerShell takes as a parameter dash just
        // like the hyphen before ID. The machine reaches Export-VM through the pipe and not by
        // name.
        const auto r =
            Run(pc, QStringLiteral("Get-VM -ID '%1' | Export-VM \u2013Path 'E:\\Exports'").arg(Id));
        EXPECT_EQ(r.ExitCode, 0) << r.Errors.join(QLatin1Char('\n')).toStdString();
    }
    // The folder is named after the machine but the definition after its id, so the two must not
    // be mixed up when the path is built.
    const QString definition =
        root + QStringLiteral("\\Virtual Machines\\") + Id + QLatin1String(c.Extension);
    // Has to be an ASSERT, because the next line dereferences the result of reading this file.
    ASSERT_TRUE(pc->Files().Exists(definition)) << definition.toStdString();
    EXPECT_TRUE(pc->Files().ReadFile(definition)->contains(Id.toUtf8()));
    EXPECT_TRUE(pc->Files().Exists(root + QStringLiteral("\\Virtual Hard Disks\\web.vhd")));
    // The file's presence is not enough: the model must also know the copy as a virtual disk.
    EXPECT_TRUE(Model(pc)->FindVirtualDisk(root + QStringLiteral("\\Virtual Hard Disks\\web.vhd")));
    // The machine is still on the host after an export. Its first snapshot is the one Host put
    // there, and that snapshot's id gives the file name checked next.
    const auto machine = Model(pc)->FindMachine(Id);
    EXPECT_TRUE(pc->Files().Exists(root + QStringLiteral("\\Snapshots\\") + machine->Snapshots[0].Id +
                                   QLatin1String(c.Extension)));
    // Comparing with the expected flag checks both directions, so a config.xml on a host that
    // should write none fails as well.
    EXPECT_EQ(pc->Files().Exists(root + QStringLiteral("\\config.xml")), c.ConfigXml);
    EXPECT_TRUE(pc->Files().Exists(QStringLiteral("C:\\VMs\\web.vhd")));  // the source stays
}

INSTANTIATE_TEST_SUITE_P(Hosts, VirtExportLayout,
                         testing::Values(LayoutCase{"6.0.6002", "ExportVirtualSystem", ".exp", false},
                                         LayoutCase{"6.1.7601", "ExportVirtualSystemEx", ".exp", true},
                                         LayoutCase{"6.2.9200", "ExportVirtualSystemEx", ".xml", false},
                                         LayoutCase{"6.3.9600", "", ".xml", false},
                                         LayoutCase{"10.0.14393", "", ".vmcx", false}),
                         [](const testing::TestParamInfo<LayoutCase>& i) {
                             // Test names may hold letters, digits and underscores but no dots, so
                             // these are taken out: 6.0.6002 becomes 606002Wmi and 10.0.14393
                             // becomes 10014393PowerShell. The suffix follows from whether a
                             // method is given.
                             return QString::fromLatin1(i.param.Os).remove(QLatin1Char('.')).toStdString() +
                                    (*i.param.Method ? "Wmi" : "PowerShell");
                         });

// A call that must be refused: the host, the method, the state the machine is in, the target
// folder and the code expected.
struct RefusalCase {
    const char* Os;
    const char* Method;
    MachineState State;
    const char* Folder;
    int Code;
};

class VirtExportRefusal : public VirtExports, public testing::WithParamInterface<RefusalCase> {};

// ExportV1 returns a refusal code directly, as there is no job to wait for. The folder check
// afterwards shows that the refusal came before anything was written for the machine. In the rows
// with E:\Missing it also shows that the export did not go to the usual folder instead.
TEST_P(VirtExportRefusal, AnswersTheDocumentedCodeAndWritesNothing) {
    const RefusalCase c = GetParam();
    auto pc = Host(c.Os, c.State);
    EXPECT_EQ(ExportV1(QLatin1String(c.Method), QLatin1String(c.Folder)), c.Code);
    EXPECT_FALSE(pc->Files().Exists(QStringLiteral("E:\\Exports\\web")));
}

// Two reasons are covered. 32775 answers a machine in the wrong state: running on both versions,
// saved on 6.0.6002. 32773 answers a folder that does not exist, tried with the machine off so
// that its state cannot be the cause.
INSTANTIATE_TEST_SUITE_P(
    Codes, VirtExportRefusal,
    testing::Values(
        RefusalCase{"6.0.6002", "ExportVirtualSystem", MachineState::Running, "E:\\Exports", 32775},
        RefusalCase{"6.0.6002", "ExportVirtualSystem", MachineState::Saved, "E:\\Exports", 32775},
        RefusalCase{"6.1.7601", "ExportVirtualSystemEx", MachineState::Running, "E:\\Exports", 32775},
        RefusalCase{"6.1.7601", "ExportVirtualSystemEx", MachineState::Off, "E:\\Missing", 32773},
        RefusalCase{"6.0.6002", "ExportVirtualSystem", MachineState::Off, "E:\\Missing", 32773}));

// The counterpart to the saved row above: ExportVirtualSystem refuses a saved machine on 6.0.6002,
// while the Ex method on 6.1.7601 accepts it. The config.xml shows that the whole layout was
// written and not just a job started.
TEST_F(VirtExports, ExportVirtualSystemExTakesASavedMachine) {
    auto pc = Host("6.1.7601", MachineState::Saved);
    EXPECT_EQ(ExportV1(QStringLiteral("ExportVirtualSystemEx"), QStringLiteral("E:\\Exports")), 4096);
    EXPECT_TRUE(pc->Files().Exists(QStringLiteral("E:\\Exports\\web\\config.xml")));
}

// The three runs build on each other, so their order counts: the running machine is refused and
// leaves no folder, the same command works once the machine is off, and the folder this leaves
// behind is what the third run meets.
TEST_F(VirtExports, ExportVmRefusesARunningMachineBefore2016AndAFolderHoldingAnExport) {
    auto pc = Host("6.3.9600", MachineState::Running);
    auto r = Run(pc, QStringLiteral("Export-VM -Name web -Path 'E:\\Exports'"));
    EXPECT_EQ(r.Errors.size(), 1);
    EXPECT_FALSE(pc->Files().Exists(QStringLiteral("E:\\Exports\\web")));
    // The state is set in the model directly, so no command has to shut the machine down first.
    Model(pc)->SetState(Id, MachineState::Off);
    EXPECT_TRUE(Run(pc, QStringLiteral("Export-VM -Name web -Path 'E:\\Exports'")).Errors.isEmpty());
    r = Run(pc, QStringLiteral("Export-VM -Name web -Path 'E:\\Exports'"));
    // Stops here unless there is exactly one error, since the next line reads Errors[0].
    ASSERT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(r.Errors[0].contains(QLatin1String("already holds an export")));
}

// Exports web on its host (off), then removes it so that an import may take its id.
class VirtImports : public VirtExports {
protected:
    // Chooses the export call that fits the host: versions starting with 6.0 use
    // ExportVirtualSystem, those with 6.1 the Ex method, and the rest Export-VM. With removeSource
    // false the machine stays and its id remains taken, which a test of an id conflict needs.
    std::shared_ptr<hostsim::Computer> Exported(const char* os, bool removeSource = true) {
        auto pc = Host(os);
        if (QByteArray(os).startsWith("6.0") || QByteArray(os).startsWith("6.1"))
            EXPECT_EQ(ExportV1(QByteArray(os).startsWith("6.0") ? QStringLiteral("ExportVirtualSystem")
                                                                : QStringLiteral("ExportVirtualSystemEx"),
                               QStringLiteral("E:\\Exports")),
                      4096);
        else
            EXPECT_EQ(Run(pc, QStringLiteral("Export-VM -Name web -Path 'E:\\Exports'")).ExitCode, 0);
        // Must come after the export, which needs the machine. The exported files stay on the
        // host's disk for the import to read.
        if (removeSource) Model(pc)->RemoveMachine(Id);
        return pc;
    }
    // Calls a method of the management service and gives its return value. With a 4096 the job may
    // still be running, so a caller that needs the result passes out and hands it to WaitJob.
    // Values are variants because the arguments mix texts and booleans.
    int Call(const wmi::Services& s, const QString& method,
             const std::vector<std::pair<const char*, wmi::Variant>>& args, wmi::Object* out = nullptr) {
        auto in = InParams(s, QStringLiteral("Msvm_VirtualSystemManagementService"), method);
        for (const auto& [name, value] : args) in.SetValue(QLatin1String(name), value);
        auto result = s.ExecMethod(ServicePath(s), method, in);
        if (out) *out = result;
        return result.Value(QStringLiteral("ReturnValue")).ToInt();
    }
    // Gives the result back instead of expecting it here, so that a test can stop with an ASSERT
    // before it reads a machine that was not imported.
    bool WaitJob(const wmi::Services& s, const wmi::Object& out) {
        const QString job = out.Value(QStringLiteral("Job")).ToString();
        return WaitFor([&] { return s.Get(job).Value(QStringLiteral("JobState")).ToInt() == 7; });
    }
};

// The source machine is kept on purpose. That makes the import with the old id fail and the one
// with a new id succeed from the same folder, so GenerateNewID is the one thing that differs
// between the two calls.
TEST_F(VirtImports, ImportVirtualSystemTakesTheExportInPlaceWithItsIdOrANewOne) {
    auto pc = Exported("6.0.6002", false);
    auto s = Virt(QStringLiteral("HV1"), 1);
    const QString folder = QStringLiteral("E:\\Exports\\web");
    EXPECT_EQ(Call(s, QStringLiteral("ImportVirtualSystem"),
                   {{"ImportDirectory", QStringLiteral("E:\\Missing")}, {"GenerateNewID", false}}),
              32773);
    EXPECT_EQ(Call(s, QStringLiteral("ImportVirtualSystem"),
                   {{"ImportDirectory", folder}, {"GenerateNewID", false}}),
              32768);  // web still has that id
    wmi::Object out;
    ASSERT_EQ(Call(s, QStringLiteral("ImportVirtualSystem"),
                   {{"ImportDirectory", folder}, {"GenerateNewID", true}}, &out),
              4096);
    ASSERT_TRUE(WaitJob(s, out));
    // Two machines are now called web, so a lookup by name could give either. They are collected
    // by name and told apart by id.
    std::vector<hostsim::virt::Machine> webs;
    for (const auto& m : Model(pc)->Machines())
        if (m.Name == QLatin1String("web")) webs.push_back(m);
    ASSERT_EQ(webs.size(), 2u);
    // Makes no assumption about which of the two the model lists first.
    const auto& imported = webs[0].Id == Id ? webs[1] : webs[0];
    EXPECT_NE(imported.Id, Id);
    ASSERT_EQ(imported.Config.Disks.size(), 1u);
    // The disk path points into the export folder: this import uses the files where they lie and
    // makes no copy. The exported folder therefore belongs to the new machine from here on.
    EXPECT_EQ(imported.Config.Disks[0].Path, folder + QStringLiteral("\\Virtual Hard Disks\\web.vhd"));
    EXPECT_EQ(imported.Snapshots.size(), 1u);
}

// The import goes in three steps: ask the host for setting data that describes the export, change
// it, and send it back with the import. The source was removed, so GenerateNewId can be false and
// the old id used again.
TEST_F(VirtImports, ImportVirtualSystemExCopiesUnderTheNameItsSettingDataGives) {
    auto pc = Exported("6.1.7601");
    auto s = Virt(QStringLiteral("HV1"), 1);
    const QString folder = QStringLiteral("E:\\Exports\\web");
    // E:\Exports exists, but the export lies one level further down in web, so the folder has no
    // export of its own.
    EXPECT_EQ(Call(s, QStringLiteral("GetVirtualSystemImportSettingData"),
                   {{"ImportDirectory", QStringLiteral("E:\\Exports")}}),
              32773);  // a folder without an export
    wmi::Object out;
    ASSERT_EQ(
        Call(s, QStringLiteral("GetVirtualSystemImportSettingData"), {{"ImportDirectory", folder}}, &out), 0);
    // The result holds the setting data as an embedded instance. Wrapping it together with the
    // session of out gives an object whose properties can be set and whose text can be taken.
    wmi::Object settings(out.Value(QStringLiteral("ImportSettingData")).ToObjectData(), out.Session());
    settings.SetValue(QStringLiteral("GenerateNewId"), false);
    settings.SetValue(QStringLiteral("CreateCopy"), true);
    settings.SetValue(QStringLiteral("Name"), QStringLiteral("web2"));
    settings.SetValue(QStringLiteral("TargetVmDataRoot"), QStringLiteral("D:\\VMs"));
    settings.SetValue(QStringLiteral("TargetVhdDataRoot"), QStringLiteral("D:\\VHDs"));
    settings.Put_();
    // out is used a second time here. The settings were already taken from it, and it now receives
    // the import's result, whose job WaitJob reads.
    ASSERT_EQ(Call(s, QStringLiteral("ImportVirtualSystemEx"),
                   {{"ImportDirectory", folder}, {"ImportSettingData", settings.GetText_(1)}}, &out),
              4096);
    ASSERT_TRUE(WaitJob(s, out));
    // Finding the machine under the old id shows that GenerateNewId false was honoured.
    const auto m = Model(pc)->FindMachine(Id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Name, QStringLiteral("web2"));
    ASSERT_EQ(m->Config.Disks.size(), 1u);
    // The target root and the disk's file name make up the new path: D:\VHDs and web.vhd give
    // D:\VHDs\web.vhd.
    EXPECT_EQ(m->Config.Disks[0].Path, QStringLiteral("D:\\VHDs\\web.vhd"));
    EXPECT_TRUE(pc->Files().Exists(QStringLiteral("D:\\VHDs\\web.vhd")));
    // With CreateCopy the export keeps its own disk, unlike the import in place.
    EXPECT_TRUE(pc->Files().Exists(folder + QStringLiteral("\\Virtual Hard Disks\\web.vhd")));
}

// Follows a planned system through its whole life: import of the definition, then of the
// snapshots, a look at what it names, a change, and its removal. Each step uses the path or the
// rows that the step before it gave.
TEST_F(VirtImports, APlannedSystemNamesTheDefinitionsDisksAndSnapshotsUntilItIsDestroyed) {
    auto pc = Exported("10.0.14393");
    auto s = Virt(QStringLiteral("HV1"), 2);
    const QString folder = QStringLiteral("E:\\Exports\\web");
    const QString file = folder + QStringLiteral("\\Virtual Machines\\") + Id + QStringLiteral(".vmcx");
    // One bad file exists but holds no machine definition, the other was not written at all. Both
    // get code 4.
    pc->Files().WriteFile(QStringLiteral("E:\\Exports\\foreign.vmcx"), "<xml/>");
    for (const char* bad : {"E:\\Exports\\foreign.vmcx", "E:\\Exports\\none.vmcx"})
        EXPECT_EQ(Call(s, QStringLiteral("ImportSystemDefinition"),
                       {{"SystemDefinitionFile", QString::fromLatin1(bad)},
                        {"GenerateNewSystemIdentifier", false}}),
                  4);
    wmi::Object out;
    // A 0 means the work is done when the call returns, so there is no job to wait for and
    // ImportedSystem can be read at once.
    ASSERT_EQ(Call(s, QStringLiteral("ImportSystemDefinition"),
                   {{"SystemDefinitionFile", file},
                    {"SnapshotFolder", folder + QStringLiteral("\\Snapshots")},
                    {"GenerateNewSystemIdentifier", false}},
                   &out),
              0);
    const QString planned = out.Value(QStringLiteral("ImportedSystem")).ToString();
    // Snapshots are taken in by a call of their own that names the planned system. The count of
    // two rows below depends on it.
    EXPECT_EQ(Call(s, QStringLiteral("ImportSnapshotDefinitions"),
                   {{"PlannedSystem", planned}, {"SnapshotFolder", folder + QStringLiteral("\\Snapshots")}}),
              0);
    const auto rows = s.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier = '%1'")
            .arg(Id));
    EXPECT_EQ(rows.Count(), 2);  // the planned machine and its snapshot
    // ConfigurationID picks out the machine's own row. VirtualSystemIdentifier would not do, as
    // the query above shows that the snapshot's row carries the same value there.
    auto setting =
        s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE ConfigurationID = '%1'")
                        .arg(Id))[0];
    // Starts from the setting data's path, since the disk settings hang on the configuration. The
    // disk has to name the exported copy and not the original under C:\VMs.
    const auto disks = s.ExecQuery(
        QStringLiteral("ASSOCIATORS OF {%1} WHERE resultClass = Msvm_StorageAllocationSettingData")
            .arg(setting.Path_().Path()));
    ASSERT_EQ(disks.Count(), 1);
    EXPECT_EQ(disks[0].Value(QStringLiteral("HostResource")).ToArray()[0].ToString(),
              folder + QStringLiteral("\\Virtual Hard Disks\\web.vhd"));
    // The changed row goes back as text. The model then shows the new name with Planned still
    // true, so a change of settings does not turn the planned system into a real one.
    setting.SetValue(QStringLiteral("ElementName"), QStringLiteral("renamed"));
    EXPECT_EQ(Call(s, QStringLiteral("ModifySystemSettings"), {{"SystemSettings", setting.GetText_(1)}}), 0);
    EXPECT_EQ(Model(pc)->FindMachine(Id)->Name, QStringLiteral("renamed"));
    EXPECT_TRUE(Model(pc)->FindMachine(Id)->Planned);
    EXPECT_EQ(Call(s, QStringLiteral("DestroySystem"), {{"AffectedSystem", planned}}), 4096);
    // Destroying runs as a job, so the machine may still be there right after the call. Each poll
    // first lets the host run its pending jobs and then looks whether the id is gone.
    EXPECT_TRUE(WaitFor([&] {
        pc->RunPendingJobs();
        return !Model(pc)->FindMachine(Id);
    }));
}

TEST_F(VirtImports, CompareVmReportsAMissingSwitchAndImportVmTakesTheRepairedReport) {
    auto pc = Host("6.3.9600");
    // The adapter has to be added before the export so that the definition names its switch. The
    // host has no switch called elsewhere, and that is the incompatibility Compare-VM should find.
    Model(pc)->Update(Id, [](hostsim::virt::Machine& m) {
        hostsim::virt::Adapter a;
        a.Id = hostsim::virt::DerivedGuid(QStringLiteral("web/nic"));
        a.Switch = QStringLiteral("elsewhere");
        m.Config.Adapters = {a};
    });
    ASSERT_EQ(Run(pc, QStringLiteral("Export-VM -Name web -Path 'E:\\Exports'")).ExitCode, 0);
    // Frees the id, so that the import can take it again and FindMachine(Id) below finds the
    // imported machine.
    Model(pc)->RemoveMachine(Id);
    const QString file = QStringLiteral("E:\\Exports\\web\\Virtual Machines\\") + Id + QStringLiteral(".xml");

    // Piped to both commands unguarded, each source meets a command that does not take it.
    auto r = Run(pc, QStringLiteral("$report = Compare-VM -Path '%1'\n"
                                    "foreach ($item in $report.Incompatibilities)\n{\n"
                                    "$item.Source | Remove-VMSavedState\n}\n"
                                    "$report.Incompatibilities[0].MessageId")
                         .arg(file));
    // The source is a network adapter, which Remove-VMSavedState cannot take from the pipe. That
    // error does not end the script: its last line still runs and prints the message id, so both
    // the error and the output are checked.
    ASSERT_EQ(r.Errors.size(), 1) << r.Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(r.Errors[0].contains(QLatin1String("cannot be bound")));
    EXPECT_EQ(r.Output, QStringList{QStringLiteral("33012")});

    // The -is test guards the repair, so only adapters reach Disconnect-VMNetworkAdapter. The
    // repair changes the machine the report describes, and the import is then given that same
    // $report and not the path. As the import runs with -AsJob, the script waits for the job
    // before it ends; otherwise the model could be read too early.
    r = Run(pc, QStringLiteral("$report = Compare-VM -Path '%1' -Copy -VirtualMachinePath 'D:\\VMs' "
                               "-VhdDestinationPath 'D:\\VHDs' -SnapshotFilePath 'D:\\VMs'\n"
                               "foreach ($item in $report.Incompatibilities)\n{\n"
                               "if ($item.Source -is [Microsoft.HyperV.PowerShell.VMNetworkAdapter]) "
                               "{ $item.Source | Disconnect-VMNetworkAdapter }\n}\n"
                               "$job = import-vm -CompatibilityReport $report -AsJob\n"
                               "$job | Wait-Job | Out-Null\n$job | Receive-Job | Out-Null")
                    .arg(file));
    EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join(QLatin1Char('\n')).toStdString();
    const auto m = Model(pc)->FindMachine(Id);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Config.Adapters.size(), 1u);
    // The adapter itself is kept, and the empty switch shows that the repair was carried into the
    // import. Without it the name elsewhere would still be here.
    EXPECT_TRUE(m->Config.Adapters[0].Switch.isEmpty());
    // Comes from -VirtualMachinePath, which was given to Compare-VM and not to Import-VM, so the
    // report carries the paths as well.
    EXPECT_EQ(m->DataRoot, QStringLiteral("D:\\VMs"));
}

}  // namespace
