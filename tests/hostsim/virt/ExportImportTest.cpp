// Exports of the simulated hosts: the first generation's methods with their job and codes, the
// export setting data found through the machine, Export-VM on the second generation, and the
// layout each host writes (definition, disk copies, snapshots, 2008 R2's config.xml).
#include "tests/hostsim/virt/VirtTest.h"

#include "hostsim/PowerShell.h"

namespace {

using namespace virttest;
using hostsim::virt::SnapshotSpec;

class VirtExports : public VirtTest {
protected:
    void SetUp() override {
        VirtTest::SetUp();
        ui::SetClockScale(1000);  // an export's copying seconds pass in real milliseconds
    }
    // web with one disk and a snapshot, in the state given, on a host of that version.
    std::shared_ptr<hostsim::Computer> Host(const char* os, MachineState state = MachineState::Off) {
        hostsim::virt::HostSpec spec;
        MachineSpec m = Vm(QStringLiteral("web"), state);
        hostsim::virt::Disk disk;
        disk.Path = QStringLiteral("C:\\VMs\\web.vhd");
        disk.SizeBytes = 8ull << 30;
        m.Config.Disks.push_back(disk);
        SnapshotSpec snap;
        snap.Name = QStringLiteral("before");
        m.Snapshots = {snap};
        spec.Machines.push_back(m);
        auto pc = AddHost(QStringLiteral("HV1"), QLatin1String(os), spec);
        pc->Files().AddDirectory(QStringLiteral("E:\\Exports"));
        Id = Model(pc)->FindMachine(QStringLiteral("web"))->Id;
        return pc;
    }
    // A first-generation export call: its return value, the job it started waited for.
    int ExportV1(const QString& method, const QString& folder) {
        auto s = Virt(QStringLiteral("HV1"), 1);
        auto in = InParams(s, QStringLiteral("Msvm_VirtualSystemManagementService"), method);
        in.SetValue(QStringLiteral("ComputerSystem"), SystemPath(s, Id));
        in.SetValue(QStringLiteral("ExportDirectory"), folder);
        if (method.endsWith(QLatin1String("Ex"))) {
            auto settings = s.ExecQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE resultClass = "
                                                       "Msvm_VirtualSystemExportSettingData")
                                            .arg(SystemPath(s, Id)));
            EXPECT_EQ(settings.Count(), 1);
            if (settings.Count() != 1) return -1;
            in.SetValue(QStringLiteral("ExportSettingData"), settings[0].GetText_(1));
        } else {
            in.SetValue(QStringLiteral("CopyVmState"), true);
        }
        auto out = s.ExecMethod(ServicePath(s), method, in);
        const int rv = out.Value(QStringLiteral("ReturnValue")).ToInt();
        if (rv == 4096) {
            const QString job = out.Value(QStringLiteral("Job")).ToString();
            EXPECT_TRUE(WaitFor([&] { return s.Get(job).Value(QStringLiteral("JobState")).ToInt() == 7; }));
        }
        return rv;
    }
    hostsim::ps::RunResult Run(const std::shared_ptr<hostsim::Computer>& pc, const QString& text) {
        hostsim::ps::RunContext context;
        context.Host = pc.get();
        context.Stop = std::make_shared<std::atomic<bool>>(false);
        return hostsim::ps::RunCommand(context, text);
    }
    QString Id;
};

struct LayoutCase {
    const char* Os;
    const char* Method;  // empty: Export-VM
    const char* Extension;
    bool ConfigXml;
};

class VirtExportLayout : public VirtExports, public testing::WithParamInterface<LayoutCase> {};

