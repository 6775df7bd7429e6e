// Jobs started by a method advance on the scaled clock: starting, running with a rising
// percentage, then completed (the change applied exactly once) or ended in exception.
#include "SimTest.h"

#include "hostsim/CimSchema.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

using simtest::FailureOf;
using wmi::CimType;

// A small namespace with one service whose Start method begins a job. The clock is frozen, so a
// job moves on only by the time a test adds.
class Jobs : public simtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        FreezeClock();
        Host = World->AddComputer("HV1", "admin", "pw");
        auto space = Host->AddNamespace("root\\test");
        // The base class must exist before Test_Job is derived from it.
        hostsim::EnsureCimClass(*space, "CIM_ConcreteJob");
        space->DefineClass(
            hostsim::ClassDef("Test_Job", "CIM_ConcreteJob").Property("JobType", CimType::UInt16));
        space->DefineClass(hostsim::ClassDef("Test_Service")
                               .Key("Name")
                               .Property("Started", CimType::Boolean, false)
                               .Method("Start", {hostsim::Param("Seconds", CimType::UInt32)},
                                       {hostsim::Param("Job", CimType::Reference, false, "CIM_ConcreteJob")},
                                       [this](hostsim::MethodCall& call) {
                                           hostsim::JobSpec spec;
                                           spec.ClassName = "Test_Job";
                                           // Seconds become milliseconds in 64 bits: Start(600)
                                           // gives 600000.
                                           spec.DurationMs = call.Arg("Seconds").ToInt64() * 1000;
                                           // Sets the job's own properties. FillNext comes second,
                                           // so a test can override what is set here.
                                           spec.Fill = [this](wmi::ObjectData& job) {
                                               hostsim::SetValue(job, "JobType", 94);
                                               if (FillNext) FillNext(job);
                                           };
                                           // The callback below runs long after this call has
                                           // ended, so it must hold its own copies of the path and
                                           // the namespace and never a reference to the call.
                                           const QString path = call.Target->RelPath();
                                           auto space = call.Space;
                                           // The change to the service is made here and not in
                                           // Start, so it shows only once the job has completed.
                                           // The count tells the tests whether it was made once,
                                           // twice or not at all.
                                           spec.OnCompleted = [this, space, path] {
                                               ++Completions;
                                               space->Update(path, [](wmi::ObjectData& o) {
                                                   hostsim::SetValue(o, "Started", true);
                                               });
                                           };
                                           spec.OnFailed = [this] { ++Failures; };
                                           call.Set("Job", hostsim::StartJob(call, spec));
                                           // 4096 is the CIM return code for a job that has been
                                           // started; the result is to be read from the job, not
                                           // from this call.
                                           call.Return(4096);
                                       }));
        auto svc = space->NewInstance("Test_Service");
        hostsim::SetValue(svc, "Name", "svc");
        space->Add(svc);
        Svc = Connect("HV1", "root\\test", "admin", "pw");
    }

    // Starts a job and returns its path. FillNext is overwritten even when no fill is given, so
    // one job's extra settings cannot leak into the next.
    QString Start(int seconds, std::function<void(wmi::ObjectData&)> fill = {}) {
        FillNext = std::move(fill);
        auto in = InParams(Svc, "Test_Service", "Start");
        in.SetValue("Seconds", seconds);
        auto out = Svc.ExecMethod("Test_Service.Name=\"svc\"", "Start", in);
        EXPECT_EQ(out.Value("ReturnValue").ToInt(), 4096);
        return out.Value("Job").ToString();
    }

    std::shared_ptr<hostsim::Computer> Host;
    wmi::Services Svc;
    // Atomic because whichever thread touches the computer first runs the callbacks, and one test
    // reads from eight threads.
    std::atomic<int> Completions{0}, Failures{0};
    std::function<void(wmi::ObjectData&)> FillNext;  // what the next started job sets besides
};

