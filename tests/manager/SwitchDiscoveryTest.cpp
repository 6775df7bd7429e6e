// A host's virtual switches and ports against simulated hosts of both generations: the
// classification external, internal or private with the adapter's name, items kept across passes
// (renamed, changed, deleted, added), failed reads, overlapping passes, and the host thread reading
// both once per host item.
#include "EngineTest.h"

#include "hostsim/Repository.h"

#include <QSet>
#include <thread>

using namespace enginetest;

namespace {

constexpr const char* kNicA = "Contoso 10GbE Adapter A";
constexpr const char* kNicB = "Contoso 10GbE Adapter B";

struct Generation {
    const char* Name;
    const char* Os;
    bool First;  // the first generation's classes
};
void PrintTo(const Generation& g, std::ostream* os) {
    *os << g.Name;
}
const Generation kGenerations[] = {{"Host2008R2", "6.1.7601", true}, {"Host2016", "10.0.14393", false}};

QString SwitchClass(bool first) {
    return first ? QStringLiteral("Msvm_VirtualSwitch") : QStringLiteral("Msvm_VirtualEthernetSwitch");
}
QString PortClass(bool first) {
    return first ? QStringLiteral("Msvm_SwitchPort") : QStringLiteral("Msvm_EthernetSwitchPort");
}

}  // namespace

// One host of the generation with four switches, one of each kind, and a machine with an adapter
// on the private one, connected and read once by its thread.
class SwitchDiscovery : public EngineTest, public testing::WithParamInterface<Generation> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Pc = AddHost(QStringLiteral("HV1"), QLatin1String(GetParam().Os));
        auto virt = Virt(Pc);
        hostsim::virt::Switch shared{QString(), QStringLiteral("Shared"), QStringLiteral("external")};
        shared.Adapter = QLatin1String(kNicA);
        hostsim::virt::Switch alone{QString(), QStringLiteral("Alone"), QStringLiteral("external")};
        alone.Adapter = QLatin1String(kNicB);
        alone.ShareWithHost = false;
        for (const auto& sw :
             {shared, alone,
              hostsim::virt::Switch{QString(), QStringLiteral("Inside"), QStringLiteral("internal")},
              hostsim::virt::Switch{QString(), QStringLiteral("Lonely"), QStringLiteral("private")}})
            virt->AddSwitch(sw);
        hostsim::virt::MachineSpec vm = Vm(QStringLiteral("web"));
        hostsim::virt::Adapter nic;
        nic.Name = QStringLiteral("Front");
        nic.Switch = QStringLiteral("Lonely");
        vm.Config.Adapters = {nic};
        virt->AddMachine(vm);
        // The passes on the UI thread run under the manager's deadline, which a slow machine must
        // not reach in these tests.
        Kessavar().WMILocatorTimeOutMilliSec = 600000;
        Host = Connected(QStringLiteral("HV1"));
    }
    bool First() const { return GetParam().First; }
    std::shared_ptr<THyperVNWSwitchItem> SwitchNamed(const QString& name) {
        std::scoped_lock lock(Kessavar().ModelLock);
        return Host->HyperVNWSwitchCollection.ItemByElementName(name);
    }
    QStringList SwitchNames() {
        std::scoped_lock lock(Kessavar().ModelLock);
        QStringList names;
        for (int i = 0; i < Host->HyperVNWSwitchCollection.Count(); ++i)
            names << Host->HyperVNWSwitchCollection.Items(i)->ElementName;
        return names;
    }
    int PortCount() {
        std::scoped_lock lock(Kessavar().ModelLock);
        return Host->HyperVNWSwitchPortCollection.Count();
    }
    QString SwitchId(const QString& name) { return Virt(Pc)->FindSwitch(name)->Id; }
    void ChangeSwitch(const QString& name, const std::function<void(hostsim::virt::Switch&)>& change) {
        auto virt = Virt(Pc);
        auto lock = virt->Lock();
        for (auto& sw : virt->SwitchList())
            if (sw.Name == name) change(sw);
    }
    void RemoveSwitch(const QString& name) {
        auto virt = Virt(Pc);
        auto lock = virt->Lock();
        std::erase_if(virt->SwitchList(), [&](const auto& sw) { return sw.Name == name; });
    }
    std::shared_ptr<hostsim::Computer> Pc;
    std::shared_ptr<THyperVServerItem> Host;
};

