// A machine's replication settings read through its item from a simulated second-generation host.
#include "EngineTest.h"

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

class ReplicationSettings : public EngineTest {};

TEST_F(ReplicationSettings, AReplicatedMachineGivesItsSettingsAndAnotherNone) {
    // The machine is filled in before AddHost because the list there takes a copy; a later change
    // to web would not reach the host.
    auto web = Vm(QStringLiteral("web"), MachineState::Running);
    web.Replication.Mode = 1;
    web.Replication.State = 3;
    web.Replication.Partner = QStringLiteral("DR1.corp.test");
    AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"),
            {web, Vm(QStringLiteral("plain"), MachineState::Off)});
    auto host = Connected(QStringLiteral("HV1"));

    const auto settings = MachineNamed(host, QStringLiteral("web"))->GetReplicationSettings();
    // A hard assertion, as the store is dereferenced right below.
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetValue(QStringLiteral("ElementName")).ToString(), QStringLiteral("web"));
    EXPECT_EQ(settings->GetValue(QStringLiteral("RecoveryHostSystem")).ToString(),
              QStringLiteral("DR1.corp.test"));
    // The test never sets this name: the simulated host fills in its own as the primary, while the
    // recovery host is the partner given above.
    EXPECT_EQ(settings->GetValue(QStringLiteral("PrimaryHostSystem")).ToString(), QStringLiteral("HV1"));
    EXPECT_TRUE(settings->GetValue(QStringLiteral("ReplicateHostKvpItems")).ToBool());
    EXPECT_TRUE(settings->GetValue(QStringLiteral("IncludedDisks")).IsArray());
}

// A machine without replication settings raises as a failed query does: no empty store, no null.
struct NoSettingsCase {
    const char* Name;
    const char* Machine;
    // When set, Code is both the error put into the query and the one expected back. Otherwise
    // nothing is injected and Code is only the expected error.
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
    // The error is set after connecting, so it can affect only the read under test.
    if (c.QueryFails)
        pc->GetFaults().SetError({QStringLiteral("Msvm_ReplicationSettingData"), QString()}, c.Code);
    const auto vm = MachineNamed(host, QString::fromLatin1(c.Machine));
    ASSERT_TRUE(vm);
    try {
        const auto settings = vm->GetReplicationSettings();
        // Getting here means that nothing was thrown. The message tells which of the two wrong
        // answers came back, a store or null.
        ADD_FAILURE() << "returned " << (settings ? "a store" : "null");
    } catch (const wmi::Error& e) {
        EXPECT_EQ(e.Code(), c.Code);
    }
}

// The lambda uses the Name field as the test's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReplicationSettingsMissing,
                         testing::Values(NoSettingsCase{"NotReplicated", "plain", false,
                                                        wmi::codes::NotFound},
                                         NoSettingsCase{"QueryFails", "web", true, wmi::codes::Failed}),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace

// The wrapper: the item's read on a worker under the manager's deadline, null for every failure.
namespace {

class ReplicationSettingsWrapper : public ReplicationSettings {
protected:
    // Call this first in a test: it also sets Pc and Host, which the tests and SettingsQueries'
    // callers rely on. The manager is made active because the wrapper gives null while it is
    // inactive.
    std::shared_ptr<TVirtualMachineItem> Replicated() {
        auto web = Vm(QStringLiteral("web"), MachineState::Running);
        web.Replication.Mode = 1;
        web.Replication.State = 3;
        web.Replication.Partner = QStringLiteral("DR1.corp.test");
        Pc = AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"),
                     {web, Vm(QStringLiteral("plain"), MachineState::Off)});
        Host = Connected(QStringLiteral("HV1"));
        Kessavar().SetActive(true);
        return MachineNamed(Host, QStringLiteral("web"));
    }
    // Counts the recorded queries that name the settings class, each comparison adding 0 or 1.
    // Clear the recorder first to leave out those made earlier.
    int SettingsQueries() const {
        int n = 0;
        for (const auto& r : World->GetRecorder().Queries())
            n += r.Text.contains(QLatin1String("Msvm_ReplicationSettingData"), Qt::CaseInsensitive);
        return n;
    }
    std::shared_ptr<hostsim::Computer> Pc;
    std::shared_ptr<THyperVServerItem> Host;
};

