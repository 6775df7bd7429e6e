// Export of machines against simulated hosts of every generation: the export lands on the host, a
// refusal of the first generation is one record and one box, values with quotes reach Export-VM as
// one literal each, and an export longer than the wait returns and finishes on the host; the
// storage files a setting data object lists; imports of every generation as tracked jobs, the
// validation of the disk files and the trial import's refusals.
#include "EngineTest.h"

#include "hostsim/FileSystem.h"
#include "hostsim/Processes.h"
#include "model/TJobItem.h"
#include "model/TProgressWindow.h"
#include "platform/ui/RecordingUiService.h"

#include <atomic>
#include <memory>
#include <mutex>

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

// Fixture for exports of a machine called web on one simulated host. Host() fills in Pc and Id, so
// helpers that use them must not run before it. Message boxes are recorded in Boxes, where a test
// can count and read them.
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
        // The simulator chooses the id. It names the machine in the export call and, from 2012,
        // the configuration file in the export folder.
        Id = Virt(Pc)->FindMachine(QStringLiteral("web"))->Id;
        auto host = Connected(QStringLiteral("HV1"));
        // Attached after the host is connected, so that commands run while connecting are not
        // collected. The mutex allows for the observer being called on another thread than the
        // test's.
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
    // True once both the configuration folder and the disk are there, for E:\Exports below
    // E:\Exports\web. It is tied to the names web and web.vhdx that Host() sets up. An export may
    // still be running when the call returns, so tests poll this.
    bool Exported(const QString& folder) {
        return Pc->Files().Exists(folder + QStringLiteral("\\web\\Virtual Machines")) &&
               Pc->Files().Exists(folder + QStringLiteral("\\web\\Virtual Hard Disks\\web.vhdx"));
    }

    std::shared_ptr<hostsim::Computer> Pc;
    QString Id;
    std::shared_ptr<ui::RecordingUiService> Boxes = std::make_shared<ui::RecordingUiService>();
    // Has to stand after Boxes: members are built in the order of their declaration and destroyed
    // in reverse, so this scope ends before the fixture lets its recorder go.
    ui::ScopedService ScopedBoxes{Boxes};

private:
    std::mutex FMutex;
    QStringList FCommands;
};

class ExportEveryGeneration : public ExportImport, public testing::WithParamInterface<const char*> {};

TEST_P(ExportEveryGeneration, LandsOnTheHost) {
    auto host = Host(GetParam());
    // True is expected also where the export has only been started and its job still has to run.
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
                             // A parameter's name in googletest may hold only letters, digits and
                             // underscores, so the dots are taken out: 6.0.6002 becomes 606002.
                             return QString::fromLatin1(i.param).remove(QLatin1Char('.')).toStdString();
                         });

struct RefusalCase {
    const char* Os;
    MachineState State;
    // Text looked for in the log record. The space at the end of "ExportVirtualSystem " keeps that
    // method apart from ExportVirtualSystemEx, which begins with the same letters.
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
    // The box repeats the log record word for word, so the user sees the same method and return
    // value as the log.
    EXPECT_EQ(boxes[0].Text, records[0].Text);
    EXPECT_FALSE(Pc->Files().Exists(QStringLiteral("E:\\Exports\\web")));
}

INSTANTIATE_TEST_SUITE_P(States, ExportRefusal,
                         testing::Values(RefusalCase{"6.0.6002", MachineState::Saved, "ExportVirtualSystem "},
                                         RefusalCase{"6.1.7601", MachineState::Running,
                                                     "ExportVirtualSystemEx"}));

