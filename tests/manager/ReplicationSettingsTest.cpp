// A machine's replication settings read through its item from a simulated second-generation host.
#include "EngineTest.h"

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

class ReplicationSettings : public EngineTest {};

TEST_F(ReplicationSettings, AReplicatedMachineGivesItsSettingsAndAnotherNone) {
    auto web = Vm(QStringLiteral("web"), MachineState::Running);
    web.Replication.Mode = 1;
    web.Replication.State = 3;
    web.Replication.Partner = QStringLiteral("DR1.corp.test");
    AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"),
            {web, Vm(QStringLiteral("plain"), MachineState::Off)});
    auto host = Connected(QStringLiteral("HV1"));

    const auto settings = MachineNamed(host, QStringLiteral("web"))->GetReplicationSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetValue(QStringLiteral("ElementName")).ToString(), QStringLiteral("web"));
    EXPECT_EQ(settings->GetValue(QStringLiteral("RecoveryHostSystem")).ToString(),
              QStringLiteral("DR1.corp.test"));
    EXPECT_EQ(settings->GetValue(QStringLiteral("PrimaryHostSystem")).ToString(), QStringLiteral("HV1"));
    EXPECT_TRUE(settings->GetValue(QStringLiteral("ReplicateHostKvpItems")).ToBool());
    EXPECT_TRUE(settings->GetValue(QStringLiteral("IncludedDisks")).IsArray());
}

// A machine without replication settings raises as a failed query does: no empty store, no null.
struct NoSettingsCase {
    const char* Name;
    const char* Machine;
    bool QueryFails;
    quint32 Code;
};
class ReplicationSettingsMissing : public ReplicationSettings,
                                   public testing::WithParamInterface<NoSettingsCase> {};

TEST_P(ReplicationSettingsMissing, Raises) {
    const auto& c = GetParam();
    auto web = Vm(QStringLiteral("web"), MachineState::Running);
    web.Replication.Mode = 1;
    auto pc = AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"),
                      {web, Vm(QStringLiteral("plain"), MachineState::Off)});
    auto host = Connected(QStringLiteral("HV1"));
    if (c.QueryFails)
        pc->GetFaults().SetError({QStringLiteral("Msvm_ReplicationSettingData"), QString()}, c.Code);
    const auto vm = MachineNamed(host, QString::fromLatin1(c.Machine));
    ASSERT_TRUE(vm);
    try {
        const auto settings = vm->GetReplicationSettings();
        ADD_FAILURE() << "returned " << (settings ? "a store" : "null");
    } catch (const wmi::Error& e) {
        EXPECT_EQ(e.Code(), c.Code);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplicationSettingsMissing,
                         testing::Values(NoSettingsCase{"NotReplicated", "plain", false,
                                                        wmi::codes::NotFound},
                                         NoSettingsCase{"QueryFails", "web", true, wmi::codes::Failed}),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
