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
    AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"), {web, Vm(QStringLiteral("plain"), MachineState::Off)});
    auto host = Connected(QStringLiteral("HV1"));

    const auto settings = MachineNamed(host, QStringLiteral("web"))->GetReplicationSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetValue(QStringLiteral("ElementName")).ToString(), QStringLiteral("web"));
    EXPECT_EQ(settings->GetValue(QStringLiteral("RecoveryHostSystem")).ToString(), QStringLiteral("DR1.corp.test"));
    EXPECT_EQ(settings->GetValue(QStringLiteral("PrimaryHostSystem")).ToString(), QStringLiteral("HV1"));
    EXPECT_TRUE(settings->GetValue(QStringLiteral("ReplicateHostKvpItems")).ToBool());
    EXPECT_TRUE(settings->GetValue(QStringLiteral("IncludedDisks")).IsArray());

    EXPECT_FALSE(MachineNamed(host, QStringLiteral("plain"))->GetReplicationSettings());
}

}  // namespace
