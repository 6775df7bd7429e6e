// root\CIMV2 of a simulated computer read through the WMI layer: the values arrive in the form the
// scripting API delivers them (uint64 as text, uint32 as a signed number, arrays or null), the rows
// follow the computer's data, and the file classes answer through their base classes.
#include "SimTest.h"

#include "platform/wmi/DateTime.h"

#include <set>

namespace {

using simtest::FailureOf;

// The fixture builds one simulated local computer with known hardware, adapters and files, opens a
// session on it, and the tests read its classes back through WQL queries and object paths. Host is
// the side that changes the data and Cim the side that reads it; several tests change Host while
// Cim stays open and expect the next query to show the change. The expected figures are worked out
// from what SetUp put in, so a change there shifts them. Files adds a small file tree on top of
// this, and the ping and file method suites run tables of cases against the same computer.
class Cimv2 : public simtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        auto info = simtest::HostInfo("HV1", "10.1.0.5", true);
        info.MemoryBytes = 64ull << 30;
        // Two sockets of four cores with two threads each give 2 * 4 * 2 = 16 logical processors,
        // 8 per socket. The computer system, processor and counter tests all rest on these three
        // figures.
        info.Processors = 2;
        info.CoresPerProcessor = 4;
        info.ThreadsPerCore = 2;
        info.BootTime = QDateTime(QDate(2026, 3, 1), QTime(6, 30));
        // Pushed after the adapter HostInfo already supplies, so the rows come as 0 the ordinary
        // adapter, 1 this one and 2 the disabled one. AdapterRowsCarryArraysOrNull indexes them in
        // that order.
        hostsim::NetworkAdapter plain;  // no search order, no domain
        plain.Index = 7;
        plain.Description = "Second Adapter";
        plain.IPAddress = {"192.168.5.5"};
        info.Adapters.push_back(plain);
        hostsim::NetworkAdapter off;
        off.Index = 9;
        off.Description = "Disabled Adapter";
        // A disabled adapter still has a row, but its host name and addresses read as null and a
        // filter on IPEnabled drops it.
        off.IPEnabled = false;
        info.Adapters.push_back(off);
        Host = World->AddComputer(info);
        // Down1 can be resolved but does not answer, which lets the ping cases tell an unreachable
        // computer from an unknown name.
        auto down = World->AddComputer(simtest::HostInfo("Down1", "10.1.0.6"));
        down->SetReachable(false);
        // The dot reaches HV1 because its HostInfo was made with true as the last argument, which
        // marks the local computer.
        Cim = Connect(".");
    }
    std::shared_ptr<hostsim::Computer> Host;
    wmi::Services Cim;
};

TEST_F(Cimv2, OperatingSystemIsASingletonWithTheComputersData) {
    auto os = Cim.ExecQuery("SELECT * FROM Win32_OperatingSystem");
    // An assertion that stops the test, because the rows are indexed straight afterwards.
    ASSERT_EQ(os.Count(), 1);
    EXPECT_EQ(os[0].Value("Caption").ToString(), "Microsoft Windows Server 2016 Datacenter");
    EXPECT_EQ(os[0].Value("Version").ToString(), "10.0.14393");
    EXPECT_EQ(os[0].Value("BuildNumber").ToString(), "14393");
    EXPECT_EQ(os[0].Value("CSName").ToString(), "HV1");
    EXPECT_EQ(os[0].Value("WindowsDirectory").ToString(), "C:\\Windows");
    EXPECT_EQ(wmi::CimDateTimeToLocal(os[0].Value("LastBootUpTime").ToString()),
              QDateTime(QDate(2026, 3, 1), QTime(6, 30)));
    // The property counts kilobytes: 64 GiB / 1024 = 67108864. As a uint64 it has to arrive as
    // text, so the type is checked before the value.
    const wmi::Variant total = os[0].Value("TotalVisibleMemorySize");
    EXPECT_EQ(total.Type(), wmi::VarType::String);
    EXPECT_EQ(total.ToString(), QString::number((64ull << 30) / 1024));
    // Both sides are converted to numbers first; compared as text they would be ordered character
    // by character.
    EXPECT_LT(os[0].Value("FreePhysicalMemory").ToInt64(), total.ToInt64());
    // A class with a single instance has no key value, so its path ends in =@, and the same path
    // must fetch the object again below.
    EXPECT_EQ(os[0].Path_().RelPath(), "Win32_OperatingSystem=@");
    EXPECT_EQ(Cim.Get("Win32_OperatingSystem=@").Value("Version").ToString(), "10.0.14393");

    // The session stays open across the change, so the next query has to read the computer's
    // current data and not a copy taken at connect time.
    Host->UpdateInfo([](hostsim::ComputerInfo& i) { i.OsVersion = "6.3.9600"; });
    EXPECT_EQ(Cim.ExecQuery("SELECT Version FROM Win32_OperatingSystem")[0].Value("Version").ToString(),
              "6.3.9600");
}