TEST_F(ExportImport, AFolderWithQuotesReachesExportVmAsOneLiteral) {
    auto host = Host("6.2.9200");
    // PowerShell takes the typographic quote U+2019 as a single quote too. In a single-quoted
    // literal all three quotes of this name have to be doubled, not just the ASCII one.
    const QString folder = QStringLiteral("E:\\Exports\\Bob's \u2019new\u2019");
    Pc->Files().AddDirectory(folder);
    EXPECT_TRUE(Kessavar().ExportMachineInt(host, Id, folder));
    EXPECT_TRUE(WaitFor([&] { return Exported(folder); }));
    const QStringList commands = Commands();
    ASSERT_EQ(commands.size(), 1);
    // The dash before Path is U+2013, an en dash, which PowerShell accepts in front of a
    // parameter; the expected text has to use the same character.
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
    // The call stops waiting after 19 to 40 s, before the 50 s of copying are over, and still
    // returns true: an export that goes on is not a failure. The files are therefore looked for
    // twice, first missing and later there.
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
    // Pc is set here and not by Host(), so the member Id stays empty and the machine's id goes
    // into a local variable.
    Pc = AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"), {spec});
    auto host = Connected(QStringLiteral("HV1"));
    const QString id = Virt(Pc)->FindMachine(QStringLiteral("db"))->Id;
    const QString setting =
        QStringLiteral(
            "\\\\HV1\\root\\virtualization\\v2:Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%1\"")
            .arg(id);
    rtl::TStringList results;
    // This entry must be gone afterwards: GetStorageDevices replaces the content of the list and
    // does not append to it.
    results.Add(QStringLiteral("left over"));
    Kessavar().GetStorageDevices(host, setting, results);
    ASSERT_EQ(results.Count(), 2);
    EXPECT_EQ(results[0], QStringLiteral("D:\\VMs\\db.vhdx"));
    EXPECT_EQ(results[1], QStringLiteral("D:\\VMs\\db-log.vhdx"));

    // A brace would close the object path and let the rest run as part of the query.
    results.Add(QStringLiteral("left over"));
    // An unchanged number of queries shows that the path is refused before anything is sent to the
    // host. The list is emptied all the same, so a caller that catches the exception finds no old
    // paths in it.
    const int queries = static_cast<int>(World->GetRecorder().Queries().size());
    EXPECT_THROW(Kessavar().GetStorageDevices(host, setting + QStringLiteral("} WHERE x"), results),
                 std::exception);
    EXPECT_EQ(results.Count(), 0);
    EXPECT_EQ(static_cast<int>(World->GetRecorder().Queries().size()), queries);
}

}  // namespace

