// What a connected host reads besides its machines: performance figures and histories, the
// start-up settings, and the host settings readers.
#include "EngineTest.h"

#include "hostsim/Computer.h"
#include "hostsim/Repository.h"

using namespace enginetest;

namespace {

// Fixture for tests that connect the simulated HV1, call one of the host item's readers directly
// and compare the item's fields, or the variables the reader returns, with what was planted in the
// simulated computer. Registry values, service settings and altered classes are planted before the
// connection, and query faults after it, so that a fault meets the reader and not the connecting.
class HostData : public EngineTest {
protected:
    // A counter of HV1 as the host reports it now, asked directly.
    int HostCounter(const char* wql, const char* property) {
        // A locator of its own makes the figure independent of the host item under test. Only the
        // first row counts, so the query must name a single instance, such as _Total. Without a
        // row the test is marked as failed and goes on with -1, which no counter reports.
        wmi::Locator locator;
        const wmi::ObjectSet rows =
            locator.ConnectServer("HV1", "root\\CIMV2", "admin", "secret").ExecQuery(wql);
        for (const wmi::Object& row : rows) return row.Value(property).ToInt();
        ADD_FAILURE() << "no row: " << wql;
        return -1;
    }
    // Seeds a plain string value; the key is written with its root in front, as in HKLM\SOFTWARE.
    void SetRegistry(hostsim::Computer& pc, const QString& key, const QString& name, const QString& value) {
        pc.GetRegistry().Seed(key, name, hostsim::reg::REG_SZ, value);
    }
};

// Both histories are checked in one run because one GetPerfData call adds an entry to each. The
// front entry has to match the latest figure, which shows that new entries go in at the front.
TEST_F(HostData, PerformanceHistoriesFillNewestFirstAndStopAtOneHundred) {
    AddHost("HV1", "10.0.14393");
    auto host = Connected("HV1");
    // The host's counters move with the clock: held still, they read the same here as in the poll.
    ui::ScopedClockScale still(1e-6);
    wmi::Locator locator = host->HostLocator();
    // Five calls more than the cap: after call 100 the lists are full, and calls 101 to 105 must
    // each push an old entry out for the size to stay at 100.
    for (int i = 0; i < 105; ++i) host->GetPerfData(locator);
    EXPECT_EQ(host->CPUHistory.size(), 100);
    EXPECT_EQ(host->MemHistory.size(), 100);
    // The item's figure and the host's answer can be compared for equality only because the clock
    // is all but stopped here; otherwise the load could change between the two queries.
    EXPECT_EQ(
        host->ServerCPUUsage,
        HostCounter("SELECT PercentProcessorTime FROM Win32_PerfFormattedData_Counters_ProcessorInformation "
                    "WHERE Name = '_Total'",
                    "PercentProcessorTime"));
    EXPECT_EQ(host->CPUHistory.front(), QString::number(host->ServerCPUUsage));
    const int available =
        HostCounter("SELECT AvailableMBytes FROM Win32_PerfFormattedData_PerfOS_Memory", "AvailableMBytes");
    // The item keeps used memory in MB while the counter gives free memory, so the used part is
    // the total less the free part. The simulated host has 96 GB, or 98304 MB: with 24576 MB free
    // the usage would be 73728 MB.
    EXPECT_EQ(host->ServerMemUsage, 96 * 1024 - available);
    const int percent = host->MemHistory.front().toInt();
    // The history holds a whole percentage as text, rounded and not cut off. With 73728 of 98304
    // MB in use the entry would be 75.
    EXPECT_EQ(percent, qRound((96 * 1024 - available) / (96.0 * 1024) * 100));
}

// The processor load is read as an integer: any other text is a load of 0, never a truncated one.
struct LoadCase {
    // Type and Value belong together: the property is declared with Type and its rows then carry
    // Value, so a new case has to keep the two in step. Load is the figure expected in
    // ServerCPUUsage.
    const char* Name;
    wmi::CimType Type;
    wmi::Variant Value;
    int Load;
};
class ProcessorLoadText : public HostData, public testing::WithParamInterface<LoadCase> {};

TEST_P(ProcessorLoadText, IsAnIntegerOrZero) {
    const auto& c = GetParam();
    auto pc = AddHost("HV1", "10.0.14393");
    // A counter provider that reports the load in another form.
    pc->FindNamespace("root\\CIMV2")
        ->ExtendClass("Win32_PerfFormattedData_Counters_ProcessorInformation", [&](hostsim::ClassDef& cls) {
            // The declared type is changed as well as the value, so that the class and its rows
            // agree on the form of the load.
            for (auto& p : cls.Properties)
                if (p.Name == "PercentProcessorTime") p.Type = c.Type;
            // The new source wraps the old one: the rows are made as before and only the load is
            // replaced. The captures are evaluated before the assignment, so source holds the
            // earlier function and the wrapper doesn't call itself. Value is copied because the
            // source runs later, when the host is queried.
            cls.Source = [value = c.Value, source = cls.Source](const hostsim::InstanceRequest& r) {
                auto rows = source(r);
                for (auto& o : rows) hostsim::SetValue(o, "PercentProcessorTime", value);
                return rows;
            };
        });
    auto host = Connected("HV1");
    wmi::Locator locator = host->HostLocator();
    host->GetPerfData(locator);
    // The decimal case shows the rule best: 37.6 gives 0, neither 37 nor 38. The history takes the
    // same 0 as an ordinary entry.
    EXPECT_EQ(host->ServerCPUUsage, c.Load);
    EXPECT_EQ(host->CPUHistory.front(), QString::number(c.Load));
    // A load that can't be read as an integer is no failed query, so it must not start the
    // back-off that a query error does.
    EXPECT_EQ(host->PerfErrorCount, 0);
}

// The last argument names the tests after the Name field. GoogleTest accepts only letters, digits
// and underscores there, and the names must differ from each other.
INSTANTIATE_TEST_SUITE_P(Texts, ProcessorLoadText,
                         testing::Values(LoadCase{"Integer", wmi::CimType::UInt64, wmi::Variant(37), 37},
                                         LoadCase{"Decimal", wmi::CimType::Real64, wmi::Variant(37.6), 0},
                                         LoadCase{"Word", wmi::CimType::String,
                                                  wmi::Variant(QStringLiteral("busy")), 0}),
                         [](const auto& i) { return std::string(i.param.Name); });

// One call on a 6.0 host adds a memory entry but no processor entry. The processor history stays
// empty and isn't filled with zeros, so the two lists can differ in length.
TEST_F(HostData, TheOldestGenerationGetsNoProcessorFigures) {
    AddHost("HV1", "6.0.6001");
    auto host = Connected("HV1");
    wmi::Locator locator = host->HostLocator();
    host->GetPerfData(locator);
    EXPECT_TRUE(host->CPUHistory.isEmpty());
    EXPECT_EQ(host->MemHistory.size(), 1);
}

// The failure sets PerfErrorCount to 10. The next nine calls send nothing, and the tenth sends its
// two queries again, for processor and memory, and leaves the count at 0.
TEST_F(HostData, AFailedMemoryQueryBacksOffForNineCalls) {
    auto pc = AddHost("HV1", "10.0.14393");
    auto host = Connected("HV1");
    wmi::Locator locator = host->HostLocator();
    pc->GetFaults().SetError({"Win32_PerfFormattedData_PerfOS_Memory", ""}, wmi::codes::Failed);
    host->GetPerfData(locator);
    EXPECT_EQ(host->PerfErrorCount, 10);
    ASSERT_EQ(LogWith("Get perf data (Avail bytes)").size(), 1u);
    // The fault is lifted before the nine calls, so their silence comes from the count alone and
    // not from further failures. The recorder is emptied so that it holds only what these calls
    // send.
    pc->GetFaults().Clear();
    World->GetRecorder().Clear();
    for (int i = 0; i < 9; ++i) host->GetPerfData(locator);
    EXPECT_TRUE(World->GetRecorder().Queries().empty());
    host->GetPerfData(locator);  // the tenth polls again
    EXPECT_EQ(World->GetRecorder().Queries().size(), 2u);
    EXPECT_EQ(host->PerfErrorCount, 0);
}

TEST_F(HostData, AHostWithoutItsMemoryFigureRecordsZeroPercent) {
    AddHost("HV1", "10.0.14393");
    auto host = Connected("HV1");
    // The total is the divisor of the percentage. At zero the entry must still be written, as 0,
    // so the history keeps its pace.
    host->ServerMemory = 0;
    wmi::Locator locator = host->HostLocator();
    host->GetPerfData(locator);
    EXPECT_EQ(host->MemHistory.front(), "0");
}

// The list goes in with 300 entries, 0 to 299, and comes out with 0 to 239. Entries are cut from
// the back, which is the oldest end in a list filled newest first. The function is static and
// needs no host.
TEST_F(HostData, TheSecondCapOfAHistoryIs240) {
    QStringList list;
    for (int i = 0; i < 300; ++i) list << QString::number(i);
    THyperVServerItem::CPUHistoryAdd(list);
    EXPECT_EQ(list.size(), 240);
    EXPECT_EQ(list.back(), "239");
}

// The settings have two sources: the install path comes from the host's registry, and the two
// default folders from its virtualization service. Both are planted before the settings are read.
TEST_F(HostData, StartUpSettingsReadTheInstallPathAndTheDefaultFolders) {
    auto pc = AddHost("HV1", "6.3.9600");
    SetRegistry(*pc, "HKLM\\SOFTWARE\\Corvantis\\Orlesk", "Directory", "C:\\Program Files\\Orlesk");
    Virt(pc)->UpdateSettings([](hostsim::virt::ServiceSettings& s) {
        s.DefaultExternalDataRoot = "D:\\VMs";
        s.DefaultVirtualHardDiskPath = "D:\\VMs\\Disks";
    });
    auto host = Connected("HV1");
    host->GetStartServerSettings(Kessavar().GetWMIService(host));
    EXPECT_TRUE(host->GotServerStartSettings);
    EXPECT_EQ(host->InstallPath, "C:\\Program Files\\Orlesk");
    EXPECT_EQ(host->DefaultVMPath, "D:\\VMs");
    EXPECT_EQ(host->DefaultVHDPath, "D:\\VMs\\Disks");
}

// GotServerStartSettings is set even though one source failed, so it means that the reading was
// done and not that it all succeeded. The failure is left in ConnectError as the provider's text.
// InstallPath is empty because no registry value was seeded here.
TEST_F(HostData, FailingServiceSettingsAreAWarningAndTheRestGoesOn) {
    auto pc = AddHost("HV1", "6.3.9600");
    auto host = Connected("HV1");
    pc->GetFaults().SetError({"Msvm_VirtualSystemManagementServiceSettingData", ""}, wmi::codes::Failed);
    host->GetStartServerSettings(Kessavar().GetWMIService(host));
    EXPECT_TRUE(host->GotServerStartSettings);
    EXPECT_EQ(host->ConnectError, "Generic failure");
    EXPECT_EQ(host->InstallPath, "");
}

TEST_F(HostData, MigrationAndReplicationSettingsReaders) {
    auto pc = AddHost("HV1", "10.0.14393");
    Virt(pc)->UpdateSettings([](hostsim::virt::ServiceSettings& s) {
        s.MigrationEnabled = true;
        s.MaximumActiveMigrations = 4;
        s.MigrationNetworks = {{"10.0.0.0", 24, 0, {}}, {"192.168.1.0", 24, 1, {}}};
        s.RecoveryServerEnabled = true;
        s.HttpPort = 8080;
        s.Authorizations = {{"*.corp.test", "DEFAULT", "D:\\Replica"}};
    });
    auto host = Connected("HV1");
    auto migration = host->GetMigrationServiceSettingsData();
    EXPECT_TRUE(migration->GetValue("EnableVirtualSystemMigration").ToBool());
    EXPECT_EQ(migration->GetValue("MaximumActiveVirtualSystemMigration").ToInt(), 4);
    // Only the presence of the variable is checked here, since an index of 0 or more means found;
    // CompressionSetting checks its value.
    EXPECT_GE(migration->IndexOfVariableScopeName(TVariables::DefaultScope, "EnableCompression"), 0);

    auto networks = host->GetMigrationNetworkSettingsData();
    EXPECT_EQ(networks->CountScopes(), 2);
    EXPECT_EQ(networks->GetSValue("1", "SubnetNumber").ToString(), "192.168.1.0");
    EXPECT_EQ(networks->GetSValue("0", "Metric").ToInt(), 0);

    auto replication = host->GetReplicationServiceSettingsData();
    EXPECT_TRUE(replication->GetValue("RecoveryServerEnabled").ToBool());
    EXPECT_EQ(replication->GetValue("HttpPort").ToInt(), 8080);
    auto authorizations = host->GetReplicationAuthorizationSettingData();
    EXPECT_EQ(authorizations->GetSValue("0", "AllowedPrimaryHostSystem").ToString(), "*.corp.test");
    EXPECT_EQ(authorizations->GetSValue("0", "ReplicaStorageLocation").ToString(), "D:\\Replica");
}

// Hosts after the 2012 generation read the compression and SMB settings too.
struct CompressionCase {
    const char* Os;
    bool Read;
};
// GoogleTest finds this by argument-dependent lookup and shows the system version in its output;
// without it the struct would be printed as raw bytes.
void PrintTo(const CompressionCase& c, std::ostream* os) {
    *os << c.Os;
}
class CompressionSetting : public HostData, public testing::WithParamInterface<CompressionCase> {};

TEST_P(CompressionSetting, IsReadFromTheGenerationAfter2012) {
    const auto& c = GetParam();
    auto pc = AddHost("HV1", c.Os);
    // Not the host's default, so the value read is the host's own.
    Virt(pc)->UpdateSettings([](hostsim::virt::ServiceSettings& s) {
        // The two settings get opposite values, so a reader that mixed them up would fail.
        s.MigrationCompression = false;
        s.MigrationSmbTransport = true;
    });
    auto host = Connected("HV1");
    auto migration = host->GetMigrationServiceSettingsData();
    const int index = migration->IndexOfVariableScopeName(TVariables::DefaultScope, "EnableCompression");
    // On the 2012 generation both variables must be absent, index -1, and not present with a value
    // of false. There is then no value left to compare, hence the early return.
    if (!c.Read) {
        EXPECT_EQ(index, -1);
        EXPECT_EQ(migration->IndexOfVariableScopeName(TVariables::DefaultScope, "EnableSmbTransport"), -1);
        return;
    }
    ASSERT_GE(index, 0);
    EXPECT_EQ(migration->GetValue("EnableCompression"), wmi::Variant(false));
    EXPECT_EQ(migration->GetValue("EnableSmbTransport"), wmi::Variant(true));
}

// 6.2 is the 2012 generation itself, and 6.3 the first one after it, so these two cases enclose
// the boundary.
INSTANTIATE_TEST_SUITE_P(Generations, CompressionSetting,
                         testing::Values(CompressionCase{"6.2.9200", false},
                                         CompressionCase{"6.3.9600", true},
                                         CompressionCase{"10.0.14393", true}));

TEST_F(HostData, HostUpTimeIsCountedFromItsBoot) {
    AddHost("HV1", "10.0.14393");
    auto host = Connected("HV1");
    // The boot is set 273906 seconds back: 3 days, 4 hours, 5 minutes and 6 seconds. Only the
    // first nine characters are compared, because the seconds may move on between this line and
    // the next; starting at 6 leaves 53 seconds before the minutes would change.
    host->LastBootTime = ui::Now().addSecs(-(3 * 86400 + 4 * 3600 + 5 * 60 + 6));
    EXPECT_EQ(host->UpTimeAsString().left(9), "03:04:05:");
}

}  // namespace
