// Moving a machine with its storage through MigrateVMInt against two simulated hosts: the machine
// with two disks and a snapshot arriving on the destination (its next poll lists it) whatever the
// folder's trailing backslash, the source's files kept only when asked; the ends in error (two disks
// of one file name, a job that fails on the host, a refused call) each reported once in the log,
// the window's text and one box; and nothing at all below 2012.
#include "EngineTest.h"

#include "hostsim/Faults.h"
#include "hostsim/Recorder.h"
#include "model/TProgressWindow.h"
#include "model/TVariables.h"

#include "platform/ui/RecordingUiService.h"

namespace enginetest {
namespace {

// Written without a trailing backslash because it doubles as the expected result: the moved
// machine's DataRoot must equal it exactly, even when the path passed in was "D:\Moved\web\".
const QString kTarget = QStringLiteral("D:\\Moved\\web");

// The second disk's path is a parameter so that an error case can make both disks share a file
// name. The spec carries no id; Build reads that from the host.
hostsim::virt::MachineSpec Web(const QString& second = QStringLiteral("C:\\Data\\data.vhdx")) {
    hostsim::virt::MachineSpec m;
    m.Name = QStringLiteral("web");
    m.Generation = 2;
    m.DataRoot = QStringLiteral("C:\\VMs\\web");
    int location = 0;
    for (const QString& file : {QStringLiteral("C:\\VMs\\web\\system.vhdx"), second}) {
        hostsim::virt::Disk d;
        d.Path = file;
        d.Controller = QStringLiteral("scsi");
        d.ControllerNumber = 0;
        // Both disks sit on SCSI controller 0, so each needs a slot of its own: system.vhdx gets 0
        // and the second disk 1.
        d.Location = location++;
        m.Config.Disks.push_back(d);
    }
    return m;
}

// Build sets up and connects both hosts, Migrate runs the engine's move, and the tests then
// compare three views: the job returned, the recorded windows and boxes, and the simulated hosts
// themselves. Id, the hosts and the server items are empty until Build has run, so it comes first;
// the test for old hosts skips it and sets Source alone.
class Migration : public EngineTest {
protected:
    // The snapshot and the destination's MigrationEnabled are in place before either host is
    // connected, so the engine never sees the hosts without them. The source keeps its default
    // service settings.
    void Build(const hostsim::virt::MachineSpec& machine) {
        SourcePc = AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"), {machine});
        Id = Virt(SourcePc)->FindMachine(QStringLiteral("web"))->Id;
        Virt(SourcePc)->AddSnapshot(Id, QStringLiteral("before"));
        DestinationPc = AddHost(QStringLiteral("HV2"), QStringLiteral("10.0.14393"));
        Virt(DestinationPc)->UpdateSettings([](hostsim::virt::ServiceSettings& s) {
            s.MigrationEnabled = true;
        });
        Source = Connected(QStringLiteral("HV1"));
        Destination = Connected(QStringLiteral("HV2"));
    }
    // VMName carries the machine's id, not its display name. Callers check Completed straight
    // after this returns, without waiting, so they rely on MigrateVMInt coming back only once the
    // job has ended. The result is null when the migration is refused for the host's version.
    std::shared_ptr<TJobItem> Migrate(const QString& destination, const QString& path, bool retain) {
        TVariables params;
        params.SetValue(QStringLiteral("VMName"), Id);
        params.SetValue(QStringLiteral("DestinationHost"), destination);
        params.SetValue(QStringLiteral("DestinationPath"), path);
        params.SetValue(QStringLiteral("RetainCopy"), retain);
        return Kessavar().MigrateVMInt(Source, params);
    }
    // The list is copied while the job's lock is held, because other threads, such as the cluster
    // thread's sweep, may still be working on the same job.
    static QStringList ErrorsOf(const std::shared_ptr<TJobItem>& job) {
        auto lock = job->Lock();
        return job->Errors;
    }
    // Asks the simulated host rather than the engine's model. Once the machine has left the source
    // the list is empty, so a test that needs the old paths must take them before migrating.
    QStringList SourceDisks() const {
        QStringList paths;
        if (const auto m = Virt(SourcePc)->FindMachine(Id))
            for (const auto& d : m->Config.Disks) paths << d.Path;
        return paths;
    }

