// The machine settings writers against simulated hosts of both generations: memory, processors,
// system and resource settings reaching the machine and the readers, the second generation's
// Set-VMMemory line and its 10 s limit, refusals and errors as one record each, the resource class
// gate and the LIKE patterns, and the system writer's wrapper.
#include "EngineTest.h"

#include "hostsim/Faults.h"
#include "hostsim/Processes.h"
#include "platform/wmi/CimXml.h"

#include <mutex>

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

// Calls the writers that change a machine's memory, processor, system and resource settings, and
// checks the simulated machine, the calls and queries its host recorded, and the manager's log. A
// test starts a host through Writers::Host, passes name and value pairs built by Values to a
// writer, and reads the result back from the machine or through the manager's own reader. The two
// version strings choose the host generation, and parameterized suites run one body over both or
// over a table of cases. The recorder accumulates, so tests that inspect calls or queries clear it
// once the host is connected.
constexpr const char* kV1 = "6.1.7601";
constexpr const char* kV2 = "10.0.14393";

// Keeps the entries in the order given and each value in its own type, so a case can pass a number
// as text, as a double or as null.
TNewValues Values(std::initializer_list<std::pair<const char*, wmi::Variant>> list) {
    TNewValues values;
    for (const auto& [name, value] : list) values.emplace_back(QString::fromLatin1(name), TVariantObj(value));
    return values;
}

class Writers : public EngineTest {
protected:
    // Has to run before the other helpers, because they reach the host through Pc, which is set
    // here. The machines exist on the simulated computer before the manager connects to it.
    std::shared_ptr<THyperVServerItem> Host(const char* os,
                                            const std::vector<hostsim::virt::MachineSpec>& machines) {
        Pc = AddHost(QStringLiteral("HV1"), QString::fromLatin1(os), machines);
        auto host = Connected(QStringLiteral("HV1"));
        // The wrapper refuses to start anything while the manager is inactive.
        Kessavar().SetActive(true);
        return host;
    }
    // The machine must exist, as the result is used without a check. FindMachine takes a name or
    // an id, so after a rename a test looks the machine up by its id or by the new name.
    QString IdOf(const QString& name) { return Virt(Pc)->FindMachine(name)->Id; }
    // Returns a copy of the state at this moment. To see what a writer changed, call it again
    // after the write.
    hostsim::virt::MachineConfig Config(const QString& name) { return Virt(Pc)->FindMachine(name)->Config; }
    // Matches the method name exactly, case included, among the calls recorded since the last
    // Clear().
    std::vector<hostsim::Record> CallsOf(const QString& method) {
        std::vector<hostsim::Record> out;
        for (const auto& r : World->GetRecorder().Calls())
            if (r.Method == method) out.push_back(r);
        return out;
    }
    // Matches a part of the query text and ignores case, so a test that cares about spelling has
    // to compare the returned text itself.
    QStringList QueriesWith(const QString& part) {
        QStringList out;
        for (const auto& r : World->GetRecorder().Queries())
            if (r.Text.contains(part, Qt::CaseInsensitive)) out << r.Text;
        return out;
    }
    // The powershell command lines the host ran from now on.
    void ObservePowerShell() {
        hostsim::Processes::Of(*Pc).SetPowerShellObserver([this](const hostsim::PowerShellInvocation& i) {
            // The observer may be called from a thread other than the test's, so the list is
            // guarded here and copied under the same lock when it is read.
            std::scoped_lock lock(FLinesMutex);
            FLines << i.Command;
        });
    }
    QStringList PowerShellCommands() {
        std::scoped_lock lock(FLinesMutex);
        return FLines;
    }

    std::shared_ptr<hostsim::Computer> Pc;

private:
    std::mutex FLinesMutex;
    QStringList FLines;
};

// ---------------------------------------------------------------------------------------------
// Second-generation memory: the Set-VMMemory command line

