// Export of machines against simulated hosts of every generation: the export lands on the host, a
// refusal of the first generation is one record and one box, values with quotes reach Export-VM as
// one literal each, and an export longer than the wait returns and finishes on the host; the
// storage files a setting data object lists.
#include "EngineTest.h"

#include "hostsim/FileSystem.h"
#include "hostsim/Processes.h"
#include "platform/ui/RecordingUiService.h"

#include <mutex>

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

class ExportImport : public EngineTest {
protected:
    // web with one disk of that size, in that state, on HV1 of that version.
    std::shared_ptr<THyperVServerItem> Host(const char* os, MachineState state = MachineState::Off,
                                            quint64 diskBytes = 8ull << 30) {
        auto spec = Vm(QStringLiteral("web"), state);
        hostsim::virt::Disk disk;
        disk.Path = QStringLiteral("C:\\VMs\\web.vhdx");
        disk.SizeBytes = diskBytes;
        spec.Config.Disks.push_back(disk);
        Pc = AddHost(QStringLiteral("HV1"), QString::fromLatin1(os), {spec});
        Pc->Files().AddDirectory(QStringLiteral("E:\\Exports"));
        Id = Virt(Pc)->FindMachine(QStringLiteral("web"))->Id;
        auto host = Connected(QStringLiteral("HV1"));
        hostsim::Processes::Of(*Pc).SetPowerShellObserver([this](const hostsim::PowerShellInvocation& i) {
            std::scoped_lock lock(FMutex);
            FCommands << i.Command;
        });
        return host;
    }
    QStringList Commands() {
        std::scoped_lock lock(FMutex);
        return FCommands;
    }
    bool Exported(const QString& folder) {
        return Pc->Files().Exists(folder + QStringLiteral("\\web\\Virtual Machines")) &&
               Pc->Files().Exists(folder + QStringLiteral("\\web\\Virtual Hard Disks\\web.vhdx"));
    }

    std::shared_ptr<hostsim::Computer> Pc;
    QString Id;
    std::shared_ptr<ui::RecordingUiService> Boxes = std::make_shared<ui::RecordingUiService>();
    ui::ScopedService ScopedBoxes{Boxes};

private:
    std::mutex FMutex;
    QStringList FCommands;
};

class ExportEveryGeneration : public ExportImport, public testing::WithParamInterface<const char*> {};

TEST_P(ExportEveryGeneration, LandsOnTheHost) {
    auto host = Host(GetParam());
    EXPECT_TRUE(Kessavar().ExportMachineInt(host, Id, QStringLiteral("E:\\Exports")));
    // The first generation's export goes on as the host's job.
    EXPECT_TRUE(WaitFor([&] {
        Pc->RunPendingJobs();
        return Exported(QStringLiteral("E:\\Exports"));
    }));
    EXPECT_TRUE(LogWith(QStringLiteral("Export")).empty());
    EXPECT_EQ(Boxes->CallCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ExportEveryGeneration,
                         testing::Values("6.0.6002", "6.1.7601", "6.2.9200", "6.3.9600", "10.0.14393"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return QString::fromLatin1(i.param).remove(QLatin1Char('.')).toStdString();
                         });

struct RefusalCase {
    const char* Os;
    MachineState State;
    const char* Method;
};

class ExportRefusal : public ExportImport, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ExportRefusal, IsOneRecordAndOneBox) {
    const RefusalCase c = GetParam();
    auto host = Host(c.Os, c.State);
    EXPECT_FALSE(Kessavar().ExportMachineInt(host, Id, QStringLiteral("E:\\Exports")));
    const auto records = LogWith(QStringLiteral("Export"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].Text.contains(QLatin1String(c.Method))) << records[0].Text.toStdString();
    EXPECT_TRUE(records[0].Text.contains(QLatin1String("32775")));
    const auto boxes = Boxes->Calls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, records[0].Text);
    EXPECT_FALSE(Pc->Files().Exists(QStringLiteral("E:\\Exports\\web")));
}

INSTANTIATE_TEST_SUITE_P(States, ExportRefusal,
                         testing::Values(RefusalCase{"6.0.6002", MachineState::Saved, "ExportVirtualSystem "},
                                         RefusalCase{"6.1.7601", MachineState::Running,
                                                     "ExportVirtualSystemEx"}));

TEST_F(ExportImport, AFolderWithQuotesReachesExportVmAsOneLiteral) {
    auto host = Host("6.2.9200");
    const QString folder = QStringLiteral("E:\\Exports\\Bob's \u2019new\u2019");
    Pc->Files().AddDirectory(folder);
    EXPECT_TRUE(Kessavar().ExportMachineInt(host, Id, folder));
    EXPECT_TRUE(WaitFor([&] { return Exported(folder); }));
    const QStringList commands = Commands();
    ASSERT_EQ(commands.size(), 1);
    EXPECT_TRUE(
        commands[0].contains(QStringLiteral("\u2013Path 'E:\\Exports\\Bob''s \u2019\u2019new\u2019\u2019'")))
        << commands[0].toStdString();
    EXPECT_FALSE(Exported(QStringLiteral("E:\\Exports\\Bob")));
}

TEST_F(ExportImport, AnExportLongerThanTheWaitReturnsThenAndFinishesLater) {
    auto host = Host("10.0.14393", MachineState::Off, 200ull << 30);  // 50 s of copying
    const std::int64_t start = ui::TickCount();
    EXPECT_TRUE(Kessavar().ExportMachineInt(host, Id, QStringLiteral("E:\\Exports")));
    const std::int64_t waited = ui::TickCount() - start;
    EXPECT_GE(waited, 19000);
    EXPECT_LT(waited, 40000);
    EXPECT_FALSE(Exported(QStringLiteral("E:\\Exports")));
    EXPECT_TRUE(WaitFor([&] { return Exported(QStringLiteral("E:\\Exports")); }));
}

}  // namespace

namespace {

TEST_F(ExportImport, StorageDevicesListEveryDiskOfTheSettingDataAndRefuseABrace) {
    auto spec = Vm(QStringLiteral("db"), MachineState::Off, 2);
    for (const char* path : {"D:\\VMs\\db.vhdx", "D:\\VMs\\db-log.vhdx"}) {
        hostsim::virt::Disk disk;
        disk.Path = QLatin1String(path);
        spec.Config.Disks.push_back(disk);
    }
    Pc = AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"), {spec});
    auto host = Connected(QStringLiteral("HV1"));
    const QString id = Virt(Pc)->FindMachine(QStringLiteral("db"))->Id;
    const QString setting =
        QStringLiteral(
            "\\\\HV1\\root\\virtualization\\v2:Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%1\"")
            .arg(id);
    rtl::TStringList results;
    results.Add(QStringLiteral("left over"));
    Kessavar().GetStorageDevices(host, setting, results);
    ASSERT_EQ(results.Count(), 2);
    EXPECT_EQ(results[0], QStringLiteral("D:\\VMs\\db.vhdx"));
    EXPECT_EQ(results[1], QStringLiteral("D:\\VMs\\db-log.vhdx"));

    // A brace would close the object path and let the rest run as part of the query.
    results.Add(QStringLiteral("left over"));
    const int queries = static_cast<int>(World->GetRecorder().Queries().size());
    EXPECT_THROW(Kessavar().GetStorageDevices(host, setting + QStringLiteral("} WHERE x"), results),
                 std::exception);
    EXPECT_EQ(results.Count(), 0);
    EXPECT_EQ(static_cast<int>(World->GetRecorder().Queries().size()), queries);
}

}  // namespace
