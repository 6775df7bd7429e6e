// A host's registry, processes and files through its root\CIMV2, against simulated hosts: the
// registry helpers (also on a host that cannot be reached or hangs), the process wait with its
// deadline and kill, the folder creation and its refusals, and the folder listing.
#include "EngineTest.h"

#include "hostsim/Faults.h"
#include "hostsim/Processes.h"
#include "hostsim/Registry.h"
#include "model/HostRemote.h"

namespace enginetest {
namespace {

// The simulated registry wants the root as a separate argument. The host's own helpers take only
// the path below HKLM.
constexpr quint32 kHklm = hostsim::reg::HKEY_LOCAL_MACHINE;

// Fixture that adds HV1 without connecting it, since the helpers under test open their own
// connections. Tests act through Host and check the outcome in the simulated registry, processes
// and files, so a helper isn't judged by its own answer.
class HostRemote : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Pc = AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"));
        Host = AddServer(QStringLiteral("HV1"));
    }
    hostsim::Registry& Reg() { return Pc->GetRegistry(); }
    hostsim::Processes& Procs() { return hostsim::Processes::Of(*Pc); }
    // A hidden process of the host running a command that hangs until terminated.
    int HangingProcess() {
        // The hang must be set before the process is created. A pid of 0 would be useless to the
        // callers, because waiting for it ends at once.
        Procs().SetHang(QStringLiteral("cmd"));
        const int pid = Host->CreateRemoteProcess(QStringLiteral("cmd /C echo waiting"));
        EXPECT_GT(pid, 0);
        return pid;
    }
    std::shared_ptr<hostsim::Computer> Pc;
    std::shared_ptr<THyperVServerItem> Host;
};

TEST_F(HostRemote, RegistryHelpersReadWriteAndSwallowFailures) {
    Reg().Seed(QStringLiteral("HKLM\\SOFTWARE\\T\\A"), QStringLiteral("v"), hostsim::reg::REG_SZ,
               QStringLiteral("1"));
    Reg().Seed(QStringLiteral("HKLM\\SOFTWARE\\T\\B"), QString(), hostsim::reg::REG_SZ, QString());

    // The names are appended, so a caller that wants only the new ones has to pass an empty list.
    QStringList keys{QStringLiteral("kept")};
    Host->GetRegSubKeys(QStringLiteral("SOFTWARE\\T"), keys);
    EXPECT_EQ(keys, (QStringList{QStringLiteral("kept"), QStringLiteral("A"), QStringLiteral("B")}));
    Host->GetRegSubKeys(QStringLiteral("SOFTWARE\\T\\A"), keys);  // no subkeys: unchanged
    EXPECT_EQ(keys.size(), 3);
    QStringList values;
    Host->GetRegValueNames(QStringLiteral("SOFTWARE\\T\\A"), values);
    EXPECT_EQ(values, QStringList{QStringLiteral("v")});

    EXPECT_EQ(Host->GetRegStr(QStringLiteral("SOFTWARE\\T\\A"), QStringLiteral("v")), QStringLiteral("1"));
    // A value that isn't there and a key that isn't there both read as an empty string, so the
    // caller can't tell them apart from an empty value.
    EXPECT_EQ(Host->GetRegStr(QStringLiteral("SOFTWARE\\T\\A"), QStringLiteral("missing")), QString());
    EXPECT_EQ(Host->GetRegStr(QStringLiteral("SOFTWARE\\Nope"), QStringLiteral("v")), QString());

    // An empty value name creates the key only; a value is overwritten.
    Host->SetRegStr(QStringLiteral("SOFTWARE\\T\\New\\Deep"), QString(), QStringLiteral("ignored"));
    EXPECT_TRUE(Reg().KeyExists(kHklm, QStringLiteral("SOFTWARE\\T\\New\\Deep")));
    std::vector<hostsim::RegistryValue> none;
    Reg().EnumValues(kHklm, QStringLiteral("SOFTWARE\\T\\New\\Deep"), none);
    EXPECT_TRUE(none.empty());
    Host->SetRegStr(QStringLiteral("SOFTWARE\\T\\A"), QStringLiteral("v"), QStringLiteral("2"));
    EXPECT_EQ(Host->GetRegStr(QStringLiteral("SOFTWARE\\T\\A"), QStringLiteral("v")), QStringLiteral("2"));

    const QStringList lines{QStringLiteral("one"), QStringLiteral("two two"), QStringLiteral("three")};
    Host->SetMultiRegStr(QStringLiteral("SOFTWARE\\T\\M"), QStringLiteral("lines"), lines);
    hostsim::RegistryValue multi;
    ASSERT_EQ(Reg().GetValue(kHklm, QStringLiteral("SOFTWARE\\T\\M"), QStringLiteral("lines"), multi), 0);
    EXPECT_EQ(multi.Type, hostsim::reg::REG_MULTI_SZ);
    // The entries come back one by one with the blank inside the second intact, so they were
    // stored as a list and not as joined text.
    EXPECT_EQ(multi.Data.ToStringList(), lines);

    // A key with subkeys stays, without a word; one without goes.
    Host->DelRegKey(QStringLiteral("SOFTWARE\\T"));
    EXPECT_TRUE(Reg().KeyExists(kHklm, QStringLiteral("SOFTWARE\\T")));
    Host->DelRegKey(QStringLiteral("SOFTWARE\\T\\B"));
    EXPECT_FALSE(Reg().KeyExists(kHklm, QStringLiteral("SOFTWARE\\T\\B")));

    // From here on the computer doesn't answer. Reads give an empty string, lists keep what they
    // had and writes pass without an exception, so callers of these helpers don't learn of the
    // failure from them.
    Pc->SetReachable(false);
    EXPECT_EQ(Host->GetRegStr(QStringLiteral("SOFTWARE\\T\\A"), QStringLiteral("v")), QString());
    QStringList unreached{QStringLiteral("x")};
    Host->GetRegSubKeys(QStringLiteral("SOFTWARE\\T"), unreached);
    EXPECT_EQ(unreached, QStringList{QStringLiteral("x")});
    Host->SetRegStr(QStringLiteral("SOFTWARE\\T\\A"), QStringLiteral("v"),
                    QStringLiteral("3"));  // raises nothing
}

