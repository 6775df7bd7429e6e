// Processes of a simulated computer through the WMI layer: Win32_Process.Create's return values,
// a started process's row until it ends, Terminate (and its faults), the system's own processes,
// what cmd.exe, powershell.exe and ngen.exe make of their command lines, and the stop of every
// process when the world goes.
#include "SimTest.h"

#include "hostsim/PowerShell.h"
#include "hostsim/Processes.h"

#include "platform/wmi/DateTime.h"

#include <map>
#include <mutex>

namespace {

using simtest::FailureOf;

// Starts command lines with Create on one simulated computer and checks them from two sides:
// through WMI queries, as a client sees them, and through the host's own process table, which also
// keeps the records of ended processes. A test gets an id from Create, waits on the table for that
// id, and only then reads its exit code and output. The computer's files, faults, registry and
// table are shared state that a test sets up before Create. The parameterized suites reuse this
// fixture and add rows of cases, while the last tests check that shutdown ends the processes and
// frees the computer.
class Processes : public simtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // A test that must see ngen still running has to freeze the clock or hang the program, or
        // the compilation may be over before its first query.
        ui::SetClockScale(1000);  // ngen's compilation takes a fraction of a real millisecond
        Host = World->AddComputer(simtest::HostInfo("HV1", "10.1.0.5", true));
        Host->Files().AddDirectory("C:\\VMs");
        // The cases rely on these entries: app.dll is what ngen can install, and the blank in the
        // path of tool.exe is what the cases on cmd's outer quotes turn on.
        Host->Files().AddFile("C:\\VMs\\app.dll", 4096);
        Host->Files().AddFile("C:\\Program Files\\Tool\\tool.exe", 4096);
        Cim = Connect(".");
    }

    // Looked up from Host on each call, so it works as long as Host is set. That includes the time
    // after the world is uninstalled, since the fixture still holds the computer then.
    hostsim::Processes& Table() { return hostsim::Processes::Of(*Host); }

    struct Started {
        // Starts at -1, which no case expects, so a result that was never filled in cannot pass
        // for a success.
        int ReturnValue = -1;
        // Kept as a variant so that a test can tell a missing id from the number 0.
        wmi::Variant ProcessId;
        quint32 Id() const { return static_cast<quint32>(ProcessId.ToInt64()); }
    };
    // Sets only the parameters it was given: an empty folder or a default-constructed startup
    // object leaves that parameter of the method untouched. An empty string in a case's Folder
    // therefore means that no folder is passed, not that an empty one is.
    Started Create(const QString& line, const QString& folder = {}, const wmi::Object& startup = {}) {
        wmi::Object in = InParams(Cim, "Win32_Process", "Create");
        in.SetValue("CommandLine", line);
        if (!folder.isEmpty()) in.SetValue("CurrentDirectory", folder);
        if (startup) in.SetValue("ProcessStartupInformation", wmi::Variant(startup.Data()));
        const wmi::Object out = Cim.Get("Win32_Process").ExecMethod_("Create", in);
        return {out.Value("ReturnValue").ToInt(), out.Value("ProcessId")};
    }
    // The console's own question about a process it started.
    wmi::ObjectSet Row(quint32 id) {
        // The set is empty once the process has ended, so a caller that takes element 0 must know
        // that the process is still running.
        return Cim.ExecQuery(QStringLiteral("SELECT * FROM Win32_Process Where ProcessID=%1").arg(id));
    }
    // Acts on the object it is handed, without a new query. A row read earlier can thus be used
    // after its process has ended, in which case the call throws instead of returning a code.
    int Terminate(const wmi::Object& process, quint32 reason) {
        wmi::Object in = InParams(Cim, "Win32_Process", "Terminate");
        // Widened to a signed 64-bit value, which holds the full range of an unsigned 32-bit
        // reason without turning negative.
        in.SetValue("Reason", static_cast<qint64>(reason));
        return process.ExecMethod_("Terminate", in).Value("ReturnValue").ToInt();
    }
    // Runs a command line to its end and returns how it ended.
    hostsim::EndedProcess RunToEnd(const QString& line) {
        const Started p = Create(line);
        // EXPECT and not ASSERT, because the fatal macros of GoogleTest only work in functions
        // that return void.
        EXPECT_EQ(p.ReturnValue, 0) << line.toStdString();
        EXPECT_TRUE(Table().WaitUntilEnded(p.Id())) << line.toStdString();
        // Read after the wait, since the record belongs to a process that has ended. Without a
        // record the default value is returned, so the caller's checks go on without touching an
        // empty optional.
        return Table().Ended(p.Id()).value_or(hostsim::EndedProcess{});
    }

    std::shared_ptr<hostsim::Computer> Host;
    wmi::Services Cim;
};

// ---------------------------------------------------------------------------------------------
// Create

enum class Startup { None, Valid, OtherClass, TheClassItself };

// One call of Create and the code it must return. A nonzero Fault is planted first and must come
// back unchanged, as in AccessDenied with 2 and 2.
struct CreateCase {
    const char* Name;
    const char* Line;
    const char* Folder;
    Startup StartupInfo;
    quint32 Fault;  // a ReturnValue fault on Create; 0: none
    int ReturnValue;
};