struct MemoryLineCase {
    const char* Name;
    // A plain function pointer: the table's lambdas capture nothing, and the values are built when
    // the test body calls it, not when the table is set up.
    TNewValues (*Values)();
    const char* Command;  // what reaches PowerShell on the host
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the bytes of the struct.
void PrintTo(const MemoryLineCase& c, std::ostream* os) {
    *os << c.Name;
}

class MemoryLine : public Writers, public testing::WithParamInterface<MemoryLineCase> {};

// The id passed here names no machine of the host, so the test is about the line that arrives and
// the reported success, not about a changed machine.
TEST_P(MemoryLine, SendsTheValuesAsWholeMegabytesAndIsDoneOnceTheProcessEnded) {
    const MemoryLineCase& c = GetParam();
    auto host = Host(kV2, {Vm(QStringLiteral("vm"), MachineState::Off)});
    ObservePowerShell();

    // Quotes in the id cannot end the command's literal or the command line's quotes.
    EXPECT_TRUE(Kessavar().SetVirtualMachineMemoryInt(wmi::Services(), QStringLiteral("O'Neil\"s"), host,
                                                      c.Values()));
    // Asserted first, because the next line reads element 0.
    ASSERT_EQ(PowerShellCommands().size(), 1);
    EXPECT_EQ(PowerShellCommands()[0], QString::fromUtf8(c.Command));
    EXPECT_TRUE(LogWith(QStringLiteral("SetVirtualMachineMemory")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MemoryLine,
    testing::Values(
        MemoryLineCase{
            "Static",
            [] {
                // Reservation is given but left out of the line: with dynamic memory off only the
                // startup size is sent. In the id the single quote is doubled, as a PowerShell
                // literal needs, and the double quote arrives as itself.
                return Values({{"DynamicMemoryEnabled", wmi::Variant(false)},
                               {"VirtualQuantity", wmi::Variant(4096)},
                               {"Reservation", wmi::Variant(512)}});
            },
            "Get-VM -ID 'O''Neil\"s' | Set-VMMemory -DynamicMemoryEnabled $false -StartupBytes 4096MB"},
        MemoryLineCase{
            "Dynamic",
            [] {
                // Each number comes in a different type: text, double and 64-bit integer. The
                // startup size is rounded to whole megabytes, 2047.6 to 2048. The line has its own
                // fixed order, whatever the order of the entries.
                return Values({{"Limit", wmi::Variant(QStringLiteral("8192"))},
                               {"VirtualQuantity", wmi::Variant(2047.6)},
                               {"Reservation", wmi::Variant(qint64(512))},
                               {"DynamicMemoryEnabled", wmi::Variant(true)}});
            },
            "Get-VM -ID 'O''Neil\"s' | Set-VMMemory -DynamicMemoryEnabled $true -MinimumBytes 512MB "
            "-StartupBytes 2048MB -MaximumBytes 8192MB"}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(Writers, AMemoryLineThatDoesNotEndIsKilledAtTenSecondsAndIsAFailure) {
    auto host = Host(kV2, {Vm(QStringLiteral("vm"), MachineState::Off)});
    // Any powershell process on this host now runs until it is killed, so the writer has to give
    // up by its own limit.
    hostsim::Processes::Of(*Pc).SetHang(QStringLiteral("powershell"));
    // These two entries are enough for a static line, so the failure below comes from the time
    // limit and not from a missing value.
    const auto values =
        Values({{"DynamicMemoryEnabled", wmi::Variant(false)}, {"VirtualQuantity", wmi::Variant(2048)}});

    const std::int64_t start = ui::TickCount();
    EXPECT_FALSE(
        Kessavar().SetVirtualMachineMemoryInt(wmi::Services(), IdOf(QStringLiteral("vm")), host, values));
    // Ending sooner would cut off a command that may still succeed, so the lower bound is what is
    // checked here.
    EXPECT_GE(ui::TickCount() - start, 10000);
    // Stays false both when no such process is found and when it ended by itself. Only a process
    // that was terminated sets it.
    bool killed = false;
    for (const auto& p : hostsim::Processes::Of(*Pc).RecentlyEnded())
        if (p.CommandLine.contains(QLatin1String("Set-VMMemory"))) killed = p.Terminated;
    EXPECT_TRUE(killed);
    EXPECT_EQ(LogWith(QStringLiteral("SetVirtualMachineMemory")).size(), 1u);
}

// Each case is a set of entries from which no complete command line can be built.
struct BadMemoryCase {
    const char* Name;
    TNewValues (*Values)();
};
void PrintTo(const BadMemoryCase& c, std::ostream* os) {
    *os << c.Name;
}

class BadMemoryValues : public Writers, public testing::WithParamInterface<BadMemoryCase> {};

TEST_P(BadMemoryValues, StartNothingAndAreOneRecord) {
    auto host = Host(kV2, {Vm(QStringLiteral("vm"), MachineState::Off)});
    ObservePowerShell();
    // Cleared after the connection, so that a Create call found below could only come from the
    // writer.
    World->GetRecorder().Clear();

    EXPECT_FALSE(Kessavar().SetVirtualMachineMemoryInt(wmi::Services(), IdOf(QStringLiteral("vm")), host,
                                                       GetParam().Values()));
    // Nothing may start at all: the observer saw no PowerShell line, and no Create call reached
    // the host.
    EXPECT_TRUE(PowerShellCommands().isEmpty());
    EXPECT_TRUE(CallsOf(QStringLiteral("Create")).empty());
    const auto records = LogWith(QStringLiteral("SetVirtualMachineMemory"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Severity, TLogSeverity::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BadMemoryValues,
    testing::Values(BadMemoryCase{"NoDynamicFlag",
                                  [] {
                                      return Values({{"VirtualQuantity", wmi::Variant(1024)}});
                                  }},
                    BadMemoryCase{"NoStartup",
                                  [] {
                                      // The flag alone is not enough, as even a static line needs
                                      // a startup size.
                                      return Values({{"DynamicMemoryEnabled", wmi::Variant(false)}});
                                  }},
                    BadMemoryCase{"DynamicWithoutLimit",
                                  [] {
                                      // Dynamic memory also needs Limit, which fills
                                      // -MaximumBytes. The static lines do without it.
                                      return Values({{"DynamicMemoryEnabled", wmi::Variant(true)},
                                                     {"VirtualQuantity", wmi::Variant(1024)},
                                                     {"Reservation", wmi::Variant(512)}});
                                  }},
                    BadMemoryCase{"StartupNotANumber",
                                  [] {
                                      // Text that merely begins with a number is refused as a
                                      // whole. Cut down to 1 it would set a wrong size, and passed
                                      // on as it stands its semicolon would begin a second
                                      // PowerShell command.
                                      return Values(
                                          {{"DynamicMemoryEnabled", wmi::Variant(false)},
                                           {"VirtualQuantity", wmi::Variant(QStringLiteral("1GB; calc"))}});
                                  }},
                    BadMemoryCase{"StartupNull",
                                  [] {
                                      // The entry is present but null, which is refused like a
                                      // missing one and not read as 0.
                                      return Values({{"DynamicMemoryEnabled", wmi::Variant(false)},
                                                     {"VirtualQuantity", wmi::Variant::Null()}});
                                  }}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------
// The resource writer's class gate and patterns

TEST_F(Writers, AClassOffTheResourceListSendsNothing) {
    auto host = Host(kV2, {Vm(QStringLiteral("vm"), MachineState::Off)});
    World->GetRecorder().Clear();

    // The three names are an existing class that is not on the list, a listed class with more text
    // behind it, and an empty one. The name becomes part of the query text, so the whole of it has
    // to match a listed class, not just its beginning.
    for (const char* cls : {"Msvm_ComputerSystem", "Msvm_ProcessorSettingData WHERE 1=1 OR InstanceID", ""})
        EXPECT_FALSE(Kessavar().SetRecource_SettingDataInt(
            wmi::Services(), IdOf(QStringLiteral("vm")), host, Values({{"ElementName", wmi::Variant("x")}}),
            IdOf(QStringLiteral("vm")), QString::fromLatin1(cls)));
    EXPECT_TRUE(QueriesWith(QStringLiteral("InstanceID")).isEmpty());
    EXPECT_TRUE(CallsOf(QStringLiteral("ModifyResourceSettings")).empty());
    // One record for each of the three refused names.
    EXPECT_EQ(LogWith(QStringLiteral("SetRecource_SettingData")).size(), 3u);
}

struct PatternCase {
    const char* Name;
    const char* Os;
    const char* InstanceID;
    // Everything after the fixed SELECT and InstanceID part, with the operator and the quoted,
    // escaped value.
    const char* Where;  // the query's condition as sent
};
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.Name;
}

class ResourcePattern : public Writers, public testing::WithParamInterface<PatternCase> {};

// An id in the Microsoft: form is compared with = on the second generation, where only quotes and
// backslashes are escaped. Any other id, and each id on the first generation, is searched for as a
// part with LIKE, where the characters %, _ and [ are put in brackets so that they stand for
// themselves.
TEST_P(ResourcePattern, MatchesExactlyOnlyAnIdOfTheSecondGenerationAndEscapesTheRest) {
    const PatternCase& c = GetParam();
    auto host = Host(c.Os, {Vm(QStringLiteral("vm"), MachineState::Off)});
    World->GetRecorder().Clear();

    // Nothing of the host matches these ids: nothing is written.
    EXPECT_FALSE(Kessavar().SetRecource_SettingDataInt(
        wmi::Services(), IdOf(QStringLiteral("vm")), host, Values({{"Weight", wmi::Variant(200)}}),
        QString::fromUtf8(c.InstanceID), QStringLiteral("msvm_processorsettingdata")));
    const QStringList sent = QueriesWith(QStringLiteral("FROM Msvm_ProcessorSettingData"));
    ASSERT_EQ(sent.size(), 1);
    // Compared exactly, down to the two spaces after InstanceID. The class was passed in lower
    // case, so this also shows that the query uses the spelling of the list and not the caller's.
    EXPECT_EQ(sent[0], QStringLiteral("SELECT * FROM Msvm_ProcessorSettingData where InstanceID  ") +
                           QString::fromUtf8(c.Where));
    // The two generations use different methods for this write, so both names are checked.
    EXPECT_TRUE(CallsOf(QStringLiteral("ModifyResourceSettings")).empty());
    EXPECT_TRUE(CallsOf(QStringLiteral("ModifyVirtualSystemResources")).empty());
}

// In the second case 50%_[x] becomes 50[%][_][[]x] between two % signs: the closing bracket needs
// no escape. In the first case the % stays bare, because = knows no wildcards. The third id has
// the Microsoft: form but goes to a first-generation host, so it is still matched with LIKE.
INSTANTIATE_TEST_SUITE_P(
    Ids, ResourcePattern,
    testing::Values(PatternCase{"V2Exact", kV2, "Microsoft:A\"B\\C%", "= \"Microsoft:A\\\"B\\\\C%\""},
                    PatternCase{"V2Containment", kV2, "50%_[x]", "LIKE \"%50[%][_][[]x]%\""},
                    PatternCase{"V1AlwaysContainment", kV1, "Microsoft:1_2", "LIKE \"%Microsoft:1[_]2%\""}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------
// The wrapper

TEST_F(Writers, TheWrapperStartsNothingForAnInactiveHostOrManager) {
    auto host = Host(kV2, {Vm(QStringLiteral("vm"), MachineState::Off)});
    const auto values = Values({{"ElementName", wmi::Variant("renamed")}});
    // Taken before both attempts. An unchanged count afterwards shows that neither left a worker
    // running.
    const int before = Kessavar().LiveWorkers();
    Kessavar().SetActive(false);
    EXPECT_FALSE(
        Kessavar().SetMachine_SettingData(IdOf(QStringLiteral("vm")), QString(), host, values, QString()));
    // The manager is active again, so the second refusal can only come from the host's own flag.
    Kessavar().SetActive(true);
    host->Active = false;
    EXPECT_FALSE(
        Kessavar().SetMachine_SettingData(IdOf(QStringLiteral("vm")), QString(), host, values, QString()));
    EXPECT_EQ(Kessavar().LiveWorkers(), before);
    EXPECT_EQ(Config(QStringLiteral("vm")).Notes, QString());
    // Looked up by id, since a lookup by the old name would find nothing if the rename had gone
    // through.
    EXPECT_EQ(Virt(Pc)->FindMachine(IdOf(QStringLiteral("vm")))->Name, QStringLiteral("vm"));
}

// ---------------------------------------------------------------------------------------------
// Writes that reach the machine

const char* GenName(const testing::TestParamInfo<const char*>& i) {
    // Tells the versions apart by their first character: 6.1.7601 gives V1 and 10.0.14393 gives
    // V2. The version itself cannot serve as a test name, because GoogleTest does not allow dots
    // there.
    return i.param[0] == '6' ? "V1" : "V2";
}

class BothGenerations : public Writers, public testing::WithParamInterface<const char*> {
protected:
    // The setting object sent by the last call of that method, as the host reads it.
    std::shared_ptr<wmi::ObjectData> SentSetting(const QString& method, const QString& parameter) {
        // Reads the last matching call and parses the setting from its CIM-XML text. The parameter
        // may be one string or an array of them, of which the first is taken, so an array must not
        // be empty. The result is null when there was no such call or no such parameter, and
        // callers have to check for that.
        const auto calls = CallsOf(method);
        if (calls.empty()) return nullptr;
        for (const auto& [name, value] : calls.back().Values)
            if (name.compare(parameter, Qt::CaseInsensitive) == 0)
                return wmi::cimxml::ParseInstance(value.IsArray() ? value.ToArray().at(0).ToString()
                                                                  : value.ToString());
        return nullptr;
    }
};

TEST_P(BothGenerations, TheSystemWriterChangesTheCurrentSettingsAsThePollShowsThem) {
    auto host = Host(GetParam(), {Vm(QStringLiteral("vm"), MachineState::Off)});
    // The generation decides which method and which parameter name carry the settings.
    const bool v1 = host->ServerVersion() < wmi2012;
    const QString id = IdOf(QStringLiteral("vm"));
    // The markup characters and quotes have to survive being embedded in XML on the way to the
    // host and back.
    const QString notes = QStringLiteral("first <line> & \"more\"");
    World->GetRecorder().Clear();

    // The empty instance id selects the machine's current settings and not a snapshot. The unknown
    // property is passed over, and the write of the others still succeeds.
    EXPECT_TRUE(Kessavar().SetMachine_SettingDataInt(wmi::Services(), id, QString(), host,
                                                     Values({{"ElementName", wmi::Variant("renamed")},
                                                             {"NoSuchProperty", wmi::Variant(1)},
                                                             {"Notes", wmi::Variant(notes)},
                                                             {"BIOSNumLock", wmi::Variant(true)}})));
    const auto sent =
        SentSetting(v1 ? QStringLiteral("ModifyVirtualSystem") : QStringLiteral("ModifySystemSettings"),
                    v1 ? QStringLiteral("SystemSettingData") : QStringLiteral("SystemSettings"));
    ASSERT_TRUE(sent);
    ASSERT_TRUE(sent->Find(QStringLiteral("Notes")));
    // Notes is an array on the second generation and a single string on the first, while
    // ElementName is a single string on both. The writer therefore has to shape each value after
    // the property it fills.
    EXPECT_EQ(sent->Find(QStringLiteral("Notes"))->Value.IsArray(), !v1);
    EXPECT_FALSE(sent->Find(QStringLiteral("ElementName"))->Value.IsArray());

    EXPECT_EQ(Virt(Pc)->FindMachine(id)->Name, QStringLiteral("renamed"));
    EXPECT_EQ(Config(QStringLiteral("renamed")).Notes, notes);
    EXPECT_TRUE(Config(QStringLiteral("renamed")).NumLock);
    // The model shows the new values only after a poll, so this has to come before the checks on
    // the machine item.
    Poll(host, QStringLiteral("2"));
    std::scoped_lock lock(Kessavar().ModelLock);
    // The list is searched with the machine's id here, despite the name of the method.
    const auto vm = host->VMList.ItemByName(id);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->Notes, notes);
    EXPECT_EQ(vm->BIOSNumLock, QStringLiteral("True"));
}

TEST_P(BothGenerations, TheWrapperRenamesASnapshotByItsInstanceID) {
    auto spec = Vm(QStringLiteral("vm"), MachineState::Off);
    hostsim::virt::SnapshotSpec snap;
    snap.Name = QStringLiteral("before");
    spec.Snapshots = {snap};
    auto host = Host(GetParam(), {spec});
    const QString id = IdOf(QStringLiteral("vm"));
    // The poll brings the snapshot into the model, from which its InstanceID is taken below.
    Poll(host, QStringLiteral("2"));
    QString instance;
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        const auto vm = host->VMList.ItemByName(id);
        // The test on vm in the condition skips the loop when the machine is missing. The id then
        // stays empty and the assertion after the block reports it.
        for (int i = 0; vm && i < vm->VirtualSystemSettingDataCollection.Count(); ++i)
            if (vm->VirtualSystemSettingDataCollection.Items(i)->ElementName == QLatin1String("before"))
                instance = vm->VirtualSystemSettingDataCollection.Items(i)->InstanceID;
    }
    ASSERT_FALSE(instance.isEmpty());

    // With an instance id the same writer changes that snapshot's settings. The machine's own name
    // must stay as it was, which is checked below.
    EXPECT_TRUE(Kessavar().SetMachine_SettingData(
        id, instance, host, Values({{"ElementName", wmi::Variant("after")}}), QString()));
    EXPECT_EQ(Virt(Pc)->FindMachine(id)->Snapshots.at(0).Name, QStringLiteral("after"));
    EXPECT_EQ(Virt(Pc)->FindMachine(id)->Name, QStringLiteral("vm"));
    EXPECT_EQ(host->Status, ssConnected);
}

TEST_P(BothGenerations, TheProcessorWriterChangesTheProcessorSettings) {
    auto host = Host(GetParam(), {Vm(QStringLiteral("vm"), MachineState::Off)});
    const bool v1 = host->ServerVersion() < wmi2012;
    const QString id = IdOf(QStringLiteral("vm"));
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        // Set by hand so that the test can see the writer clear it. A cleared flag marks the
        // processor values held in the model as out of date.
        host->VMList.ItemByName(id)->GotProcessorInformation = true;
    }
    World->GetRecorder().Clear();

    EXPECT_TRUE(Kessavar().SetVirtualMachineCPUCountInt(wmi::Services(), id, host,
                                                        Values({{"VirtualQuantity", wmi::Variant(4)},
                                                                {"Weight", wmi::Variant(200)},
                                                                {"Limit", wmi::Variant(50000)}})));
    // All three values travel in a single call, not one call each.
    EXPECT_EQ(CallsOf(v1 ? QStringLiteral("ModifyVirtualSystemResources")
                         : QStringLiteral("ModifyResourceSettings"))
                  .size(),
              1u);
    const auto c = Config(QStringLiteral("vm"));
    EXPECT_EQ(c.Processors, 4);
    EXPECT_EQ(c.ProcessorWeight, 200);
    EXPECT_EQ(c.ProcessorLimit, 50000);
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_FALSE(host->VMList.ItemByName(id)->GotProcessorInformation);
}

TEST_P(BothGenerations, TheResourceWriterChangesOneNetworkAdapter) {
    auto spec = Vm(QStringLiteral("vm"), MachineState::Off);
    hostsim::virt::Adapter first, second;
    first.Name = QStringLiteral("first");
    second.Name = QStringLiteral("second");
    spec.Config.Adapters = {first, second};
    auto host = Host(GetParam(), {spec});
    const QString id = IdOf(QStringLiteral("vm"));
    // Read back from the host, since the specification above gives the adapter no Id.
    const auto adapter = Config(QStringLiteral("vm")).Adapters.at(1);
    // The adapter's full InstanceID, as the device reader stores it.
    const QString instance = QStringLiteral("Microsoft:%1\\%2").arg(id, adapter.Id);

    // The full InstanceID names the second adapter alone. Its neighbour belongs to the same
    // machine and has to keep its name.
    EXPECT_TRUE(Kessavar().SetRecource_SettingDataInt(
        wmi::Services(), id, host,
        Values({{"ElementName", wmi::Variant("uplink")},
                {"Address", wmi::Variant("00155D0A0B42")},
                {"StaticMacAddress", wmi::Variant(true)}}),
        instance, QStringLiteral("Msvm_SyntheticEthernetPortSettingData")));
    const auto adapters = Config(QStringLiteral("vm")).Adapters;
    EXPECT_EQ(adapters.at(0).Name, QStringLiteral("first"));
    EXPECT_EQ(adapters.at(1).Name, QStringLiteral("uplink"));
    EXPECT_EQ(adapters.at(1).Mac, QStringLiteral("00155D0A0B42"));
    EXPECT_TRUE(adapters.at(1).StaticMac);
}

TEST_P(BothGenerations, TheMemoryWriterChangesWhatTheMemoryReaderThenShows) {
    auto host = Host(GetParam(), {Vm(QStringLiteral("vm"), MachineState::Off)});
    const QString id = IdOf(QStringLiteral("vm"));

    // Every entry either generation reads: the second one's command line takes only what it needs.
    EXPECT_TRUE(Kessavar().SetVirtualMachineMemoryInt(wmi::Services(), id, host,
                                                      Values({{"DynamicMemoryEnabled", wmi::Variant(true)},
                                                              {"VirtualQuantity", wmi::Variant(4096)},
                                                              {"Reservation", wmi::Variant(1024)},
                                                              {"Limit", wmi::Variant(8192)}})));
    // Limit ends up as the maximum, Reservation as the minimum and VirtualQuantity as the startup
    // size, all in megabytes, on both generations.
    const auto c = Config(QStringLiteral("vm"));
    EXPECT_EQ(c.MemoryMB, 4096u);
    EXPECT_EQ(c.MinimumMemoryMB, 1024u);
    EXPECT_EQ(c.MaximumMemoryMB, 8192u);
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        // The writer has marked the memory values in the model as out of date, so they have to be
        // read again before they can be compared.
        EXPECT_FALSE(host->VMList.ItemByName(id)->GotMemInfo);
    }
    // Reads the values back through the manager, which shows that reader and writer agree on the
    // meaning of each entry.
    EXPECT_TRUE(Kessavar().GetVirtualMachineMemoryInt(wmi::Services(), id, host));
    std::scoped_lock lock(Kessavar().ModelLock);
    const auto vm = host->VMList.ItemByName(id);
    EXPECT_EQ(vm->StoredMemoryVirtualQuantity(), 4096);
    EXPECT_EQ(vm->MemoryReservation, 1024);
    EXPECT_EQ(vm->MemoryLimit, 8192);
}

INSTANTIATE_TEST_SUITE_P(Generations, BothGenerations, testing::Values(kV1, kV2), GenName);

// ---------------------------------------------------------------------------------------------
// Refusals and errors

struct RefusalCase {
    const char* Name;
    const char* Os;
    MachineState State;
    const char* Property;
    int Value;
    // The value returned by the host's method, which has to appear in the log text.
    int Code;  // the host's return value
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.Name;
}

class Refusal : public Writers, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, IsAFailureAndOneRecordWithTheHostsCode) {
    const RefusalCase& c = GetParam();
    auto host = Host(c.Os, {Vm(QStringLiteral("vm"), c.State)});
    const bool v1 = host->ServerVersion() < wmi2012;
    const QString id = IdOf(QStringLiteral("vm"));

    // The machine's own id serves as the instance id. It lacks the Microsoft: form, so it is
    // searched for as a part and finds the processor settings of this machine on both generations.
    EXPECT_FALSE(Kessavar().SetRecource_SettingDataInt(wmi::Services(), id, host,
                                                       Values({{c.Property, wmi::Variant(c.Value)}}), id,
                                                       QStringLiteral("Msvm_ProcessorSettingData")));
    // Two processors and a weight of 100 are what the machine had before, so the refused write
    // left nothing behind.
    EXPECT_EQ(Config(QStringLiteral("vm")).Processors, 2);
    EXPECT_EQ(Config(QStringLiteral("vm")).ProcessorWeight, 100);
    const auto records = LogWith(QStringLiteral("SetRecource_SettingData"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Severity, TLogSeverity::Error);
    // The text names the method that this generation uses, the machine's id and the code. A change
    // of wording in the writer has to be made here too.
    EXPECT_EQ(records[0].Text, QStringLiteral("The host refused %1 for machine %2 (return value %3)")
                                   .arg(v1 ? QStringLiteral("ModifyVirtualSystemResources")
                                           : QStringLiteral("ModifyResourceSettings"),
                                        id)
                                   .arg(c.Code));
}

// The same kind of refusal has a different code on each generation: a weight out of range gives
// 32773 on the first and 4 on the second, a processor change on a running machine 32775 and 5.
INSTANTIATE_TEST_SUITE_P(
    Codes, Refusal,
    testing::Values(
        RefusalCase{"V1WeightOutOfRange", kV1, MachineState::Off, "Weight", 0, 32773},
        RefusalCase{"V2WeightOutOfRange", kV2, MachineState::Off, "Weight", 10001, 4},
        RefusalCase{"V1CountOfARunningMachine", kV1, MachineState::Running, "VirtualQuantity", 4, 32775},
        RefusalCase{"V2CountOfARunningMachine", kV2, MachineState::Running, "VirtualQuantity", 4, 5}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(Writers, AFailingQueryOrAForcedRefusalIsOneRecordEach) {
    auto host = Host(kV2, {Vm(QStringLiteral("vm"), MachineState::Off)});
    const QString id = IdOf(QStringLiteral("vm"));
    const auto values = Values({{"ElementName", wmi::Variant("renamed")}});

    // The call goes through but returns 32768, which makes it a refusal by the host and not an
    // error of the connection.
    Pc->GetFaults().SetMethodResult(
        {QStringLiteral("Msvm_VirtualSystemManagementService"), QStringLiteral("ModifySystemSettings")},
        32768);
    EXPECT_FALSE(Kessavar().SetMachine_SettingDataInt(wmi::Services(), id, QString(), host, values));
    // Cleared between the two attempts, so that each has exactly one cause of failure.
    Pc->GetFaults().Clear();
    // No method is named this time, and the service class itself answers with an error, so the
    // writer meets a thrown error instead of a return value.
    Pc->GetFaults().SetError({QStringLiteral("Msvm_VirtualSystemManagementService"), {}}, 0x80041001);
    EXPECT_FALSE(Kessavar().SetMachine_SettingDataInt(wmi::Services(), id, QString(), host, values));
    Pc->GetFaults().Clear();

    const auto records = LogWith(QStringLiteral("SetMachine_SettingData"));
    // Two failures give two records, so neither path logs twice or stays silent.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].Text.endsWith(QLatin1String("(return value 32768)")))
        << records[0].Text.toStdString();
    EXPECT_EQ(Virt(Pc)->FindMachine(id)->Name, QStringLiteral("vm"));
}

}  // namespace