TEST_F(Jobs, AdvanceOnTheScaledClockAndCompleteOnce) {
    const QString jobPath = Start(600);  // ten scaled minutes
    EXPECT_TRUE(jobPath.startsWith("\\\\HV1\\root\\test:Test_Job.InstanceID=\"")) << jobPath.toStdString();

    auto job = Svc.Get(jobPath);
    // The CIM job states used in these tests are 3 starting, 4 running, 7 completed and 10
    // exception.
    EXPECT_EQ(job.Value("JobState").ToInt(), 3);
    EXPECT_EQ(job.Value("PercentComplete").ToInt(), 0);
    EXPECT_EQ(job.Value("JobType").ToInt(), 94);
    EXPECT_FALSE(Svc.Get("Test_Service.Name=\"svc\"").Value("Started").ToBool());

    // 300000 of 600000 ms is half the time, so the percentage must be at least 50. The upper limit
    // leaves room for how the simulation rounds or spreads its progress.
    AdvanceClock(300000);
    job = Svc.Get(jobPath);
    EXPECT_EQ(job.Value("JobState").ToInt(), 4);
    EXPECT_GE(job.Value("PercentComplete").ToInt(), 50);
    EXPECT_LT(job.Value("PercentComplete").ToInt(), 60);
    EXPECT_EQ(Completions, 0);

    // That makes 700000 ms in all, which is past the end at 600000.
    AdvanceClock(400000);
    World->Advance();  // nobody reads the job: its completion still runs
    EXPECT_EQ(Completions, 1);
    // A second pass over a finished job must not run its completion again; the count is checked
    // once more below.
    World->Advance();
    job = Svc.Get(jobPath);
    EXPECT_EQ(job.Value("JobState").ToInt(), 7);
    EXPECT_EQ(job.Value("PercentComplete").ToInt(), 100);
    EXPECT_EQ(job.Value("ErrorCode").ToInt(), 0);
    EXPECT_TRUE(Svc.Get("Test_Service.Name=\"svc\"").Value("Started").ToBool());
    EXPECT_EQ(Completions, 1);
    EXPECT_EQ(Host->ActiveJobs(), 0);
}

TEST_F(Jobs, AnyTouchOfTheComputerFinishesDueJobs) {
    const QString jobPath = Start(10);
    AdvanceClock(20000);
    // Moving the clock runs nothing by itself. A due job is finished by the next call that reaches
    // the computer, even one to a different namespace.
    EXPECT_EQ(Completions, 0);
    Connect("HV1", "root\\cimv2", "admin", "pw");  // a connection touches the computer
    EXPECT_EQ(Completions, 1);
    // The query names the base class and still finds the Test_Job instance.
    EXPECT_EQ(Svc.ExecQuery("SELECT * FROM CIM_ConcreteJob WHERE JobState = 7").Count(), 1);
}

TEST_F(Jobs, JobFaultEndsInExceptionWithoutTheChange) {
    // The fault is set on the method that starts the job. Start itself still returns 4096, as the
    // helper checks, and the error shows up only in the job.
    Host->GetFaults().SetJobError({"Test_Service", "Start"}, 32773, "The disk is busy.");
    const QString jobPath = Start(5);
    AdvanceClock(10000);
    auto job = Svc.Get(jobPath);
    EXPECT_EQ(job.Value("JobState").ToInt(), 10);
    EXPECT_EQ(job.Value("ErrorCode").ToInt(), 32773);
    EXPECT_EQ(job.Value("ErrorDescription").ToString(), "The disk is busy.");
    EXPECT_LT(job.Value("PercentComplete").ToInt(), 100);
    EXPECT_EQ(Completions, 0);
    EXPECT_EQ(Failures, 1);
    EXPECT_FALSE(Svc.Get("Test_Service.Name=\"svc\"").Value("Started").ToBool());
}

TEST_F(Jobs, CompletionRunsOnceUnderConcurrentReaders) {
    const QString jobPath = Start(2);
    // The job is already due when the readers start, so they all compete to finish it, both when
    // connecting and when reading.
    AdvanceClock(5000);
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            auto s = Connect("HV1", "root\\test", "admin", "pw");
            s.Get(jobPath);
        });
    for (auto& t : readers) t.join();
    EXPECT_EQ(Completions, 1);
}