// Every switch is classified by its ports, and an external one names its adapter.
TEST_P(SwitchDiscovery, EachKindOfSwitchIsClassifiedWithItsAdapter) {
    struct Case {
        const char* Switch;
        bool External, Internal;
        const char* Adapter;
    };
    const Case cases[] = {{"Shared", true, true, kNicA},
                          {"Alone", true, false, kNicB},
                          {"Inside", false, true, ""},
                          {"Lonely", false, false, ""}};
    // The host thread's own pass has run; a pass on the UI thread finds the same.
    for (bool again : {false, true}) {
        if (again) Host->UpdateNWSwitches(wmi::Services());
        ASSERT_EQ(SwitchNames(), QStringList({"Shared", "Alone", "Inside", "Lonely"})) << again;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Switch);
            const auto sw = SwitchNamed(QLatin1String(c.Switch));
            std::scoped_lock lock(Kessavar().ModelLock);
            EXPECT_EQ(sw->Name, SwitchId(QLatin1String(c.Switch)));
            EXPECT_EQ(sw->HasExternalInterFace, c.External);
            EXPECT_EQ(sw->HasInternalInterface, c.Internal);
            EXPECT_EQ(sw->ExtNWCardName, QLatin1String(c.Adapter));
            // Only the second generation's discovery reads the adapter's device id.
            EXPECT_EQ(sw->ExternalEthernetportDevID.startsWith(QLatin1String("Microsoft:{")),
                      c.External && !First())
                << sw->ExternalEthernetportDevID.toStdString();
            EXPECT_EQ(sw->wmiVersion, Host->ServerVersion());
            EXPECT_EQ(sw->CreationClassName, SwitchClass(First()));
            EXPECT_EQ(sw->EnabledState, 2);
            EXPECT_EQ(sw->HealthState, 5);
            EXPECT_EQ(sw->OperationalStatus, 2);  // a one-element array's text
            EXPECT_EQ(sw->NumLearnableAddresses, First() ? 1024 : 0);
        }
    }
}

// Ports carry their own path, by which an adapter's connection finds its port, and the id of their
// switch, by which a switch's ports are walked.
TEST_P(SwitchDiscovery, PortsCarryTheirPathAndTheirSwitch) {
    const struct {
        const char* Switch;
        int Ports;  // the external adapter's, the host's, the machine adapter's
    } cases[] = {{"Shared", 2}, {"Alone", 1}, {"Inside", 1}, {"Lonely", 1}};
    auto s = wmi::Locator().ConnectServer(
        "HV1", First() ? "root\\virtualization" : "root\\virtualization\\v2", "admin", "secret");
    QSet<QString> paths;
    for (const wmi::Object& p : s.ExecQuery("SELECT * FROM " + PortClass(First()))) paths << p.Path_().Path();

    std::scoped_lock lock(Kessavar().ModelLock);
    const auto& ports = Host->HyperVNWSwitchPortCollection;
    ASSERT_EQ(ports.Count(), 5);
    QSet<QString> seen;
    for (int i = 0; i < ports.Count(); ++i) {
        const auto p = ports.Items(i);
        seen << p->Path;
        EXPECT_EQ(p->CreationClassName, PortClass(First()));
        EXPECT_EQ(p->SystemCreationClassName, SwitchClass(First()));
        EXPECT_EQ(ports.ItemByPath(p->Path), p);
        EXPECT_EQ(ports.ItemByName(p->Name.toLower()), p);
        EXPECT_EQ(p->wmiVersion, Host->ServerVersion());
    }
    EXPECT_EQ(seen, paths);
    for (const auto& c : cases) {
        const QString id = SwitchId(QLatin1String(c.Switch));
        int n = 0;
        for (int at = 0; auto p = ports.ItemBySwitch(id, at); ++at, ++n) EXPECT_EQ(p->SystemName, id);
        EXPECT_EQ(n, c.Ports) << c.Switch;
    }
    const auto front = ports.ItemByElementName("Front");
    ASSERT_TRUE(front);
    EXPECT_EQ(front->SystemName, SwitchId("Lonely"));
    EXPECT_FALSE(ports.ItemByElementName("front"));  // the port's display name counts its case
    if (First()) {
        // A first-generation adapter's connection is its port's path.
        const auto nics = s.ExecQuery("SELECT * FROM Msvm_SyntheticEthernetPortSettingData");
        EXPECT_EQ(ports.ItemByPath(nics[0].Value("Connection").ToStringList().value(0)), front);
    }
}

