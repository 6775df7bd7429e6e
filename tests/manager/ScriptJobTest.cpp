// Tracked jobs against simulated hosts: a script job read from the values its script left in the
// job key (completion, failure, errors, results, the not-started and not-completed rules), a
// wrapped host WMI job by its state, the take-up of keys found at connection and their sweep, and
// the sweep and a waiting caller never refreshing one job at once.
#include "EngineTest.h"

#include "hostsim/Processes.h"
#include "hostsim/Registry.h"
#include "hostsim/Repository.h"
#include "platform/rtl/Guid.h"

#include <atomic>
#include <thread>

namespace enginetest {
namespace {

// Drives tracked jobs through refreshes against a simulated host and checks what each job then
// holds and what is left of its key. A test seeds registry values under the job key or plants a
// WMI job object, creates the job, releases its InRefresh flag where it does so by hand, calls
// Refresh and reads the outcome. Errors, Output and similar fields are read under the job's lock,
// Completed and InRefresh without it. Jobs added through Kessavar().Jobs are shared with the
// manager's background sweep, so some tests stop the cluster thread first, while others build a
// job that the list does not hold.
constexpr quint32 kHklm = hostsim::reg::HKEY_LOCAL_MACHINE;
// The upper-case hex letters matter: ItemByGUIDIgnoresCase relies on toLower() giving a different
// string.
const QString kGuid = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000AB01");

// Pc is the simulated computer and Host the manager's item for it. Tests seed and inspect through
// Pc, while the job under test works through Host.
class ScriptJob : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Pc = AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"));
        Host = AddServer(QStringLiteral("HV1"));
    }
    QString Key(const QString& guid = kGuid) const { return TJobItem::LogKey + u'\\' + guid; }
    void Seed(const QString& name, const QString& value, const QString& guid = kGuid) {
        Pc->GetRegistry().Seed(QStringLiteral("HKLM\\") + Key(guid), name, hostsim::reg::REG_SZ, value);
    }
    void SeedMulti(const QString& name, const QStringList& value) {
        Pc->GetRegistry().Seed(QStringLiteral("HKLM\\") + Key(), name, hostsim::reg::REG_MULTI_SZ,
                               wmi::Variant::Strings(value));
    }
    bool KeyThere(const QString& guid = kGuid) { return Pc->GetRegistry().KeyExists(kHklm, Key(guid)); }
    // Adds the job to the manager's list, where the background sweep can find it too. A job comes
    // out of Add held, with InRefresh set, and a held job's Refresh returns at once, so the flag
    // has to be cleared before a test can refresh it. An empty key stands for the default one.
    std::shared_ptr<TJobItem> Job(const QString& key = {}) {
        auto job = Kessavar().Jobs.Add(Host, kGuid, key.isEmpty() ? Key() : key);
        job->InRefresh = false;
        return job;
    }
    // Returns a copy made under the lock, so the caller can compare it after the lock is gone.
    static QStringList ErrorsOf(const std::shared_ptr<TJobItem>& job) {
        auto lock = job->Lock();
        return job->Errors;
    }
    std::shared_ptr<hostsim::Computer> Pc;
    std::shared_ptr<THyperVServerItem> Host;
};

