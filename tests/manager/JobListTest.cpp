// The host WMI job list against the jobs of a simulated host: first sightings, completions, the
// moving up of running jobs, vanished jobs, failed queries, the skipped jobs of 2016 hosts and the
// machine a job works on.
#include "EngineTest.h"

#include "hostsim/Repository.h"

#include "platform/rtl/DateTimeText.h"
#include "platform/wmi/DateTime.h"

using namespace enginetest;

// Fixture with one connected simulated host, "HV1", that holds the machine "web". Tests put job
// instances straight into the host's virtualization namespace, run a pass with Poll, and compare
// two results: the ids in the model's list and the ids handed to OnJobComplete. The version comes
// from a virtual method, so a derived fixture changes the host's generation without repeating the
// set-up. GetParam works only in tests made with TEST_P; the TEST_F tests here have no parameter
// and rely on the default version.
class JobList : public EngineTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // OsVersion is called here and not in a constructor, so the override of a derived fixture
        // is the one that answers.
        Pc = AddHost("HV1", OsVersion(), {Vm("web")});
        Host = Connected("HV1");
        Services = Kessavar().GetWMIService(Host);
        // Which namespace holds the jobs depends on the host's version, so this needs the
        // connected item. Jobs added to another namespace would not be seen by the pass.
        Space = Pc->FindNamespace(VirtualizationNamespace(Host->ServerVersion()));
        // The ids go into a list and not a set, so a job reported twice shows up twice and fails
        // the comparison.
        Kessavar().OnJobComplete = [this](const auto&, const auto& job) {
            Completed.push_back(job->InstanceID);
        };
    }
    virtual QString OsVersion() const { return QStringLiteral("10.0.14393"); }

    // Adds a job with plausible defaults. The callback runs after them and before the instance is
    // added, so it can override a default, such as the elapsed time, as well as add properties.
    void AddJob(const QString& id, int state, const QString& name = QStringLiteral("Taking Snapshot"),
                const std::function<void(wmi::ObjectData&)>& more = {}) {
        wmi::ObjectData o = Space->NewInstance(QStringLiteral("Msvm_ConcreteJob"));
        hostsim::SetValue(o, QStringLiteral("InstanceID"), id);
        hostsim::SetValue(o, QStringLiteral("Caption"), name);
        hostsim::SetValue(o, QStringLiteral("ElementName"), name);
        hostsim::SetValue(o, QStringLiteral("JobState"), state);
        // Only state 7 gets 100 percent; a job added in state 10 has ended too, but keeps 30.
        hostsim::SetValue(o, QStringLiteral("PercentComplete"), state == 7 ? 100 : 30);
        hostsim::SetValue(o, QStringLiteral("TimeSubmitted"),
                          wmi::LocalToCimDateTime(QDateTime(QDate(2024, 3, 1), QTime(9, 30))));
        // A CIM interval of eight digits for days, then hours, minutes and seconds: twelve seconds
        // here.
        hostsim::SetValue(o, QStringLiteral("ElapsedTime"), QStringLiteral("00000000000012.000000:000"));
        if (more) more(o);
        Space->Add(o);
    }
    // Changes the state alone. A job added as running keeps its 30 percent when it is set to 7, so
    // the tests that use this show that completion is judged by the state and not by the
    // percentage.
    void SetState(const QString& id, int state) {
        Space->Update(QStringLiteral("Msvm_ConcreteJob.InstanceID=\"%1\"").arg(id),
                      [&](wmi::ObjectData& o) { hostsim::SetValue(o, QStringLiteral("JobState"), state); });
    }
    // Runs one pass as a direct call, so a test can look at the list and the reports right after
    // it.
    void Poll() { Host->GetConcreteJobs(Services, Host->UpdateThread.get()); }
    // Returns a copy of the ids in list order, the top of the list first. It takes the model lock
    // itself, so the tests call it before they lock.
    QStringList Listed() {
        std::scoped_lock lock(Kessavar().ModelLock);
        QStringList ids;
        for (int i = 0; i < Host->ConcreteJobCollection.Count(); ++i)
            ids << Host->ConcreteJobCollection.Items(i)->InstanceID;
        return ids;
    }

    std::shared_ptr<hostsim::Computer> Pc;
    std::shared_ptr<THyperVServerItem> Host;
    wmi::Services Services;
    std::shared_ptr<hostsim::Namespace> Space;
    QStringList Completed;
};