TEST_F(Jobs, CarryTheDocumentedStatusAndRetentionWhileRunningAndDone) {
    const QString jobPath = Start(10);
    // The first turn sees the job just started, the second sees it completed after 10000 ms.
    // Everything but the state must read the same in both.
    for (int step = 0; step < 2; ++step) {
        auto job = Svc.Get(jobPath);
        EXPECT_EQ(job.Value("JobState").ToInt(), step == 0 ? 3 : 7);
        EXPECT_EQ(job.Value("OperationalStatus").ToArray(), (QList<wmi::Variant>{wmi::Variant(2)}));
        EXPECT_EQ(job.Value("StatusDescriptions").ToArray(), (QList<wmi::Variant>{wmi::Variant("OK")}));
        EXPECT_EQ(job.Value("HealthState").ToInt(), 5);
        // A CIM interval has eight digits of days, then hours, minutes and seconds: 00000000
        // 000500 is five minutes.
        EXPECT_EQ(job.Value("TimeBeforeRemoval").ToString(), "00000000000500.000000:000");
        EXPECT_TRUE(job.Value("DeleteOnCompletion").ToBool());
        AdvanceClock(10000);
    }
}

// An ended job stays readable for its TimeBeforeRemoval after its end, then goes, when it is to be
// deleted on completion.
struct RemovalCase {
    const char* Name;
    std::function<void(wmi::ObjectData&)> Fill;
    bool Fails;
    std::int64_t AfterEndMs;
    bool Present;
};
void PrintTo(const RemovalCase& c, std::ostream* os) {
    *os << c.Name;
}

class JobRemoval : public Jobs, public testing::WithParamInterface<RemovalCase> {};

TEST_P(JobRemoval, FollowsTimeBeforeRemoval) {
    const RemovalCase& c = GetParam();
    if (c.Fails) Host->GetFaults().SetJobError({"Test_Service", "Start"}, 32768, "Failed.");
    const QString jobPath = Start(10, c.Fill);
    // One leap passes both the end of the job and the wait after it, with nobody looking in
    // between. The wait must still count from the end at 10000 ms.
    AdvanceClock(10000 + c.AfterEndMs);
    const auto found = FailureOf([&] { Svc.Get(jobPath); });
    EXPECT_EQ(found.Code, c.Present ? 0u : wmi::codes::NotFound);
    EXPECT_EQ(Svc.ExecQuery("SELECT * FROM Test_Job").Count(), c.Present ? 1 : 0);
    // One of the two callbacks has run exactly once, even where the job was removed before anyone
    // saw it finished.
    EXPECT_EQ(Completions + Failures, 1);
}

// 000100 is one minute, or 60000 ms, in place of the usual five.
const auto kKeepForOneMinute = [](wmi::ObjectData& o) {
    hostsim::SetValue(o, "TimeBeforeRemoval", "00000000000100.000000:000");
};
// The limits are tested to the millisecond: at 299999 ms the job is there, at 300000 it is gone,
// and the one-minute jobs behave alike at 59999 and 60000. A job that is not to be deleted on
// completion is still there after an hour.
const RemovalCase kRemovalCases[] = {
    {"JustBeforeFiveMinutes", {}, false, 299999, true},
    {"AtFiveMinutes", {}, false, 300000, false},
    {"FailedJobToo", {}, true, 300000, false},
    {"FailedJobBeforeItsTime", {}, true, 299999, true},
    {"OwnShorterTime", kKeepForOneMinute, false, 60000, false},
    {"OwnShorterTimeNotYet", kKeepForOneMinute, false, 59999, true},
    {"NotDeletedOnCompletion", [](wmi::ObjectData& o) { hostsim::SetValue(o, "DeleteOnCompletion", false); },
     false, 3600000, true},
};
INSTANTIATE_TEST_SUITE_P(Ends, JobRemoval, testing::ValuesIn(kRemovalCases),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(Jobs, RemovalCountsFromTheEndNotFromTheFirstLookAfterIt) {
    const QString jobPath = Start(10);
    // The job ends and is seen at 10000 ms. It is still there at 309999 and gone at 310000, so
    // reading it in between does not prolong its stay.
    AdvanceClock(10000);
    EXPECT_EQ(Svc.Get(jobPath).Value("JobState").ToInt(), 7);
    AdvanceClock(299999);
    EXPECT_EQ(Svc.Get(jobPath).Value("JobState").ToInt(), 7);
    AdvanceClock(1);
    EXPECT_EQ(FailureOf([&] { Svc.Get(jobPath); }).Code, wmi::codes::NotFound);
    EXPECT_EQ(Host->ActiveJobs(), 0);
}

}  // namespace