TEST_F(Cimv2, ComputerSystemDeliversUInt64AsTextAndDomainMembership) {
    auto cs = Cim.ExecQuery("SELECT * FROM Win32_ComputerSystem")[0];
    EXPECT_EQ(cs.Value("TotalPhysicalMemory").Type(), wmi::VarType::String);
    // In bytes here, not kilobytes as in Win32_OperatingSystem: 64 * 2^30 = 68719476736.
    EXPECT_EQ(cs.Value("TotalPhysicalMemory").ToString(), "68719476736");
    EXPECT_EQ(cs.Value("NumberOfLogicalProcessors").Type(), wmi::VarType::Int32);
    // Counts the whole computer, 2 * 4 * 2 = 16, where Win32_Processor reports 8 for each socket.
    EXPECT_EQ(cs.Value("NumberOfLogicalProcessors").ToInt(), 16);
    EXPECT_EQ(cs.Value("Domain").ToString(), "corp.test");
    EXPECT_TRUE(cs.Value("PartOfDomain").ToBool());
    EXPECT_EQ(cs.Value("DNSHostName").ToString(), "hv1");
    EXPECT_EQ(cs.Path_().RelPath(), "Win32_ComputerSystem.Name=\"HV1\"");

    // Without a domain the computer counts as a workgroup member: Domain then carries the
    // workgroup's name instead of being empty, and PartOfDomain is what tells the two apart.
    Host->UpdateInfo([](hostsim::ComputerInfo& i) { i.Domain.clear(); });
    cs = Cim.ExecQuery("SELECT Domain, PartOfDomain, Workgroup FROM Win32_ComputerSystem")[0];
    EXPECT_EQ(cs.Value("Domain").ToString(), "WORKGROUP");
    EXPECT_FALSE(cs.Value("PartOfDomain").ToBool());
}

TEST_F(Cimv2, AdapterRowsCarryArraysOrNull) {
    auto rows = Cim.ExecQuery("SELECT * FROM Win32_NetworkAdapterConfiguration");
    // One adapter from HostInfo and two from SetUp. The disabled one is included because this
    // query has no filter.
    ASSERT_EQ(rows.Count(), 3);
    const auto first = rows[0];
    EXPECT_EQ(first.Value("DNSDomainSuffixSearchOrder").ToStringList(), QStringList{"corp.test"});
    EXPECT_EQ(first.Value("IPAddress").ToStringList(), QStringList{"10.1.0.5"});
    EXPECT_EQ(first.Value("DNSHostName").ToString(), "HV1");
    // The second adapter was given neither a search order nor a domain, and that must arrive as
    // null, not as an empty array or empty text.
    EXPECT_TRUE(rows[1].Value("DNSDomainSuffixSearchOrder").IsNull());
    EXPECT_TRUE(rows[1].Value("DNSDomain").IsNull());
    EXPECT_TRUE(rows[2].Value("DNSHostName").IsNull());
    EXPECT_TRUE(rows[2].Value("IPAddress").IsNull());

    // Index is selected because it is the key from which the row's path is checked below.
    auto enabled = Cim.ExecQuery(
        "SELECT Index, DNSHostName FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE");
    ASSERT_EQ(enabled.Count(), 2);
    EXPECT_EQ(enabled[1].Value("Index").ToInt(), 7);
    // A numeric key stands in the path without quotes, unlike the quoted Name of
    // Win32_ComputerSystem.
    EXPECT_EQ(enabled[1].Path_().RelPath(), "Win32_NetworkAdapterConfiguration.Index=7");
}