TEST_F(ReplicationSettingsWrapper, ReadsTheSettingsOnAWorker) {
    const auto vm = Replicated();
    const auto settings = Kessavar().GetReplicationSettings(vm);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetValue(QStringLiteral("RecoveryHostSystem")).ToString(),
              QStringLiteral("DR1.corp.test"));
    // A read that succeeds leaves the host's state alone.
    EXPECT_EQ(Host->Status, ssConnected);
}

// The first two reasons are found out by asking the host, the last two before any query is sent.
enum class NoSettings { NotReplicated, QueryFails, HostInactive, ManagerInactive };
struct WrapperNullCase {
    const char* Name;
    NoSettings Why;
    bool Asks;  // whether the host is asked at all
};
class ReplicationSettingsWrapperNull : public ReplicationSettingsWrapper,
                                       public testing::WithParamInterface<WrapperNullCase> {};

TEST_P(ReplicationSettingsWrapperNull, GivesNullAndKeepsTheHostConnected) {
    const auto& c = GetParam();
    auto vm = Replicated();
    switch (c.Why) {
        case NoSettings::NotReplicated:
            // The same host also has a machine without replication, so only the machine is
            // changed.
            vm = MachineNamed(Host, QStringLiteral("plain"));
            break;
        case NoSettings::QueryFails:
            Pc->GetFaults().SetError({QStringLiteral("Msvm_ReplicationSettingData"), QString()},
                                     wmi::codes::Failed);
            break;
        case NoSettings::HostInactive:
            // The manager stays active here, so the null has to come from the host's own flag.
            Host->Active = false;
            break;
        case NoSettings::ManagerInactive:
            Kessavar().SetActive(false);
            // Set after the manager is made inactive, so that the host's flag cannot be the reason
            // for the null.
            Host->Active = true;
            break;
    }
    // Cleared after all the setup, so that only queries made by the call below are counted.
    World->GetRecorder().Clear();
    EXPECT_FALSE(Kessavar().GetReplicationSettings(vm));
    // Only whether a query was sent is compared, not how many.
    EXPECT_EQ(SettingsQueries() > 0, c.Asks);
    // An error answer or a skipped read does not take the host offline; the passed deadline in the
    // last test does.
    EXPECT_EQ(Host->Status, ssConnected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplicationSettingsWrapperNull,
                         testing::Values(WrapperNullCase{"NotReplicated", NoSettings::NotReplicated, true},
                                         WrapperNullCase{"QueryFails", NoSettings::QueryFails, true},
                                         WrapperNullCase{"HostInactive", NoSettings::HostInactive, false},
                                         WrapperNullCase{"ManagerInactive", NoSettings::ManagerInactive,
                                                         false}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ReplicationSettingsWrapper, AHangingHostPassesTheDeadlineAndGoesOffline) {
    const auto vm = Replicated();
    // The hang comes after Replicated, which has to connect to the host first.
    Pc->GetFaults().SetHang({QStringLiteral("Msvm_ReplicationSettingData"), QString()});
    const int deadline = Kessavar().WMILocatorTimeOutMilliSec;
    const std::int64_t start = ui::TickCount();
    EXPECT_FALSE(Kessavar().GetReplicationSettings(vm));
    const std::int64_t took = ui::TickCount() - start;
    EXPECT_EQ(Host->Status, ssOffline);
    // The lower bound shows that the call waited out its deadline and did not fail early. The
    // upper one allows a second for noticing it and setting the host offline.
    EXPECT_GE(took, deadline);
    EXPECT_LT(took, deadline + 1000);
    // The worker still sits in the hung call; letting it go lets the manager join it.
    Pc->GetFaults().Release();
    EXPECT_TRUE(WaitFor([&] { return Kessavar().LiveWorkers() == 0; }));
}

}  // namespace