class CreateReturns : public Processes, public testing::WithParamInterface<CreateCase> {};

TEST_P(CreateReturns, TheDocumentedCodeAndAnIdOnlyOnSuccess) {
    const CreateCase& c = GetParam();
    // The fault has to be in place before Create is called, and it names the class and the method,
    // so other calls are not meant to be affected.
    if (c.Fault) Host->GetFaults().SetMethodResult({"Win32_Process", "Create"}, c.Fault);
    wmi::Object startup;
    if (c.StartupInfo == Startup::Valid) {
        // Three shapes of startup object: a spawned instance of the right class is accepted, while
        // an instance of another class and the class definition itself are each refused with 21.
        startup = Cim.Get("Win32_ProcessStartup").SpawnInstance_();
        startup.SetValue("ShowWindow", 0);
    } else if (c.StartupInfo == Startup::OtherClass) {
        startup = Cim.Get("Win32_Process").SpawnInstance_();
    } else if (c.StartupInfo == Startup::TheClassItself) {
        startup = Cim.Get("Win32_ProcessStartup");
    }
    // The system's own processes are in the list from the start, so a failed Create is judged by
    // an unchanged count, not by an empty list.
    const std::size_t before = Table().List().size();
    const Started p = Create(c.Line, c.Folder, startup);
    EXPECT_EQ(p.ReturnValue, c.ReturnValue);
    if (c.ReturnValue == 0) {
        EXPECT_GT(p.Id(), 0u);
        // Ids are multiples of 4, like the 4 of the System process.
        EXPECT_EQ(p.Id() % 4, 0u);
        EXPECT_TRUE(Table().WaitUntilEnded(p.Id()));
    } else {
        // No id for a process that never started (the console reads that as 0).
        EXPECT_TRUE(p.ProcessId.IsEmptyOrNull());
        EXPECT_EQ(Table().List().size(), before);
        // The list alone would miss a process that started and ended between the two counts; the
        // list of ended ones would show it.
        EXPECT_TRUE(Table().RecentlyEnded().empty());
    }
}

