// A host's external network adapters with their IP configuration, read from simulated hosts of
// both generations: which adapters are listed (enabled, free of switches, configured), the
// configuration's value texts, an id that needs escaping, failed reads and a host not connected.
#include "EngineTest.h"

#include "hostsim/Computer.h"
#include "hostsim/Faults.h"
#include "hostsim/Recorder.h"

#include <thread>
#include <tuple>

using namespace enginetest;

namespace {

struct Generation {
    const char* Name;
    const char* Os;
};
const Generation kGenerations[] = {{"Host2008R2", "6.1.7601"}, {"Host2016", "10.0.14393"}};

// An adapter with a known setting id and MAC; configured when given addresses.
hostsim::NetworkAdapter Nic(int index, const char* description, const QStringList& ip = {},
                            const QStringList& mask = {}, const QStringList& gateway = {}) {
    hostsim::NetworkAdapter a;
    a.Index = index;
    a.Description = QLatin1String(description);
    a.SettingID = QStringLiteral("{6C1E0000-0000-4000-8000-00000000000%1}").arg(index);
    a.MACAddress = QStringLiteral("00:15:5D:00:00:0%1").arg(index);
    a.IPEnabled = !ip.isEmpty();
    a.IPAddress = ip;
    a.IPSubnet = mask;
    a.DefaultIPGateway = gateway;
    return a;
}

hostsim::virt::Switch External(const char* name, const char* adapter, bool shared) {
    hostsim::virt::Switch sw{QString(), QLatin1String(name), QStringLiteral("external")};
    sw.Adapter = QLatin1String(adapter);
    sw.ShareWithHost = shared;
    return sw;
}

// The host's adapters and switches.
struct Stage {
    std::vector<hostsim::NetworkAdapter> Adapters;
    std::vector<hostsim::virt::Switch> Switches;
};

struct Entry {
    const char* Name;
    int Index;                        // the adapter whose setting id and MAC the entry carries
    const char *IP, *Mask, *GateWay;  // nullptr: no configuration, all four fields empty
};

struct Case {
    const char* Name;
    Stage (*Make)();
    bool RemoveUsedCards, RemoveNotConfigured;
    std::vector<Entry> Expected;
    const char* SentId = nullptr;  // the id as the configuration query must carry it
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

const Case kCases[] = {
    {"NoAdapter", [] { return Stage{}; }, true, false, {}},
    {"EveryAdapterBoundWithRemoveUsedCards",
     [] {
         return Stage{{Nic(1, "NIC A", {"10.0.1.5"}), Nic(2, "NIC B", {"10.0.2.5"})},
                      {External("Uplink", "NIC A", false), External("Shared", "nic b", true)}};
     },
     true,
     false,
     {}},
    // The switch takes the first of the two; the first entry of that name goes, the second stays.
    {"TwoOfOneNameOneBound",
     [] {
         return Stage{{Nic(1, "Contoso NIC", {"10.0.1.5"}, {"255.255.255.0"}, {"10.0.1.1"}),
                       Nic(2, "Contoso NIC", {"10.0.2.5"}, {"255.255.255.0"}, {"10.0.2.1"})},
                      {External("Uplink", "Contoso NIC", false)}};
     },
     true,
     false,
     {{"Contoso NIC", 2, "10.0.2.5", "255.255.255.0", "10.0.2.1"}}},
    // Without RemoveUsedCards a bound adapter is listed, without the configuration it gave up.
    {"BoundAdapterKeptWithoutRemoveUsedCards",
     [] {
         return Stage{{Nic(1, "NIC A", {"10.0.1.5"}, {"255.255.255.0"})},
                      {External("Uplink", "NIC A", false)}};
     },
     false,
     false,
     {{"NIC A", 1, nullptr, nullptr, nullptr}}},
    {"UnconfiguredKept",
     [] {
         return Stage{{Nic(1, "NIC A", {"10.0.1.5"}, {"255.255.255.0"}), Nic(2, "NIC B")}, {}};
     },
     false,
     false,
     {{"NIC A", 1, "10.0.1.5", "255.255.255.0", "NULL"}, {"NIC B", 2, nullptr, nullptr, nullptr}}},
    {"UnconfiguredRemoved",
     [] {
         return Stage{{Nic(1, "NIC A"), Nic(2, "NIC B", {"10.0.2.5"}, {"255.255.255.0"}, {"10.0.2.1"}),
                       Nic(3, "NIC C")},
                      {}};
     },
     false,
     true,
     {{"NIC B", 2, "10.0.2.5", "255.255.255.0", "10.0.2.1"}}},
    {"SeveralAddressesJoined",
     [] {
         return Stage{{Nic(1, "NIC A", {"10.0.1.5", "10.0.9.5", "fe80::5"},
                           {"255.255.255.0", "255.255.0.0", "64"}, {"10.0.1.1", "fe80::1"})},
                      {}};
     },
     false,
     false,
     {{"NIC A", 1, "10.0.1.5|10.0.9.5|fe80::5", "255.255.255.0|255.255.0.0|64", "10.0.1.1|fe80::1"}}},
    {"DisabledAdapterLeftOut",
     [] {
         Stage s{
             {Nic(1, "NIC A", {"10.0.1.5"}, {"255.255.255.0"}, {"10.0.1.1"}), Nic(2, "NIC B", {"10.0.2.5"})},
             {}};
         s.Adapters[1].Enabled = false;
         return s;
     },
     false,
     false,
     {{"NIC A", 1, "10.0.1.5", "255.255.255.0", "10.0.1.1"}}},
    // The host's own adapter of a shared switch carries the configuration but has no port.
    {"SharedSwitchAdapter",
     [] {
         return Stage{{Nic(1, "NIC A", {"10.0.1.5"}, {"255.255.255.0"}, {"10.0.1.1"})},
                      {External("Shared", "NIC A", true)}};
     },
     false,
     true,
     {}},
    {"IdWithQuoteAndBackslash",
     [] {
         Stage s{{Nic(1, "NIC A", {"10.0.1.5"}, {"255.255.255.0"}, {"10.0.1.1"}), Nic(2, "NIC B")}, {}};
         s.Adapters[0].SettingID = QStringLiteral("{6C1E\"0001\\A}");
         return s;
     },
     false,
     false,
     {{"NIC A", 1, "10.0.1.5", "255.255.255.0", "10.0.1.1"}, {"NIC B", 2, nullptr, nullptr, nullptr}},
     R"(SettingID = "{6C1E\"0001\\A}")"},
};

}  // namespace

// One connected host of the generation; each test gives it its adapters and switches afterwards
// (the connection needs an adapter with a host name) and reads its switches again.
class NetworkAdaptersBase : public EngineTest {
protected:
    void Prepare(const Generation& g) {
        Pc = AddHost(QStringLiteral("HV1"), QLatin1String(g.Os));
        Host = Connected(QStringLiteral("HV1"));
    }
    void Give(const Stage& s) {
        Pc->UpdateInfo([&](hostsim::ComputerInfo& i) { i.Adapters = s.Adapters; });
        for (const auto& sw : s.Switches) Virt(Pc)->AddSwitch(sw);
        Host->UpdateNWSwitches(wmi::Services());
    }
    std::shared_ptr<hostsim::Computer> Pc;
    std::shared_ptr<THyperVServerItem> Host;
};

class NetworkAdapters : public NetworkAdaptersBase,
                        public testing::WithParamInterface<std::tuple<Generation, Case>> {
protected:
    void SetUp() override {
        NetworkAdaptersBase::SetUp();
        Prepare(std::get<0>(GetParam()));
    }
};

TEST_P(NetworkAdapters, ListsTheEnabledExternalAdaptersWithTheirConfiguration) {
    const Case& c = std::get<1>(GetParam());
    const Stage s = c.Make();
    Give(s);
    TNWAdapterList list;
    list.emplace_back(QStringLiteral("stale"), std::make_shared<TNWAdaptersObject>());
    World->GetRecorder().Clear();
    EXPECT_TRUE(Kessavar().EnumerateNWCards(Host, list, c.RemoveUsedCards, c.RemoveNotConfigured));

    ASSERT_EQ(list.size(), c.Expected.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Entry& e = c.Expected[k];
        SCOPED_TRACE(k);
        const auto& [text, o] = list[k];
        ASSERT_TRUE(o);
        const auto& nic = *std::find_if(s.Adapters.begin(), s.Adapters.end(),
                                        [&](const hostsim::NetworkAdapter& a) { return a.Index == e.Index; });
        EXPECT_EQ(text, QLatin1String(e.Name));
        EXPECT_EQ(o->ElementName, QLatin1String(e.Name));
        EXPECT_EQ(o->ID, nic.SettingID);
        EXPECT_EQ(o->IP, QLatin1String(e.IP));
        EXPECT_EQ(o->Mask, QLatin1String(e.Mask));
        EXPECT_EQ(o->GateWay, QLatin1String(e.GateWay));
        EXPECT_EQ(o->MAC, e.IP ? nic.MACAddress : QString());
    }
    if (c.SentId) {
        QStringList texts;
        for (const auto& q : World->GetRecorder().Queries()) texts << q.Text;
        EXPECT_EQ(texts.filter(QLatin1String(c.SentId)).size(), 1) << texts.join('\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkAdapters,
                         testing::Combine(testing::ValuesIn(kGenerations), testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" +
                                    std::get<1>(info.param).Name;
                         });

class NetworkAdapterReads : public NetworkAdaptersBase, public testing::WithParamInterface<Generation> {
protected:
    void SetUp() override {
        NetworkAdaptersBase::SetUp();
        Prepare(GetParam());
        Give({{Nic(1, "NIC A", {"10.0.1.5"}, {"255.255.255.0"}), Nic(2, "NIC B", {"10.0.2.5"})}, {}});
    }
};

// The ports come from the host's virtualization namespace over a connection of the call's own,
// the configuration from root\CIMV2 with the host's context, both at packet privacy.
TEST_P(NetworkAdapterReads, OverConnectionsOfItsOwnAtPacketPrivacy) {
    World->GetRecorder().Clear();
    TNWAdapterList list;
    ASSERT_TRUE(Kessavar().EnumerateNWCards(Host, list, false, false));
    QStringList spaces;
    for (const auto& r : World->GetRecorder().Connections()) {
        spaces << r.Namespace;
        EXPECT_EQ(r.AuthenticationLevel, 6) << r.Namespace.toStdString();
        EXPECT_EQ(r.ImpersonationLevel, 3);
    }
    EXPECT_EQ(spaces, QStringList({Host->ConnectionData().StringVMIPath, "root\\CIMV2"}));
}

// A read that fails does not pass for "no adapter": the result says so, and the adapters read
// before it stay listed without their configuration.
TEST_P(NetworkAdapterReads, AFailedReadGivesFalse) {
    struct FailCase {
        const char* Name;
        std::function<void()> Fault;
        QStringList Names;
    };
    const FailCase cases[] = {
        {"NamespaceRefused",
         [&] { Pc->GetFaults().RefuseNamespace(Host->ConnectionData().StringVMIPath); },
         {}},
        {"PortsFail",
         [&] {
             Pc->GetFaults().SetError({QStringLiteral("Msvm_ExternalEthernetPort"), {}}, wmi::codes::Failed);
         },
         {}},
        {"ConfigurationFails",
         [&] {
             Pc->GetFaults().SetError({QStringLiteral("Win32_NetworkAdapterConfiguration"), {}},
                                      wmi::codes::Failed);
         },
         {"NIC A", "NIC B"}},
        {"HostDown", [&] { Pc->SetReachable(false); }, {}},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Fault();
        TNWAdapterList list;
        EXPECT_FALSE(Kessavar().EnumerateNWCards(Host, list, false, true));
        QStringList names;
        for (const auto& [text, o] : list) {
            names << text;
            EXPECT_EQ(o->IP, "");
            EXPECT_EQ(o->MAC, "");
        }
        EXPECT_EQ(names, c.Names);
        Pc->GetFaults().Clear();
    }
}

// The switches' adapters are those of the call's start, and no host call holds the model lock:
// a discovery that drops the switch while the ports are read changes nothing of the result.
TEST_P(NetworkAdapterReads, TheSwitchesAreTakenBeforeTheHostIsAsked) {
    Virt(Pc)->AddSwitch(External("Uplink", "NIC A", false));
    Host->UpdateNWSwitches(wmi::Services());
    Pc->GetFaults().SetHang({QStringLiteral("Msvm_ExternalEthernetPort"), {}});
    TNWAdapterList list;
    bool read = false;
    std::thread call([&] { read = Kessavar().EnumerateNWCards(Host, list, true, false); });
    ASSERT_TRUE(Pc->GetFaults().WaitForWaiting(1));
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        while (Host->HyperVNWSwitchCollection.Count() > 0) Host->HyperVNWSwitchCollection.Delete(0);
    }
    Pc->GetFaults().Release();
    call.join();
    EXPECT_TRUE(read);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, "NIC B");
}

TEST_P(NetworkAdapterReads, AHostNotConnectedLeavesTheListUntouched) {
    for (TServerStatusType status : {ssOffline, ssNotConnected}) {
        Host->Status = status;
        World->GetRecorder().Clear();
        TNWAdapterList list;
        auto kept = std::make_shared<TNWAdaptersObject>();
        list.emplace_back(QStringLiteral("kept"), kept);
        EXPECT_FALSE(Kessavar().EnumerateNWCards(Host, list, true, true));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].second, kept);
        EXPECT_TRUE(World->GetRecorder().All().empty());
    }
    TNWAdapterList list;
    EXPECT_FALSE(Kessavar().EnumerateNWCards(nullptr, list, false, false));
}

INSTANTIATE_TEST_SUITE_P(Generations, NetworkAdapterReads, testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.Name); });
