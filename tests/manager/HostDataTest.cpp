// What a connected host reads besides its machines: performance figures and histories, the
// start-up settings, and the host settings readers.
#include "EngineTest.h"

using namespace enginetest;

namespace {

class HostData : public EngineTest {
protected:
    void SetRegistry(hostsim::Computer& pc, const QString& key, const QString& name, const QString& value) {
        pc.GetRegistry().Seed(key, name, hostsim::reg::REG_SZ, value);
    }
};

TEST_F(HostData, PerformanceHistoriesFillNewestFirstAndStopAtOneHundred) {
    AddHost("HV1", "10.0.14393");
    auto host = Connected("HV1");
    wmi::Locator locator = host->HostLocator();
    for (int i = 0; i < 105; ++i) host->GetPerfData(locator);
    EXPECT_EQ(host->CPUHistory.size(), 100);
    EXPECT_EQ(host->MemHistory.size(), 100);
    EXPECT_EQ(host->CPUHistory.front(), QString::number(host->ServerCPUUsage));
    EXPECT_GT(host->ServerMemUsage, 0);
    EXPECT_LT(host->ServerMemUsage, host->ServerMemory);
    const int percent = host->MemHistory.front().toInt();
    EXPECT_EQ(percent, qRound(host->ServerMemUsage / host->ServerMemory * 100));
}

TEST_F(HostData, TheOldestGenerationGetsNoProcessorFigures) {
    AddHost("HV1", "6.0.6001");
    auto host = Connected("HV1");
    wmi::Locator locator = host->HostLocator();
    host->GetPerfData(locator);
    EXPECT_TRUE(host->CPUHistory.isEmpty());
    EXPECT_EQ(host->MemHistory.size(), 1);
}

TEST_F(HostData, AFailedMemoryQueryBacksOffForNineCalls) {
    auto pc = AddHost("HV1", "10.0.14393");
    auto host = Connected("HV1");
    wmi::Locator locator = host->HostLocator();
    pc->GetFaults().SetError({"Win32_PerfFormattedData_PerfOS_Memory", ""}, wmi::codes::Failed);
    host->GetPerfData(locator);
    EXPECT_EQ(host->PerfErrorCount, 10);
    ASSERT_EQ(LogWith("Get perf data (Avail bytes)").size(), 1u);
    pc->GetFaults().Clear();
    World->GetRecorder().Clear();
    for (int i = 0; i < 9; ++i) host->GetPerfData(locator);
    EXPECT_TRUE(World->GetRecorder().Queries().empty());
    host->GetPerfData(locator);   // the tenth polls again
    EXPECT_EQ(World->GetRecorder().Queries().size(), 2u);
    EXPECT_EQ(host->PerfErrorCount, 0);
}

TEST_F(HostData, AHostWithoutItsMemoryFigureRecordsZeroPercent) {
    AddHost("HV1", "10.0.14393");
    auto host = Connected("HV1");
    host->ServerMemory = 0;
    wmi::Locator locator = host->HostLocator();
    host->GetPerfData(locator);
    EXPECT_EQ(host->MemHistory.front(), "0");
}

TEST_F(HostData, TheSecondCapOfAHistoryIs240) {
    QStringList list;
    for (int i = 0; i < 300; ++i) list << QString::number(i);
    THyperVServerItem::CPUHistoryAdd(list);
    EXPECT_EQ(list.size(), 240);
    EXPECT_EQ(list.back(), "239");
}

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

TEST_F(HostData, TheGenerationBeforeR2SP1HasNoCompressionSetting) {
    AddHost("HV1", "6.2.9200");
    auto host = Connected("HV1");
    auto migration = host->GetMigrationServiceSettingsData();
    EXPECT_EQ(migration->IndexOfVariableScopeName(TVariables::DefaultScope, "EnableCompression"), -1);
}

TEST_F(HostData, HostUpTimeIsCountedFromItsBoot) {
    AddHost("HV1", "10.0.14393");
    auto host = Connected("HV1");
    host->LastBootTime = ui::Now().addSecs(-(3 * 86400 + 4 * 3600 + 5 * 60 + 6));
    EXPECT_EQ(host->UpTimeAsString().left(9), "03:04:05:");
}

}  // namespace