// On every generation a job first seen finished is reported once, and a job that finishes between
// two passes is reported on the pass that sees it finished, whatever its final state.
class JobListEveryGeneration : public JobList {
protected:
    QString OsVersion() const override { return QString::fromLatin1(GetParam()); }
};

// The first pass meets all four jobs but reports only DONE, the one already finished. The other
// three then end in three different ways, 7, 5 and 10, and each is reported once.
TEST_P(JobListEveryGeneration, EachCompletionIsReportedOnce) {
    AddJob("DONE", 7);
    AddJob("RUN-7", 4);
    AddJob("RUN-5", 4);
    AddJob("RUN-10", 4);
    Poll();
    EXPECT_EQ(Completed, QStringList({"DONE"}));
    // Nothing changed since the last pass, so a second report of DONE here would mean that the
    // pass forgets what it has reported.
    Poll();
    EXPECT_EQ(Completed, QStringList({"DONE"}));
    SetState("RUN-7", 7);
    SetState("RUN-5", 5);  // suspended counts as finished
    SetState("RUN-10", 10);
    Completed.clear();
    Poll();
    // The second pass after the changes would add duplicates if a finished job were reported on
    // each pass that sees it.
    Poll();
    // The order of the reports within a pass is not part of this test. As text, "RUN-10" sorts
    // before "RUN-5".
    Completed.sort();
    EXPECT_EQ(Completed, QStringList({"RUN-10", "RUN-5", "RUN-7"}));
    // Finished jobs stay in the list for as long as the host still has them.
    EXPECT_EQ(Listed().size(), 4);
}
// The first version is a host of the first generation, the other three are of the second, so both
// namespaces are covered.
INSTANTIATE_TEST_SUITE_P(Hosts, JobListEveryGeneration,
                         testing::Values("6.1.7601", "6.2.9200", "6.3.9600", "10.0.14393"));

// The report here comes with the move and not with a final state: R only goes from 3 to 4, and a
// job in state 4 is not reported when it is first seen. While R is still at 3, the second pass
// leaves it below C.
TEST_F(JobList, ARunningJobBelowAFinishedOneMovesUpAndIsReportedOnce) {
    AddJob("R", 3);
    Poll();
    AddJob("C", 7);
    Poll();
    EXPECT_EQ(Listed(), QStringList({"C", "R"}));  // the newest on top
    SetState("R", 4);
    // Drops the report of C, so that what follows can only come from R.
    Completed.clear();
    Poll();
    EXPECT_EQ(Listed(), QStringList({"R", "C"}));
    EXPECT_EQ(Completed, QStringList({"R"}));
    // R is now above the finished job, so there is nothing left to move and no second report.
    Poll();
    EXPECT_EQ(Completed, QStringList({"R"}));
}

// The two ways in which a job leaves the list. A is missing from a good answer and goes at the
// next pass. B still exists on the host when the query fails, yet the list is cleared and does not
// keep the last good answer.
TEST_F(JobList, AVanishedJobGoesAndAFailedQueryEmptiesTheList) {
    AddJob("A", 7);
    AddJob("B", 4);
    Poll();
    Space->Remove(QStringLiteral("Msvm_ConcreteJob.InstanceID=\"A\""));
    Poll();
    EXPECT_EQ(Listed(), QStringList({"B"}));
    Pc->GetFaults().SetError({"Msvm_ConcreteJob", ""}, wmi::codes::Failed);
    Poll();
    EXPECT_TRUE(Listed().isEmpty());
}