// A return value of 0 only says that the process started: ngen without an action is such a case,
// although it ends with exit code 1. Blank lines and wrong startup objects give 21. A program the
// simulation doesn't have, a known name in the wrong folder or with another extension, and a
// missing working folder give 9. The first field becomes part of the test's name, so it must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateReturns,
    testing::Values(
        CreateCase{"BareName", "cmd /C echo hi", "", Startup::None, 0, 0},
        CreateCase{"SystemFolder", "C:\\Windows\\System32\\cmd.exe /C echo hi", "", Startup::None, 0, 0},
        CreateCase{"QuotedPath",
                   "\"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\" -Command x", "",
                   Startup::None, 0, 0},
        CreateCase{"FrameworkFolder", "C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\ngen.exe", "",
                   Startup::None, 0, 0},
        CreateCase{"ExistingFolder", "cmd.exe /C echo", "C:\\VMs", Startup::None, 0, 0},
        CreateCase{"StartupInformation", "cmd /C echo", "", Startup::Valid, 0, 0},
        CreateCase{"EmptyLine", "", "", Startup::None, 0, 21},
        CreateCase{"BlankLine", "   ", "", Startup::None, 0, 21},
        CreateCase{"StartupOfAnotherClass", "cmd /C echo", "", Startup::OtherClass, 0, 21},
        CreateCase{"StartupClassNotInstance", "cmd /C echo", "", Startup::TheClassItself, 0, 21},
        CreateCase{"UnknownProgram", "notepad.exe", "", Startup::None, 0, 9},
        CreateCase{"ProgramInAnotherFolder", "C:\\Tools\\cmd.exe /C echo", "", Startup::None, 0, 9},
        CreateCase{"OtherExtension", "cmd.com /C echo", "", Startup::None, 0, 9},
        CreateCase{"MissingFolder", "cmd /C echo", "C:\\Nowhere", Startup::None, 0, 9},
        CreateCase{"AccessDenied", "cmd /C echo", "", Startup::None, 2, 2},
        CreateCase{"InsufficientPrivilege", "cmd /C echo", "", Startup::None, 3, 3},
        CreateCase{"UnknownFailure", "cmd /C echo", "", Startup::None, 8, 8}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(Processes, AStartedProcessIsListedUntilItEndsAndItsIdIsNeverReused) {
    FreezeClock();  // ngen compiles in scaled time, which now moves only when told
    const Started p = Create("ngen install C:\\VMs\\app.dll", "C:\\VMs");
    ASSERT_EQ(p.ReturnValue, 0);
    auto rows = Row(p.Id());
    ASSERT_EQ(rows.Count(), 1);
    // Kept beyond the life of the process: its path is used again below to show that the object
    // can no longer be fetched.
    const wmi::Object row = rows[0];
    EXPECT_EQ(row.Value("Handle").ToString(), QString::number(p.Id()));
    EXPECT_EQ(row.Value("ProcessId").ToInt64(), p.Id());
    EXPECT_EQ(row.Value("Name").ToString(), "ngen.exe");
    EXPECT_EQ(row.Value("Caption").ToString(), "ngen.exe");
    EXPECT_EQ(row.Value("CommandLine").ToString(), "ngen install C:\\VMs\\app.dll");
    // Create was given the bare name, so this is the folder in which the program was found.
    EXPECT_EQ(row.Value("ExecutablePath").ToString(),
              "C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\ngen.exe");
    EXPECT_EQ(row.Value("CSName").ToString(), "HV1");
    EXPECT_EQ(row.Value("SessionId").ToInt(), 0);
    EXPECT_GT(row.Value("ThreadCount").ToInt(), 0);
    EXPECT_TRUE(row.Value("ExecutionState").IsNull());
    EXPECT_TRUE(wmi::CimDateTimeToLocal(row.Value("CreationDate").ToString()).isValid());
    EXPECT_EQ(row.Path_().RelPath(), QStringLiteral("Win32_Process.Handle=\"%1\"").arg(p.Id()));
    // Started by the WMI provider host, as the platform starts what Create asks for.
    const auto parent = Cim.ExecQuery(QStringLiteral("SELECT Name FROM Win32_Process WHERE ProcessId=%1")
                                          .arg(row.Value("ParentProcessId").ToInt()));
    ASSERT_EQ(parent.Count(), 1);
    EXPECT_EQ(parent[0].Value("Name").ToString(), "WmiPrvSE.exe");
    // Written in capitals on purpose: string comparison in a query ignores case.
    EXPECT_EQ(Cim.ExecQuery("SELECT Handle FROM Win32_Process WHERE Name='NGEN.EXE'").Count(), 1);
    EXPECT_EQ(Cim.Get(row.Path_().Path()).Value("Name").ToString(), "ngen.exe");

    // Scaled time moves on in steps until the compilation is over, whenever its thread began it.
    bool ended = false;
    // At most 100 steps of 50, so 5000 units of scaled time. A single large step could come before
    // the process's thread has begun to measure its compilation and would then be lost; the short
    // wait after each step gives that thread time to run.
    for (int step = 0; step < 100 && !ended; ++step) {
        AdvanceClock(50);
        ended = Table().WaitUntilEnded(p.Id(), 50);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(Row(p.Id()).Count(), 0);
    // A query for an ended process just finds no rows, but fetching it by its path is an error.
    EXPECT_EQ(FailureOf([&] { Cim.Get(row.Path_().Path()); }).Code, wmi::codes::NotFound);
    const auto end = Table().Ended(p.Id());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->ExitCode, 0);
    EXPECT_FALSE(end->Terminated);

    // Greater, not merely different: ids grow, so the id of an ended process doesn't come back.
    const Started next = Create("cmd /C echo");
    EXPECT_GT(next.Id(), p.Id());
}

// ---------------------------------------------------------------------------------------------
// Terminate

TEST_F(Processes, TerminateEndsAHangingProcessAtOnceWithTheReasonAsExitCode) {
    // Set before Create, so that the process hangs from its start. The program may be named with
    // or without its extension; another test uses ngen.exe.
    Table().SetHang("cmd");
    const Started p = Create("cmd /C MD C:\\VMs\\never");
    ASSERT_EQ(p.ReturnValue, 0);
    EXPECT_FALSE(Table().WaitUntilEnded(p.Id(), 50));  // hangs
    // The hang comes before the command does its work, so the folder must not exist.
    EXPECT_FALSE(Host->Files().Exists("C:\\VMs\\never"));

    // The reason, 7, is not a code that cmd would give for MD, so finding it as the exit code
    // shows that it came from Terminate.
    EXPECT_EQ(Terminate(Row(p.Id())[0], 7), 0);
    EXPECT_EQ(Row(p.Id()).Count(), 0);  // gone at once, whatever its thread still does
    const auto ended = Table().Ended(p.Id());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->ExitCode, 7);
    EXPECT_TRUE(ended->Terminated);
}

TEST_F(Processes, AProgramWaitingForInputRunsUntilTerminated) {
    // Four ways to be left waiting: cmd without /C, bare or with another switch, and powershell
    // without a command or told to stay open after one.
    for (const char* line : {"cmd.exe", "cmd /Q", "powershell -NoProfile", "powershell -NoExit -Command x"}) {
        const Started p = Create(line);
        ASSERT_EQ(p.ReturnValue, 0) << line;
        // The wait gives up after 20 and returns false. The Terminate below then also needs the
        // process to be there, as one that had ended would have no row.
        EXPECT_FALSE(Table().WaitUntilEnded(p.Id(), 20)) << line;
        EXPECT_EQ(Terminate(Row(p.Id())[0], 1), 0);
        EXPECT_EQ(Row(p.Id()).Count(), 0) << line;
    }
}