    // Declaration order matters for both pairs here: each scoped object is initialised from the
    // recorder declared just above it, and is destroyed before that recorder's pointer.
    std::shared_ptr<TRecordingProgressService> Windows = std::make_shared<TRecordingProgressService>();
    TScopedProgressService ScopedWindows{Windows};
    std::shared_ptr<ui::RecordingUiService> Boxes = std::make_shared<ui::RecordingUiService>();
    ui::ScopedService ScopedBoxes{Boxes};
    std::shared_ptr<hostsim::Computer> SourcePc, DestinationPc;
    std::shared_ptr<THyperVServerItem> Source, Destination;
    QString Id;
};

struct MoveCase {
    const char* Name;
    QString Path;
    // Both the RetainCopy parameter and the expected outcome: the source's disk files must still
    // exist exactly when it is true.
    bool Retain;
};

class MigrationMoves : public Migration, public testing::WithParamInterface<MoveCase> {};

TEST_P(MigrationMoves, TheMachineArrivesWithItsDisksAndTheSourceKeepsFilesOnlyWhenAsked) {
    Build(Web());
    const QStringList before = SourceDisks();
    auto job = Migrate(QStringLiteral("HV2"), GetParam().Path, GetParam().Retain);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->Completed);
    EXPECT_TRUE(ErrorsOf(job).isEmpty()) << ErrorsOf(job).join(u'|').toStdString();
    EXPECT_TRUE(Boxes->Calls().empty());
    EXPECT_TRUE(LogWith(QStringLiteral("Migrating VM")).empty());
    const auto windows = Windows->Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].Caption, QStringLiteral("Migrate"));
    EXPECT_EQ(windows[0].Header, QStringLiteral("Migrating VM"));
    EXPECT_TRUE(windows[0].CloseVisible);

    // The engine's item for the destination is polled first so that its machine list is current;
    // the checks after it go to the simulated hosts directly.
    Poll(Destination);
    EXPECT_EQ(MachineNames(Destination), QStringList{QStringLiteral("web")});
    // Holds for both cases: RetainCopy keeps the files, but the machine itself always leaves the
    // source.
    EXPECT_FALSE(Virt(SourcePc)->FindMachine(Id));
    const auto moved = Virt(DestinationPc)->FindMachine(Id);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->DataRoot, kTarget);
    ASSERT_EQ(moved->Config.Disks.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // Only the file name survives the move, so disks from different folders end up side by
        // side: "C:\Data\data.vhdx" is expected at "D:\Moved\web\data.vhdx".
        const QString name = before[i].mid(before[i].lastIndexOf(u'\\') + 1);
        EXPECT_EQ(moved->Config.Disks[std::size_t(i)].Path, kTarget + u'\\' + name);
        EXPECT_TRUE(DestinationPc->Files().Exists(kTarget + u'\\' + name));
        EXPECT_EQ(SourcePc->Files().Exists(before[i]), GetParam().Retain) << before[i].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, MigrationMoves,
                         testing::Values(MoveCase{"TrailingBackslashMoved", kTarget + u'\\', false},
                                         MoveCase{"NoBackslashRetained", kTarget, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct ErrorCase {
    const char* Name;
    QString SecondDisk;
    QString Destination;
    // Makes the host answer the migration call with 32775 instead of starting a job.
    bool Refuse;
    const char* Says;
    bool Prefixed;  // an error of the preparation or the call, rather than the host's job
};

class MigrationErrors : public Migration, public testing::WithParamInterface<ErrorCase> {};

TEST_P(MigrationErrors, AreReportedOnceInTheLogTheWindowAndABox) {
    const ErrorCase& c = GetParam();
    Build(Web(c.SecondDisk));
    if (c.Refuse)
        SourcePc->GetFaults().SetMethodResult({QStringLiteral("Msvm_VirtualSystemMigrationService"),
                                               QStringLiteral("MigrateVirtualSystemToHost")},
                                              32775);
    const QStringList before = SourceDisks();
    // Drops the calls made while connecting, so the search below sees only those from the
    // migration on.
    World->GetRecorder().Clear();
    auto job = Migrate(c.Destination, kTarget, false);
    ASSERT_TRUE(job);
    const auto calls = World->GetRecorder().Calls();
    const bool called = std::any_of(calls.begin(), calls.end(), [](const hostsim::Record& r) {
        return r.Method == QLatin1String("MigrateVirtualSystemToHost");
    });
    // A refused call still counts as called, since the recorder lists it even though the host
    // answered with an error code.
    EXPECT_EQ(called,
              QLatin1String(c.Name) != QLatin1String("DuplicateFileNames"));  // refused before any copy
    EXPECT_TRUE(job->Completed);
    const QStringList errors = ErrorsOf(job);
    ASSERT_EQ(errors.size(), 1) << errors.join(u'|').toStdString();
    EXPECT_TRUE(errors[0].contains(QLatin1String(c.Says))) << errors[0].toStdString();
    EXPECT_EQ(errors[0].startsWith(QLatin1String("Migration error: ")), c.Prefixed);

    const auto records = LogWith(QStringLiteral("Migrating VM"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Severity, TLogSeverity::Error);
    // Log and box both name the source host, even when the destination is what caused the failure.
    EXPECT_TRUE(records[0].Text.startsWith(QStringLiteral("Running command on \"HV1\" \r\n[")));
    ASSERT_EQ(Boxes->Calls().size(), 1u);
    EXPECT_TRUE(Boxes->Calls()[0].Text.startsWith(QStringLiteral("Error Migrating \"HV1\" \r\n[")));
    EXPECT_TRUE(Boxes->Calls()[0].Text.contains(errors[0]));
    const auto windows = Windows->Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].Lines.join(u'\n').contains(errors[0]));

    // A failed move must leave the source as it was: the machine is still listed after a fresh
    // poll, and its disks keep their paths.
    Poll(Source);
    EXPECT_EQ(MachineNames(Source), QStringList{QStringLiteral("web")});
    EXPECT_EQ(SourceDisks(), before);
}

// "SYSTEM.vhdx" and "system.vhdx" lie in different folders and differ in case, yet would collide
// in the one target folder. NOWHERE is never added to the simulated world, so the call is accepted
// and the job fails afterwards.
INSTANTIATE_TEST_SUITE_P(
    Ends, MigrationErrors,
    testing::Values(ErrorCase{"DuplicateFileNames", QStringLiteral("C:\\Data\\SYSTEM.vhdx"),
                              QStringLiteral("HV2"), false, "SYSTEM.vhdx", true},
                    ErrorCase{"JobFailsOnTheHost", QStringLiteral("C:\\Data\\data.vhdx"),
                              QStringLiteral("NOWHERE"), false, "NOWHERE", false},
                    ErrorCase{"RefusedCall", QStringLiteral("C:\\Data\\data.vhdx"), QStringLiteral("HV2"),
                              true, "MigrateVirtualSystemToHost returned 32775", true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A host that stops answering, at the call or while its job is followed, is a lost connection:
// the job completes with that line, reported once. (The call left running may still reach the
// host once it answers again: each case has a world of its own.)
struct HangCase {
    const char* Name;
    const char* Class;
    // Empty when the hang is on the class itself, as for the job's refresh, rather than on a
    // method call.
    const char* Method;
};

class MigrationHangs : public Migration, public testing::WithParamInterface<HangCase> {};

TEST_P(MigrationHangs, AHostCallPastTheDeadlineEndsTheJobAsALostConnection) {
    Build(Web());
    // Shortened only after Build, so that connecting the hosts still runs under the normal
    // deadline.
    Kessavar().WMILocatorTimeOutMilliSec = 3000;
    SourcePc->GetFaults().SetHang({QLatin1String(GetParam().Class), QLatin1String(GetParam().Method)});
    auto job = Migrate(QStringLiteral("HV2"), kTarget, false);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->Completed);
    // The wait's own refresh passes its deadline, or the cluster thread's sweep holds the job in a
    // refresh that never returns and nobody gets through: either is a lost connection.
    const QStringList errors = ErrorsOf(job);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0] == QStringLiteral("Migration error: The RPC server is unavailable.") ||
                errors[0] == QStringLiteral("Migration error: the host does not answer"))
        << errors[0].toStdString();
    EXPECT_EQ(Boxes->Calls().size(), 1u);
    EXPECT_EQ(LogWith(QStringLiteral("Migrating VM")).size(), 1u);
    // The stuck call returns only now. Waiting for InRefresh to clear keeps the test from ending
    // while a thread is still refreshing the job.
    SourcePc->GetFaults().Release();
    EXPECT_TRUE(WaitFor([&] { return !job->InRefresh; }));
}

INSTANTIATE_TEST_SUITE_P(Deadline, MigrationHangs,
                         testing::Values(HangCase{"TheCall", "Msvm_VirtualSystemMigrationService",
                                                  "MigrateVirtualSystemToHost"},
                                         HangCase{"AJobRefresh", "Msvm_MigrationJob", ""}),
                         [](const auto& info) { return std::string(info.param.Name); });

// 0: the host has done it, there is no job to follow: the wait ends at once, without errors.
TEST_F(Migration, ACallDoneAtOnceCompletesTheJobWithoutErrors) {
    Build(Web());
    // The same hook yields an error with 32775 in the refused case; a result of 0 counts as
    // success.
    SourcePc->GetFaults().SetMethodResult(
        {QStringLiteral("Msvm_VirtualSystemMigrationService"), QStringLiteral("MigrateVirtualSystemToHost")},
        0);
    auto job = Migrate(QStringLiteral("HV2"), kTarget, false);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->Completed);
    EXPECT_TRUE(ErrorsOf(job).isEmpty());
    EXPECT_TRUE(Boxes->Calls().empty());
    EXPECT_TRUE(LogWith(QStringLiteral("Migrating VM")).empty());
}

TEST_F(Migration, BelowTwentyTwelveNothingIsDoneButOneErrorRecord) {
    hostsim::virt::MachineSpec old = Web();
    // Generation 2 machines do not exist on a host this old.
    old.Generation = 1;
    AddHost(QStringLiteral("OLD"), QStringLiteral("6.1.7601"), {old});
    // Without Build, Id is empty and HV2 does not exist, yet the one record expected speaks only
    // of the host's version.
    Source = Connected(QStringLiteral("OLD"));
    // Counted beforehand to show that the refusal adds no job to the manager's list, besides
    // returning none.
    const int jobs = Kessavar().Jobs.Count();
    EXPECT_EQ(Migrate(QStringLiteral("HV2"), kTarget, false), nullptr);
    EXPECT_EQ(Kessavar().Jobs.Count(), jobs);
    EXPECT_TRUE(Windows->Windows().empty());
    EXPECT_TRUE(Boxes->Calls().empty());
    const auto records = LogWith(QStringLiteral("Migrating VM"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text, QStringLiteral("Migration needs a 2012 or later host"));
    EXPECT_EQ(records[0].Severity, TLogSeverity::Error);
}

}  // namespace
}  // namespace enginetest