// A job whose properties cannot all be read stays listed, the same item pass after pass, with
// those read before the failure.
TEST_F(JobList, AJobWhosePropertyReadFailsStaysListedWithWhatWasRead) {
    // One incomplete job and what its item must hold. The expected values depend on the order in
    // which the pass reads the properties: what comes before the missing one is filled in, what
    // comes after keeps its initial value.
    struct Case {
        const char* Id;
        const char* Missing;  // the property the host's provider leaves out
        const char* Caption;  // what the item holds afterwards
        int PercentComplete;
    };
    // For P1 the caption and the 55 percent are read before ErrorCode, so both are kept. For P2
    // the first read already fails, so the caption stays empty and the percentage 0, although the
    // host supplies 55.
    const Case cases[] = {{"P1", "ErrorCode", "Adding Resource", 55},  // read after the texts
                          {"P2", "Caption", "", 0}};                   // the first read
    // An ordinary job beside the incomplete one: the failed read must not cost the rest of the
    // list.
    AddJob("A", 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Missing);
        // A provider of jobs that gives its one job without that property.
        Space->DefineClass(
            hostsim::ClassDef("Test_PartialJob", "Msvm_ConcreteJob")
                .Dynamic([c](const hostsim::InstanceRequest& r) {
                    // The class derives from Msvm_ConcreteJob, and a WMI query for a class also
                    // returns instances of its subclasses, so the pass gets this job along with A.
                    // Defining the class again in the second round replaces P1 by P2.
                    wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
                    hostsim::SetValue(o, QStringLiteral("InstanceID"), QString::fromLatin1(c.Id));
                    hostsim::SetValue(o, QStringLiteral("Caption"), QStringLiteral("Adding Resource"));
                    hostsim::SetValue(o, QStringLiteral("PercentComplete"), 55);
                    // Set to 4 so that the 0 expected below can only mean that the state was not
                    // read.
                    hostsim::SetValue(o, QStringLiteral("JobState"), 4);
                    // The property is taken out of the object and not merely left unset, so
                    // reading it is an error and does not give a null.
                    std::erase_if(o.Properties, [&](const wmi::PropertyData& p) {
                        return p.Name == QLatin1String(c.Missing);
                    });
                    return std::vector<wmi::ObjectData>{o};
                }));
        // Holding the first item also keeps its address from being reused, so the comparison of
        // pointers in the second pass really shows that the item was not replaced by a new one.
        std::shared_ptr<TConcreteJobItem> first;
        for (int pass = 0; pass < 2; ++pass) {
            Poll();
            QStringList listed = Listed();
            listed.sort();
            EXPECT_EQ(listed, QStringList({"A", QString::fromLatin1(c.Id)})) << "pass " << pass;
            std::scoped_lock lock(Kessavar().ModelLock);
            auto p = Host->ConcreteJobCollection.ItemByInstanceID(QString::fromLatin1(c.Id));
            ASSERT_TRUE(p);
            if (!first) first = p;
            EXPECT_EQ(p, first) << "pass " << pass;
            EXPECT_EQ(p->Caption, QString::fromLatin1(c.Caption));
            EXPECT_EQ(p->PercentComplete, c.PercentComplete);
            EXPECT_EQ(p->JobState, 0);  // read after the failure: never
        }
    }
}

// A job is skipped only when both conditions hold, type 50 and next to no elapsed time. I1 and I2
// took 0.0001 and 0.00025 seconds and are dropped. SLOW50 has the type but took half a second, and
// OTHER is as short as I1 but of type 51, so both are listed. The skipped jobs are not reported as
// complete either.
TEST_F(JobList, TheInstantJobsOfType50AreNeverListedOn2016Hosts) {
    auto type = [](int t, const char* elapsed) {
        // Captures by value, because the parameters of the outer lambda are gone by the time
        // AddJob calls this one.
        return [=](wmi::ObjectData& o) {
            hostsim::SetValue(o, QStringLiteral("JobType"), t);
            hostsim::SetValue(o, QStringLiteral("ElapsedTime"), QString::fromLatin1(elapsed));
        };
    };
    AddJob("I1", 7, "Instant", type(50, "00000000000000.000100:000"));
    AddJob("I2", 7, "Instant", type(50, "00000000000000.000250:000"));
    AddJob("SLOW50", 7, "Slow", type(50, "00000000000000.500000:000"));
    AddJob("OTHER", 7, "Other", type(51, "00000000000000.000100:000"));
    Poll();
    QStringList listed = Listed();
    listed.sort();
    EXPECT_EQ(listed, QStringList({"OTHER", "SLOW50"}));
    Completed.sort();
    EXPECT_EQ(Completed, QStringList({"OTHER", "SLOW50"}));
}