// Items keep identity and position across passes: a renamed switch keeps its item, one that
// changed its kind is classified anew (an adapter it no longer has is dropped), a deleted one loses
// its item, a new one is appended.
TEST_P(SwitchDiscovery, PassesKeepTheItemsTheHostStillHas) {
    const auto shared = SwitchNamed("Shared"), alone = SwitchNamed("Alone"), lonely = SwitchNamed("Lonely");
    ChangeSwitch("Shared", [](auto& sw) { sw.Name = "Uplink"; });
    ChangeSwitch("Alone", [](auto& sw) {
        sw.Type = "internal";
        sw.Adapter.clear();
    });
    RemoveSwitch("Inside");
    Virt(Pc)->AddSwitch({QString(), "Later", "private"});
    Host->UpdateNWSwitches(wmi::Services());

    EXPECT_EQ(SwitchNames(), QStringList({"Uplink", "Alone", "Lonely", "Later"}));
    EXPECT_EQ(SwitchNamed("Uplink"), shared);
    EXPECT_EQ(SwitchNamed("Alone"), alone);
    EXPECT_EQ(SwitchNamed("Lonely"), lonely);
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_TRUE(shared->HasExternalInterFace);
    EXPECT_EQ(shared->ExtNWCardName, kNicA);
    EXPECT_FALSE(alone->HasExternalInterFace);
    EXPECT_TRUE(alone->HasInternalInterface);
    EXPECT_EQ(alone->ExtNWCardName, "");
    EXPECT_EQ(alone->ExternalEthernetportDevID, "");
    // The deleted switch's host port went with it; the others' ports stayed.
    EXPECT_EQ(Host->HyperVNWSwitchPortCollection.Count(), 4);
}

// A failed read empties its collection, silently, and leaves its once-flag unset; the next pass
// brings the items back as new objects. The port read runs after a failed switch read.
TEST_P(SwitchDiscovery, AFailedReadEmptiesItsCollection) {
    struct Case {
        const char* Name;
        QString FaultClass;  // empty: the connection
        int Switches, Ports;
    };
    const Case cases[] = {{"SwitchQuery", SwitchClass(First()), 0, 5},
                          {"PortQuery", PortClass(First()), 4, 0},
                          {"Connection", QString(), 0, 0}};
    // Beside the manager's host, one of no manager: it has no thread, which would read again once
    // its flags are cleared, so its flags are the passes' own.
    auto lone = std::make_shared<THyperVServerItem>();
    lone->ServerNameOrIP = "HV1";
    lone->UserName = "admin";
    lone->Password = "secret";
    ASSERT_EQ(lone->ConnectInt(), ssConnected);
    lone->UpdateNWSwitches(wmi::Services());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (THyperVServerItem* h : {Host.get(), lone.get()}) {
            auto lock = std::unique_lock(Kessavar().ModelLock);
            const auto before = h->HyperVNWSwitchCollection.ItemByElementName("Shared");
            ASSERT_TRUE(before);
            h->GotNWSwitches = h->GotNWSwitchPorts = h == Host.get();
            lock.unlock();

            Pc->GetFaults().SetError({c.FaultClass, {}}, 0x80041001);
            const std::size_t logged = Kessavar().LogFile.Records().size();
            h->UpdateNWSwitches(wmi::Services());
            lock.lock();
            EXPECT_EQ(Kessavar().LogFile.Records().size(), logged);
            EXPECT_EQ(h->Status.load(), ssConnected);
            EXPECT_EQ(h->HyperVNWSwitchCollection.Count(), c.Switches);
            EXPECT_EQ(h->HyperVNWSwitchPortCollection.Count(), c.Ports);
            if (h == lone.get()) {
                EXPECT_EQ(h->GotNWSwitches, c.Switches > 0);
                EXPECT_EQ(h->GotNWSwitchPorts, c.Ports > 0);
            }
            lock.unlock();

            Pc->GetFaults().Clear();
            h->UpdateNWSwitches(wmi::Services());
            lock.lock();
            EXPECT_EQ(h->HyperVNWSwitchCollection.Count(), 4);
            EXPECT_EQ(h->HyperVNWSwitchPortCollection.Count(), 5);
            const auto after = h->HyperVNWSwitchCollection.ItemByElementName("Shared");
            ASSERT_TRUE(after);
            EXPECT_EQ(after == before, c.Switches > 0);
            EXPECT_EQ(after->ExtNWCardName, kNicA);
        }
    }
}