namespace {

// web exported to E:\Exports\web on its host; the source removed unless an import gives a new id.
class Imports : public ExportImport {
protected:
    void SetUp() override {
        ExportImport::SetUp();
        // The tests follow each import job themselves. A job is due for the cluster thread's sweep
        // as soon as the import lets it go, and a sweep holding it when a test refreshes it would
        // make that refresh read nothing.
        Kessavar().ClusterThread->Stop();
    }
    std::shared_ptr<THyperVServerItem> ExportedHost(const char* os, bool keepSource) {
        // This helper uses EXPECT because a failing ASSERT returns without a value and does not
        // compile in a function that returns one. A failed export is reported here and the test
        // goes on.
        auto host = Host(os);
        EXPECT_TRUE(Kessavar().ExportMachineInt(host, Id, QStringLiteral("E:\\Exports")));
        EXPECT_TRUE(WaitFor([&] {
            Pc->RunPendingJobs();
            return Exported(QStringLiteral("E:\\Exports"));
        }));
        // An import that keeps the id needs it to be free, so the source is removed; the exported
        // files stay.
        if (!keepSource) Virt(Pc)->RemoveMachine(Id);
        return host;
    }
    // The import as the wizard fills it in for the host's generation.
    std::shared_ptr<TJobItem> Import(const std::shared_ptr<THyperVServerItem>& host, bool newId, bool copy,
                                     const QString& target = QStringLiteral("D:\\VMs")) {
        const QString folder = QStringLiteral("E:\\Exports\\web");
        // Before 2012 the import is given the export folder itself and an empty path for the
        // snapshots.
        if (host->ServerVersion() < wmi2012)
            return Kessavar().ImportMachineInt(host, newId, copy, QStringLiteral("web2"), folder, QString(),
                                               target, target,
                                               target + QStringLiteral("\\Virtual Hard Disks"));
        // From 2012 the import is given the configuration file, named by the machine's id: .vmcx
        // from OS level 1000 on, .xml below. So 10.0.14393 reads Id.vmcx and 6.3.9600 reads
        // Id.xml, both in Virtual Machines.
        const QString ext = Pc->OsLevel() >= 1000 ? QStringLiteral(".vmcx") : QStringLiteral(".xml");
        return Kessavar().ImportMachineInt(host, newId, copy, QStringLiteral("web2"),
                                           folder + QStringLiteral("\\Virtual Machines\\") + Id + ext,
                                           folder + QStringLiteral("\\Snapshots"), target, target,
                                           target + QStringLiteral("\\Virtual Hard Disks"));
    }
    QStringList ErrorsOf(const std::shared_ptr<TJobItem>& job) {
        auto lock = job->Lock();
        return job->Errors;
    }
    bool AnyPlanned() {
        for (const auto& m : Virt(Pc)->Machines())
            if (m.Planned) return true;
        return false;
    }
    std::vector<hostsim::virt::Machine> Imported(const QString& name) {
        // Leaves out planned machines and the source. The id alone does not tell the source, as an
        // import may keep it, so its disk on C: is checked too; imported disks lie on D: or E:.
        // Disks[0] is read only once the id has matched.
        std::vector<hostsim::virt::Machine> out;
        for (const auto& m : Virt(Pc)->Machines())
            if (m.Name == name && !m.Planned && !(m.Id == Id && m.Config.Disks[0].Path.startsWith(u'C')))
                out.push_back(m);
        return out;
    }
    std::shared_ptr<TRecordingProgressService> WindowService = std::make_shared<TRecordingProgressService>();
    TScopedProgressService ScopedWindows{WindowService};
};

struct ImportCase {
    const char* Os;
    bool NewId, Copy;
    const char* Name;  // the imported machine's name
    const char* Disk;  // where its disk is
};

class ImportEveryGeneration : public Imports, public testing::WithParamInterface<ImportCase> {};

TEST_P(ImportEveryGeneration, GivesTheMachineAndAJobWithoutErrors) {
    const ImportCase c = GetParam();
    auto host = ExportedHost(c.Os, c.NewId);
    // Shared with the handler, which a later refresh of the job may still raise.
    auto completions = std::make_shared<std::atomic<int>>(0);
    auto job = Import(host, c.NewId, c.Copy);
    ASSERT_TRUE(job);
    {
        // The handler is set under the job's lock, and the block ends before WaitForJob, so this
        // thread does not hold the lock while the job is followed.
        auto lock = job->Lock();
        job->OnJobComplete = [completions](const auto&) { ++*completions; };
        EXPECT_EQ(job->Caption, QStringLiteral("Import"));
        EXPECT_EQ(job->HeaderText, QStringLiteral("Importing VM"));
        EXPECT_FALSE(job->NoSync);
    }
    Kessavar().WaitForJob(host, false, job, 120);
    EXPECT_TRUE(job->Completed);
    EXPECT_GE(completions->load(), 1);  // each later refresh of a completed job raises it again
    EXPECT_TRUE(ErrorsOf(job).isEmpty()) << ErrorsOf(job).join(u'\n').toStdString();
    const auto machines = Imported(QLatin1String(c.Name));
    ASSERT_EQ(machines.size(), 1u);
    // Checks both directions: a new id has to differ from the source's, and a kept one has to be
    // the same.
    EXPECT_EQ(machines[0].Id != Id, c.NewId);
    ASSERT_EQ(machines[0].Config.Disks.size(), 1u);
    EXPECT_EQ(machines[0].Config.Disks[0].Path, QLatin1String(c.Disk));
    EXPECT_TRUE(Pc->Files().Exists(QLatin1String(c.Disk)));
    EXPECT_FALSE(AnyPlanned());
    ASSERT_EQ(WindowService->Windows().size(), 1u);
}

// 2008 has no copy and no name of its own; from 2012 the machine keeps its configuration's name.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ImportEveryGeneration,
    testing::Values(
        ImportCase{"6.0.6002", false, false, "web", "E:\\Exports\\web\\Virtual Hard Disks\\web.vhdx"},
        ImportCase{"6.0.6002", true, false, "web", "E:\\Exports\\web\\Virtual Hard Disks\\web.vhdx"},
        ImportCase{"6.1.7601", true, true, "web2", "D:\\VMs\\Virtual Hard Disks\\web.vhdx"},
        ImportCase{"6.1.7601", false, false, "web2", "E:\\Exports\\web\\Virtual Hard Disks\\web.vhdx"},
        ImportCase{"6.3.9600", false, false, "web", "E:\\Exports\\web\\Virtual Hard Disks\\web.vhdx"},
        ImportCase{"10.0.14393", true, true, "web", "D:\\VMs\\Virtual Hard Disks\\web.vhdx"}),
    [](const testing::TestParamInfo<ImportCase>& i) {
        // The version alone would name two cases alike, which googletest refuses. The flags tell
        // them apart, as in 606002SameIdInPlace and 606002NewIdInPlace.
        return QString::fromLatin1(i.param.Os).remove(u'.').toStdString() +
               (i.param.NewId ? "NewId" : "SameId") + (i.param.Copy ? "Copy" : "InPlace");
    });