TEST_F(Cimv2, ProcessorsOnePerSocket) {
    auto cpus =
        Cim.ExecQuery("SELECT DeviceID, NumberOfCores, NumberOfLogicalProcessors FROM Win32_Processor");
    // Rows stand for sockets, not cores or threads, so the 16 logical processors make two rows.
    ASSERT_EQ(cpus.Count(), 2);
    EXPECT_EQ(cpus[0].Value("DeviceID").ToString(), "CPU0");
    EXPECT_EQ(cpus[1].Value("DeviceID").ToString(), "CPU1");
    EXPECT_EQ(cpus[1].Value("NumberOfCores").ToInt(), 4);
    // Per socket: 4 cores * 2 threads = 8.
    EXPECT_EQ(cpus[1].Value("NumberOfLogicalProcessors").ToInt(), 8);
}

TEST_F(Cimv2, PerformanceCountersVaryOverScaledTimeWithinRange) {
    // The counters follow the scaled clock, so a high scale spreads the samples over a long
    // stretch of scaled time without a long test.
    ui::SetClockScale(10000);
    std::set<qint64> seen;
    for (int i = 0; i < 40; ++i) {
        auto total = Cim.ExecQuery(
            "SELECT Name, PercentProcessorTime FROM Win32_PerfFormattedData_Counters_ProcessorInformation "
            "WHERE Name = '_Total'");
        ASSERT_EQ(total.Count(), 1);
        const wmi::Variant v = total[0].Value("PercentProcessorTime");
        // Type is asserted before the number is used, so a null or a plain integer cannot pass as
        // a valid percentage.
        ASSERT_EQ(v.Type(), wmi::VarType::String);
        EXPECT_GE(v.ToInt64(), 0);
        EXPECT_LE(v.ToInt64(), 100);
        seen.insert(v.ToInt64());

        auto memory = Cim.Get("Win32_PerfFormattedData_PerfOS_Memory=@");
        const qint64 mb = memory.Value("AvailableMBytes").ToInt64();
        EXPECT_GT(mb, 0);
        // The upper bound is the installed memory in megabytes, 64 * 1024 = 65536; some of it must
        // be in use.
        EXPECT_LT(mb, 64 * 1024);
        ui::Sleep(3000);
    }
    // The set keeps distinct values, so a constant figure, or one switching between two values,
    // fails. Asking for just three of forty samples leaves the exact curve free.
    EXPECT_GE(seen.size(), 3u);

    // The figures are a function of the scaled time: the same instant reads the same.
    FreezeClock();
    // Compared with the clock held; were it running, the two queries could read different instants
    // and differ rightly.
    const QString q =
        "SELECT PercentProcessorTime FROM Win32_PerfFormattedData_Counters_ProcessorInformation";
    auto a = Cim.ExecQuery(q), b = Cim.ExecQuery(q);
    for (int i = 0; i < a.Count(); ++i)
        EXPECT_EQ(a[i].Value("PercentProcessorTime"), b[i].Value("PercentProcessorTime"));

    auto all = Cim.ExecQuery("SELECT Name FROM Win32_PerfFormattedData_Counters_ProcessorInformation");
    QStringList names;
    for (const auto& o : all) names << o.Value("Name").ToString();
    // One overall _Total, then for each of the two sockets its own _Total and eight logical
    // processors: 1 + 2 * (1 + 8) = 19. Names are written as socket, comma, processor.
    EXPECT_EQ(names.size(), 1 + 2 * (1 + 8));
    EXPECT_TRUE(names.contains("0,0"));
    EXPECT_TRUE(names.contains("1,_Total"));
    // Win32_PerfFormattedData answers for its concrete counters.
    EXPECT_EQ(Cim.ExecQuery("SELECT Name FROM Win32_PerfFormattedData").Count(), all.Count() + 1);
}

// One address to ping and the row expected for it. StatusCode and Resolution are separate because
// a name that cannot be resolved has no ping status at all.
struct PingCase {
    const char* Name;
    const char* Address;
    int StatusCode;        // -1: null
    int Resolution;        // PrimaryAddressResolutionStatus
    const char* Protocol;  // ProtocolAddress; null: not checked
};
// GoogleTest finds this overload by the argument's type and prints the case name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const PingCase& c, std::ostream* os) {
    *os << c.Name;
}

class Ping : public Cimv2, public testing::WithParamInterface<PingCase> {};

