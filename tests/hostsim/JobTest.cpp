// Jobs started by a method advance on the scaled clock: starting, running with a rising
// percentage, then completed (the change applied exactly once) or ended in exception.
#include "SimTest.h"

#include "hostsim/CimSchema.h"

#include <atomic>
#include <thread>

namespace {

using wmi::CimType;

class Jobs : public simtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        FreezeClock();
        Host = World->AddComputer("HV1", "admin", "pw");
        auto space = Host->AddNamespace("root\\test");
        hostsim::EnsureCimClass(*space, "CIM_ConcreteJob");
        space->DefineClass(hostsim::ClassDef("Test_Job", "CIM_ConcreteJob").Property("JobType", CimType::UInt16));
        space->DefineClass(
            hostsim::ClassDef("Test_Service")
                .Key("Name")
                .Property("Started", CimType::Boolean, false)
                .Method("Start", {hostsim::Param("Seconds", CimType::UInt32)},
                        {hostsim::Param("Job", CimType::Reference, false, "CIM_ConcreteJob")},
                        [this](hostsim::MethodCall& call) {
                            hostsim::JobSpec spec;
                            spec.ClassName = "Test_Job";
                            spec.DurationMs = call.Arg("Seconds").ToInt64() * 1000;
                            spec.Fill = [](wmi::ObjectData& job) { hostsim::SetValue(job, "JobType", 94); };
                            const QString path = call.Target->RelPath();
                            auto space = call.Space;
                            spec.OnCompleted = [this, space, path] {
                                ++Completions;
                                space->Update(path, [](wmi::ObjectData& o) { hostsim::SetValue(o, "Started", true); });
                            };
                            spec.OnFailed = [this] { ++Failures; };
                            call.Set("Job", hostsim::StartJob(call, spec));
                            call.Return(4096);
                        }));
        auto svc = space->NewInstance("Test_Service");
        hostsim::SetValue(svc, "Name", "svc");
        space->Add(svc);
        Svc = Connect("HV1", "root\\test", "admin", "pw");
    }

    QString Start(int seconds) {
        auto in = InParams(Svc, "Test_Service", "Start");
        in.SetValue("Seconds", seconds);
        auto out = Svc.ExecMethod("Test_Service.Name=\"svc\"", "Start", in);
        EXPECT_EQ(out.Value("ReturnValue").ToInt(), 4096);
        return out.Value("Job").ToString();
    }

    std::shared_ptr<hostsim::Computer> Host;
    wmi::Services Svc;
    std::atomic<int> Completions{0}, Failures{0};
};

TEST_F(Jobs, AdvanceOnTheScaledClockAndCompleteOnce) {
    const QString jobPath = Start(600);   // ten scaled minutes
    EXPECT_TRUE(jobPath.startsWith("\\\\HV1\\root\\test:Test_Job.InstanceID=\"")) << jobPath.toStdString();

    auto job = Svc.Get(jobPath);
    EXPECT_EQ(job.Value("JobState").ToInt(), 3);
    EXPECT_EQ(job.Value("PercentComplete").ToInt(), 0);
    EXPECT_EQ(job.Value("JobType").ToInt(), 94);
    EXPECT_FALSE(Svc.Get("Test_Service.Name=\"svc\"").Value("Started").ToBool());

    AdvanceClock(300000);
    job = Svc.Get(jobPath);
    EXPECT_EQ(job.Value("JobState").ToInt(), 4);
    EXPECT_GE(job.Value("PercentComplete").ToInt(), 50);
    EXPECT_LT(job.Value("PercentComplete").ToInt(), 60);
    EXPECT_EQ(Completions, 0);

    AdvanceClock(400000);
    World->Advance();   // nobody reads the job: its completion still runs
    EXPECT_EQ(Completions, 1);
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
    EXPECT_EQ(Completions, 0);
    Connect("HV1", "root\\cimv2", "admin", "pw");   // a connection touches the computer
    EXPECT_EQ(Completions, 1);
    EXPECT_EQ(Svc.ExecQuery("SELECT * FROM CIM_ConcreteJob WHERE JobState = 7").Count(), 1);
}

TEST_F(Jobs, JobFaultEndsInExceptionWithoutTheChange) {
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

}  // namespace