TEST_F(Processes, AFailingTerminateLeavesTheProcessRunning) {
    Table().SetHang("cmd");
    const Started p = Create("cmd /C echo");
    // Read once and used for all the calls below, so each of them is aimed at the same process.
    const wmi::Object row = Row(p.Id())[0];
    auto& faults = Host->GetFaults();

    // Two kinds of failure are told apart: here the method runs and returns 2, while the error set
    // further down makes the call itself throw. The process must survive both.
    faults.SetMethodResult({"Win32_Process", "Terminate"}, 2);
    EXPECT_EQ(Terminate(row, 1), 2);
    EXPECT_EQ(Row(p.Id()).Count(), 1);
    // Without this the planted result would still be in force for the next step.
    faults.Clear();

    faults.SetError({"Win32_Process", "Terminate"}, wmi::codes::AccessDeniedWbem);
    EXPECT_EQ(FailureOf([&] { Terminate(row, 1); }).Code, wmi::codes::AccessDeniedWbem);
    EXPECT_EQ(Row(p.Id()).Count(), 1);
    faults.Clear();

    // With the faults cleared the same row can be terminated, which shows that the failed attempts
    // left the process intact.
    EXPECT_EQ(Terminate(row, 1), 0);
    EXPECT_EQ(Row(p.Id()).Count(), 0);
    EXPECT_EQ(FailureOf([&] { Terminate(row, 1); }).Code, wmi::codes::NotFound);  // gone since read
}

TEST_F(Processes, TheSystemsOwnProcessesAreListedAndCannotBeTerminated) {
    const auto rows = Cim.ExecQuery("SELECT * FROM Win32_Process");
    std::map<QString, quint32> ids;
    quint32 highest = 0;
    for (const wmi::Object& r : rows) {
        const auto id = static_cast<quint32>(r.Value("ProcessId").ToInt64());
        EXPECT_EQ(id % 4, 0u);
        // A name may occur more than once and emplace keeps the first id, whereas the highest id
        // is taken over all rows.
        ids.emplace(r.Value("Name").ToString(), id);
        highest = std::max(highest, id);
    }
    EXPECT_EQ(ids["System Idle Process"], 0u);
    EXPECT_EQ(ids["System"], 4u);
    for (const char* name :
         {"smss.exe", "csrss.exe", "wininit.exe", "services.exe", "lsass.exe", "svchost.exe"})
        EXPECT_GT(ids[name], 4u) << name;
    EXPECT_TRUE(Cim.Get("Win32_Process.Handle=\"4\"").Value("CommandLine").IsNull());

    // The refusal is a return value of 2, not an error, and both processes can still be fetched
    // afterwards.
    for (const char* path : {"Win32_Process.Handle=\"0\"", "Win32_Process.Handle=\"4\""}) {
        EXPECT_EQ(Terminate(Cim.Get(path), 1), 2) << path;
        EXPECT_NO_THROW(Cim.Get(path));
    }
    // New ids start above those of the system's processes, so they cannot collide with them.
    EXPECT_GT(Create("cmd /C echo").Id(), highest);
}

TEST_F(Processes, AnUnreachableComputerKeepsItsProcesses) {
    Table().SetHang("cmd");
    const Started p = Create("cmd /C echo");
    Host->SetReachable(false);
    // Being unreachable is an error of the query and not an empty result, so a client cannot
    // mistake it for the end of the process.
    EXPECT_EQ(FailureOf([&] { Row(p.Id()); }).Code, wmi::codes::RpcUnavailable);
    Host->SetReachable(true);
    EXPECT_EQ(Row(p.Id()).Count(), 1);
}

// ---------------------------------------------------------------------------------------------
// cmd.exe

struct CmdCase {
    const char* Name;
    const char* Line;
    // Checked one by one after the run. For C:\VMs\x\y\z the case lists only the parent x\y, which
    // shows that the folders between are made as well.
    QStringList Created;  // folders that exist afterwards
    const char* Errors;   // what it wrote to standard error, lines joined by CR LF
    int ExitCode;
};

class CmdLines : public Processes, public testing::WithParamInterface<CmdCase> {};

TEST_P(CmdLines, QuotesAndCommandsAsCmdReadsThem) {
    const CmdCase& c = GetParam();
    // The process must have ended before the folders are looked at, since Create returns while the
    // command may still be running.
    const hostsim::EndedProcess ended = RunToEnd(c.Line);
    EXPECT_EQ(ended.ExitCode, c.ExitCode);
    // Joined before comparing, so a message of two lines, such as the one for an unknown command,
    // is written in a case as one string with CR LF in it.
    EXPECT_EQ(ended.Errors.join("\r\n"), QString::fromUtf8(c.Errors));
    for (const QString& folder : c.Created)
        EXPECT_TRUE(Host->Files().IsDirectory(folder)) << folder.toStdString();
}