TEST_P(VirtExportLayout, WritesTheDefinitionDiskCopiesAndSnapshotsThatAnImportReadsBack) {
    const LayoutCase c = GetParam();
    auto pc = Host(c.Os);
    const QString root = QStringLiteral("E:\\Exports\\web");
    if (*c.Method) {
        EXPECT_EQ(ExportV1(QLatin1String(c.Method), QStringLiteral("E:\\Exports")), 4096);
    } else {
        const auto r =
            Run(pc, QStringLiteral("Get-VM -ID '%1' | Export-VM \u2013Path 'E:\\Exports'").arg(Id));
        EXPECT_EQ(r.ExitCode, 0) << r.Errors.join(QLatin1Char('\n')).toStdString();
    }
    const QString definition =
        root + QStringLiteral("\\Virtual Machines\\") + Id + QLatin1String(c.Extension);
    ASSERT_TRUE(pc->Files().Exists(definition)) << definition.toStdString();
    EXPECT_TRUE(pc->Files().ReadFile(definition)->contains(Id.toUtf8()));
    EXPECT_TRUE(pc->Files().Exists(root + QStringLiteral("\\Virtual Hard Disks\\web.vhd")));
    EXPECT_TRUE(Model(pc)->FindVirtualDisk(root + QStringLiteral("\\Virtual Hard Disks\\web.vhd")));
    const auto machine = Model(pc)->FindMachine(Id);
    EXPECT_TRUE(pc->Files().Exists(root + QStringLiteral("\\Snapshots\\") + machine->Snapshots[0].Id +
                                   QLatin1String(c.Extension)));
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
                             return QString::fromLatin1(i.param.Os).remove(QLatin1Char('.')).toStdString() +
                                    (*i.param.Method ? "Wmi" : "PowerShell");
                         });

struct RefusalCase {
    const char* Os;
    const char* Method;
    MachineState State;
    const char* Folder;
    int Code;
};

class VirtExportRefusal : public VirtExports, public testing::WithParamInterface<RefusalCase> {};

TEST_P(VirtExportRefusal, AnswersTheDocumentedCodeAndWritesNothing) {
    const RefusalCase c = GetParam();
    auto pc = Host(c.Os, c.State);
    EXPECT_EQ(ExportV1(QLatin1String(c.Method), QLatin1String(c.Folder)), c.Code);
    EXPECT_FALSE(pc->Files().Exists(QStringLiteral("E:\\Exports\\web")));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, VirtExportRefusal,
    testing::Values(
        RefusalCase{"6.0.6002", "ExportVirtualSystem", MachineState::Running, "E:\\Exports", 32775},
        RefusalCase{"6.0.6002", "ExportVirtualSystem", MachineState::Saved, "E:\\Exports", 32775},
        RefusalCase{"6.1.7601", "ExportVirtualSystemEx", MachineState::Running, "E:\\Exports", 32775},
        RefusalCase{"6.1.7601", "ExportVirtualSystemEx", MachineState::Off, "E:\\Missing", 32773},
        RefusalCase{"6.0.6002", "ExportVirtualSystem", MachineState::Off, "E:\\Missing", 32773}));

TEST_F(VirtExports, ExportVirtualSystemExTakesASavedMachine) {
    auto pc = Host("6.1.7601", MachineState::Saved);
    EXPECT_EQ(ExportV1(QStringLiteral("ExportVirtualSystemEx"), QStringLiteral("E:\\Exports")), 4096);
    EXPECT_TRUE(pc->Files().Exists(QStringLiteral("E:\\Exports\\web\\config.xml")));
}

TEST_F(VirtExports, ExportVmRefusesARunningMachineBefore2016AndAFolderHoldingAnExport) {
    auto pc = Host("6.3.9600", MachineState::Running);
    auto r = Run(pc, QStringLiteral("Export-VM -Name web -Path 'E:\\Exports'"));
    EXPECT_EQ(r.Errors.size(), 1);
    EXPECT_FALSE(pc->Files().Exists(QStringLiteral("E:\\Exports\\web")));
    Model(pc)->SetState(Id, MachineState::Off);
    EXPECT_TRUE(Run(pc, QStringLiteral("Export-VM -Name web -Path 'E:\\Exports'")).Errors.isEmpty());
    r = Run(pc, QStringLiteral("Export-VM -Name web -Path 'E:\\Exports'"));
    ASSERT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(r.Errors[0].contains(QLatin1String("already holds an export")));
}

}  // namespace