TEST_F(JobList, AJobKeepsTheHostsTextsAndTimes) {
    AddJob("A", 10, "Restoring", [](wmi::ObjectData& o) {
        hostsim::SetValue(o, QStringLiteral("ErrorSummaryDescription"), QStringLiteral("Disk full"));
        hostsim::SetValue(o, QStringLiteral("ErrorCode"), 32768);
        hostsim::SetValue(o, QStringLiteral("DeleteOnCompletion"), true);
    });
    Poll();
    std::scoped_lock lock(Kessavar().ModelLock);
    auto job = Host->ConcreteJobCollection.ItemByInstanceID("A");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->ElementName, "Restoring");
    EXPECT_EQ(job->ErrorSummaryDescription, "Disk full");
    EXPECT_EQ(job->ErrorCode, 32768);
    EXPECT_EQ(job->DeleteOnCompletion, 0);  // a Boolean's text is no number
    EXPECT_EQ(job->ElapsedTime, "00000000000012.000000:000");
    // The expected text is built from the same local time that AddJob stored, so the check does
    // not depend on the time zone or date format of the machine that runs the test.
    EXPECT_EQ(job->TimeSubmitted, rtl::DateTimeToStr(QDateTime(QDate(2024, 3, 1), QTime(9, 30))));
    EXPECT_EQ(Host->ConcreteJobCollection.ItemByInstanceID("a"), nullptr);  // instance ids compare exactly
}

// Uses a job that the simulated host creates itself for a state request, and not one made by
// AddJob, because only such a job is tied to a machine.
TEST_F(JobList, AStateChangesJobNamesItsMachineAndOnlyLaterHostsAreAskedForMigrationJobs) {
    // The change takes three seconds, so the host answers with a job and the machine's change is
    // still under way when the pass runs.
    Virt(Pc)->SetTransitionMs(3000);
    // Name is the machine's id, the key under which the host knows it; the display name "web" is
    // its ElementName.
    const QString web = MachineNamed(Host, "web")->Name;
    wmi::ObjectSet machines =
        Services.ExecQuery("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"" + web + "\"");
    wmi::Object in = machines.ItemIndex(0).Methods_("RequestStateChange").InParameters().SpawnInstance_();
    in.SetValue("RequestedState", 3);
    // 4096 is the answer "job started". Without it there would be no job for the pass to find.
    ASSERT_EQ(machines.ItemIndex(0).ExecMethod_("RequestStateChange", in).Value("ReturnValue").ToInt(), 4096);
    // Forgets the queries made while connecting and by this test, so that the count below covers
    // one pass only.
    World->GetRecorder().Clear();
    Poll();
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        ASSERT_EQ(Host->ConcreteJobCollection.Count(), 1);
        EXPECT_EQ(Host->ConcreteJobCollection.Items(0)->ComputerSystemName, web);
    }
    int migrationQueries = 0;
    for (const auto& q : World->GetRecorder().Queries())
        migrationQueries += q.Text.contains("Msvm_MigrationJob");
    EXPECT_EQ(migrationQueries, 1);
}

// A job is listed, then removed on the host while the host counts as offline. If the pass asked
// anything, A would go; instead the recorder stays empty and the old list stands.
TEST_F(JobList, NothingIsAskedOfAHostThatIsNotConnected) {
    AddJob("A", 7);
    Poll();
    Host->Status = ssOffline;
    Space->Remove(QStringLiteral("Msvm_ConcreteJob.InstanceID=\"A\""));
    World->GetRecorder().Clear();
    Poll();
    EXPECT_TRUE(World->GetRecorder().Queries().empty());
    EXPECT_EQ(Listed(), QStringList({"A"}));
}

class JobListFirstGeneration : public JobList {
protected:
    QString OsVersion() const override { return QStringLiteral("6.1.7601"); }
};

// The opposite of the later hosts, which are asked once per pass. That A is listed shows that the
// pass did run and left out only the migration query.
TEST_F(JobListFirstGeneration, NoMigrationQueryIsMade) {
    AddJob("A", 7);
    World->GetRecorder().Clear();
    Poll();
    for (const auto& q : World->GetRecorder().Queries()) EXPECT_FALSE(q.Text.contains("Msvm_MigrationJob"));
    EXPECT_EQ(Listed(), QStringList({"A"}));
}