// A UI-thread pass and passes on other threads at the same time never make an item twice.
TEST_P(SwitchDiscovery, OverlappingPassesNeverDuplicateAnItem) {
    Pc->GetFaults().SetSlow(200, {SwitchClass(First()), {}});
    std::vector<std::thread> others;
    for (int t = 0; t < 2; ++t)
        others.emplace_back([&] {
            for (int i = 0; i < 3; ++i) Host->UpdateNWSwitches(wmi::Services());
        });
    for (int i = 0; i < 3; ++i) Host->UpdateNWSwitches(wmi::Services());
    for (auto& t : others) t.join();
    QStringList names = SwitchNames();
    names.sort();
    EXPECT_EQ(names, QStringList({"Alone", "Inside", "Lonely", "Shared"}));
    EXPECT_EQ(PortCount(), 5);
}

INSTANTIATE_TEST_SUITE_P(Generations, SwitchDiscovery, testing::ValuesIn(kGenerations),
                         [](const auto& i) { return std::string(i.param.Name); });

// The edge cases of each generation's classification.
class SwitchClassification : public EngineTest {};

// First generation: a walk cut short by an error keeps the adapter's name and the flags found
// before the error.
TEST_F(SwitchClassification, AFirstGenerationWalkCutShortKeepsTheAdapter) {
    auto pc = AddHost("HV1", "6.1.7601");
    hostsim::virt::Switch sw{QString(), "Uplink", "external"};
    sw.Adapter = kNicA;
    Virt(pc)->AddSwitch(sw);
    auto host = Connected("HV1");
    // The walk fails at the LAN endpoints' Ethernet ports: both ports were found, nothing behind them.
    pc->GetFaults().SetError({"Msvm_SwitchLANEndpoint", {}}, 0x80041001);
    host->UpdateNWSwitches(wmi::Services());
    std::scoped_lock lock(Kessavar().ModelLock);
    ASSERT_EQ(host->HyperVNWSwitchCollection.Count(), 1);
    const auto item = host->HyperVNWSwitchCollection.Items(0);
    EXPECT_FALSE(item->HasExternalInterFace);
    EXPECT_FALSE(item->HasInternalInterface);
    EXPECT_EQ(item->ExtNWCardName, kNicA);
    EXPECT_TRUE(host->GotNWSwitches);  // an error in a walk does not end the pass
}