TEST_P(Ping, OneRowPerAddress) {
    const PingCase& c = GetParam();
    // The address goes into the query text as it is, so a case's address must not contain a quote
    // or a backslash.
    auto rows =
        Cim.ExecQuery(QStringLiteral("SELECT * FROM Win32_PingStatus WHERE Address = '%1'").arg(c.Address));
    ASSERT_EQ(rows.Count(), 1);
    const auto row = rows[0];
    EXPECT_EQ(row.Value("Address").ToString(), c.Address);
    if (c.StatusCode < 0) {
        // Null, not zero: zero is the code of a ping that was answered.
        EXPECT_TRUE(row.Value("StatusCode").IsNull());
    } else {
        EXPECT_EQ(row.Value("StatusCode").ToInt(), c.StatusCode);
    }
    EXPECT_EQ(row.Value("PrimaryAddressResolutionStatus").ToInt(), c.Resolution);
    if (c.Protocol) {
        EXPECT_EQ(row.Value("ProtocolAddress").ToString(), c.Protocol);
    }
    // The query sets neither size nor timeout, so these are the defaults; the next test overrides
    // the timeout.
    EXPECT_EQ(row.Value("BufferSize").ToInt(), 32);
    EXPECT_EQ(row.Value("Timeout").ToInt(), 1000);
}

// The first three cases name the same host in different ways and must all lead to 10.1.0.5. An
// unreachable host and an unused address both resolve (0) and then give 11010, while the unknown
// name stops at resolution with 11001 and a null status. The case names become test names, so they
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Addresses, Ping,
                         testing::Values(PingCase{"ByName", "hv1", 0, 0, "10.1.0.5"},
                                         PingCase{"ByFqdn", "HV1.corp.test", 0, 0, "10.1.0.5"},
                                         PingCase{"ByAddress", "10.1.0.5", 0, 0, "10.1.0.5"},
                                         PingCase{"Unreachable", "down1", 11010, 0, "10.1.0.6"},
                                         PingCase{"UnknownAddress", "10.9.9.9", 11010, 0, "10.9.9.9"},
                                         PingCase{"UnknownName", "nosuchhost", -1, 11001, nullptr}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Cimv2, PingNeedsAnAddressAndAnswersTheListedProperties) {
    // Without an address there is nothing to ping, so the query fails instead of returning an
    // empty result.
    EXPECT_EQ(FailureOf([&] { Cim.ExecQuery("SELECT * FROM Win32_PingStatus"); }).Code,
              wmi::codes::NotSupported);
    auto rows = Cim.ExecQuery(
        "SELECT StatusCode, Timeout FROM Win32_PingStatus WHERE Address = \"hv1\" AND Timeout = 500");
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows[0].Value("StatusCode").ToInt(), 0);
    EXPECT_EQ(rows[0].Value("Timeout").ToInt(), 500);  // the query's own value of a key
    EXPECT_FALSE(rows[0].HasProperty("Address"));      // a key not listed is not returned
}

// Adds a file tree to the computer. Adding a file also creates the folders above it: C:\VMs and
// C:\VMs\Web are never added by name, yet they are listed later.
class Files : public Cimv2 {
protected:
    void SetUp() override {
        Cimv2::SetUp();
        Host->Files().AddFile("C:\\VMs\\Web\\Web.VHDX", 40ull << 30,
                              QDateTime(QDate(2026, 2, 1), QTime(10, 0)));
        Host->Files().AddFile("C:\\VMs\\readme.txt", 12);
        // Brings in a second drive, needed for the rename across drives, and a folder with nothing
        // in it, needed for the delete that succeeds.
        Host->Files().AddDirectory("D:\\Empty");
    }
};

TEST_F(Files, DataFileByNameIgnoresCaseAndDescribesTheFile) {
    // Backslashes are escaped twice, once for C++ and once for WQL: four in the source are two in
    // the query and one in the compared name.
    auto rows = Cim.ExecQuery("SELECT * FROM CIM_DataFile WHERE Name = \"c:\\\\vms\\\\web\\\\web.vhdx\"");
    ASSERT_EQ(rows.Count(), 1);
    const auto f = rows[0];
    // The file was added as Web.VHDX under C:\VMs\Web, but names come back in lower case.
    EXPECT_EQ(f.Value("Name").ToString(), "c:\\vms\\web\\web.vhdx");
    EXPECT_EQ(f.Value("Drive").ToString(), "c:");
    EXPECT_EQ(f.Value("Path").ToString(), "\\vms\\web\\");
    EXPECT_EQ(f.Value("FileName").ToString(), "web");
    EXPECT_EQ(f.Value("Extension").ToString(), "vhdx");
    EXPECT_EQ(f.Value("FileSize").Type(), wmi::VarType::String);
    // 40 * 2^30 bytes, as text because the size is a uint64.
    EXPECT_EQ(f.Value("FileSize").ToString(), "42949672960");
    EXPECT_EQ(wmi::CimDateTimeToLocal(f.Value("CreationDate").ToString()),
              QDateTime(QDate(2026, 2, 1), QTime(10, 0)));
    EXPECT_EQ(
        Cim.ExecQuery("SELECT Name FROM CIM_DataFile WHERE Name = 'C:\\\\VMS\\\\WEB\\\\WEB.vhdx'").Count(),
        1);
    EXPECT_EQ(Cim.Get("CIM_DataFile.Name=\"C:\\\\VMs\\\\readme.txt\"").Value("FileSize").ToString(), "12");
}

