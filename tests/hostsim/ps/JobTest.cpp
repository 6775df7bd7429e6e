// Background jobs and stopping: job states, what Receive-Job hands back (output, and the job's
// errors as the receiver's own), a job blocked on input, -AsJob, and a stopped run ending its
// sleep and its jobs promptly on the scaled clock.
#include "PsTest.h"

#include "platform/ui/Clock.h"

#include <QElapsedTimer>
#include <thread>

namespace {

// Output holds the expected lines joined with '|'. Errors are not part of a row; they are only
// printed when the output differs.
struct JobCase {
    const char* Name;
    const char* Script;
    const char* Output;
};

class Jobs : public pstest::PsTest, public testing::WithParamInterface<JobCase> {
protected:
    void SetUp() override {
        PsTest::SetUp();
        // Set before the row's script starts, so its sleeps and its Wait-Job timeout run on the
        // scaled clock from the beginning.
        ui::SetClockScale(1000);
    }
};

TEST_P(Jobs, BehaveAsPowerShells) {
    const auto& c = GetParam();
    const auto r = Run(QString::fromUtf8(c.Script));
    EXPECT_EQ(Joined(r.Output), QString::fromUtf8(c.Output)) << Joined(r.Errors).toStdString();
}

// Ids go up by two, as a job's child job takes the number in between. Receive-Job -Keep leaves the
// output in place, so x comes twice and then nothing is left. An error the job writes is raised
// again by Receive-Job and lands in the receiver's $Error, but one silenced inside the job counts
// only there. Read-Host blocks a job, and a Wait-Job that times out on it passes nothing down the
// pipeline, so 'returned' is not written. Remove-Job without -Force leaves a running job in the
// list.
INSTANTIATE_TEST_SUITE_P(
    States, Jobs,
    testing::Values(
        JobCase{"Completed",
                "$j = Start-Job -ScriptBlock { 'out'; 2 }; Wait-Job $j | Out-Null; $j.State; Receive-Job $j",
                "Completed|out|2"},
        JobCase{
            "IdsAndNames",
            "$a = Start-Job { 1 }; $b = Start-Job { 2 } -Name Two; $a.Id; $b.Id; $b.Name; (Get-Job).Count",
            "1|3|Two|2"},
        JobCase{"Failed", "$j = Start-Job { throw 'bad' }; Wait-Job $j | Out-Null; \"$($j.JobStateInfo)\"",
                "Failed"},
        JobCase{"ReceiveConsumes",
                "$j = Start-Job { 'x' }; Wait-Job $j | Out-Null; $j.HasMoreData; Receive-Job $j -Keep; "
                "Receive-Job $j; $j.HasMoreData; @(Receive-Job $j).Count",
                "True|x|x|False|0"},
        JobCase{"OwnRunspace",
                "$v = 'parent'; $j = Start-Job { \"[$v]\"; $env:COMPUTERNAME }; Wait-Job $j | Out-Null; "
                "Receive-Job $j",
                "[]|HV1"},
        JobCase{
            "Arguments",
            "$j = Start-Job { param($a) $a * 2 } -ArgumentList 21; Wait-Job $j | Out-Null; Receive-Job $j",
            "42"},
        JobCase{"ReEmittedErrorsAreTheReceivers",
                "$j = Start-Job { Write-Error 'inside'; 'ok' }; Wait-Job $j | Out-Null; Receive-Job $j "
                "-ErrorAction "
                "SilentlyContinue; $Error.Count; \"$($Error[0])\"",
                "ok|1|inside"},
        JobCase{"JobsOwnErrorsStayInside",
                "$j = Start-Job { Write-Error 'x' -ea SilentlyContinue; $Error.Count }; "
                "Wait-Job $j | Out-Null; Receive-Job $j; $Error.Count",
                "1|0"},
        JobCase{"Progress",
                "$j = Start-Job { Write-Progress -Activity A -Status S -PercentComplete 5; Write-Progress "
                "-Activity A -Completed }; Wait-Job $j | Out-Null; \"$($j.Progress)\"",
                "parent = -1 id = 0 act = A stat = S cur =  pct = 5 sec = -1 type = Processing parent = -1 "
                "id = 0 act = A "
                "stat = Processing cur =  pct = -1 sec = -1 type = Completed"},
        JobCase{"MemberEnumeration",
                "$a = Start-Job { 1 }; $b = Start-Job { 2 }; Get-Job | Wait-Job | Out-Null; "
                "$jobs = Get-Job; $jobs.State -join ','; ($jobs.State -match 'Completed').Count",
                "Completed,Completed|2"},
        JobCase{
            "Blocked",
            "$j = Start-Job { Read-Host }; while ($j.State -ne 'Blocked') { Start-Sleep -m 10 }; $j.State; "
            "Stop-Job $j; $j.State",
            "Blocked|Stopped"},
        JobCase{"WaitingOnBlockedTimesOut",
                "$j = Start-Job { Read-Host }; Wait-Job $j -Timeout 2 | % { 'returned' }; 'timed out'",
                "timed out"},
        JobCase{"RemoveNeedsFinishedOrForce",
                "$j = Start-Job { Start-Sleep 1000 }; Remove-Job $j -ea SilentlyContinue; (Get-Job).Count; "
                "Remove-Job $j "
                "-Force; (Get-Job).Count",
                "1|0"},
        JobCase{"NestedJob",
                "$j = Start-Job { $k = Start-Job { 'deep' }; Wait-Job $k | Out-Null; Receive-Job $k }; "
                "Wait-Job $j | Out-Null; Receive-Job $j",
                "deep"}),
    [](const auto& i) { return std::string(i.param.Name); });

// Registers a command that opts in to -AsJob, so the switch can be tested on a command that is not
// itself about jobs.
class AsJob : public pstest::PsTest {
protected:
    void SetUp() override {
        PsTest::SetUp();
        ui::SetClockScale(1000);
        hostsim::ps::CommandSpec spec;
        spec.Name = QStringLiteral("Copy-Thing");
        // The scripts below pass the value without naming the parameter, so Copy-Thing a binds a
        // to Name.
        spec.Params = {{QStringLiteral("Name"), hostsim::ps::ParamType::String, true, 0}};
        spec.SupportsAsJob = true;
        // Writes one output line and one error per call, so the test can tell where each stream
        // ends up when the command runs directly and when it runs as a job.
        spec.Handler = [](hostsim::ps::Invocation& call) {
            call.Write(QStringLiteral("copied ") + call.Text(QStringLiteral("Name")));
            call.WriteError(QStringLiteral("half of it"));
        };
        hostsim::ps::RegisterCommand(spec);
    }
};

// Three calls are compared: a runs directly, b runs as a job, and c has the switch given as
// $false, which must mean a direct run again. The job still ends as Completed although its handler
// wrote an error.
TEST_F(AsJob, ReturnsAJobThatRunsTheCommand) {
    const auto r =
        Run("Copy-Thing a; $j = Copy-Thing b -AsJob; $j.GetType().Name; Wait-Job $j | Out-Null; "
            "Receive-Job $j -ea SilentlyContinue; $j.State; Copy-Thing c -AsJob:$false");
    EXPECT_EQ(Joined(r.Output), "copied a|PSRemotingJob|copied b|Completed|copied c");
    // One error each from the direct calls a and c; the one from job b is silenced on Receive-Job.
    EXPECT_EQ(r.Errors, QStringList({"half of it", "half of it"}));
    // A command whose spec does not support -AsJob must reject it by name. value(0) gives an empty
    // string if there was no error, which fails the check.
    EXPECT_TRUE(Run("Start-Sleep -AsJob 1").Errors.value(0).contains("'AsJob'"));
}

// A run on its own thread, stopped as the process table stops it.
class Stopping : public pstest::PsTest {
protected:
    // Starts the script on Worker and returns once it has written the value Started under
    // HKLM:\Software, so a script passed here has to write it. Each call needs a StopRun after it,
    // because destroying a thread that was not joined ends the process. The text is captured by
    // copy, since the worker may use it after this method has returned.
    void StartRun(const QString& text) {
        Worker = std::thread([this, text] { Result = Run(text); });
        // Wait (bounded, real time) until the script has reached its sleep's neighbourhood.
        QElapsedTimer t;
        // Measured in real time, because the tests freeze the simulated clock. When the ten
        // seconds run out the loop just ends, and the checks in the test decide.
        t.start();
        hostsim::RegistryValue v;
        while (Host->GetRegistry().GetValue(hostsim::reg::HKEY_LOCAL_MACHINE, "Software", "Started", v) !=
                   hostsim::reg::Success &&
               t.elapsed() < 10000)
            std::this_thread::yield();
    }
    // The flag is set before the sleepers are woken: one that woke first could find no stop
    // request and go back to sleep. Result is read only after the join, when the worker has
    // finished writing it.
    hostsim::ps::RunResult StopRun() {
        Stop->store(true);
        ui::WakeSleepers();
        Worker.join();
        return Result;
    }
    std::thread Worker;
    hostsim::ps::RunResult Result;
};

TEST_F(Stopping, EndsASleepingScriptAndItsJobs) {
    FreezeClock();  // the sleeps below would never end by themselves
    // Started is written after both jobs exist and before the long sleep, so the stop meets one
    // sleeping job, one job waiting for input and the script itself.
    StartRun(
        "$j = Start-Job { Start-Sleep -Seconds 100000 }; $k = Start-Job { Read-Host }\n"
        "Set-ItemProperty HKLM:\\Software -Name Started -Value 1\n"
        "Start-Sleep -Seconds 100000\nSet-ItemProperty HKLM:\\Software -Name Finished -Value 1");
    const auto r = StopRun();
    EXPECT_EQ(r.ExitCode, 1);
    hostsim::RegistryValue v;
    // Finished would be written right after the sleep, so its absence shows that the stop ended
    // the script and did not merely cut the sleep short.
    EXPECT_EQ(Host->GetRegistry().GetValue(hostsim::reg::HKEY_LOCAL_MACHINE, "Software", "Finished", v),
              hostsim::reg::NotFound);
}

// With the clock frozen the job cannot finish, so Wait-Job can only end through the stop. Nothing
// may be written, neither the job object nor the text after it.
TEST_F(Stopping, EndsAWaitForAJob) {
    FreezeClock();
    StartRun(
        "$j = Start-Job { Start-Sleep -Seconds 100000 }\nSet-ItemProperty HKLM:\\Software -Name Started "
        "-Value 1\n"
        "Wait-Job $j; 'not reached'");
    const auto r = StopRun();
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Output.isEmpty());
}