// Each helper call opens one connection, so the two records follow the order of the calls: the
// registry read first, then the process creation. The registry asks for level 4, packet
// authentication, even on a host marked as unencrypted.
TEST_F(HostRemote, RegistryHelpersAskForPacketAuthenticationWhateverTheHost) {
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        Host->UnCryptedConnection = true;
    }
    World->GetRecorder().Clear();
    Host->GetRegStr(QStringLiteral("SOFTWARE"), QStringLiteral("x"));
    Host->CreateRemoteProcess(QStringLiteral("cmd /C echo hi"));
    const auto connections = World->GetRecorder().Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].AuthenticationLevel, 4);
    EXPECT_EQ(connections[0].Namespace, QStringLiteral("root\\CIMV2"));
    EXPECT_EQ(connections[1].AuthenticationLevel, 0);  // an unencrypted host's own default
}

TEST_F(HostRemote, HostCallsOfTheUiThreadEndAtTheDeadlineAndMarkTheHostOffline) {
    // A short time limit for the test. The bound of 6000 ms below leaves room for delay while
    // still proving that the call didn't wait for the host.
    Kessavar().WMILocatorTimeOutMilliSec = 2000;
    // Set by hand so that the change to offline is visible; the host was never connected here.
    Host->Status = ssConnected;
    Pc->GetFaults().SetHang({QStringLiteral("StdRegProv"), QString()});
    const std::int64_t start = ui::TickCount();
    EXPECT_EQ(Host->GetRegStr(QStringLiteral("SOFTWARE"), QStringLiteral("x")), QString());
    EXPECT_LT(ui::TickCount() - start, 6000);
    EXPECT_EQ(Host->Status.load(), ssOffline);

    Pc->GetFaults().SetHang({QStringLiteral("Win32_Process"), QString()});
    // The two kinds of helper differ on a host that hangs: a registry read swallows the failure
    // and returns nothing, while creating a process passes it on as an RPC-unavailable error.
    try {
        Host->CreateRemoteProcess(QStringLiteral("cmd /C echo hi"));
        ADD_FAILURE() << "a hanging host reached the caller as a result";
    } catch (const wmi::Error& e) {
        EXPECT_EQ(e.Code(), wmi::codes::RpcUnavailable);
    }
    // Both hangs are still in force, so whatever waits in the simulator is released before the
    // fixture is taken down.
    World->ReleaseAll();
}