TEST_F(ScriptJob, CompletesFromItsKeyOnceAndThenReadsNothing) {
    Seed(QStringLiteral("ScriptStatus"), QStringLiteral("10"));
    Seed(QStringLiteral("State"), QStringLiteral("Completed"));
    Seed(QStringLiteral("Output"), QStringLiteral("done"));
    Seed(QStringLiteral("JobText"), QStringLiteral("Creating VM..."));
    Seed(QStringLiteral("StartDateTime"), QStringLiteral("01.03.2024 09:30:00"));
    auto job = Job();
    int completions = 0, refreshes = 0;
    {
        // The job is already listed at this point, so its handlers are set under its lock.
        auto lock = job->Lock();
        job->OnRefresh = [&](const auto&) { ++refreshes; };
        job->OnJobComplete = [&](const auto&) { ++completions; };
    }
    job->Refresh(nullptr);
    EXPECT_TRUE(job->Completed);
    {
        auto lock = job->Lock();
        EXPECT_EQ(job->Output, QStringLiteral("done"));
        EXPECT_EQ(job->Text, QStringLiteral("Creating VM..."));
        EXPECT_EQ(job->StartDateTimeStr, QStringLiteral("01.03.2024 09:30:00"));
        // No end time was seeded, so a filled one has to come from the job's own completion.
        EXPECT_FALSE(job->EndDateTimeStr.isEmpty());
        EXPECT_TRUE(job->ShowClose);
        EXPECT_TRUE(job->Errors.isEmpty());
    }
    // Completion deletes the key, which is why later refreshes could not read the values again
    // even if they tried.
    EXPECT_FALSE(KeyThere());

    // Drops what the first refresh recorded, so that the check below sees the second one alone.
    World->GetRecorder().Clear();
    job->Refresh(nullptr);
    EXPECT_TRUE(World->GetRecorder().All().empty());  // a completed job asks the host nothing
    // A refresh of a completed job reads nothing but still raises both events, so two refreshes
    // give 2 of each. A handler has to cope with being called again.
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(refreshes, 2);
    EXPECT_FALSE(job->InRefresh);
}

