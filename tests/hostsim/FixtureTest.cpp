// Worlds loaded from JSON fixtures: a fixture file read through the WMI layer, the errors a broken
// fixture gives (naming the place), the namespace-module hook, and the built-in demo world.
#include "SimTest.h"

#include "hostsim/Faults.h"
#include "platform/ui/Clock.h"

#include <atomic>
#include <thread>

namespace {

using simtest::FailureOf;

// The directory is a string literal from the build, joined with the slash at compile time. It must
// therefore be defined as a quoted string.
QString FixturePath(const char* name) {
    return QStringLiteral(ORRIN_FIXTURES_DIR "/") + name;
}

// Tests of this class bring their own world in place of the one that SimTest sets up.
class Fixture : public simtest::SimTest {
protected:
    // Both steps are needed: World keeps the loaded world alive, and installing it makes Connect
    // find its computers.
    void Use(std::shared_ptr<hostsim::World> world) {
        World = std::move(world);
        hostsim::InstallWorld(World);
    }
};

TEST_F(Fixture, FileWorldServesItsComputers) {
    Use(hostsim::World::FromFile(FixturePath("hostsim-world.json")));
    EXPECT_EQ(
        Connect(".").ExecQuery("SELECT Version FROM Win32_OperatingSystem")[0].Value("Version").ToString(),
        "6.3.9600");

    auto node = Connect("FixCluster", "root\\cimv2", "svc", "s3cret");  // the cluster's name reaches its node
    EXPECT_EQ(node.Server(), "NODE1");
    auto cs = node.ExecQuery("SELECT * FROM Win32_ComputerSystem")[0];
    // 1048576 MB shifted left by 20 bits is 1099511627776 bytes. That does not fit in 32 bits,
    // hence the ull, and WMI hands 64-bit numbers over as text, hence the comparison of strings.
    EXPECT_EQ(cs.Value("TotalPhysicalMemory").ToString(), QString::number(1048576ull << 20));
    EXPECT_EQ(cs.Value("Manufacturer").ToString(), "Fixture Works");
    // A list that the fixture leaves out reads as null, not as an empty list.
    EXPECT_TRUE(node.ExecQuery("SELECT * FROM Win32_NetworkAdapterConfiguration")[0]
                    .Value("DNSDomainSuffixSearchOrder")
                    .IsNull());
    // Backslashes are escaped twice, once for C++ and once for WQL: four here are two in the query
    // and one in the path.
    auto file = node.ExecQuery("SELECT FileSize FROM CIM_DataFile WHERE Name = 'e:\\\\store\\\\base.vhd'");
    ASSERT_EQ(file.Count(), 1);
    // 20 GB, which is 20 * 1073741824 bytes: again more than 32 bits hold, and again text.
    EXPECT_EQ(file[0].Value("FileSize").ToString(), "21474836480");

    auto in = InParams(node, "StdRegProv", "GetMultiStringValue");
    // No hive is set, so the method uses its default, HKEY_LOCAL_MACHINE.
    in.SetValue("sSubKeyName", "SOFTWARE\\Fixture");
    in.SetValue("sValueName", "Paths");
    EXPECT_EQ(node.ExecMethod("StdRegProv", "GetMultiStringValue", in).Value("sValue").ToStringList(),
              (QStringList{"a", "b"}));
    EXPECT_EQ(FailureOf([&] { Connect("node1-mgmt", "root\\default", "svc", "s3cret"); }).Code,
              wmi::codes::AccessDeniedWbem);

    // The cluster is found by its full DNS name as well as by the short name used above, and in
    // lower case.
    auto cluster = World->FindCluster("fixcluster.corp.test");
    ASSERT_TRUE(cluster);
    // The owner keeps the spelling "Node1", while a connection reports the same node as "NODE1".
    // Compare node names without regard to case.
    EXPECT_EQ(cluster->Data().Resources.at(0).OwnerNode, "Node1");
}

TEST_F(Fixture, EnvironmentNamesTheWorldFile) {
    qputenv("ORRIN_SIM_WORLD", FixturePath("hostsim-world.json").toUtf8());
    auto world = hostsim::World::FromEnvironment();
    // The environment belongs to the whole process. Left set, the variable would change later
    // tests, and the next line needs it gone to reach the fallback.
    qunsetenv("ORRIN_SIM_WORLD");
    EXPECT_TRUE(world->ComputerNamed("Node1"));
    EXPECT_TRUE(hostsim::World::FromEnvironment()->ComputerNamed("HV01"));  // the demo world
}

// The faults a fixture gives a computer: narrowed to a class or to a method, as the C++ fault API
// narrows them; a hang lasts until the world goes.
TEST_F(Fixture, FaultsNarrowToAClassOrAMethod) {
    // Codes may be written as a hex string or as a plain number: 2147749890 is 0x80041002, not
    // found. The last method fault names no class, only the method.
    Use(hostsim::World::FromJson(R"({"computers": [{"name": "A", "local": true, "faults": {
        "classes": [{"class": "Win32_OperatingSystem", "hang": true},
                    {"class": "Win32_NetworkAdapterConfiguration", "slowMs": 4000},
                    {"class": "Win32_LogicalDisk", "error": "0x80041003"}],
        "methods": [{"class": "StdRegProv", "method": "GetStringValue", "result": 2},
                    {"class": "StdRegProv", "method": "EnumKey", "hang": true},
                    {"method": "GetDWORDValue", "error": 2147749890, "errorText": "Not here"}]}}]})",
                                 "faults.json"));
    auto faults = [&]() -> hostsim::Faults& { return World->ComputerNamed("A")->GetFaults(); };
    // Both connections succeed with the faults already in place, because faults narrowed to a
    // class or a method do not touch connecting.
    auto cim = Connect(".");
    auto reg = Connect(".", "root\\default");

    EXPECT_EQ(cim.ExecQuery("SELECT * FROM Win32_ComputerSystem").Count(), 1);  // other classes answer
    EXPECT_EQ(FailureOf([&] { cim.ExecQuery("SELECT * FROM Win32_LogicalDisk"); }).Code,
              wmi::codes::AccessDeniedWbem);
    {
        // At 1000 times the normal speed the 4000 ms take about 4 ms. The block ends the faster
        // clock before the threads below start.
        ui::ScopedClockScale fast(1000);
        const std::int64_t before = ui::TickCount();
        cim.ExecQuery("SELECT * FROM Win32_NetworkAdapterConfiguration");
        EXPECT_GE(ui::TickCount() - before, 4000);
    }
    auto in = InParams(reg, "StdRegProv", "GetStringValue");
    in.SetValue("sSubKeyName", "SOFTWARE");
    in.SetValue("sValueName", "x");
    EXPECT_EQ(reg.ExecMethod("StdRegProv", "GetStringValue", in).Value("ReturnValue").ToInt(), 2);
    // A "result" comes back as the method's return value, but an "error" is thrown, with the
    // fixture's own text in place of a standard one.
    const auto dword = FailureOf(
        [&] { reg.ExecMethod("StdRegProv", "GetDWORDValue", InParams(reg, "StdRegProv", "GetDWORDValue")); });
    EXPECT_EQ(dword.Code, wmi::codes::NotFound);
    EXPECT_EQ(dword.Text, "Not here");

    // Counts the two held calls as they end. It is atomic because both threads raise it while this
    // one reads it.
    std::atomic<int> answered{0};
    std::thread os([&] {
        // An exception that left the thread's function would end the whole test program. The count
        // goes up after the catch, so a call that fails still counts as answered.
        try {
            cim.ExecQuery("SELECT * FROM Win32_OperatingSystem");
        } catch (const wmi::Error&) {
        }
        ++answered;
    });
    std::thread enumKey([&] {
        try {
            reg.ExecMethod("StdRegProv", "EnumKey", InParams(reg, "StdRegProv", "EnumKey"));
        } catch (const wmi::Error&) {
        }
        ++answered;
    });
    // Both calls must be held before the count is checked, or a zero could merely mean that the
    // threads had not started yet.
    EXPECT_TRUE(faults().WaitForWaiting(2));
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(reg.ExecMethod("StdRegProv", "GetStringValue", in).Value("ReturnValue").ToInt(),
              2);               // no hang here
    // This has to come before the joins: the held calls end only with the world, so joining first
    // would wait forever.
    hostsim::UninstallWorld();  // the world goes: its hangs end
    os.join();
    enumKey.join();
    EXPECT_EQ(answered, 2);
}

