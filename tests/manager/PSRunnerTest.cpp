// The PowerShell job route end to end against simulated hosts that parse and run what is sent:
// the runner's lines, results and errors, its progress window, the literals of the job and direct
// routes, a refused or killed process, a hanging host, and the one-time preparation.
#include "EngineTest.h"

#include "hostsim/Faults.h"
#include "hostsim/Processes.h"
#include "hostsim/Registry.h"
#include "manager/PSLiterals.h"
#include "model/TProgressWindow.h"

#include "platform/ui/RecordingUiService.h"

namespace enginetest {
namespace {

// Registry calls take the hive and the path apart, while the scripts write to the same place
// through the HKLM: drive, so kTestKey holds the path without a hive.
constexpr quint32 kHklm = hostsim::reg::HKEY_LOCAL_MACHINE;
const QString kTestKey = QStringLiteral("SOFTWARE\\RunnerTest");

class PSRunner : public EngineTest {
protected:
    // The host must exist before it can be connected, and the test key is made before a script
    // runs because the stored lines set values in it and do not create it.
    void SetUp() override {
        EngineTest::SetUp();
        Pc = AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"));
        Pc->GetRegistry().CreateKey(kHklm, kTestKey);
        Host = Connected(QStringLiteral("HV1"));
    }
    // Runs the lines and waits for the job.
    std::shared_ptr<TJobItem> Run(const QString& commands, bool startAsJob = false,
                                  const QString& ignore = {}) {
        // The two literal flags after the commands ask to wait for the end and to show no window.
        // The false after the empty text asks for no error box, and the last one does not keep a
        // window open.
        return Kessavar().RunPSCommands(Host, commands, true, false, QStringLiteral("Test"), QString(), false,
                                        startAsJob, ignore, false);
    }
    // A line that stores the value, written as the job route's literal, into the test key.
    static QString Store(const QString& name, const QString& value) {
        // The literal is dereferenced unchecked, so the value must hold no NUL. The key and the
        // name go into the line as they are and must need no quoting.
        return QStringLiteral("Set-ItemProperty -Path 'HKLM:\\") + kTestKey + QStringLiteral("' -Name ") +
               name + QStringLiteral(" -Value ") + *pstext::JobLiteral(value);
    }
    QString Stored(const QString& name) {
        hostsim::RegistryValue v;
        // A GetValue result other than 0 means there is no such value. The marker text keeps that
        // apart from a value stored as an empty string.
        if (Pc->GetRegistry().GetValue(kHklm, kTestKey, name, v) != 0) return QStringLiteral("<none>");
        return v.Data.ToString();
    }
    static QStringList ErrorsOf(const std::shared_ptr<TJobItem>& job) {
        // The list is copied while the lock is held, so the caller can compare it without locking
        // the job. A caller must not already hold that lock.
        auto lock = job->Lock();
        return job->Errors;
    }
    std::shared_ptr<hostsim::Computer> Pc;
    std::shared_ptr<THyperVServerItem> Host;
};

TEST_F(PSRunner, RunsTheNonBlankLinesAndReportsCompletion) {
    // The input mixes both kinds of line ending with empty lines, lines of blanks and a blank tail
    // without a line end. Two commands remain, and an error from a blank line would show in the
    // job's list.
    auto job = Run(QStringLiteral("\r\n   \r\n") + Store(QStringLiteral("A"), QStringLiteral("one")) +
                   QStringLiteral("\n\n") + Store(QStringLiteral("B"), QStringLiteral("two")) +
                   QStringLiteral("\r\n  "));
    ASSERT_TRUE(job->Completed);
    EXPECT_EQ(ErrorsOf(job), QStringList());
    EXPECT_EQ(Stored(QStringLiteral("A")), QStringLiteral("one"));
    EXPECT_EQ(Stored(QStringLiteral("B")), QStringLiteral("two"));
    {
        auto lock = job->Lock();
        EXPECT_EQ(job->ScriptStatus, QStringLiteral("10"));
        EXPECT_EQ(job->State, QStringLiteral("Completed"));
    }
    EXPECT_FALSE(Pc->GetRegistry().KeyExists(kHklm, job->RegKey));  // the reader deleted the key
    // The script file lived only for the start.
    EXPECT_FALSE(
        Pc->Files().Exists(QStringLiteral("C:\\Windows\\Temp\\") + job->JobGUID + QStringLiteral(".ps1")));
}

TEST_F(PSRunner, TheStoredScriptHoldsEachLineOnceWithOneBlank) {
    // The list is passed as a variable because the call changes it in place. Index 1 still finds
    // the command afterwards, so the blank entry before it stays in the caller's list.
    QStringList lines{QString(), QStringLiteral("Get-Item \"HKLM:\\SOFTWARE\""), QStringLiteral("   ")};
    auto job = Kessavar().ExecutePSScript(Host, lines, nullptr, false, false);
    EXPECT_EQ(lines[1], QStringLiteral("Get-Item 'HKLM:\\SOFTWARE'"));  // the caller's list shows the swap
    // The script is built again here from the job's GUID and key. The count compares whole
    // entries, so the command must stand as an entry of its own, with one blank added at its end.
    const QStringList script =
        TKessavar::WrapperScript(job->JobGUID, QStringLiteral("HKLM:\\") + job->RegKey,
                                 {QStringLiteral("Get-Item 'HKLM:\\SOFTWARE' ")}, false);
    EXPECT_EQ(script.count(QStringLiteral("Get-Item 'HKLM:\\SOFTWARE' ")), 1);
    EXPECT_EQ(script.size(), 42);
    // The same single command with the last flag true gives 46 entries, four more than the 42 with
    // false.
    EXPECT_EQ(TKessavar::WrapperScript(QStringLiteral("G"), QStringLiteral("P"), {QStringLiteral("x ")}, true)
                  .size(),
              46);
}

TEST_F(PSRunner, ValuesArriveIntactThroughTheJobRoute) {
    // PowerShell accepts typographic quotes as string delimiters just like the plain ones, so they
    // need the same care as an apostrophe. The last value would be expanded if it ever landed in a
    // double-quoted string.
    const QString values[] = {
        QStringLiteral("it's"),
        QStringLiteral("O’Brien’s ‘host’"),
        QStringLiteral("say “hi” „now“"),
        QStringLiteral("Büro Zürich"),
        QStringLiteral("a\"b\"\"c"),
        QStringLiteral("line one\r\nline \"two\"\nthree"),
        QStringLiteral("\r\nstarts with a break"),
        QStringLiteral("$(Remove-Item HKLM:\\SOFTWARE) `n $env:path"),
    };
    QString commands;
    int n = 0;
    // All values travel in one script, one command to a line, as V0 to V7. A raw line break inside
    // a value would cut its command in two, so the literal has to spell breaks as character codes.
    for (const QString& v : values)
        commands += Store(QStringLiteral("V%1").arg(n++), v) + QStringLiteral("\r\n");
    auto job = Run(commands);
    ASSERT_TRUE(job->Completed);
    EXPECT_EQ(ErrorsOf(job), QStringList());
    // Counting from 0 again pairs each value with the name it was stored under.
    n = 0;
    for (const QString& v : values) EXPECT_EQ(Stored(QStringLiteral("V%1").arg(n++)), v);
    // The last value contains a command that removes HKLM:\SOFTWARE. This key lies below it, so
    // its survival shows that the text was stored and not run.
    EXPECT_TRUE(Pc->GetRegistry().KeyExists(kHklm, QStringLiteral("SOFTWARE\\Corvantis")));
}

TEST_F(PSRunner, ValuesArriveIntactThroughTheDirectRoute) {
    const QString values[] = {
        QStringLiteral("it's"),
        QStringLiteral("‘quoted’ “twice”"),
        QStringLiteral("a\"b"),
        QStringLiteral("back\\\"slash\\"),
        QStringLiteral("Büro; Remove-Item x"),
    };
    int n = 0;
    // Here each value gets a process of its own, with the command on the command line instead of
    // in a script file.
    for (const QString& v : values) {
        SCOPED_TRACE(v.toStdString());
        const QString name = QStringLiteral("D%1").arg(n++);
        // The whole command sits between double quotes, so a double quote in the value has to be
        // escaped for the command line. A backslash at the end of a value is followed by the
        // literal's closing apostrophe, not by the outer quote, and so does not escape that quote.
        const QString line = QStringLiteral("powershell \"Set-ItemProperty -Path 'HKLM:\\") + kTestKey +
                             QStringLiteral("' -Name ") + name + QStringLiteral(" -Value ") +
                             *pstext::DirectLiteral(v) + u'"';
        const int pid = Host->CreateRemoteProcess(line);
        ASSERT_GT(pid, 0);
        // The value may be read only once the process has ended, and exit code 0 shows that the
        // command itself went through.
        EXPECT_EQ(Host->WaitForRemoteProcess(pid, 30, true), 0);
        EXPECT_EQ(Stored(name), v);
    }
}

TEST_F(PSRunner, LiteralsRefuseNul) {
    // The result is tested for being there at all: a NUL gives no literal, whether it stands
    // inside the text or at its end.
    EXPECT_FALSE(pstext::JobLiteral(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    EXPECT_FALSE(pstext::DirectLiteral(QStringLiteral("a") + QChar(0)));
    // The double quote becomes [char]34, so the line holds none. The runner swaps double quotes
    // for single ones, which would otherwise change the value.
    EXPECT_EQ(*pstext::JobLiteral(QStringLiteral("a\"b")), QStringLiteral("('a'+[char]34+'b')"));
    // The empty string in front makes the sum a string from its first term, as PowerShell goes by
    // the left operand.
    EXPECT_EQ(*pstext::JobLiteral(QStringLiteral("\r\nb")), QStringLiteral("(''+[char]13+[char]10+'b')"));
    // The input is x, one backslash, a double quote and y. The backslash is doubled and the quote
    // gets one of its own, so three backslashes stand before it, as Windows argument parsing
    // expects.
    EXPECT_EQ(*pstext::DirectLiteral(QStringLiteral("x\\\"y")), QStringLiteral("'x\\\\\\\"y'"));

    // A line holding one starts nothing and says so once.
    World->GetRecorder().Clear();
    auto job = Run(QStringLiteral("echo 'a") + QChar(0) + QStringLiteral("b'"));
    // The job still counts as completed, so a caller that waits on it is not held up by a script
    // that was never started.
    EXPECT_TRUE(job->Completed);
    EXPECT_EQ(ErrorsOf(job).size(), 1);
    // The recorder was cleared just before the run, so calls made while connecting do not count
    // here.
    for (const auto& c : World->GetRecorder().Calls()) EXPECT_NE(c.Method, QStringLiteral("Create"));
    EXPECT_EQ(LogWith(QStringLiteral("Run PowerShell")).size(), 1u);
}

TEST_F(PSRunner, BackgroundJobResultsEchoEachLineVerbatim) {
    // Once its double quotes are swapped for single ones, the second statement prints its text
    // without expanding it. That is why the expected result is v=$x $(1+1) and not a string ending
    // in 2.
    const QString first = QStringLiteral("$x = 'a`$b'; Write-Output \"v=$x $(1+1)\"");
    auto job = Run(first + QStringLiteral("\r\nWrite-Output 'second'"), true);
    ASSERT_TRUE(job->Completed);
    EXPECT_EQ(ErrorsOf(job), QStringList());
    rtl::TStringList result;
    {
        auto lock = job->Lock();
        // The job keeps its result as comma text, in which entries with quotes or blanks are
        // quoted. SetCommaText undoes that and gives back one entry for each output line.
        result.SetCommaText(job->Result);
    }
    // The echo of each line as it was sent (double quotes swapped), then what the lines returned.
    QString swapped = first;
    swapped.replace(u'"', u'\'');
    // The double quotes around each echo belong to the entry itself, and the blank before the
    // closing one is the one the runner adds to each line.
    EXPECT_EQ(
        result.ToStringList(),
        (QStringList{QStringLiteral("\"PS>") + swapped + QStringLiteral(" \""), QStringLiteral("v=$x $(1+1)"),
                     QStringLiteral("\"PS>Write-Output 'second' \""), QStringLiteral("second")}));
}

TEST_F(PSRunner, ErrorsOfTheScript) {
    // A throw ends the script early, so the job reports the fixed failure text and not the thrown
    // message. A message with quotes and a comma must stay one entry. The ignore list is comma
    // text too: it matches without regard to case but on the whole message, so the one ending in
    // "Really" is kept.
    struct Case {
        const char* Name;
        QString Commands;
        QString Ignore;
        QStringList Expected;
    } cases[] = {
        {"terminating error", QStringLiteral("throw 'broken'"), {}, {TJobItem::FailedToStartText}},
        {"quoted message whole",
         QStringLiteral("Write-Error ") + *pstext::JobLiteral(QStringLiteral("no \"such\", machine")),
         {},
         {QStringLiteral("no \"such\", machine")}},
        {"harmless dropped, lookalike kept",
         QStringLiteral(
             "Write-Error 'Cannot locate last history.'\r\nWrite-Error 'Cannot locate last history. Really'"),
         QStringLiteral("\"CANNOT locate LAST history.\",\"Cannot locate most recent history.\""),
         {QStringLiteral("Cannot locate last history. Really")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto job = Run(c.Commands, false, c.Ignore);
        ASSERT_TRUE(job->Completed);
        QStringList errors = ErrorsOf(job);
        // Both lists are sorted because the order of the errors is not part of what is checked.
        errors.sort();
        QStringList expected = c.Expected;
        expected.sort();
        EXPECT_EQ(errors, expected);
    }
    EXPECT_FALSE(LogWith(QStringLiteral("Test")).empty());
}

TEST_F(PSRunner, ShowsTheJobInItsProgressWindowAndItsErrorsInABox) {
    // Both recorders are kept in shared pointers, so the test can read what the runner showed
    // after the call has returned.
    auto windows = std::make_shared<TRecordingProgressService>();
    TScopedProgressService scoped(windows);
    auto boxes = std::make_shared<ui::RecordingUiService>();
    ui::ScopedService scopedBoxes(boxes);
    // The flags ask to wait, show a window, put errors in a box and leave the window open. The
    // script's ShowMessage text has to reach the window, and the sleep keeps the script running
    // for 1.5 seconds between that message and the error.
    auto job =
        Kessavar().RunPSCommands(Host,
                                 QStringLiteral("ShowMessage \"Creating VM...\"\r\nStart-Sleep -m 1500\r\n"
                                                "Write-Error 'disk full'"),
                                 true, true, QStringLiteral("New machine"), QStringLiteral("Working on it"),
                                 true, false, QString(), true);
    ASSERT_TRUE(job->Completed);
    const auto shown = windows->Windows();
    // A hard assertion, because the checks below index the first window.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, QStringLiteral("Command"));
    EXPECT_EQ(shown[0].Header, QStringLiteral("New machine"));
    EXPECT_TRUE(shown[0].Lines.contains(QStringLiteral("Working on it")));
    EXPECT_TRUE(shown[0].Lines.contains(QStringLiteral("Creating VM...")));
    EXPECT_FALSE(shown[0].Closed);  // DoNotCloseDialog
    ASSERT_EQ(boxes->Calls().size(), 1u);
    EXPECT_TRUE(boxes->Calls()[0].Text.contains(QStringLiteral("disk full")));
    EXPECT_TRUE(boxes->Calls()[0].Text.startsWith(QStringLiteral("Error running command on \"HV1\"")));
}

TEST_F(PSRunner, AWindowTheUserClosedLeavesJobAndRunnerUnharmed) {
    auto windows = std::make_shared<TRecordingProgressService>();
    TScopedProgressService scoped(windows);
    std::shared_ptr<TJobItem> shown;
    // The user closes the window while the runner waits.
    ui::Queue([&] {
        // Queued before the runner is called, this runs when the runner processes messages during
        // its wait. The job is not known to the test yet, so it is found as the one with a live
        // window.
        for (const auto& job : Kessavar().Jobs.Snapshot()) {
            auto lock = job->Lock();
            if (auto window = job->ProgressForm.lock()) {
                // The job's lock is let go before the window closes, so that whatever closing sets
                // off can take it.
                lock.unlock();
                window->Close();
                shown = job;
            }
        }
    });
    auto job = Kessavar().RunPSCommands(
        Host,
        QStringLiteral("Start-Sleep -m 1500\r\n") + Store(QStringLiteral("After"), QStringLiteral("done")),
        true, true, QStringLiteral("Closing"), QString(), false, false, QString(), false);
    // The runner closes its window at the end as well, so the Closed flag alone would not prove
    // that the user's close took place. This does: shown is set only after that close.
    EXPECT_EQ(shown, job);
    EXPECT_TRUE(job->Completed);
    EXPECT_EQ(Stored(QStringLiteral("After")), QStringLiteral("done"));
    ASSERT_EQ(windows->Windows().size(), 1u);
    EXPECT_TRUE(windows->Windows()[0].Closed);
}

TEST_F(PSRunner, WithoutWaitingItReturnsAtOnceAndClosesItsWindow) {
    auto windows = std::make_shared<TRecordingProgressService>();
    TScopedProgressService scoped(windows);
    auto job = Kessavar().RunPSCommands(Host, QStringLiteral("Start-Sleep -Seconds 60"), false, true,
                                        QStringLiteral("Long"), QString(), false, false, QString(), false);
    // The script sleeps for 60 seconds, so the job must still be open here. The window closes
    // because nobody stays to update it.
    EXPECT_FALSE(job->Completed);
    ASSERT_EQ(windows->Windows().size(), 1u);
    EXPECT_TRUE(windows->Windows()[0].Closed);
}

TEST_F(PSRunner, ARefusedProcessFailsAtOnceWithOneReason) {
    // The call itself goes through but returns 8 instead of 0, so the host has no new process.
    Pc->GetFaults().SetMethodResult({QStringLiteral("Win32_Process"), QStringLiteral("Create")}, 8);
    const std::int64_t start = ui::TickCount();
    auto job = Run(QStringLiteral("echo 'x'"));
    // With no process there is nothing to wait for. The 3 seconds tell an immediate failure from a
    // wait for a start that never comes.
    EXPECT_LT(ui::TickCount() - start, 3000);
    EXPECT_TRUE(job->Completed);
    EXPECT_EQ(ErrorsOf(job), QStringList{QStringLiteral("Failed to start script!")});
    // ErrorsOf takes this same lock, so it is called before this line and not after it.
    auto lock = job->Lock();
    EXPECT_EQ(job->ProcessID, 0);
}

TEST_F(PSRunner, AScriptKilledMidRunFailsItsJob) {
    // Started without waiting, so that the test can act while the script is still running.
    auto job = Kessavar().RunPSCommands(Host, QStringLiteral("Start-Sleep -Seconds 600"), false, false,
                                        QStringLiteral("Long"), QString(), false, false, QString(), false);
    int pid = 0;
    {
        auto lock = job->Lock();
        pid = job->ProcessID;
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(hostsim::Processes::Of(*Pc).Terminate(static_cast<quint32>(pid), 1).has_value());
    // The killed script can no longer report its end, so the wait has to notice that the process
    // is gone. The last argument is a limit in seconds that should never be reached here.
    Kessavar().WaitForJob(Host, false, job, 120);
    EXPECT_TRUE(job->Completed);
    EXPECT_EQ(ErrorsOf(job).size(), 1);
}

TEST_F(PSRunner, AHangingHostEndsTheWaitsWithinTheirDeadlines) {
    // A shorter deadline for the single calls lets the hanging ones below give up after 2 seconds.
    Kessavar().WMILocatorTimeOutMilliSec = 2000;
    auto job = Kessavar().RunPSCommands(Host, QStringLiteral("Start-Sleep -Seconds 600"), false, false,
                                        QStringLiteral("Long"), QString(), false, false, QString(), false);
    // The hang is set after the start, because the start needs the registry itself.
    Pc->GetFaults().SetHang({QStringLiteral("StdRegProv"), QString()});
    std::int64_t start = ui::TickCount();
    Kessavar().WaitForJob(Host, false, job, 5);
    // The wait may last 5 seconds, plus 3 for a call that was under way when the time ran out and
    // has its own 2-second deadline.
    EXPECT_LT(ui::TickCount() - start, 5000 + 3000);
    // Running out of time says nothing about the script, so the job stays open.
    EXPECT_FALSE(job->Completed);

    start = ui::TickCount();
    EXPECT_THROW(Kessavar().RunPSCommands(Host, QStringLiteral("echo 'x'"), true, false, QStringLiteral("T"),
                                          {}, false, false, {}, false),
                 wmi::Error);
    // Its registry writes and the start wait pass their deadlines, then nobody gets through.
    EXPECT_LT(ui::TickCount() - start, 45000);
    // The calls still held by the hang can now return, and their threads can end.
    Pc->GetFaults().Release();
}

// The one-time preparation, with the host not marked prepared.
class Preparation : public PSRunner {
protected:
    void SetUp() override {
        // The call goes past PSRunner::SetUp, which would connect the host at once. Connecting
        // starts the preparation, so the mark has to be removed first and each test connects when
        // it is ready.
        EngineTest::SetUp();
        Pc = AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"));
        Pc->GetRegistry().DeleteValue(kHklm, kKey, QStringLiteral("PSOptimized"));
    }
    bool QuietThreads() const override { return false; }
    // Counts PowerShell processes that have ended; one still running is not included.
    int Runs() {
        int n = 0;
        for (const auto& p : hostsim::Processes::Of(*Pc).RecentlyEnded())
            if (p.CommandLine.startsWith(QLatin1String("powershell.exe"))) ++n;
        return n;
    }
    // A missing mark reads as an empty string.
    QString Mark() {
        hostsim::RegistryValue v;
        return Pc->GetRegistry().GetValue(kHklm, kKey, QStringLiteral("PSOptimized"), v) == 0
                   ? v.Data.ToString()
                   : QString();
    }
    const QString kKey = QStringLiteral("SOFTWARE\\Corvantis\\Orlesk");
};

TEST_F(Preparation, RunsOncePerHostItemAndMarksTheHostWhenItRanToItsEnd) {
    Host = Connected(QStringLiteral("HV1"));
    // The preparation runs beside the test. The mark is written after a complete run, so once it
    // is there the process counts below are settled.
    ASSERT_TRUE(WaitFor([&] { return Mark() == QLatin1String("1"); }));
    EXPECT_EQ(Runs(), 1);
    bool ngen = false;
    for (const auto& p : hostsim::Processes::Of(*Pc).RecentlyEnded())
        if (p.Name.startsWith(QLatin1String("ngen"), Qt::CaseInsensitive)) ngen = true;
    EXPECT_TRUE(ngen);

    // Once per host item: a new connection does not run it again, even unmarked.
    Pc->GetRegistry().DeleteValue(kHklm, kKey, QStringLiteral("PSOptimized"));
    ASSERT_EQ(Host->ConnectInt(), ssConnected);
    // A run that must not happen cannot be waited for, so the test gives it 3 seconds to show up.
    ui::SleepProcessing(3000);
    EXPECT_EQ(Runs(), 1);
}

TEST_F(Preparation, AFailedRunLeavesTheHostUnmarked) {
    // The hanging ngen holds the script in the middle of its work, which gives the test a sure
    // moment to kill it.
    hostsim::Processes::Of(*Pc).SetHang(QStringLiteral("ngen"));
    Host = Connected(QStringLiteral("HV1"));
    ASSERT_TRUE(
        WaitFor([&] { return hostsim::Processes::Of(*Pc).WaitUntilRunning(QStringLiteral("ngen"), 100); }));
    // PowerShell is killed and not ngen, so the script cannot go on to its end.
    for (const auto& p : hostsim::Processes::Of(*Pc).List())
        if (p.Name.startsWith(QLatin1String("powershell"), Qt::CaseInsensitive))
            hostsim::Processes::Of(*Pc).Terminate(p.ProcessId, 1);
    // An absent mark proves nothing while the run is still being handled. The cleared job pointer,
    // read under the model's lock, shows that the manager is done with it.
    ASSERT_TRUE(WaitFor([&] {
        std::scoped_lock lock(Kessavar().ModelLock);
        return Host->PSPrecompileJob == nullptr;
    }));
    EXPECT_EQ(Mark(), QString());
}

// The manager goes while the preparation's process start hangs on the host: its thread is left
// behind, and once the start returns it unwinds past the clean-up, which belongs to the manager
// (the sanitizer builds see any use of the freed manager).
TEST_F(Preparation, AThreadLeftBehindInTheStartSkipsTheCleanUp) {
    Pc->GetFaults().SetHang({QStringLiteral("Win32_Process"), QStringLiteral("Create")});
    Host = AddServer(QStringLiteral("HV1"));
    ASSERT_EQ(Host->ConnectInt(), ssConnected);
    // The manager may go only when the thread is really held inside Create; otherwise it could
    // stop in the ordinary way and the case would not arise.
    ASSERT_TRUE(Pc->GetFaults().WaitForWaiting(1, 60000));
    std::weak_ptr<THyperVServerItem> weak = Host;
    // The test gives up its own reference first, so that the weak pointer expires as soon as the
    // thread drops the last one.
    Host.reset();
    Manager.reset();
    EXPECT_GE(wmi::ThreadsLeftBehind(), 1);
    Pc->GetFaults().Release();
    // Both conditions are needed: the thread has ended, and it has released the host item it was
    // holding.
    EXPECT_TRUE(WaitFor([&] { return wmi::ThreadsLeftBehind() == 0 && weak.expired(); }, 60000));
}

TEST_F(Preparation, NeverRunsWhereTheHostIsMarked) {
    Pc->GetRegistry().Seed(QStringLiteral("HKLM\\") + kKey, QStringLiteral("PSOptimized"),
                           hostsim::reg::REG_SZ, QStringLiteral("1"));
    Host = Connected(QStringLiteral("HV1"));
    // Two seconds for a wrongly started run to appear, after which no process of any kind may have
    // ended on the host.
    ui::SleepProcessing(2000);
    EXPECT_EQ(Runs(), 0);
    EXPECT_TRUE(hostsim::Processes::Of(*Pc).RecentlyEnded().empty());
}

}  // namespace
}  // namespace enginetest