TEST_F(ScriptJob, FailuresAndErrorsReadFromTheKey) {
    struct Case {
        const char* Name;
        // A status of 5 gives the failed-to-start error by itself. A status of 10 normally means
        // success, yet Blocked in JobStateInfo still turns it into an error.
        const char* Status;
        const char* JobStateInfo;
        // A comma-separated list of quoted entries. The leading Generated Errors: entry is a
        // heading and is not reported, single quotes and spaces stay as they are, and a doubled
        // quote reads as one: say ""hi"" twice becomes say "hi" twice.
        const char* ErrorsValue;
        QStringList Expected;
    } cases[] = {
        {"terminating error", "5", "", "", {TJobItem::FailedToStartText}},
        {"blocked", "10", "Blocked", "", {TJobItem::BlockedText}},
        {"errors once, quotes whole",
         "10",
         "",
         R"("Generated Errors:","Cannot find path 'C:\a b' because it does not exist.","say ""hi"" twice")",
         {QStringLiteral("Cannot find path 'C:\\a b' because it does not exist."),
          QStringLiteral("say \"hi\" twice")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Seeded anew for each case, because the completed job of the case before has deleted the
        // key. Empty values are written too.
        Seed(QStringLiteral("ScriptStatus"), QString::fromUtf8(c.Status));
        Seed(QStringLiteral("JobStateInfo"), QString::fromUtf8(c.JobStateInfo));
        Seed(QStringLiteral("Errors"), QString::fromUtf8(c.ErrorsValue));
        // Built directly instead of through Jobs.Add, so each case gets a fresh job for the same
        // GUID, outside the manager's list.
        auto job = std::make_shared<TJobItem>(Host, kGuid, Key());
        job->InRefresh = false;
        job->Refresh(nullptr);
        // The repeated refresh must not report the errors twice, as the expected lists hold each
        // one once.
        job->Refresh(nullptr);
        EXPECT_TRUE(job->Completed);
        EXPECT_EQ(ErrorsOf(job), c.Expected);
        EXPECT_FALSE(KeyThere());
    }
}

TEST_F(ScriptJob, ResultSkipsTheEchoOnlyForBackgroundJobs) {
    struct Case {
        const char* Name;
        bool StartAsJobs;
        bool Multi;
        // Multi-string entries are joined with commas, and the one holding a space is quoted. The
        // seeded entries are an empty one, PS>Get-VM with a trailing space, and two. Direct lines
        // keep the empty entry, seen as the leading comma, while a background job drops the first
        // entry. A plain string is passed on untouched, its comma and spaces unquoted.
        QString Expected;
    } cases[] = {
        {"background job", true, true, QStringLiteral("\"PS>Get-VM \",two")},
        {"direct lines", false, true, QStringLiteral(",\"PS>Get-VM \",two")},
        {"plain string", true, false, QStringLiteral("a, b and c")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Seed(QStringLiteral("ScriptStatus"), QStringLiteral("10"));
        if (c.Multi) {
            SeedMulti(QStringLiteral("Result"),
                      {QString(), QStringLiteral("PS>Get-VM "), QStringLiteral("two")});
        } else {
            Seed(QStringLiteral("Result"), QStringLiteral("a, b and c"));
        }
        auto job = std::make_shared<TJobItem>(Host, kGuid, Key());
        // Set before the refresh, since the refresh that reads Result decides by it whether the
        // first entry is dropped.
        job->StartAsJobs = c.StartAsJobs;
        job->InRefresh = false;
        job->Refresh(nullptr);
        // Declared after job, so it is released before the job it locks is destroyed.
        auto lock = job->Lock();
        EXPECT_EQ(job->Result, c.Expected);
    }
}

TEST_F(ScriptJob, AScriptWhoseProcessIsGoneFailsAfterSixRefreshes) {
    struct Case {
        const char* Name;
        const char* Status;
        // Starting from 0 the job fails at its sixth refresh. Starting from 10 the limit is
        // already passed and the first refresh fails it.
        int Counted;  // NotStartedCount set beforehand
        int FailsAt;
        // An empty status or 0 counts as not started and gives FailedToStartText. A status of 1
        // means that the script did start, so the missing end values give NoCompletionText
        // instead.
        QString Error;
    } cases[] = {
        {"never started", "", 0, 6, TJobItem::FailedToStartText},
        {"begun only", "0", 0, 6, TJobItem::FailedToStartText},
        {"start limit passed", "", 10, 1, TJobItem::FailedToStartText},
        {"started, ended without its end values", "1", 0, 6, TJobItem::NoCompletionText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Seed(QStringLiteral("ScriptStatus"), QString::fromUtf8(c.Status));
        // With 0 there is no running script process to keep the job alive, unlike the later test
        // that seeds the pid of a live one.
        Seed(QStringLiteral("ProcessID"), QStringLiteral("0"));
        auto job = std::make_shared<TJobItem>(Host, kGuid, Key());
        job->NotStartedCount = c.Counted;
        job->InRefresh = false;
        int refreshes = 0;
        // The cap of 10 ends the loop when the job never fails. The count then differs from
        // FailsAt and the case fails instead of hanging.
        while (!job->Completed && refreshes < 10) {
            job->Refresh(nullptr);
            ++refreshes;
        }
        EXPECT_EQ(refreshes, c.FailsAt);
        EXPECT_EQ(ErrorsOf(job), QStringList{c.Error});
        EXPECT_FALSE(KeyThere());
    }
}

// An operation that gave up before its job had anything to follow: its reason alone, completed by
// whichever refresh comes next, with the events raised then and not before.
TEST_F(ScriptJob, AJobEndedWithoutWorkCompletesAtItsNextRefreshWithItsReasonOnly) {
    struct Case {
        const char* Name;
        bool BySweep;
        bool HostGone;
    } cases[] = {
        {"the caller's refresh", false, false},
        {"the sweep", true, false},
        {"its host removed meanwhile", false, true},
    };
    // The test sweeps itself: the cluster thread's sweep would take the job at once.
    Kessavar().ClusterThread->Stop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // When the host is to go, the case uses an item of its own for HV1. The fixture's Host
        // member would keep the shared one alive after its removal from the collection.
        std::shared_ptr<THyperVServerItem> host = c.HostGone ? AddServer(QStringLiteral("HV1")) : Host;
        const QString guid = rtl::CreateGuidNoBraces();
        auto job = Kessavar().Jobs.Add(host, guid, Key(guid));  // held in preparation
        int refreshes = 0, completions = 0;
        {
            auto lock = job->Lock();
            // Set as if the operation were still preparing the job. EndWithoutWork has to clear
            // it, which is checked further down.
            job->NoSync = true;
            job->OnRefresh = [&](const auto&) { ++refreshes; };
            job->OnJobComplete = [&](const auto& j) {
                ++completions;
                // Completed has to be set before the event is raised, so that a handler can rely
                // on it.
                EXPECT_TRUE(j->Completed);
            };
        }
        World->GetRecorder().Clear();
        // The empty second reason is dropped: one error is expected below, not two.
        job->EndWithoutWork({QStringLiteral("Migration error: no such machine"), QString()});
        EXPECT_FALSE(job->Completed);
        EXPECT_FALSE(job->InRefresh);
        EXPECT_EQ(refreshes + completions, 0);
        {
            auto lock = job->Lock();
            EXPECT_FALSE(job->NoSync);
        }
        if (c.HostGone) {
            // Declared outside the locked block, so the extracted item is not released while
            // ModelLock is held. After the two resets the test holds no reference to it.
            std::shared_ptr<THyperVServerItem> gone;
            {
                std::scoped_lock lock(Kessavar().ModelLock);
                auto& hosts = Kessavar().HyperVServerCollection;
                gone = hosts.Extract(hosts.IndexOf(host));
            }
            host.reset();
            gone.reset();
        }
        if (c.BySweep) {
            Kessavar().SweepJobs(nullptr);
        } else {
            job->Refresh(nullptr);
        }
        EXPECT_TRUE(job->Completed);
        EXPECT_FALSE(job->InRefresh);
        EXPECT_EQ(refreshes, 1);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(ErrorsOf(job), QStringList{QStringLiteral("Migration error: no such machine")});
        EXPECT_TRUE(World->GetRecorder().All().empty());  // nothing was asked of the host
        {
            auto lock = job->Lock();
            EXPECT_TRUE(job->ShowClose);
        }
        // Later refreshes (six and more) add nothing.
        for (int i = 0; i < 7; ++i) job->Refresh(nullptr);
        EXPECT_EQ(ErrorsOf(job).size(), 1);
    }
}

TEST_F(ScriptJob, AScriptWhoseProcessRunsNeverFailsByTheNotStartedRule) {
    // The hang keeps cmd alive after its echo, so the seeded pid names a running process through
    // all ten refreshes, four more than a job with a vanished process survives.
    hostsim::Processes::Of(*Pc).SetHang(QStringLiteral("cmd"));
    const int pid = Host->CreateRemoteProcess(QStringLiteral("cmd /C echo running"));
    ASSERT_GT(pid, 0);
    Seed(QStringLiteral("ProcessID"), QString::number(pid));
    auto job = Job();
    for (int i = 0; i < 10; ++i) job->Refresh(nullptr);
    EXPECT_FALSE(job->Completed);
    EXPECT_TRUE(KeyThere());
    hostsim::Processes::Of(*Pc).Terminate(static_cast<quint32>(pid), 1);
}

// A job may be read from any key, but completion deletes only keys below the job log. Here the job
// completes from a foreign key, and that key stays.
TEST_F(ScriptJob, AKeyOutsideTheJobLogIsNeverDeleted) {
    const QString key = QStringLiteral("Software\\Other\\") + kGuid;
    Pc->GetRegistry().Seed(QStringLiteral("HKLM\\") + key, QStringLiteral("ScriptStatus"),
                           hostsim::reg::REG_SZ, QStringLiteral("10"));
    auto job = Job(QStringLiteral("HKLM:\\") + key);
    job->Refresh(nullptr);
    EXPECT_TRUE(job->Completed);
    EXPECT_TRUE(Pc->GetRegistry().KeyExists(kHklm, key));
}

TEST_F(ScriptJob, ARefreshOfAnUnreachableHostReachesTheCallerAndLetsTheJobGo) {
    Seed(QStringLiteral("ScriptStatus"), QStringLiteral("1"));
    auto job = Job();
    Pc->SetReachable(false);
    EXPECT_THROW(job->Refresh(nullptr), wmi::Error);
    // The flag has to be released on the error path too. If it stayed set, each later refresh
    // would return at once and the job could never complete.
    EXPECT_FALSE(job->InRefresh);
    EXPECT_FALSE(job->Completed);
    Pc->SetReachable(true);
}

TEST_F(ScriptJob, ARefreshPastTheDeadlineHoldsTheJobUntilItsHostCallEnds) {
    // Shortens the limit for host calls to two seconds, so that the hung call below runs into it
    // quickly.
    Kessavar().WMILocatorTimeOutMilliSec = 2000;
    Seed(QStringLiteral("ScriptStatus"), QStringLiteral("10"));
    auto job = Job();
    // StdRegProv is WMI's registry provider, so the job's reading of its key blocks there until
    // Release().
    Pc->GetFaults().SetHang({QStringLiteral("StdRegProv"), QString()});
    EXPECT_THROW(job->Refresh(nullptr), wmi::Error);
    EXPECT_EQ(Host->Status.load(), ssOffline);
    EXPECT_TRUE(job->InRefresh);  // the left call still runs: no second refresh may start
    job->Refresh(nullptr);        // returns at once
    Pc->GetFaults().Release();
    // The left call finishes on its own after Release, so the test has to poll. Completed is
    // checked only once InRefresh has dropped, and it is true because the late result still
    // counts.
    EXPECT_TRUE(WaitFor([&] { return !job->InRefresh; }));
    EXPECT_TRUE(job->Completed);
}

TEST_F(ScriptJob, ProgressTextGivesPercentAndActivity) {
    // Two progress records in one string. With true the last pct is taken, 60, and with false the
    // first, 20.
    const QString two = QStringLiteral(
        "parent = -1 id = 0 act = Exporting stat = Copying cur =  pct = 20 sec = -1 type = Processing "
        "parent = -1 id = 0 act = Exporting stat = Copying cur =  pct = 60 sec = -1 type = Processing");
    EXPECT_EQ(TJobItem::PercentFromProgress(two, true), 60);
    EXPECT_EQ(TJobItem::PercentFromProgress(two, false), 20);
    EXPECT_EQ(TJobItem::ActivityFromProgress(two), QStringLiteral("Exporting"));
    // Text without a pct entry gives -1, which means unknown and is not the same as 0 percent.
    EXPECT_EQ(TJobItem::PercentFromProgress(QStringLiteral("act = x stat = y"), true), -1);
    auto job = std::make_shared<TJobItem>(nullptr, kGuid, Key());
    EXPECT_EQ(job->PercentComplete(), -1);
    job->FPercentComp = 35;
    EXPECT_EQ(job->PercentComplete(), 35);
}

TEST_F(ScriptJob, ItemByGUIDIgnoresCase) {
    auto job = Job();
    EXPECT_EQ(Kessavar().Jobs.ItemByGUID(kGuid.toLower()), job);
    EXPECT_EQ(Kessavar().Jobs.ItemByGUID(QStringLiteral("no-such-guid")), nullptr);
}

// A wrapped host WMI job by its state.
class WrappedJob : public ScriptJob {
protected:
    void SetUp() override {
        ScriptJob::SetUp();
        // Each test refreshes its jobs itself. A new job is due for the cluster thread's sweep at
        // once, and a sweep holding the job when the test asks would make that refresh read nothing.
        Kessavar().ClusterThread->Stop();
        // The host is connected before its server version picks the namespace that the tests plant
        // their jobs in.
        Host->ConnectInt();
        Space = Pc->FindNamespace(VirtualizationNamespace(Host->ServerVersion()));
    }
    // Plants a job object in the simulated namespace and fetches it back through the host's WMI
    // service, so the test holds it the way the manager would. The id goes into the object path
    // unescaped and must not contain quotes or backslashes. The percentage is fixed at 40, which
    // running jobs are later checked for.
    wmi::Object AddJob(const QString& id, int state, int code, const QString& description) {
        wmi::ObjectData o = Space->NewInstance(QStringLiteral("Msvm_ConcreteJob"));
        hostsim::SetValue(o, QStringLiteral("InstanceID"), id);
        hostsim::SetValue(o, QStringLiteral("JobState"), state);
        hostsim::SetValue(o, QStringLiteral("PercentComplete"), 40);
        hostsim::SetValue(o, QStringLiteral("ErrorCode"), code);
        hostsim::SetValue(o, QStringLiteral("ErrorDescription"), description);
        Space->Add(o);
        return Kessavar().GetWMIService(Host).Get(
            QStringLiteral("Msvm_ConcreteJob.InstanceID=\"%1\"").arg(id));
    }
    std::shared_ptr<hostsim::Namespace> Space;
};

TEST_F(WrappedJob, FollowsTheJobStateTable) {
    // States 7 to 10 end the job, while 2, 4, 6, 11 and 12 leave it running. State 7 is a success
    // only with code 0: with 32768 it yields an error. An empty description is replaced by a word
    // for the state, so state 8 with code 0 reads Error: Terminated (Code: 0).
    struct Case {
        int State;
        int Code;
        const char* Description;
        bool Completed;
        QStringList Errors;
    } cases[] = {
        {2, 0, "", false, {}},
        {4, 0, "", false, {}},
        {6, 0, "", false, {}},
        {11, 0, "", false, {}},
        {12, 0, "", false, {}},
        {7, 0, "", true, {}},
        {7, 32768, "Access denied", true, {QStringLiteral("Error: Access denied (Code: 32768)")}},
        {8, 0, "", true, {QStringLiteral("Error: Terminated (Code: 0)")}},
        {9, 0, "", true, {QStringLiteral("Error: Killed (Code: 0)")}},
        {10, 32779, "", true, {QStringLiteral("Error: Exception (Code: 32779)")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.State);
        // The planted objects stay in the namespace from case to case, so each one gets its own
        // id, J1, J2 and so on.
        const wmi::Object wmiJob =
            AddJob(QStringLiteral("J%1").arg(++n), c.State, c.Code, QString::fromUtf8(c.Description));
        auto job = Kessavar().WaitForJob(Host, false, wmiJob, 0);
        job->Refresh(nullptr);
        EXPECT_EQ(job->Completed.load(), c.Completed);
        EXPECT_EQ(ErrorsOf(job), c.Errors);
        if (!c.Completed) {
            auto lock = job->Lock();
            EXPECT_EQ(job->State, QStringLiteral("Running"));
            EXPECT_EQ(job->FPercentComp, 40);
        }
    }
}

TEST_F(WrappedJob, OnlyAJobTheHostNoLongerHasCountsAsEnded) {
    const wmi::Object wmiJob = AddJob(QStringLiteral("J1"), 4, 0, QString());
    auto job = Kessavar().WaitForJob(Host, false, wmiJob, 0);
    // 0x80041001 is WMI's general failure. It says nothing about whether the job still exists, so
    // the refresh throws and the job stays open.
    Pc->GetFaults().SetError({QStringLiteral("Msvm_ConcreteJob"), QString()}, 0x80041001);
    EXPECT_THROW(job->Refresh(nullptr), wmi::Error);
    EXPECT_FALSE(job->Completed);  // a passing error does not end a running import
    Pc->GetFaults().Clear();
    // With the object gone the host answers that there is no such job. That alone counts as the
    // end, and without an error.
    Space->Remove(QStringLiteral("Msvm_ConcreteJob.InstanceID=\"J1\""));
    job->Refresh(nullptr);
    EXPECT_TRUE(job->Completed);
    EXPECT_TRUE(ErrorsOf(job).isEmpty());

    // Without a job object the wait ends at the first refresh.
    const std::int64_t start = ui::TickCount();
    auto none = Kessavar().WaitForJob(Host, false, wmi::Object(), 5);
    EXPECT_TRUE(none->Completed);
    EXPECT_LT(ui::TickCount() - start, 1000);
}

// Keys left on a host become jobs at connection and are swept about 20 s later.
class TakeUp : public ScriptJob {
protected:
    // These tests need the manager's own threads, which take up the keys and sweep the jobs
    // without the test asking.
    bool QuietThreads() const override { return false; }
    // Counts in a snapshot, because ItemByGUID returns a single job and would hide a duplicate.
    // Case is ignored since a job may be listed with a lower-case GUID.
    int JobsOf(const QString& guid) {
        int n = 0;
        for (const auto& j : Kessavar().Jobs.Snapshot())
            if (j->JobGUID.compare(guid, Qt::CaseInsensitive) == 0) ++n;
        return n;
    }
};

TEST_F(TakeUp, KeysFoundAtConnectionAreSweptAndDeletedOnce) {
    const QString other = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000AB02");
    Seed(QStringLiteral("ScriptStatus"), QStringLiteral("10"));
    Seed(QStringLiteral("ScriptStatus"), QStringLiteral("1"), other);
    Pc->GetRegistry().Seed(QStringLiteral("HKLM\\") + TJobItem::LogKey + QStringLiteral("\\not-a-guid"),
                           QStringLiteral("ScriptStatus"), hostsim::reg::REG_SZ, QStringLiteral("10"));
    // Listed in lower case while its key is in upper case, so the take-up has to ignore case to
    // see that this key already has a job.
    auto listed = Kessavar().Jobs.Add(Host, other.toLower(), Key(other));  // already followed
    listed->InRefresh = false;
    const std::int64_t connected = ui::TickCount();
    ASSERT_EQ(Host->ConnectInt(), ssConnected);
    ASSERT_TRUE(WaitFor([&] { return Kessavar().Jobs.ItemByGUID(kGuid) != nullptr; }));
    auto job = Kessavar().Jobs.ItemByGUID(kGuid);
    EXPECT_EQ(JobsOf(kGuid), 1);  // nothing twice
    EXPECT_EQ(JobsOf(other), 1);
    // The key already says 10, but the take-up only lists the job. Reading it is left to the
    // sweep.
    EXPECT_FALSE(job->Completed);
    ASSERT_TRUE(WaitFor([&] { return job->Completed.load(); }));
    const std::int64_t took = ui::TickCount() - connected;
    // The bounds leave room around the wait of about 20 s, which is measured from before the
    // connection.
    EXPECT_GE(took, 15000);
    EXPECT_LT(took, 30000);
    EXPECT_FALSE(KeyThere());
    EXPECT_TRUE(Pc->GetRegistry().KeyExists(kHklm, TJobItem::LogKey + QStringLiteral("\\not-a-guid")));

    // A new connection of the host takes up nothing twice.
    Seed(QStringLiteral("ScriptStatus"), QStringLiteral("10"));
    ASSERT_EQ(Host->ConnectInt(), ssConnected);
    ASSERT_TRUE(WaitFor([&] {
        std::scoped_lock lock(Kessavar().ModelLock);
        return Host->GotServerStartSettings;
    }));
    EXPECT_EQ(JobsOf(kGuid), 1);
}

TEST_F(TakeUp, SweepAndAWaitingCallerNeverRefreshOneJobAtOnce) {
    auto job = Job();
    std::atomic<int> inside{0}, overlaps{0}, calls{0};
    {
        auto lock = job->Lock();
        job->CustomRefresh = [&](const auto&) {
            // fetch_add returns the value from before, so anything above 0 means that another
            // thread is inside the same refresh. The yield that follows widens the window in which
            // an overlap would show.
            if (inside.fetch_add(1) > 0) ++overlaps;
            std::this_thread::yield();
            ++calls;
            inside.fetch_sub(1);
        };
    }
    // The sweep takes the job whenever it reads as due; the caller refreshes it as fast as it can.
    std::atomic<bool> stop{false};
    std::thread due([&] {
        while (!stop) {
            job->Refresh();
            std::this_thread::yield();
        }
    });
    const std::int64_t start = ui::TickCount();
    while (ui::TickCount() - start < 3000) job->Refresh(nullptr);
    stop = true;
    // The thread uses locals of this test, so it has to end before they go out of scope.
    due.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Without at least one call the zero overlaps would prove nothing.
    EXPECT_GT(calls.load(), 0);
}

}  // namespace
}  // namespace enginetest