// A fixture that must not load, with the full text of the error it must give.
struct BrokenCase {
    const char* Name;
    const char* Json;
    const char* Message;  // what the error says
};
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.Name;
}

// Loading alone is tested, with no world installed and no connection, so the plain test base is
// enough.
class BrokenFixture : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFixture, SaysWhereAndWhy) {
    try {
        // The second argument is the name that the messages start with. FromFile puts the file's
        // path there, as MissingFileIsNamed shows.
        hostsim::World::FromJson(GetParam().Json, "broken.json");
        ADD_FAILURE() << "loaded";
    } catch (const hostsim::WorldError& e) {
        // The whole message is compared: the source, the place, then the reason. Rewording an
        // error in the loader means changing the case here.
        EXPECT_EQ(e.Message(), QString::fromUtf8(GetParam().Message));
    }
}

// Text that is not JSON is placed by its line; anything after that by a path with indexes from 0,
// so computers[1] is the second computer. A missing member is reported at the object that lacks
// it, a wrong or unknown one at its own path. Names are compared without regard to case, so "A"
// and "a" count as the same computer. Cluster nodes must name computers of the same fixture.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFixture,
    testing::Values(
        BrokenCase{"NotJson", "{\n \"computers\": [\n  {\"name\": \"A\",}\n ]\n}",
                   "broken.json: line 3: object is missing after a comma"},
        BrokenCase{"NotAnObject", "[1, 2]", "broken.json: the fixture is not a JSON object"},
        BrokenCase{"MissingName", R"({"computers": [{"name": "A"}, {"domain": "x"}]})",
                   "broken.json: computers[1]: \"name\" is missing"},
        BrokenCase{"WrongType", R"({"computers": [{"name": "A", "hardware": {"memoryMB": "lots"}}]})",
                   "broken.json: computers[0].hardware.memoryMB: not a number"},
        BrokenCase{"UnknownMember", R"({"computers": [{"name": "A", "colour": "red"}]})",
                   "broken.json: computers[0].colour: unknown member"},
        BrokenCase{"UnknownTopLevel", R"({"hosts": []})", "broken.json: hosts: unknown member"},
        BrokenCase{"EntryNotAnObject", R"({"computers": [3]})", "broken.json: computers[0]: not an object"},
        BrokenCase{"NestedEntryNotAnObject", R"({"computers": [{"name": "A", "files": ["x"]}]})",
                   "broken.json: computers[0].files[0]: not an object"},
        BrokenCase{"Twice", R"({"computers": [{"name": "A"}, {"name": "a"}]})",
                   "broken.json: computers[1].name: \"a\" is listed twice"},
        BrokenCase{
            "BadRegistryType",
            R"({"computers": [{"name": "A", "registry": [{"key": "HKLM\\X", "values": [{"name": "v", "type": "REG_FOO"}]}]}]})",
            "broken.json: computers[0].registry[0].values[0].type: unknown value type \"REG_FOO\""},
        BrokenCase{
            "BadHive", R"({"computers": [{"name": "A", "registry": [{"key": "HKXX\\X"}]}]})",
            "broken.json: computers[0].registry[0].key: not a registry key (\"HKLM\\\\SOFTWARE\\\\...\")"},
        BrokenCase{"BadTime", R"({"computers": [{"name": "A", "os": {"bootTime": "yesterday"}}]})",
                   "broken.json: computers[0].os.bootTime: not a date-time (\"2024-03-01T06:30:00\")"},
        BrokenCase{"FaultClassWithoutName",
                   R"({"computers": [{"name": "A", "faults": {"classes": [{"hang": true}]}}]})",
                   "broken.json: computers[0].faults.classes[0]: \"class\" is missing"},
        BrokenCase{"FaultMethodWithoutName",
                   R"({"computers": [{"name": "A", "faults": {"methods": [{"class": "X", "result": 1}]}}]})",
                   "broken.json: computers[0].faults.methods[0]: \"method\" is missing"},
        BrokenCase{"ResultIsForMethods",
                   R"({"computers": [{"name": "A", "faults": {"classes": [{"class": "X", "result": 1}]}}]})",
                   "broken.json: computers[0].faults.classes[0].result: unknown member"},
        BrokenCase{
            "FaultCodeNotACode",
            R"({"computers": [{"name": "A", "faults": {"methods": [{"method": "M", "result": "0xZZ"}]}}]})",
            "broken.json: computers[0].faults.methods[0].result: not a code"},
        BrokenCase{"UnknownNode",
                   R"({"computers": [{"name": "A"}], "clusters": [{"name": "C", "nodes": ["A", "B"]}]})",
                   "broken.json: clusters[0].nodes[1]: no computer \"B\" in the world"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FixtureFile, MissingFileIsNamed) {
    try {
        hostsim::World::FromFile("/nonexistent/world.json");
        ADD_FAILURE() << "loaded";
    } catch (const hostsim::WorldError& e) {
        // Only the start is compared, as the rest of the message is left open. The text from
        // what() is printed if the check fails.
        EXPECT_TRUE(e.Message().startsWith("/nonexistent/world.json: cannot be read")) << e.what();
    }
}

TEST(NamespaceModules, ReceiveTheirSectionAndReportErrorsInPlace) {
    QStringList seen;
    // The module is called while the world loads, once for a computer that has the section and not
    // at all for one without it. It gets the computer to change and the raw JSON value, whose type
    // it has to check itself.
    hostsim::RegisterNamespaceModule("testsection", [&](hostsim::Computer& c, const QJsonValue& v) {
        if (!v.isObject()) throw hostsim::WorldError("machines: not a list");
        c.AddNamespace("root\\fromtest");
        seen << c.Name() + "=" + v.toObject().value("x").toString();
    });
    auto world = hostsim::World::FromJson(
        R"({"computers": [{"name": "A", "testsection": {"x": "1"}}, {"name": "B"}]})");
    // B has no "testsection", so the module never saw it, and B has no such namespace either.
    EXPECT_EQ(seen, QStringList{"A=1"});
    EXPECT_TRUE(world->ComputerNamed("A")->FindNamespace("ROOT\\FromTest"));
    EXPECT_FALSE(world->ComputerNamed("B")->FindNamespace("root\\fromtest"));
    try {
        hostsim::World::FromJson(R"({"computers": [{"name": "A", "testsection": 5}]})", "m.json");
        ADD_FAILURE() << "loaded";
    } catch (const hostsim::WorldError& e) {
        // The loader puts the source and the path of the section before the module's own text. A
        // module therefore describes only the place inside its section.
        EXPECT_EQ(e.Message(), "m.json: computers[0].testsection: machines: not a list");
    }
    // The registration outlives this test and its lambda refers to the local list, so it must be
    // removed before that list goes. A later fixture with this section would otherwise write to a
    // dead object.
    hostsim::RegisterNamespaceModule("testsection", nullptr);
}

TEST_F(Fixture, DemoWorldServesItsHosts) {
    Use(hostsim::World::Demo());
    auto local = Connect(".");
    EXPECT_EQ(local.Server(), "HV01");
    auto os = local.ExecQuery("SELECT Caption, Version FROM Win32_OperatingSystem")[0];
    EXPECT_EQ(os.Value("Caption").ToString(), "Microsoft Windows Server 2016 Datacenter");
    EXPECT_EQ(os.Value("Version").ToString(), "10.0.14393");
    EXPECT_EQ(local.ExecQuery("SELECT Name FROM CIM_DataFile WHERE Extension = 'vhdx'").Count(), 6);

    auto old = Connect("hv02.orrin.test", "root\\cimv2", "ORRIN\\Administrator", "Passw0rd!");
    EXPECT_EQ(old.ExecQuery("SELECT Version FROM Win32_OperatingSystem")[0].Value("Version").ToString(),
              "6.1.7601");
    // The account is the one HV02 has just accepted, so the error is about reaching the computer
    // and not about the login.
    EXPECT_EQ(FailureOf([&] { Connect("HV03", "root\\cimv2", "ORRIN\\Administrator", "Passw0rd!"); }).Code,
              wmi::codes::RpcUnavailable);
    // The ping query runs on the local computer and succeeds even though the target is down. The
    // outcome is in the row: 11010 means that the request timed out.
    EXPECT_EQ(local.ExecQuery("SELECT StatusCode FROM Win32_PingStatus WHERE Address = 'hv03'")[0]
                  .Value("StatusCode")
                  .ToInt(),
              11010);
}

}  // namespace