TEST_F(HostRemote, WaitForRemoteProcessEndsAsTheProcessDoes) {
    World->GetRecorder().Clear();
    // A pid of zero or below stands for no process and gives 0 at once, even with the kill flag
    // set.
    EXPECT_EQ(Host->WaitForRemoteProcess(0, 10, true), 0);
    EXPECT_EQ(Host->WaitForRemoteProcess(-3, 10, true), 0);
    EXPECT_TRUE(World->GetRecorder().Connections().empty());  // no process: no connection

    const int done = Host->CreateRemoteProcess(QStringLiteral("cmd /C echo hi"));
    // The process has ended before the wait begins, so the first query already finds it gone, and
    // one query is enough.
    ASSERT_TRUE(Procs().WaitUntilEnded(done));
    World->GetRecorder().Clear();
    EXPECT_EQ(Host->WaitForRemoteProcess(done, 10, true), 0);
    EXPECT_EQ(World->GetRecorder().Queries().size(), 1u);
}

// The result tells how the wait ended: 0 when the process is gone by itself, 1 when it still runs
// at the deadline, 2 when it was killed. A refused kill therefore counts as 1, the same as no
// attempt.
TEST_F(HostRemote, WaitForRemoteProcessAtItsDeadline) {
    struct Case {
        const char* Name;
        bool Kill;
        bool TerminateFails;
        int Expected;
        bool StillRuns;
    } cases[] = {
        {"killed", true, false, 2, false},
        {"left running", false, false, 1, true},
        {"kill refused", true, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Pc->GetFaults().Clear();
        // The provider answers Terminate with code 2 and leaves the process running. That code
        // isn't passed on: the wait returns 1.
        if (c.TerminateFails)
            Pc->GetFaults().SetMethodResult({QStringLiteral("Win32_Process"), QStringLiteral("Terminate")},
                                            2);
        const int pid = HangingProcess();
        World->GetRecorder().Clear();
        const std::int64_t start = ui::TickCount();
        EXPECT_EQ(Host->WaitForRemoteProcess(pid, 10, c.Kill), c.Expected);
        const std::int64_t took = ui::TickCount() - start;
        // The limit is given in seconds and the ticks count milliseconds, so a limit of 10 may not
        // end before 10000. The upper bound allows for the polling and the kill.
        EXPECT_GE(took, 10000);
        EXPECT_LT(took, 14000);
        int terminates = 0;
        for (const auto& r : World->GetRecorder().Calls())
            if (r.Method == QLatin1String("Terminate")) ++terminates;
        // One attempt at most: a refused kill isn't repeated.
        EXPECT_EQ(terminates, c.Kill ? 1 : 0);
        EXPECT_EQ(Procs().Find(static_cast<quint32>(pid)).has_value(), c.StillRuns);
        // Clears up for the next case, which starts a process of its own. In the killed case
        // nothing is left to end.
        Pc->GetFaults().Clear();
        Procs().Terminate(static_cast<quint32>(pid), 0);
    }
}

TEST_F(HostRemote, WaitForRemoteProcessEndsWhenTheManagerGoes) {
    const int pid = HangingProcess();
    // A window closing the program while the wait serves its events.
    ui::Queue([this] { Manager.reset(); });
    EXPECT_EQ(Host->WaitForRemoteProcess(pid, 0, true), 0);
    EXPECT_FALSE(Manager);
}

TEST_F(HostRemote, CreateFolderMakesNamesWithBlanksAndStartsNothingForAnUnsafeName) {
    // Blanks and letters outside ASCII are accepted.
    Host->CreateFolder(QStringLiteral("C:\\VMs\\My Machines\\Büro"));
    EXPECT_TRUE(Pc->Files().IsDirectory(QStringLiteral("C:\\VMs\\My Machines\\Büro")));

    // Each name holds a character that the command line or the file system treats specially: a
    // quote, a percent sign, a pipe, a colon after the drive's, a line break or an angle bracket.
    const QString refused[] = {
        QStringLiteral("C:\\VMs\\a\"&calc"), QStringLiteral("C:\\VMs\\%PATH%"),
        QStringLiteral("C:\\VMs\\a|b"),      QStringLiteral("C:\\VMs\\a:b"),
        QStringLiteral("C:\\VMs\\a\nb"),     QStringLiteral("C:\\VMs\\a<b"),
    };
    for (const QString& name : refused) {
        SCOPED_TRACE(name.toStdString());
        World->GetRecorder().Clear();
        Host->CreateFolder(name);
        // No method call at all was recorded, so the name was turned down before a process was
        // started.
        EXPECT_TRUE(World->GetRecorder().Calls().empty());
    }
    // One log entry for each refused name. The accepted folder above added none, or the count
    // would be higher.
    EXPECT_EQ(LogWith(QStringLiteral("Create Folder")).size(), std::size(refused));
}

TEST_F(HostRemote, FindRemoteFilesListsSubfoldersFirst) {
    Pc->Files().AddFile(QStringLiteral("C:\\Exp\\a.xml"), 10);
    Pc->Files().AddFile(QStringLiteral("C:\\Exp\\Sub\\b.xml"), 10);
    Pc->Files().AddFile(QStringLiteral("C:\\Exp\\Sub\\c.vhd"), 10);
    Pc->Files().AddFile(QStringLiteral("C:\\Exp\\q\"uote\\d.xml"), 10);
    Pc->Files().AddFile(QStringLiteral("C:\\Other\\e.xml"), 10);
    // The search takes in subfolders, also one with a quote in its name, but leaves out the .vhd
    // file and the neighbouring folder. The file directly in C:\Exp comes last. Paths are compared
    // without regard to case, since their case may differ from the one they were added with.
    const QStringList found = FindRemoteFiles(Host, QStringLiteral("C:\\Exp"), QStringLiteral("xml"));
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found.last().compare(QStringLiteral("C:\\Exp\\a.xml"), Qt::CaseInsensitive), 0);
    EXPECT_TRUE(found.contains(QStringLiteral("c:\\exp\\sub\\b.xml"), Qt::CaseInsensitive));
    EXPECT_TRUE(found.contains(QStringLiteral("c:\\exp\\q\"uote\\d.xml"), Qt::CaseInsensitive));
    // An empty extension lists every file, now with the .vhd, and a trailing backslash on the
    // folder makes no difference.
    EXPECT_EQ(FindRemoteFiles(Host, QStringLiteral("C:\\Exp\\"), QString()).size(), 4);
}