TEST_F(Files, BaseClassQueriesReturnEachRowAsItsOwnClass) {
    // A multiset ignores the order of the rows but still catches one returned twice, which a set
    // would hide.
    std::multiset<std::string> seen;
    for (const auto& o : Cim.ExecQuery("SELECT Name FROM CIM_LogicalFile"))
        seen.insert(o.Data()->ClassName.toStdString() + " " + o.Value("Name").ToString().toStdString());
    // The two files, both drive roots, the three folders from SetUp and the three Windows folders.
    // Anything added to Files::SetUp has to be added here too.
    const std::multiset<std::string> expected = {
        "CIM_DataFile c:\\vms\\web\\web.vhdx", "CIM_DataFile c:\\vms\\readme.txt", "Win32_Directory c:\\",
        "Win32_Directory d:\\", "Win32_Directory c:\\vms", "Win32_Directory c:\\vms\\web",
        "Win32_Directory d:\\empty",
        // every installation's own
        "Win32_Directory c:\\windows", "Win32_Directory c:\\windows\\system32",
        "Win32_Directory c:\\windows\\temp"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Cim.ExecQuery("SELECT * FROM CIM_Directory WHERE Drive = 'd:'").Count(), 2);
    // Fetched through the base class's path, the object must still be of its concrete class.
    auto dir = Cim.Get("CIM_LogicalFile.Name=\"c:\\\\vms\"");
    EXPECT_EQ(dir.Data()->ClassName, "Win32_Directory");
    EXPECT_EQ(dir.Value("FileType").ToString(), "File Folder");
}

// Delete and Rename answer with the platform's return values and change the file system only when
// they succeed.
struct FileMethodCase {
    const char* Name;
    const char* Path;    // the instance called, as CIM_LogicalFile's key
    const char* Method;  // Delete, or Rename to To
    const char* To;
    // The method's ReturnValue; zero means it was carried out.
    quint32 Expected;
    const char* Gone;   // not there afterwards (when set)
    const char* There;  // there afterwards (when set)
};
void PrintTo(const FileMethodCase& c, std::ostream* os) {
    *os << c.Name;
}

class FileMethods : public Files, public testing::WithParamInterface<FileMethodCase> {};

TEST_P(FileMethods, AnswerAndLeaveTheFileSystemAsThePlatformDoes) {
    const FileMethodCase& c = GetParam();
    // Added here and not in Files::SetUp, because the test that lists every file and folder would
    // then see it as well.
    Host->Files().AddFile("C:\\VMs\\locked.txt", 1);
    Host->Files().Update("C:\\VMs\\locked.txt", [](hostsim::FileEntry& e) { e.ReadOnly = true; });
    const QString path = QString::fromLatin1(c.Path);
    // An object path needs doubled backslashes too. The replacement works on a copy, since replace
    // changes its string and path is still the plain name.
    wmi::Object target =
        Cim.Get(QStringLiteral("CIM_LogicalFile.Name=\"%1\"").arg(QString(path).replace("\\", "\\\\")));
    // Stays empty for Delete, which takes no arguments.
    wmi::Object in;
    if (QLatin1String(c.Method) == QLatin1String("Rename")) {
        in = target.Methods_(QStringLiteral("Rename")).InParameters().SpawnInstance_();
        // FileName takes the full new path, drive included; the case that passes just notes.txt is
        // refused with 21.
        in.SetValue(QStringLiteral("FileName"), wmi::Variant(QString::fromLatin1(c.To)));
    }
    // A refusal comes back as a return value, not as an error, so even the refused cases must get
    // through this call.
    const wmi::Object out = target.ExecMethod_(QString::fromLatin1(c.Method), in);
    EXPECT_EQ(out.Value(QStringLiteral("ReturnValue")).ToInt(), static_cast<int>(c.Expected));
    if (c.Gone) {
        EXPECT_FALSE(Host->Files().Exists(QString::fromLatin1(c.Gone))) << c.Gone;
    }
    if (c.There) {
        EXPECT_TRUE(Host->Files().Exists(QString::fromLatin1(c.There))) << c.There;
    }
}