// Second generation: an external switch whose adapter the host does not list keeps the name it
// had.
TEST_F(SwitchClassification, ASecondGenerationAdapterNotListedKeepsItsName) {
    auto pc = AddHost("HV1", "10.0.14393");
    hostsim::virt::Switch sw{QString(), "Uplink", "external"};
    sw.Adapter = kNicA;
    sw.ShareWithHost = false;
    Virt(pc)->AddSwitch(sw);
    auto host = Connected("HV1");
    QString devId;
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        ASSERT_EQ(host->HyperVNWSwitchCollection.Count(), 1);
        devId = host->HyperVNWSwitchCollection.Items(0)->ExternalEthernetportDevID;
        EXPECT_FALSE(devId.isEmpty());
    }
    const auto space = pc->FindNamespace("root\\virtualization\\v2");
    space->ExtendClass("Msvm_ExternalEthernetPort", [](hostsim::ClassDef& c) {
        c.Source = [all = c.Source](const hostsim::InstanceRequest& r) {
            std::vector<wmi::ObjectData> rows = all(r);
            std::erase_if(rows, [](const wmi::ObjectData& o) {
                const wmi::PropertyData* name = o.Find("ElementName");
                return name && name->Value.ToString() == QLatin1String(kNicA);
            });
            return rows;
        };
    });
    host->UpdateNWSwitches(wmi::Services());
    std::scoped_lock lock(Kessavar().ModelLock);
    const auto item = host->HyperVNWSwitchCollection.Items(0);
    EXPECT_TRUE(item->HasExternalInterFace);
    EXPECT_FALSE(item->HasInternalInterface);
    EXPECT_EQ(item->ExtNWCardName, kNicA);
    EXPECT_EQ(item->ExternalEthernetportDevID, devId);
}

// Second generation: a switch's port allocations are found by its id taken literally, so an id
// holding a pattern character never takes another switch's ports.
TEST_F(SwitchClassification, ASecondGenerationSwitchIdIsMatchedLiterally) {
    auto pc = AddHost("HV1", "10.0.14393");
    hostsim::virt::Switch uplink{"NETX1", "Uplink", "external"};
    uplink.Adapter = kNicA;
    Virt(pc)->AddSwitch(uplink);
    const char* ids[] = {"NET_1", "N%1", "[N]ETX1"};
    for (const char* id : ids) Virt(pc)->AddSwitch({id, id, "private"});
    auto host = Connected("HV1");
    std::scoped_lock lock(Kessavar().ModelLock);
    ASSERT_EQ(host->HyperVNWSwitchCollection.Count(), 4);
    EXPECT_TRUE(host->HyperVNWSwitchCollection.ItemByName("NETX1")->HasExternalInterFace);
    for (const char* id : ids) {
        const auto sw = host->HyperVNWSwitchCollection.ItemByName(id);
        ASSERT_TRUE(sw) << id;
        EXPECT_FALSE(sw->HasExternalInterFace) << id;
        EXPECT_FALSE(sw->HasInternalInterface) << id;
        EXPECT_EQ(sw->ExtNWCardName, "") << id;
    }
}

// The host thread reads the switches and the ports once per host item, over many cycles; a host
// that is not connected is asked nothing and keeps what it held.
class SwitchDiscoveryThread : public EngineTest {
protected:
    double ClockScale() const override { return 10; }
};

TEST_F(SwitchDiscoveryThread, TheHostThreadReadsSwitchesAndPortsOncePerHostItem) {
    for (const Generation& g : kGenerations) {
        SCOPED_TRACE(g.Name);
        const QString name = QStringLiteral("HV") + QLatin1String(g.First ? "1" : "2");
        auto pc = AddHost(name, g.Os);
        Virt(pc)->AddSwitch({QString(), "Inside", "internal"});
        auto host = Connected(name);
        // Several seconds of cycles: the once-flags hold.
        const std::int64_t until = ui::TickCount() + 3000;
        WaitFor([&] { return ui::TickCount() > until; });
        int switchQueries = 0, portQueries = 0;
        for (const auto& r : World->GetRecorder().Queries()) {
            if (r.Computer != name) continue;
            switchQueries += r.Text == "SELECT * FROM " + SwitchClass(g.First);
            portQueries += r.Text == "SELECT * FROM " + PortClass(g.First);
        }
        EXPECT_EQ(switchQueries, 1);
        EXPECT_EQ(portQueries, 1);
        std::scoped_lock lock(Kessavar().ModelLock);
        EXPECT_EQ(host->HyperVNWSwitchCollection.Count(), 1);
        EXPECT_EQ(host->HyperVNWSwitchPortCollection.Count(), 1);
        EXPECT_TRUE(host->GotNWSwitches && host->GotNWSwitchPorts);
    }
}