TEST_F(HostRemote, DeleteAndRenameReportTheProvidersCode) {
    Pc->Files().AddFile(QStringLiteral("C:\\T\\a.txt"), 1);
    Pc->Files().AddFile(QStringLiteral("C:\\T\\b.txt"), 1);
    // The target exists, and the provider's refusal comes back as its code 10, not as an
    // exception; 0 means done.
    EXPECT_EQ(Host->RenameFile(QStringLiteral("C:\\T\\a.txt"), QStringLiteral("C:\\T\\b.txt")), 10);
    EXPECT_EQ(Host->RenameFile(QStringLiteral("C:\\T\\a.txt"), QStringLiteral("C:\\T\\c.txt")), 0);
    EXPECT_TRUE(Pc->Files().Exists(QStringLiteral("C:\\T\\c.txt")));
    EXPECT_EQ(Host->DeleteFile(QStringLiteral("C:\\T\\c.txt")), 0);
    EXPECT_FALSE(Pc->Files().Exists(QStringLiteral("C:\\T\\c.txt")));
    // With the file gone there is no provider code to return, so the second deletion throws.
    // Callers have to handle both forms of failure.
    EXPECT_THROW(Host->DeleteFile(QStringLiteral("C:\\T\\c.txt")), wmi::Error);
}

// The function works on text alone and needs no host. A drive needs its colon, so a lone C gives
// nothing. A network path is cut after the share, or returned whole if it has only a server.
// Relative and empty paths give an empty string.
TEST(ExtractDriveOrShareTest, DrivesSharesAndNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\VMs\\a.vhdx", "C:"},
        {"d:", "d:"},
        {"\\\\srv\\share\\dir\\a.vhdx", "\\\\srv\\share"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"\\\\srv", "\\\\srv"},
        {"folder\\a", ""},
        {"C", ""},
        {"", ""},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(ExtractDriveOrShare(QString::fromUtf8(path)), QString::fromUtf8(expected)) << path;
}

}  // namespace
}  // namespace enginetest