// Refused cases name in There the file that must survive, so a method that reports a failure but
// still changes something is caught. Renaming a folder carries its contents along: Web.vhdx has to
// disappear from C:\VMs\Web and turn up in C:\VMs\Shop.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileMethods,
    testing::Values(
        FileMethodCase{"DeleteAFile", "c:\\vms\\readme.txt", "Delete", nullptr, 0, "C:\\VMs\\readme.txt",
                       nullptr},
        FileMethodCase{"DeleteAnEmptyFolder", "d:\\empty", "Delete", nullptr, 0, "D:\\Empty", nullptr},
        FileMethodCase{"DeleteAFolderWithFiles", "c:\\vms\\web", "Delete", nullptr, 14, nullptr,
                       "C:\\VMs\\Web\\Web.vhdx"},
        FileMethodCase{"DeleteAReadOnlyFile", "c:\\vms\\locked.txt", "Delete", nullptr, 2, nullptr,
                       "C:\\VMs\\locked.txt"},
        FileMethodCase{"DeleteADrive", "c:\\", "Delete", nullptr, 2, nullptr, "C:\\VMs\\readme.txt"},
        FileMethodCase{"RenameAFile", "c:\\vms\\readme.txt", "Rename", "C:\\VMs\\notes.txt", 0,
                       "C:\\VMs\\readme.txt", "C:\\VMs\\notes.txt"},
        FileMethodCase{"RenameAFolderWithItsFiles", "c:\\vms\\web", "Rename", "C:\\VMs\\Shop", 0,
                       "C:\\VMs\\Web\\Web.vhdx", "C:\\VMs\\Shop\\Web.vhdx"},
        FileMethodCase{"RenameOntoAnExistingName", "c:\\vms\\readme.txt", "Rename", "C:\\VMs\\Web", 10,
                       nullptr, "C:\\VMs\\readme.txt"},
        FileMethodCase{"RenameToAnotherDrive", "c:\\vms\\readme.txt", "Rename", "D:\\readme.txt", 13,
                       "D:\\readme.txt", "C:\\VMs\\readme.txt"},
        FileMethodCase{"RenameToANameWithoutADrive", "c:\\vms\\readme.txt", "Rename", "notes.txt", 21,
                       nullptr, "C:\\VMs\\readme.txt"},
        FileMethodCase{"RenameAReadOnlyFile", "c:\\vms\\locked.txt", "Rename", "C:\\VMs\\open.txt", 2,
                       "C:\\VMs\\open.txt", "C:\\VMs\\locked.txt"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Here the object itself is missing, so the call fails with an error and there is no return value
// to read.
TEST_F(Files, AMethodOnAPathThatNamesNothingFailsAsNotFound) {
    EXPECT_EQ(FailureOf([&] {
                  Cim.ExecMethod(QStringLiteral("CIM_DataFile.Name=\"c:\\\\vms\\\\none.txt\""),
                                 QStringLiteral("Delete"), wmi::Object());
              }).Code,
              wmi::codes::NotFound);
}

TEST_F(Files, RowsFollowTheFileSystem) {
    Host->Files().AddFile("C:\\VMs\\new.vhdx", 1);
    // Web.VHDX from SetUp and the new file; the extension matches whatever its case.
    EXPECT_EQ(Cim.ExecQuery("SELECT Name FROM CIM_DataFile WHERE Extension = 'vhdx'").Count(), 2);
    // Removing the folder takes Web.VHDX with it, which leaves new.vhdx.
    Host->Files().Remove("C:\\VMs\\Web");
    EXPECT_EQ(Cim.ExecQuery("SELECT Name FROM CIM_DataFile WHERE Extension = 'vhdx'").Count(), 1);
    EXPECT_EQ(FailureOf([&] { Cim.Get("CIM_DataFile.Name=\"c:\\\\vms\\\\web\\\\web.vhdx\""); }).Code,
              wmi::codes::NotFound);
}

}  // namespace