TEST_F(SwitchDiscoveryThread, AHostNotConnectedIsLeftAsItWas) {
    AddHost("HV1", "10.0.14393");
    auto host = AddServer("HV1");
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        host->HyperVNWSwitchCollection.Add(wmi2016)->Name = "old";
        host->HyperVNWSwitchPortCollection.Add(wmi2016)->Name = "old";
    }
    World->GetRecorder().Clear();
    host->UpdateNWSwitches(wmi::Services());
    host->UpdateNWSwitchPorts(wmi::Services());
    EXPECT_TRUE(World->GetRecorder().All().empty());
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_EQ(host->HyperVNWSwitchCollection.Count(), 1);
    EXPECT_EQ(host->HyperVNWSwitchPortCollection.Count(), 1);
    EXPECT_FALSE(host->GotNWSwitches || host->GotNWSwitchPorts);
}

// A host that hangs in the read holds up the UI thread only until the manager's deadline: the
// host is then offline and the pass ends as a failed one.
TEST_F(SwitchDiscoveryThread, AHangingReadHoldsUpTheUiThreadOnlyUntilTheDeadline) {
    auto pc = AddHost("HV1", "10.0.14393");
    Virt(pc)->AddSwitch({QString(), "Inside", "internal"});
    auto host = Connected("HV1");
    Kessavar().WMILocatorTimeOutMilliSec = 2000;
    pc->GetFaults().SetHang({"Msvm_VirtualEthernetSwitch", {}});
    const std::int64_t start = ui::TickCount();
    host->UpdateNWSwitches(wmi::Services());
    EXPECT_LT(ui::TickCount() - start, 10000);
    EXPECT_EQ(pc->GetFaults().Waiting(), 1);  // the worker is still inside the call
    EXPECT_EQ(host->Status.load(), ssOffline);
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_EQ(host->HyperVNWSwitchCollection.Count(), 0);
}

// The lookups' letter-case rules and the port walk's bounds.
TEST(SwitchCollections, LookupsFollowTheirCaseRulesAndTheWalkItsBounds) {
    THyperVNWSwitchCollection switches;
    const auto sw = switches.Add(wmi2016);
    sw->Name = "ab-CD";
    sw->ElementName = "Uplink";
    EXPECT_EQ(switches.NewItem, sw);
    EXPECT_EQ(switches.ItemByName("AB-cd"), sw);
    EXPECT_EQ(switches.ItemByElementName("UPLINK"), sw);
    EXPECT_FALSE(switches.ItemByName("ab-CD "));
    EXPECT_EQ(switches.Insert(0, wmi2012)->wmiVersion, wmi2012);
    EXPECT_EQ(switches.IndexOf(sw.get()), 1);

    THyperVNWSwitchPortCollection ports;
    for (const char* system : {"s1", "s2", "s1"}) {
        const auto p = ports.Add(wmi2016);
        p->SystemName = system;
        p->Name = QStringLiteral("Port%1").arg(ports.Count());
        p->ElementName = "Front";
    }
    EXPECT_EQ(ports.ItemByName("PORT2"), ports.Items(1));
    EXPECT_FALSE(ports.ItemByElementName("FRONT"));
    int at = 1;
    EXPECT_EQ(ports.ItemBySwitch("s1", at), ports.Items(2));
    EXPECT_EQ(at, 2);
    at = 3;
    EXPECT_FALSE(ports.ItemBySwitch("s1", at));
    EXPECT_EQ(at, 3);
    at = 0;
    EXPECT_FALSE(ports.ItemBySwitch("S1", at));  // the switch id counts its case
    EXPECT_EQ(at, 0);
    const auto held = ports.Items(0);
    ports.Delete(0);
    EXPECT_EQ(ports.Count(), 2);
    EXPECT_EQ(held->Name, "Port1");  // a holder keeps a deleted item alive
}