// A job left with nothing to follow completes at its next refresh, with its reason alone.
void ExpectEndedWith(const std::shared_ptr<TJobItem>& job, const QString& line) {
    auto completions = std::make_shared<std::atomic<int>>(0);
    bool endedBefore = false;
    {
        auto lock = job->Lock();
        // Read under the same lock that sets the handler, so no completion can slip in between.
        // Exactly one call is asked for only if the job was still open at that moment.
        endedBefore = job->Completed;
        job->OnJobComplete = [completions](const auto&) { ++*completions; };
    }
    job->Refresh(nullptr);
    EXPECT_TRUE(job->Completed);
    // On a loaded machine the sweep of jobs nobody follows may have completed it already.
    if (!endedBefore) {
        EXPECT_EQ(completions->load(), 1);
    }
    auto lock = job->Lock();
    // Compares the whole list, so a second line beside the expected one fails the test as well.
    EXPECT_EQ(job->Errors, QStringList{line});
}

struct RefusedImportCase {
    const char* Os;
    const char* Method;
    const char* Line;
};

class RefusedImport : public Imports, public testing::WithParamInterface<RefusedImportCase> {};

// The trial import from 2012, the import call itself before.
TEST_P(RefusedImport, EndsTheJobWithItsLineAndImportsNothing) {
    const RefusedImportCase c = GetParam();
    auto host = ExportedHost(c.Os, false);
    // Set after the export, so that only the import meets it, and for the one method this
    // generation calls. The value 32768 has to come back in the job's line.
    Pc->GetFaults().SetMethodResult(
        {QStringLiteral("Msvm_VirtualSystemManagementService"), QLatin1String(c.Method)}, 32768);
    auto job = Import(host, false, false);
    ExpectEndedWith(job, QLatin1String(c.Line));
    EXPECT_FALSE(AnyPlanned());
    // Both names are checked, because 6.1.7601 gives the machine the name asked for, web2, while
    // the other two hosts keep web.
    EXPECT_TRUE(Imported(QStringLiteral("web")).empty());
    EXPECT_TRUE(Imported(QStringLiteral("web2")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RefusedImport,
    testing::Values(RefusedImportCase{"10.0.14393", "ImportSystemDefinition",
                                      "ImportSystemDefinition failed with return value 32768"},
                    RefusedImportCase{"6.1.7601", "ImportVirtualSystemEx",
                                      "Import error: \"ImportVirtualSystemEx failed with return value 32768"},
                    RefusedImportCase{"6.0.6002", "ImportVirtualSystem",
                                      "ImportVirtualSystem failed with return value 32768"}));

TEST_F(Imports, ValidationErrorsEndTheJobAndLeaveNoPlannedMachine) {
    struct Case {
        bool Copy;
        const char* Present;  // a file in the way, or the only copy of the disk
        const char* Line;
    };
    for (const Case c :
         {Case{true, "D:\\VMs\\Virtual Hard Disks\\web.vhdx", "File exist on destination \"web.vhdx"},
          Case{false, "E:\\Target\\web.vhdx", "Error: File does NOT exist on Source \"web.vhdx"}}) {
        SCOPED_TRACE(c.Line);
        auto host = ExportedHost("6.3.9600", false);
        // In the copying case this file already lies at the destination. In the other case the
        // disk is taken out of the export and lies only in the target folder, which the import
        // does not accept as the source.
        Pc->Files().AddFile(QLatin1String(c.Present), 1 << 20);
        if (!c.Copy) Pc->Files().Remove(QStringLiteral("E:\\Exports\\web\\Virtual Hard Disks\\web.vhdx"));
        auto job =
            Import(host, false, c.Copy, c.Copy ? QStringLiteral("D:\\VMs") : QStringLiteral("E:\\Target"));
        ExpectEndedWith(job, QLatin1String(c.Line));
        EXPECT_FALSE(AnyPlanned());
        EXPECT_TRUE(Imported(QStringLiteral("web")).empty());
        // HV1 is taken down after each round, so that ExportedHost can add a host of that name
        // again. The manager goes first, as it still has HV1 among its servers.
        Manager.reset();
        World->RemoveComputer(QStringLiteral("HV1"));
    }
}

TEST_F(Imports, ADiskLyingInTheExportFolderMovesIntoVirtualHardDisks) {
    auto host = ExportedHost("10.0.14393", false);
    const QString folder = QStringLiteral("E:\\Exports\\web");
    ASSERT_TRUE(Pc->Files().Rename(folder + QStringLiteral("\\Virtual Hard Disks\\web.vhdx"),
                                   folder + QStringLiteral("\\web.vhdx")));
    // With the folder gone, the import has to create it before it can move the disk there.
    Pc->Files().Remove(folder + QStringLiteral("\\Virtual Hard Disks"));
    auto job = Import(host, false, false);
    Kessavar().WaitForJob(host, false, job, 120);
    EXPECT_TRUE(ErrorsOf(job).isEmpty()) << ErrorsOf(job).join(u'\n').toStdString();
    EXPECT_TRUE(Pc->Files().Exists(folder + QStringLiteral("\\Virtual Hard Disks\\web.vhdx")));
    EXPECT_FALSE(Pc->Files().Exists(folder + QStringLiteral("\\web.vhdx")));
    EXPECT_EQ(Imported(QStringLiteral("web")).size(), 1u);
}

TEST_F(Imports, AFolderWithQuotesReachesTheImportScriptAsOneLiteral) {
    auto host = Host("10.0.14393");
    // The name holds an ASCII quote, typographic quotes and double quotes, so it could end either
    // kind of PowerShell string early.
    const QString exports = QStringLiteral("E:\\Bob's \u2019new\u2019 \"x\"");
    Pc->Files().AddDirectory(exports);
    ASSERT_TRUE(Kessavar().ExportMachineInt(host, Id, exports));
    ASSERT_TRUE(WaitFor([&] { return Exported(exports); }));
    Virt(Pc)->RemoveMachine(Id);
    const QString folder = exports + QStringLiteral("\\web");
    // Called directly because Import() is tied to E:\Exports\web. Without a copy the disk stays
    // where the export put it, so the path checked at the end is the exported one.
    auto job = Kessavar().ImportMachineInt(
        host, false, false, QStringLiteral("web"),
        folder + QStringLiteral("\\Virtual Machines\\") + Id + QStringLiteral(".vmcx"),
        folder + QStringLiteral("\\Snapshots"), exports, exports,
        exports + QStringLiteral("\\Virtual Hard Disks"));
    Kessavar().WaitForJob(host, false, job, 120);
    EXPECT_TRUE(ErrorsOf(job).isEmpty()) << ErrorsOf(job).join(u'\n').toStdString();
    const auto machines = Imported(QStringLiteral("web"));
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_EQ(machines[0].Config.Disks[0].Path, folder + QStringLiteral("\\Virtual Hard Disks\\web.vhdx"));
}

// Each repair of the report meets only sources of its own type: the adapter is disconnected, and
// neither command reports a binding error into the job.
TEST_F(Imports, AnAdapterOnASwitchTheHostLacksIsDisconnectedWithoutErrors) {
    auto host = Host("10.0.14393");
    // Done before the export, so that the exported configuration carries an adapter on a switch
    // HV1 does not have.
    Virt(Pc)->Update(Id, [](hostsim::virt::Machine& m) {
        hostsim::virt::Adapter a;
        a.Id = hostsim::virt::DerivedGuid(QStringLiteral("web/nic"));
        a.Switch = QStringLiteral("elsewhere");
        m.Config.Adapters = {a};
    });
    ASSERT_TRUE(Kessavar().ExportMachineInt(host, Id, QStringLiteral("E:\\Exports")));
    ASSERT_TRUE(WaitFor([&] { return Exported(QStringLiteral("E:\\Exports")); }));
    Virt(Pc)->RemoveMachine(Id);
    auto job = Import(host, false, false);
    Kessavar().WaitForJob(host, false, job, 120);
    EXPECT_TRUE(ErrorsOf(job).isEmpty()) << ErrorsOf(job).join(u'\n').toStdString();
    const auto machines = Imported(QStringLiteral("web"));
    ASSERT_EQ(machines.size(), 1u);
    // The adapter itself has to survive the import; only its switch is empty, which means it is
    // not connected.
    ASSERT_EQ(machines[0].Config.Adapters.size(), 1u);
    EXPECT_TRUE(machines[0].Config.Adapters[0].Switch.isEmpty());
}

}  // namespace
