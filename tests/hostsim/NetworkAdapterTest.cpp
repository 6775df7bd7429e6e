// The IP configuration of a simulated computer's network adapters in root\CIMV2: the database
// path that only an IP-enabled adapter has, stable setting ids, disabled adapters, and the
// adapters that a virtual switch takes over, as a namespace module publishes its switches.
#include "SimTest.h"

#include "hostsim/Computer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr const char* kEtc = "%SystemRoot%\\System32\\drivers\\etc";

hostsim::NetworkAdapter Nic(int index, const char* description, const QStringList& ip) {
    hostsim::NetworkAdapter a;
    a.Index = index;
    a.Description = QLatin1String(description);
    a.MACAddress = QStringLiteral("00:15:5D:00:00:0%1").arg(index);
    a.IPAddress = ip;
    a.IPSubnet = ip.isEmpty() ? QStringList() : QStringList{"255.255.255.0"};
    a.DefaultIPGateway = ip.isEmpty() ? QStringList() : QStringList{"10.0.0.1"};
    return a;
}

// One row of the configuration, as far as these tests look at it.
struct Row {
    int Index;
    QString Description, SettingID;
    bool IPEnabled;
    QString DatabasePath;  // "NULL" for null
    QStringList IP;
};

class NetworkAdapterConfiguration : public simtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        auto info = simtest::HostInfo("HV1", "10.0.0.5", true);
        info.Adapters = {Nic(1, "NIC A", {"10.0.0.5", "fe80::5"}), Nic(2, "NIC B", {"10.0.1.5"}),
                         Nic(3, "NIC A", {"10.0.2.5"}), Nic(4, "Spare", {})};
        info.Adapters[0].IPSubnet = {"255.255.255.0", "64"};
        info.Adapters[3].IPEnabled = false;
        Host = World->AddComputer(info);
        Cim = Connect(".");
    }
    std::vector<Row> Rows() {
        std::vector<Row> rows;
        for (const wmi::Object& o : Cim.ExecQuery("SELECT * FROM Win32_NetworkAdapterConfiguration")) {
            const wmi::Variant path = o.Value("DatabasePath");
            rows.push_back({o.Value("Index").ToInt(), o.Value("Description").ToString(),
                            o.Value("SettingID").ToString(), o.Value("IPEnabled").ToBool(),
                            path.IsNull() ? QStringLiteral("NULL") : path.ToString(),
                            o.Value("IPAddress").ToStringList()});
        }
        return rows;
    }
    // What the computer's switches would publish.
    void Bind(std::vector<hostsim::AdapterBinding> bindings) {
        Host->SetAttachment(hostsim::kAdapterBindingsAttachment,
                            std::make_shared<hostsim::AdapterBindings>([bindings] { return bindings; }));
    }
    std::shared_ptr<hostsim::Computer> Host;
    wmi::Services Cim;
};

}  // namespace

TEST_F(NetworkAdapterConfiguration, OnlyIPEnabledAdaptersHaveADatabasePathAndEachASettingId) {
    Host->UpdateInfo([](hostsim::ComputerInfo& i) {
        i.Adapters[1].Enabled = false;  // a disabled device has no IP
        i.Adapters[2].SettingID = "{given}";
    });
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].DatabasePath, kEtc);
    EXPECT_EQ(rows[0].IP, QStringList({"10.0.0.5", "fe80::5"}));
    EXPECT_EQ(Cim.ExecQuery("SELECT IPSubnet FROM Win32_NetworkAdapterConfiguration WHERE Index = 1")[0]
                  .Value("IPSubnet")
                  .ToStringList(),
              QStringList({"255.255.255.0", "64"}));
    EXPECT_FALSE(rows[1].IPEnabled);
    EXPECT_EQ(rows[1].DatabasePath, "NULL");
    EXPECT_TRUE(rows[1].IP.isEmpty());
    EXPECT_EQ(rows[2].DatabasePath, kEtc);
    EXPECT_EQ(rows[2].SettingID, "{given}");
    EXPECT_EQ(rows[3].DatabasePath, "NULL");

    // Derived ids are GUIDs in braces, different per adapter and the same on every read.
    EXPECT_FALSE(QUuid::fromString(rows[0].SettingID).isNull()) << rows[0].SettingID.toStdString();
    EXPECT_NE(rows[0].SettingID, rows[3].SettingID);
    EXPECT_EQ(Rows()[0].SettingID, rows[0].SettingID);
    EXPECT_EQ(rows[0].SettingID, hostsim::AdapterSettingID("HV1", Host->Info().Adapters[0]));
}