// Nobody stops this run. The script ends by itself while its job sleeps on a frozen clock, so Run
// could not return if it waited for the job to finish. The running job must not change the exit
// code of 0.
TEST_F(Stopping, AScriptThatEndsStopsItsRunningJobs) {
    FreezeClock();
    const auto r =
        Run("$j = Start-Job { Start-Sleep -Seconds 100000; Set-ItemProperty HKLM:\\Software -Name Late "
            "-Value 1 }; 'done'");
    EXPECT_EQ(Joined(r.Output), "done");
    EXPECT_EQ(r.ExitCode, 0);
    hostsim::RegistryValue v;
    EXPECT_EQ(Host->GetRegistry().GetValue(hostsim::reg::HKEY_LOCAL_MACHINE, "Software", "Late", v),
              hostsim::reg::NotFound);
}

TEST_F(Stopping, ManyRunsAtOnceOnOneComputer) {
    ui::SetClockScale(1000);
    std::vector<std::thread> runs;
    // Shared by all eight threads, so it is atomic. The threads only count successes, and the
    // checks are made on the test's own thread after the joins.
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i)
        runs.emplace_back([&, i] {
            const auto r = Run(
                QStringLiteral(
                    "$j = Start-Job { param($n) Set-ItemProperty HKLM:\\Software -Name \"V$n\" -Value $n; "
                    "$n } -ArgumentList %1; Wait-Job $j | Out-Null; Receive-Job $j")
                    .arg(i));
            if (r.Output == QStringList{QString::number(i)} && r.Errors.isEmpty()) ++good;
        });
    for (auto& t : runs) t.join();
    EXPECT_EQ(good.load(), 8);
    hostsim::RegistryValue v;
    EXPECT_EQ(Host->GetRegistry().GetValue(hostsim::reg::HKEY_LOCAL_MACHINE, "Software", "V7", v),
              hostsim::reg::Success);
}

}  // namespace