// After /C the first and the last quote are normally dropped: "MD C:\VMs\k" C:\VMs\l becomes MD
// C:\VMs\k C:\VMs\l and makes both folders. In the tripled case this leaves MD """C:\VMs\My
// Folder""", still one name. When the quotes are kept, the error names the whole quoted path; when
// they are dropped, the name ends at the blank and the error names C:\Program. MD goes on after a
// name that exists, but its exit code stays 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmdLines,
    testing::Values(
        CmdCase{"TripledQuotesInsideOuterOnes",
                "cmd /C \"MD \"\"\"C:\\VMs\\My Folder\"\"\"\"",
                {"C:\\VMs\\My Folder"},
                "",
                0},
        CmdCase{"SeveralNamesAndParents",
                "cmd.exe /c md \"C:\\VMs\\a b\" C:\\VMs\\x\\y\\z",
                {"C:\\VMs\\a b", "C:\\VMs\\x\\y"},
                "",
                0},
        CmdCase{
            "MkdirRelativeToTheSystemFolder", "cmd /C mkdir Logs", {"C:\\Windows\\system32\\Logs"}, "", 0},
        CmdCase{"TextAfterTheLastQuoteKept",
                "cmd /C \"MD C:\\VMs\\k\" C:\\VMs\\l",
                {"C:\\VMs\\k", "C:\\VMs\\l"},
                "",
                0},
        CmdCase{"SlashSStripsTheOuterQuotes", "cmd /S /C \"MD \"C:\\VMs\\s t\"\"", {"C:\\VMs\\s t"}, "", 0},
        CmdCase{"Exists", "cmd /C MD C:\\VMs", {}, "A subdirectory or file C:\\VMs already exists.", 1},
        CmdCase{"ExistsAndOneMade",
                "cmd /C MD \"C:\\VMs\" C:\\VMs\\new",
                {"C:\\VMs\\new"},
                "A subdirectory or file C:\\VMs already exists.",
                1},
        CmdCase{"ForbiddenCharacter",
                "cmd /C MD \"C:\\VMs\\a|b\"",
                {},
                "The filename, directory name, or volume label syntax is incorrect.",
                1},
        CmdCase{"ColonAfterTheDrive",
                "cmd /C MD C:\\VMs\\a:b",
                {},
                "The filename, directory name, or volume label syntax is incorrect.",
                1},
        CmdCase{"NoName", "cmd /C MD", {}, "The syntax of the command is incorrect.", 1},
        // Exactly two quotes around a runnable name with a blank: they stay, and the name is run.
        CmdCase{"TwoQuotesAroundAProgramKept",
                "cmd /C \"C:\\Program Files\\Tool\\tool.exe\"",
                {},
                "'\"C:\\Program Files\\Tool\\tool.exe\"' is not recognized as an internal or external "
                "command,\r\noperable program or batch file.",
                9009},
        CmdCase{"SlashSNeverKeepsThem",
                "cmd /S /C \"C:\\Program Files\\Tool\\tool.exe\"",
                {},
                "'C:\\Program' is not recognized as an internal or external command,\r\noperable program or "
                "batch file.",
                9009},
        CmdCase{"SpecialCharacterBetweenThem",
                "cmd /C \"C:\\Program Files\\Tool\\tool.exe (x)\"",
                {},
                "'C:\\Program' is not recognized as an internal or external command,\r\noperable program or "
                "batch file.",
                9009},
        CmdCase{"UnknownCommand",
                "cmd /C frobnicate now",
                {},
                "'frobnicate' is not recognized as an internal or external command,\r\noperable program or "
                "batch file.",
                9009},
        CmdCase{"ExitCode", "cmd /C exit /b 5", {}, "", 5},
        CmdCase{"AProgramRunsAsAChild", "cmd /C ngen install C:\\VMs\\app.dll", {}, "", 0},
        CmdCase{"AChildsExitCode", "cmd /C ngen install C:\\VMs\\none.dll", {}, "", 1}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(Processes, CmdEchoWritesItsText) {
    // The two blanks must survive: echo gets the rest of the line as it was typed, not a list of
    // words put together again.
    EXPECT_EQ(RunToEnd("cmd /C echo hello  there").Output, QStringList{"hello  there"});
    // The @ is not part of the command's name, and echo without text reports its state.
    EXPECT_EQ(RunToEnd("cmd /C @echo").Output, QStringList{"ECHO is on."});
}

// A program that cmd starts is its child in the table, hangs as its program does, and its exit
// code is cmd's.
TEST_F(Processes, AChildProcessIsListedUnderItsParent) {
    // Only the child hangs. The parent cmd waits for it, which keeps both in the table while the
    // test looks.
    Table().SetHang("ngen.exe");
    const Started cmd =
        Create("cmd /C C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen install C:\\VMs\\app.dll");
    // Create returns once cmd is started; its child appears some time later, so the query has to
    // wait for it.
    ASSERT_TRUE(Table().WaitUntilRunning("ngen"));
    const auto child = Cim.ExecQuery("SELECT * FROM Win32_Process WHERE Name='ngen.exe'");
    ASSERT_EQ(child.Count(), 1);
    EXPECT_EQ(child[0].Value("ParentProcessId").ToInt64(), cmd.Id());
    EXPECT_EQ(child[0].Value("ExecutablePath").ToString(),
              "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe");
    // Ending the child is what lets cmd go on. The 3 then travels from the reason to the child's
    // exit code and from there to that of cmd.
    EXPECT_EQ(Terminate(child[0], 3), 0);
    ASSERT_TRUE(Table().WaitUntilEnded(cmd.Id()));
    EXPECT_EQ(Table().Ended(cmd.Id())->ExitCode, 3);
}

// ---------------------------------------------------------------------------------------------
// powershell.exe

struct PsCase {
    const char* Name;
    const char* Line;
    const char* Command;  // the text that reaches the engine; null: none
    const char* File;     // the script file; null: none
    QStringList FileArguments;
    QStringList Arguments;  // the split command line; empty: not looked at
    const char* Policy = "";
    bool NoProfile = false;
};

class PowerShellLines : public Processes, public testing::WithParamInterface<PsCase> {
protected:
    void SetUp() override {
        // The base comes first because Table() needs the Host that it creates. The observer is
        // then in place before a test starts its process.
        Processes::SetUp();
        Table().SetPowerShellObserver([this](const hostsim::PowerShellInvocation& i) {
            // The observer may be called on a thread other than the test's, so Seen is only
            // touched under this lock.
            std::scoped_lock lock(Lock);
            Seen.push_back(i);
        });
    }
    std::mutex Lock;
    std::vector<hostsim::PowerShellInvocation> Seen;
};

TEST_P(PowerShellLines, WhatReachesTheEngine) {
    const PsCase& c = GetParam();
    // Run before the lock is taken: holding it here would block the observer, and the process
    // could then never end.
    const hostsim::EndedProcess ended = RunToEnd(c.Line);
    std::scoped_lock lock(Lock);
    // A refused line must leave three traces: no call of the observer, exit code 1 and some text
    // on standard error.
    if (!c.Command && !c.File) {  // a switch it cannot read: nothing runs
        EXPECT_TRUE(Seen.empty());
        EXPECT_EQ(ended.ExitCode, 1);
        EXPECT_FALSE(ended.Errors.isEmpty());
        return;
    }
    ASSERT_EQ(Seen.size(), 1u);
    const hostsim::PowerShellInvocation& i = Seen[0];
    // Ties what the observer saw to the very process that Create started.
    EXPECT_EQ(i.ProcessId, ended.ProcessId);
    EXPECT_EQ(i.HasCommand, c.Command != nullptr);
    EXPECT_EQ(i.Command, c.Command ? QString::fromUtf8(c.Command) : QString());
    EXPECT_EQ(i.HasFile, c.File != nullptr);
    if (c.File) {
        EXPECT_EQ(i.File, QString::fromUtf8(c.File));
        EXPECT_EQ(i.FileArguments, c.FileArguments);
    }
    if (!c.Arguments.isEmpty()) {
        EXPECT_EQ(i.Arguments, c.Arguments);
    }
    EXPECT_EQ(i.ExecutionPolicy, QString::fromUtf8(c.Policy));
    EXPECT_EQ(i.NoProfile, c.NoProfile);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerShellLines,
    testing::Values(
        PsCase{"Switches",
               "powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command \"Get-Date\"",
               "Get-Date",
               nullptr,
               {},
               {},
               "Bypass",
               true},
        PsCase{"AbbreviatedAnyCase",
               "powershell -nop -NONI -ep RemoteSigned -c Set-Item a b",
               "Set-Item a b",
               nullptr,
               {},
               {},
               "RemoteSigned",
               true},
        PsCase{"SlashSwitches", "powershell /NoProfile /Command x", "x", nullptr, {}, {}, "", true},
        PsCase{"FirstNonSwitchBeginsTheCommand",
               "powershell -NoLogo Get-Process -Name \"svc host\"",
               "Get-Process -Name svc host",
               nullptr,
               {},
               {}},
        PsCase{
            "BackslashQuoteIsAQuote",
            "powershell -Command \"Set-ItemProperty -Path 'HKLM:\\SOFTWARE\\X' -Name \\\"A B\\\" -Value 1\"",
            "Set-ItemProperty -Path 'HKLM:\\SOFTWARE\\X' -Name \"A B\" -Value 1",
            nullptr,
            {},
            {}},
        PsCase{"EvenBackslashesBeforeAQuote",
               "powershell -Command \"C:\\a b\\\\\" next",
               "C:\\a b\\ next",
               nullptr,
               {},
               {"-Command", "C:\\a b\\", "next"}},
        PsCase{"OddBackslashesBeforeAQuote", "powershell -Command a\\\\\\\"b", "a\\\"b", nullptr, {}, {}},
        PsCase{
            "BackslashesElsewhereAreKept", "powershell -Command C:\\\\x\\y", "C:\\\\x\\y", nullptr, {}, {}},
        PsCase{"DoubledQuoteInsideQuotes",
               "powershell -Command \"a\"\"b c\"",
               "a\"b c",
               nullptr,
               {},
               {"-Command", "a\"b", "c"}},
        PsCase{"UnclosedQuoteRunsToTheEnd",
               "powershell -Command \"Write-Host 'open  end",
               "Write-Host 'open  end",
               nullptr,
               {},
               {}},
        PsCase{
            "EncodedCommand",
            "powershell -NoProfile -EncodedCommand VwByAGkAdABlAC0ASABvAHMAdAAgACIAaABpACAAdABoAGUAcgBlACIA",
            "Write-Host \"hi there\"",
            nullptr,
            {},
            {},
            "",
            true},
        PsCase{"File",
               "powershell -ExecutionPolicy Bypass -File \"C:\\Scripts\\my script.ps1\" -Name \"a b\" x",
               nullptr,
               "C:\\Scripts\\my script.ps1",
               {"-Name", "a b", "x"},
               {},
               "Bypass"},
        PsCase{
            "RelativeFile", "powershell -f setup.ps1", nullptr, "C:\\Windows\\system32\\setup.ps1", {}, {}},
        PsCase{"MissingPolicy", "powershell -ExecutionPolicy", nullptr, nullptr, {}, {}},
        PsCase{"UnknownPolicy", "powershell -ExecutionPolicy Sometimes -Command x", nullptr, nullptr, {}, {}},
        PsCase{"CommandWithoutText", "powershell -NoProfile -Command", nullptr, nullptr, {}, {}},
        PsCase{"BadEncoding", "powershell -EncodedCommand ###", nullptr, nullptr, {}, {}}),
    [](const auto& i) { return std::string(i.param.Name); });

// The tests below need the real engine: they are skipped while it cannot run `exit 7`.
class RealPowerShell : public Processes {
protected:
    void SetUp() override {
        Processes::SetUp();
        hostsim::ps::RunContext context;
        context.Host = Host.get();
        context.Stop = std::make_shared<std::atomic<bool>>(false);
        // The engine is tried directly, without a process. GTEST_SKIP returns from SetUp, so the
        // seeding below is left out and the test body doesn't run.
        if (hostsim::ps::RunCommand(context, "exit 7").ExitCode != 7)
            GTEST_SKIP() << "no PowerShell engine yet";
        // An old value is planted so that the tests see a change and not just a value that happens
        // to be there.
        Host->GetRegistry().Seed("HKLM\\SOFTWARE\\Contoso", "Mode", hostsim::reg::REG_SZ, QString("old"));
    }
    // Reads the host's registry directly, so that the check doesn't depend on the engine whose
    // write it is to confirm.
    QString Mode() {
        hostsim::RegistryValue value;
        Host->GetRegistry().GetValue(hostsim::reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Contoso", "Mode", value);
        return value.Data.ToString();
    }
};

TEST_F(RealPowerShell, ACommandAndAScriptFileWriteTheRegistry) {
    EXPECT_EQ(RunToEnd("powershell.exe -NoProfile -NonInteractive -Command \"Set-ItemProperty -Path "
                       "'HKLM:\\SOFTWARE\\Contoso' -Name Mode -Value lab\"")
                  .ExitCode,
              0);
    EXPECT_EQ(Mode(), "lab");

    // The script stores its first argument, so "from file" must arrive as one argument despite its
    // blank. Its exit 3 must become the exit code of the process.
    Host->Files().WriteFile("C:\\Scripts\\set mode.ps1",
                            "Set-ItemProperty -Path 'HKLM:\\SOFTWARE\\Contoso' -Name Mode -Value $args[0]\r\n"
                            "exit 3\r\n");
    EXPECT_EQ(RunToEnd("powershell -ExecutionPolicy Bypass -File \"C:\\Scripts\\set mode.ps1\" \"from file\"")
                  .ExitCode,
              3);
    EXPECT_EQ(Mode(), "from file");
}

TEST_F(RealPowerShell, AScriptsNativeCommandsAreTheTablesPrograms) {
    // The script passes on the code of ngen, so 0 here and 1 below show that the native command
    // really ran and reported back.
    EXPECT_EQ(RunToEnd("powershell -Command \"ngen install C:\\VMs\\app.dll; exit $LASTEXITCODE\"").ExitCode,
              0);
    EXPECT_EQ(RunToEnd("powershell -Command \"ngen install C:\\VMs\\none.dll; exit $LASTEXITCODE\"").ExitCode,
              1);
    int ngens = 0;
    // Adds 1 for each ended process of that name. The powershell processes are in the list too and
    // add 0, so the two runs give 2.
    for (const auto& e : Table().RecentlyEnded()) ngens += e.Name == "ngen.exe";
    EXPECT_EQ(ngens, 2);
}

TEST_F(RealPowerShell, TerminateStopsARunningScript) {
    const Started p = Create("powershell -Command \"Start-Sleep -Seconds 3600\"");
    ASSERT_EQ(p.ReturnValue, 0);
    EXPECT_FALSE(Table().WaitUntilEnded(p.Id(), 20));
    // The sleeping script doesn't delay this: the record of the end, with the reason 4 as its exit
    // code, is there as soon as Terminate returns.
    EXPECT_EQ(Terminate(Row(p.Id())[0], 4), 0);
    EXPECT_EQ(Table().Ended(p.Id())->ExitCode, 4);
    // The script's thread ends at its stop: the world's shutdown joins it without waiting an hour.
    hostsim::UninstallWorld();
}

// ---------------------------------------------------------------------------------------------
// ngen.exe

struct NgenCase {
    const char* Name;
    const char* Line;
    int ExitCode;
    // Each must occur as a whole line; other output is allowed. An empty list means that only the
    // exit code is checked.
    QStringList Lines;  // lines its output holds
};

class NgenLines : public Processes, public testing::WithParamInterface<NgenCase> {};

TEST_P(NgenLines, InstallsAnAssemblyFileOrSaysHowToUseIt) {
    const NgenCase& c = GetParam();
    const hostsim::EndedProcess ended = RunToEnd(c.Line);
    EXPECT_EQ(ended.ExitCode, c.ExitCode);
    for (const QString& line : c.Lines)
        EXPECT_TRUE(ended.Output.contains(line)) << line.toStdString() << "\n"
                                                 << ended.Output.join('\n').toStdString();
}

// A relative name starts from the process's folder: ..\..\VMs\app.dll taken from
// C:\Windows\system32 is C:\VMs\app.dll. A folder is refused like a missing file, and a missing or
// unknown action prints the usage; all of these end with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, NgenLines,
    testing::Values(
        NgenCase{"Install",
                 "ngen install C:\\VMs\\app.dll",
                 0,
                 {"Installing assembly C:\\VMs\\app.dll", "Compiling 1 assembly:"}},
        NgenCase{"RelativeToItsFolderAndQuoted",
                 "ngen.exe install \"..\\..\\VMs\\app.dll\" /nologo",
                 0,
                 {"Installing assembly C:\\VMs\\app.dll"}},
        NgenCase{"NoSuchAssembly",
                 "ngen install C:\\VMs\\none.dll",
                 1,
                 {"Error: Could not load file or assembly 'C:\\VMs\\none.dll' or one of its "
                  "dependencies. The system cannot find the file specified."}},
        NgenCase{"AFolderIsNoAssembly", "ngen install C:\\VMs", 1, {}},
        NgenCase{"NoAction", "ngen", 1, {"Usage: ngen <action> [args] [/nologo] [/silent] [/verbose]"}},
        NgenCase{"UnknownAction",
                 "ngen frobnicate x",
                 1,
                 {"Usage: ngen <action> [args] [/nologo] [/silent] [/verbose]"}}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------
// Shutdown

TEST_F(Processes, UninstallingTheWorldStopsEveryProcessAndFreesTheComputer) {
    // With ngen hanging, none of the four lines below ends by itself: two wait for input, one
    // hangs, and the last cmd waits for its hanging child. Whatever ended them must therefore have
    // been the shutdown.
    Table().SetHang("ngen");
    std::vector<quint32> ids;
    for (const char* line : {"cmd", "powershell -NoExit -Command x", "ngen install C:\\VMs\\app.dll",
                             "cmd /C ngen install C:\\VMs\\app.dll"})
        ids.push_back(Create(line).Id());
    // Makes sure that shutdown meets at least one program in the middle of its hang, not only
    // processes about to start.
    ASSERT_TRUE(Table().WaitUntilRunning("ngen"));

    hostsim::UninstallWorld();
    for (quint32 id : ids) {
        // Read without waiting: the processes must have ended by the time UninstallWorld returns.
        // The table is still there because the fixture holds the computer.
        const auto ended = Table().Ended(id);
        ASSERT_TRUE(ended) << id;
        EXPECT_TRUE(ended->Terminated);
    }
    for (const auto& p : Table().List()) EXPECT_TRUE(p.System) << p.Name.toStdString();
    quint32 none = 1;
    // After the shutdown the table takes no new process, which could otherwise outlive the world.
    EXPECT_EQ(Table().Create("cmd /C echo", {}, none), hostsim::Processes::UnknownFailure);

    // Taken before the references are dropped one after another: the host, the WMI connection and
    // the world. If the computer is still alive after that, something else holds it, such as the
    // thread of a process.
    std::weak_ptr<hostsim::Computer> computer = Host;
    Host.reset();
    Cim = {};
    World.reset();
    EXPECT_TRUE(computer.expired());  // no process kept it
}

TEST_F(Processes, RemovingAComputerOrDestroyingAWorldStopsItsProcesses) {
    // A world of its own beside the fixture's, so that it can be destroyed here. One computer is
    // removed from it and the other goes down with it.
    auto world = hostsim::World::Create();
    std::vector<std::shared_ptr<hostsim::Computer>> pcs = {world->AddComputer("Other"),
                                                           world->AddComputer("Gone")};
    std::vector<quint32> ids;
    for (const auto& pc : pcs) {
        hostsim::Processes::Of(*pc).SetHang("cmd");
        quint32 id = 0;
        ASSERT_EQ(hostsim::Processes::Of(*pc).Create("cmd /C echo", {}, id), 0u);
        // Waits until the program is running, so that the removal and the destruction below each
        // have a live thread to stop.
        ASSERT_TRUE(hostsim::Processes::Of(*pc).WaitUntilRunning("cmd"));
        ids.push_back(id);
    }
    world->RemoveComputer("Gone");
    // The vector still holds the removed computer, so its table can be read. No wait is needed, as
    // the removal itself has ended the process.
    const auto ended = hostsim::Processes::Of(*pcs[1]).Ended(ids[1]);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->Terminated);

    std::weak_ptr<hostsim::Computer> computer = pcs[0];
    // Gives up the test's own references first, as otherwise the computer would outlive the world
    // and the last check would fail.
    pcs.clear();
    world.reset();  // returns only once the hanging process's thread has been joined
    EXPECT_TRUE(computer.expired());
}

}  // namespace