// The console looks an adapter's configuration up by its setting id, among the IP-enabled ones.
TEST_F(NetworkAdapterConfiguration, TheConfigurationIsFoundByAnEscapedSettingId) {
    Host->UpdateInfo([](hostsim::ComputerInfo& i) {
        i.Adapters[0].SettingID = "{a\"b\\c}";
        i.Adapters[3].SettingID = "{spare}";
    });
    const auto find = [&](const char* id) {
        QStringList found;
        for (const wmi::Object& o : Cim.ExecQuery(
                 QStringLiteral("SELECT * FROM   win32_networkadapterconfiguration WHERE DatabasePath "
                                "Like \"%SystemRoot%\" AND SettingID = \"%1\"")
                     .arg(QLatin1String(id))))
            found << o.Value("Description").ToString();
        return found;
    };
    EXPECT_EQ(find(R"({a\"b\\c})"), QStringList{"NIC A"});
    EXPECT_EQ(find("{spare}"), QStringList());  // not IP-enabled
}

// A switch takes over the first adapter of its description; shared with the host, it gives the
// host's own adapter that configuration, after the physical adapters.
TEST_F(NetworkAdapterConfiguration, ASwitchTakesTheAdaptersConfiguration) {
    Bind({{"Uplink", "3E0A6B1C-94D2-4F7A-8C55-1B2D3E4F5A60", "nic a", true},
          {"Alone", "5B1C2D3E-0000-4000-8000-000000000001", "NIC B", false},
          {"Elsewhere", "5B1C2D3E-0000-4000-8000-000000000002", "No Such NIC", true}});
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_FALSE(rows[0].IPEnabled);
    EXPECT_EQ(rows[0].DatabasePath, "NULL");
    EXPECT_TRUE(rows[0].IP.isEmpty());
    EXPECT_FALSE(rows[1].IPEnabled);
    EXPECT_TRUE(rows[2].IPEnabled);  // the second "NIC A" is free
    EXPECT_EQ(rows[2].IP, QStringList{"10.0.2.5"});
    const Row& host = rows[4];
    EXPECT_EQ(host.Index, 5);
    EXPECT_EQ(host.Description, "vEthernet (Uplink)");
    EXPECT_TRUE(host.IPEnabled);
    EXPECT_EQ(host.DatabasePath, kEtc);
    EXPECT_EQ(host.IP, QStringList({"10.0.0.5", "fe80::5"}));
    EXPECT_EQ(host.SettingID.front(), u'{');
    for (int k = 0; k < 4; ++k) EXPECT_NE(host.SettingID, rows[static_cast<std::size_t>(k)].SettingID);

    Bind({});
    EXPECT_EQ(Rows().size(), 4u);
    EXPECT_TRUE(Rows()[0].IPEnabled);
}

TEST_F(NetworkAdapterConfiguration, AFixtureAdapterMayBeDisabled) {
    World->Load(QJsonDocument::fromJson(R"({ "computers": [{ "name": "HV2", "adapters": [
        { "description": "Off", "ip": ["10.0.5.5"], "enabled": false },
        { "description": "On", "ip": ["10.0.5.6"] } ] }] })")
                    .object());
    const auto adapters = World->ComputerNamed("HV2")->Info().Adapters;
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_FALSE(adapters[0].Enabled);
    EXPECT_TRUE(adapters[1].Enabled);
}
