// The management service's modify methods on both generations: resource settings (memory,
// processors, adapters and their switch), system settings (of a machine or a snapshot) and the
// service's own settings, each accepted with a job and shown by the classes afterwards, or refused
// with the generation's code for a bad parameter or what the machine's state does not allow.
#include "tests/hostsim/virt/VirtTest.h"

#include "hostsim/Faults.h"

namespace {

using namespace virttest;
using hostsim::virt::Machine;

// What a case expects, independent of generation; CodeOf turns it into the number the called
// method returns.
enum class Outcome { Job, BadParameter, BadState };

// The generations report the same refusal differently: BadParameter is 32773 on the first and 4 on
// the second, BadState 32775 and 5, while an accepted call gives 4096 on both. The final -1 is
// reached only by a value outside the enumeration.
int CodeOf(Outcome o, int gen) {
    switch (o) {
        case Outcome::Job:
            return 4096;
        case Outcome::BadParameter:
            return gen == 1 ? 32773 : 4;
        case Outcome::BadState:
            return gen == 1 ? 32775 : 5;
    }
    return -1;
}

using Values = std::vector<std::pair<const char*, wmi::Variant>>;

// The usual path is MakeHost, then reading an instance from the host, Text to change and serialise
// it, and ModifyResources or ModifySystem to send it. MakeHost has to come first because it fills
// Id, which the later steps use to find the machine.
class VirtModify : public VirtTest {
protected:
    static const char* Os(int gen) { return gen == 1 ? "6.1.7601" : "10.0.14393"; }
    // A generation 1 machine with static memory, a synthetic adapter on External and a legacy
    // one; a snapshot; and a second switch.
    std::shared_ptr<hostsim::Computer> MakeHost(int gen) {
        hostsim::virt::HostSpec spec;
        spec.Switches.push_back({QString(), QStringLiteral("External"), QStringLiteral("external")});
        spec.Switches.push_back({QString(), QStringLiteral("Internal"), QStringLiteral("internal")});
        MachineSpec m;
        m.Name = QStringLiteral("web");
        hostsim::virt::Adapter nic;
        nic.Switch = QStringLiteral("External");
        hostsim::virt::Adapter legacy;
        legacy.Name = QStringLiteral("Legacy Network Adapter");
        legacy.Legacy = true;
        legacy.Switch = QStringLiteral("External");
        // The order matters: tests take index 0 as the synthetic adapter and index 1 as the legacy
        // one.
        m.Config.Adapters = {nic, legacy};
        hostsim::virt::SnapshotSpec snap;
        snap.Name = QStringLiteral("Installed");
        m.Snapshots.push_back(snap);
        spec.Machines.push_back(m);
        // The name is fixed, so a test that builds a host for both generations removes HV1 before
        // it calls this again.
        auto host = AddHost("HV1", Os(gen), spec);
        Id = Model(host)->FindMachine("web")->Id;
        return host;
    }
    // The machine's instance of the class (the first one whose InstanceID contains the text).
    static wmi::Object Instance(const wmi::Services& s, const QString& cls, const QString& contains) {
        auto rows = s.ExecQuery(QStringLiteral("SELECT * FROM %1").arg(cls));
        for (int i = 0; i < rows.Count(); ++i)
            if (rows[i].Value("InstanceID").ToString().contains(contains, Qt::CaseInsensitive))
                return rows[i];
        // ADD_FAILURE marks the test as failed but does not stop it. The first row is returned so
        // that there is an object to go on with, though not the one asked for.
        ADD_FAILURE() << "no " << cls.toStdString() << " with " << contains.toStdString();
        return rows[0];
    }
    // Values are laid over what the object already holds, so the text from an instance read from
    // the host also carries its unchanged properties. An empty list serialises the object as it
    // is.
    static QString Text(wmi::Object o, const Values& values) {
        for (const auto& [name, value] : values) o.SetValue(QLatin1String(name), value);
        return o.GetText_(1);
    }
    // The first generation names the machine in ComputerSystem next to the settings. The second
    // has no such parameter, so the InstanceID inside the text is what ties the setting to its
    // machine. Both take an array of texts, here with one entry.
    wmi::Object ModifyResources(const wmi::Services& s, int gen, const QString& text) {
        const QString method = gen == 1 ? "ModifyVirtualSystemResources" : "ModifyResourceSettings";
        auto in = InParams(s, "Msvm_VirtualSystemManagementService", method);
        if (gen == 1) in.SetValue("ComputerSystem", SystemPath(s, Id));
        in.SetValue(gen == 1 ? "ResourceSettingData" : "ResourceSettings", wmi::Variant::Strings({text}));
        return s.ExecMethod(ServicePath(s), method, in);
    }
    // Unlike the resource methods, these take a single string, not an array. The InstanceID in the
    // text decides whether the machine's setting or a snapshot's is changed.
    wmi::Object ModifySystem(const wmi::Services& s, int gen, const QString& text) {
        const QString method = gen == 1 ? "ModifyVirtualSystem" : "ModifySystemSettings";
        auto in = InParams(s, "Msvm_VirtualSystemManagementService", method);
        if (gen == 1) in.SetValue("ComputerSystem", SystemPath(s, Id));
        in.SetValue(gen == 1 ? "SystemSettingData" : "SystemSettings", text);
        return s.ExecMethod(ServicePath(s), method, in);
    }
    QString Id;
};

// ---------------------------------------------------------------------------------------------
// Resource settings

struct ResourceCase {
    // Also used as the test's name suffix, so it has to be unique within the suite and made of
    // letters, digits or underscores.
    const char* Name;
    int Gen;
    const char* Class;
    const char* Which;  // what the InstanceID contains beyond the machine id: a device or adapter
    // Laid over the instance as read from the host, so a case lists just what it changes. It can
    // even replace InstanceID, which is how the unknown instance is made.
    Values Set;
    MachineState State;
    Outcome Expect;
    // Left empty in the cases that expect a refusal. Calling an empty std::function throws, so the
    // test must return before it gets here for those.
    std::function<bool(const Machine&, const hostsim::virt::VirtHost&)> Check;  // after an accepted change
};
// GoogleTest finds this by argument lookup when it prints a parameter, so it must stay in the same
// namespace as the struct. Without it a failure would show the raw bytes of the case.
void PrintTo(const ResourceCase& c, std::ostream* os) {
    *os << c.Name;
}

// Fragments of the InstanceID that follow the machine id and a backslash. Instance looks for
// contained text, so a leading part is enough.
constexpr const char* Memory = "4764334D";
constexpr const char* Processor = "B637F346";

class VirtModifyResources : public VirtModify, public testing::WithParamInterface<ResourceCase> {};

// One case runs as: build the host, set the state, read the target instance, send the changed
// text, compare the code, then compare the machine before and after.
TEST_P(VirtModifyResources, AppliesOrRefusesWithTheGenerationsCode) {
    const ResourceCase& c = GetParam();
    auto host = MakeHost(c.Gen);
    // The state is set before the change is sent, since the same setting can be accepted or
    // refused depending on it.
    Model(host)->SetState(Id, c.State);
    // Dereferenced into a copy, so the later change in the model does not alter what is compared
    // against.
    const Machine before = *Model(host)->FindMachine(Id);
    QString which = QString::fromLatin1(c.Which);
    // Adapter ids are not known when the cases are written. A case therefore says which adapter it
    // means, and the word is exchanged here for the id: "legacy" becomes the Id of Adapters[1],
    // "synthetic" that of Adapters[0].
    if (which == "synthetic" || which == "legacy")
        which = before.Config.Adapters[which == "legacy" ? 1 : 0].Id;
    auto s = Virt("HV1", c.Gen);
    // The text joins machine id, backslash and device, so a match has to be this device of this
    // machine.
    const wmi::Object target = Instance(s, QLatin1String(c.Class), Id + "\\" + which);

    const auto out = ModifyResources(s, c.Gen, Text(target, c.Set));
    // An assertion and not an expectation: with the wrong code the checks below would look at a
    // change that was not made, or call an empty Check.
    ASSERT_EQ(out.Value("ReturnValue").ToInt(), CodeOf(c.Expect, c.Gen));
    // Read without waiting for the job, because an accepted change is in the model as soon as the
    // call returns.
    const Machine after = *Model(host)->FindMachine(Id);
    // A refusal must leave the machine alone; memory and processor count are compared here. The
    // return also keeps the empty Check of these cases from being called.
    if (c.Expect != Outcome::Job) {
        EXPECT_EQ(after.Config.MemoryMB, before.Config.MemoryMB);
        EXPECT_EQ(after.Config.Processors, before.Config.Processors);
        return;
    }
    EXPECT_FALSE(out.Value("Job").ToString().isEmpty());
    EXPECT_TRUE(c.Check(after, *Model(host)));
    // Only the second generation's answer is checked for the resulting settings. value(0) gives a
    // default for an empty array, so a missing result fails the expectation instead of reading out
    // of range.
    if (c.Gen == 2) {
        EXPECT_TRUE(out.Value("ResultingResourceSettings")
                        .ToArray()
                        .value(0)
                        .ToString()
                        .contains("InstanceID=\"Microsoft:" + Id, Qt::CaseInsensitive));
    }
}

// Sent as a property's value to clear it: a null Connection is expected to leave the legacy
// adapter without a switch.
const wmi::Variant Null = wmi::Variant::Null();

// Most refusals sit just past a rule. For dynamic memory the order is Reservation,
// VirtualQuantity, Limit: 2048 over 1024 and 8192 over 4096 are both refused. A processor Weight
// of 0 and a Limit of 100001 are out of range. The state matters per setting: a running machine
// takes a new Weight or adapter name but not a new processor count or static memory size, and a
// saved one cannot switch to dynamic memory.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtModifyResources,
    testing::Values(
        ResourceCase{"V1Startup",
                     1,
                     "Msvm_MemorySettingData",
                     Memory,
                     {{"VirtualQuantity", 2048}},
                     MachineState::Off,
                     Outcome::Job,
                     [](const Machine& m, const auto&) { return m.Config.MemoryMB == 2048; }},
        ResourceCase{"V2DynamicMemory",
                     2,
                     "Msvm_MemorySettingData",
                     Memory,
                     {{"DynamicMemoryEnabled", true},
                      {"Reservation", 512},
                      {"VirtualQuantity", 1024},
                      {"Limit", 4096}},
                     MachineState::Off,
                     Outcome::Job,
                     [](const Machine& m, const auto&) {
                         // Reservation ends up as the minimum and Limit as the maximum: 512 and
                         // 4096 here.
                         return m.Config.DynamicMemory && m.Config.MinimumMemoryMB == 512 &&
                                m.Config.MaximumMemoryMB == 4096;
                     }},
        ResourceCase{"V2MinimumAboveStartup",
                     2,
                     "Msvm_MemorySettingData",
                     Memory,
                     {{"DynamicMemoryEnabled", true},
                      {"Reservation", 2048},
                      {"VirtualQuantity", 1024},
                      {"Limit", 4096}},
                     MachineState::Off,
                     Outcome::BadParameter,
                     {}},
        ResourceCase{"V1StartupAboveMaximum",
                     1,
                     "Msvm_MemorySettingData",
                     Memory,
                     {{"DynamicMemoryEnabled", true},
                      {"Reservation", 512},
                      {"VirtualQuantity", 8192},
                      {"Limit", 4096}},
                     MachineState::Off,
                     Outcome::BadParameter,
                     {}},
        ResourceCase{"V1RunningStaticMemory",
                     1,
                     "Msvm_MemorySettingData",
                     Memory,
                     {{"VirtualQuantity", 2048}},
                     MachineState::Running,
                     Outcome::BadState,
                     {}},
        ResourceCase{"V2SavedSwitchesToDynamic",
                     2,
                     "Msvm_MemorySettingData",
                     Memory,
                     {{"DynamicMemoryEnabled", true}, {"Reservation", 512}, {"Limit", 4096}},
                     MachineState::Saved,
                     Outcome::BadState,
                     {}},
        ResourceCase{"V1Processors",
                     1,
                     "Msvm_ProcessorSettingData",
                     Processor,
                     {{"VirtualQuantity", 2}, {"Weight", 200}, {"Reservation", 10000}, {"Limit", 50000}},
                     MachineState::Off,
                     Outcome::Job,
                     [](const Machine& m, const auto&) {
                         // VirtualQuantity, Reservation and Limit are the same property names as
                         // in the memory cases, but on this class they set the processor count and
                         // its shares. The values differ from one another, so a mix-up between
                         // fields would show.
                         return m.Config.Processors == 2 && m.Config.ProcessorWeight == 200 &&
                                m.Config.ProcessorReservation == 10000 && m.Config.ProcessorLimit == 50000;
                     }},
        ResourceCase{"V2WeightZero",
                     2,
                     "Msvm_ProcessorSettingData",
                     Processor,
                     {{"Weight", 0}},
                     MachineState::Off,
                     Outcome::BadParameter,
                     {}},
        ResourceCase{"V1LimitAboveRange",
                     1,
                     "Msvm_ProcessorSettingData",
                     Processor,
                     {{"Limit", 100001}},
                     MachineState::Off,
                     Outcome::BadParameter,
                     {}},
        ResourceCase{"V2RunningProcessorCount",
                     2,
                     "Msvm_ProcessorSettingData",
                     Processor,
                     {{"VirtualQuantity", 4}},
                     MachineState::Running,
                     Outcome::BadState,
                     {}},
        ResourceCase{"V2RunningWeight",
                     2,
                     "Msvm_ProcessorSettingData",
                     Processor,
                     {{"Weight", 300}},
                     MachineState::Running,
                     Outcome::Job,
                     [](const Machine& m, const auto&) { return m.Config.ProcessorWeight == 300; }},
        ResourceCase{"V1AdapterMacAndName",
                     1,
                     "Msvm_SyntheticEthernetPortSettingData",
                     "synthetic",
                     {{"Address", "00155D0A0BEE"}, {"StaticMacAddress", true}, {"ElementName", "Front"}},
                     MachineState::Running,
                     Outcome::Job,
                     [](const Machine& m, const auto&) {
                         // Index 0 is the synthetic adapter. The address and StaticMacAddress are
                         // sent together, and the case runs on a running machine, where these
                         // changes are allowed.
                         const auto& a = m.Config.Adapters[0];
                         return a.Mac == "00155D0A0BEE" && a.StaticMac && a.Name == "Front";
                     }},
        ResourceCase{"V1LegacyDisconnected",
                     1,
                     "Msvm_EmulatedEthernetPortSettingData",
                     "legacy",
                     {{"Connection", Null}},
                     MachineState::Off,
                     Outcome::Job,
                     [](const Machine& m, const auto&) { return m.Config.Adapters[1].Switch.isEmpty(); }},
        ResourceCase{
            "V2LegacyRenamed",
            2,
            "Msvm_EmulatedEthernetPortSettingData",
            "legacy",
            {{"ElementName", "Boot adapter"}},
            MachineState::Off,
            Outcome::Job,
            [](const Machine& m, const auto&) { return m.Config.Adapters[1].Name == "Boot adapter"; }},
        ResourceCase{"V2BadMac",
                     2,
                     "Msvm_SyntheticEthernetPortSettingData",
                     "synthetic",
                     {{"Address", "XYZ"}, {"StaticMacAddress", true}},
                     MachineState::Off,
                     Outcome::BadParameter,
                     {}},
        ResourceCase{"V1UnknownInstance",
                     1,
                     "Msvm_ProcessorSettingData",
                     Processor,
                     {{"InstanceID", "Microsoft:00000000-0000-0000-0000-000000000000\\x"}},
                     MachineState::Off,
                     Outcome::BadParameter,
                     {}}),
    [](const auto& i) { return std::string(i.param.Name); });

// The second generation connects an adapter through its port allocation.
TEST_F(VirtModify, APortAllocationMovesTheAdapterToAnotherSwitch) {
    auto host = MakeHost(2);
    auto s = Virt("HV1", 2);
    // The machine has two adapters, so the port allocation is looked up by the adapter's own Id
    // and not by the machine's.
    const QString adapter = Model(host)->FindMachine(Id)->Config.Adapters[0].Id;
    const QString internal = Model(host)->FindSwitch("Internal")->Id;
    const wmi::Object port = Instance(s, "Msvm_EthernetPortAllocationSettingData", adapter + "\\C");
    // The class holds the switch's id in Name. The path is taken from the object the host returns,
    // so the reference sent has the form the host itself uses.
    const QString internalPath =
        s.ExecQuery(
             QStringLiteral("SELECT * FROM Msvm_VirtualEthernetSwitch WHERE Name = '%1'").arg(internal))[0]
            .Path_()
            .Path();
    auto out = ModifyResources(s, 2, Text(port, {{"HostResource", wmi::Variant::Strings({internalPath})}}));
    ASSERT_EQ(out.Value("ReturnValue").ToInt(), 4096);
    // MakeHost gave the switch by its name, but after the change the model holds the switch's id,
    // so that is what is compared.
    EXPECT_EQ(Model(host)->FindMachine(Id)->Config.Adapters[0].Switch, internal);
    // Fetched anew, because the port object above still holds the values from before the change.
    EXPECT_TRUE(Instance(s, "Msvm_EthernetPortAllocationSettingData", adapter + "\\C")
                    .Value("HostResource")
                    .ToArray()
                    .value(0)
                    .ToString()
                    .contains(internal));

    // A switch the host does not have is refused.
    out = ModifyResources(
        s, 2,
        Text(port,
             {{"HostResource", wmi::Variant::Strings({"Msvm_VirtualEthernetSwitch.CreationClassName=\"Msvm_"
                                                      "VirtualEthernetSwitch\",Name=\"nope\""})}}));
    // The code for a bad parameter on the second generation.
    EXPECT_EQ(out.Value("ReturnValue").ToInt(), 4);
}

// Only what changes is held to the ranges: a value set outside them in the host's own data does not
// block an unrelated change.
TEST_F(VirtModify, AValueOutsideTheRangesThatStaysDoesNotBlockAChange) {
    auto host = MakeHost(2);
    // Written straight into the model, which gets round the method's range check; sent through the
    // method, a weight of 0 is refused.
    Model(host)->Update(Id, [](Machine& m) { m.Config.ProcessorWeight = 0; });
    auto s = Virt("HV1", 2);
    const wmi::Object cpu = Instance(s, "Msvm_ProcessorSettingData", Id);
    // The text carries the whole instance, so Weight 0 travels along with the new Reservation of
    // 5000. It passes only because the method compares with the current value first and checks
    // just what differs.
    EXPECT_EQ(ModifyResources(s, 2, Text(cpu, {{"Reservation", 5000}})).Value("ReturnValue").ToInt(), 4096);
    EXPECT_EQ(Model(host)->FindMachine(Id)->Config.ProcessorReservation, 5000);
}

// A job that ends in an error puts the machine back as it was.
TEST_F(VirtModify, AFailedJobUndoesTheChange) {
    auto host = MakeHost(1);
    // Must be set before the call. It is keyed by class and method, so the name has to be the
    // first generation's one, which ModifyResources uses for gen 1.
    host->GetFaults().SetJobError({"Msvm_VirtualSystemManagementService", "ModifyVirtualSystemResources"},
                                  32768, "The operation failed.");
    auto s = Virt("HV1", 1);
    auto out =
        ModifyResources(s, 1, Text(Instance(s, "Msvm_MemorySettingData", Id), {{"VirtualQuantity", 4096}}));
    // The fault hits the job and not the call, which is still accepted. This 4096 is the return
    // code; the one on the next line is the memory size in MB.
    ASSERT_EQ(out.Value("ReturnValue").ToInt(), 4096);
    // Has to be checked before the wait below: the change is visible from the call until the
    // failing job ends, and then it is taken back.
    EXPECT_EQ(Model(host)->FindMachine(Id)->Config.MemoryMB, 4096u);
    const QString job = out.Value("Job").ToString();
    // State 10 is the end in error. Only then can the old size be expected again.
    ASSERT_TRUE(WaitFor([&] { return s.Get(job).Value("JobState").ToInt() == 10; }));
    // MakeHost sets no memory size, so 1024 is the model's default that the machine started with.
    EXPECT_EQ(Model(host)->FindMachine(Id)->Config.MemoryMB, 1024u);
}

// ---------------------------------------------------------------------------------------------
// System settings

struct SystemCase {
    // Doubles as the test's name suffix, with the same limits as in ResourceCase.
    const char* Name;
    int Gen;
    bool Snapshot;  // the snapshot's setting instead of the machine's
    Values Set;
    Outcome Expect;
    // Receives the machine even for a snapshot case, which looks into Snapshots itself. Empty when
    // a refusal is expected.
    std::function<bool(const Machine&)> Check;
};
void PrintTo(const SystemCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtModifySystem : public VirtModify, public testing::WithParamInterface<SystemCase> {};

TEST_P(VirtModifySystem, AppliesOrRefuses) {
    const SystemCase& c = GetParam();
    auto host = MakeHost(c.Gen);
    auto s = Virt("HV1", c.Gen);
    // A snapshot has an id of its own, and its setting is found under the same kind of path as the
    // machine's, so swapping the id is all that is needed to aim at it.
    const QString settingId = c.Snapshot ? Model(host)->FindMachine(Id)->Snapshots[0].Id : Id;
    const wmi::Object target =
        s.Get(QStringLiteral("Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%1\"").arg(settingId));
    // The target is read with a valid id first. In the unknown setting case Set then replaces the
    // InstanceID, so only the text sent names something the host does not have.
    const auto out = ModifySystem(s, c.Gen, Text(target, c.Set));
    ASSERT_EQ(out.Value("ReturnValue").ToInt(), CodeOf(c.Expect, c.Gen));
    const Machine after = *Model(host)->FindMachine(Id);
    // After a refusal the name must still be the one from MakeHost, which matters most for the
    // case that sends an empty name.
    if (c.Expect == Outcome::Job)
        EXPECT_TRUE(c.Check(after));
    else
        EXPECT_EQ(after.Name, "web");
}

// The pairs differ by generation mainly in Notes, which is one string on the first and an array of
// lines on the second. Renaming a snapshot is tried on both. The refusals are an empty name, a
// boot device number of 7 and an InstanceID that matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtModifySystem,
    testing::Values(SystemCase{"V1NameNotesBoot",
                               1,
                               false,
                               {{"ElementName", "shop"},
                                {"Notes", "Front end"},
                                {"BootOrder", U32s({2, 1, 3, 0})},
                                {"BIOSNumLock", true}},
                               Outcome::Job,
                               [](const Machine& m) {
                                   // BootOrder is sent as 32-bit numbers and kept as 16-bit ones;
                                   // the order 2, 1, 3, 0 must survive unsorted.
                                   return m.Name == "shop" && m.Config.Notes == "Front end" &&
                                          m.Config.BootOrder == std::vector<quint16>{2, 1, 3, 0} &&
                                          m.Config.NumLock;
                               }},
                    SystemCase{"V2NotesAsArray",
                               2,
                               false,
                               {{"Notes", wmi::Variant::Strings({"one", "two"})}, {"BIOSNumLock", true}},
                               Outcome::Job,
                               [](const Machine& m) {
                                   // The model keeps Notes as one string, with the array's entries
                                   // joined by a line feed. The name was not changed in the text
                                   // and so stays.
                                   return m.Config.Notes == "one\ntwo" && m.Config.NumLock && m.Name == "web";
                               }},
                    SystemCase{"V2RenamesASnapshot",
                               2,
                               true,
                               {{"ElementName", "Before the update"}},
                               Outcome::Job,
                               [](const Machine& m) {
                                   // Both names are checked, since a change that went to the
                                   // machine's setting by mistake would rename the machine
                                   // instead.
                                   return m.Snapshots[0].Name == "Before the update" && m.Name == "web";
                               }},
                    SystemCase{"V1RenamesASnapshot",
                               1,
                               true,
                               {{"ElementName", "Clean"}},
                               Outcome::Job,
                               [](const Machine& m) { return m.Snapshots[0].Name == "Clean"; }},
                    SystemCase{"V1EmptyName", 1, false, {{"ElementName", ""}}, Outcome::BadParameter, {}},
                    SystemCase{
                        "V1BadBootDevice", 1, false, {{"BootOrder", U32s({7})}}, Outcome::BadParameter, {}},
                    SystemCase{"V2UnknownSetting",
                               2,
                               false,
                               {{"InstanceID", "Microsoft:00000000-0000-0000-0000-000000000000"}},
                               Outcome::BadParameter,
                               {}}),
    [](const auto& i) { return std::string(i.param.Name); });

// What the readers show afterwards: the second generation writes Notes as an array of lines.
TEST_F(VirtModify, TheSettingDataShowsTheChange) {
    for (int gen : {1, 2}) {
        SCOPED_TRACE(gen);
        // Clears the host of the previous round so that MakeHost can add HV1 again with the other
        // generation's system. On the first round this test has not made one yet.
        World->RemoveComputer("HV1");
        auto host = MakeHost(gen);
        auto s = Virt("HV1", gen);
        // Built after MakeHost, which sets Id anew for the host of this round.
        const QString path =
            QStringLiteral("Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%1\"").arg(Id);
        const wmi::Variant notes = gen == 1 ? wmi::Variant("a") : wmi::Variant::Strings({"a", "b"});
        ASSERT_EQ(ModifySystem(s, gen, Text(s.Get(path), {{"ElementName", "shop"}, {"Notes", notes}}))
                      .Value("ReturnValue")
                      .ToInt(),
                  4096);
        // A second read from the host: the object that went into Text shows what was sent, not
        // what was stored.
        const wmi::Object after = s.Get(path);
        EXPECT_EQ(after.Value("ElementName").ToString(), "shop");
        if (gen == 1)
            EXPECT_EQ(after.Value("Notes").ToString(), "a");
        else
            EXPECT_EQ(after.Value("Notes").ToArray().size(), 2);
        // The name appears in two classes. Changing it through the setting data must also show on
        // the machine's Msvm_ComputerSystem instance.
        EXPECT_EQ(
            s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = '%1'").arg(Id))[0]
                .Value("ElementName")
                .ToString(),
            "shop");
    }
}

// ---------------------------------------------------------------------------------------------
// Service settings: only what the text sets changes; the codes are the service's own on both.

TEST_F(VirtModify, ServiceSettingsChangeOnlyWhatTheTextSets) {
    for (int gen : {1, 2}) {
        SCOPED_TRACE(gen);
        World->RemoveComputer("HV1");
        auto host = MakeHost(gen);
        auto s = Virt("HV1", gen);
        // Remembered from the fresh host, to show at the end that neither the change of another
        // setting nor the refused calls touched it.
        const QString dataRoot = Model(host)->Settings().DefaultExternalDataRoot;
        const auto call = [&](const Values& values) {
            // A spawned instance does not hold the host's current values, so the text sets just
            // what the test passes in. Starting from the existing instance would send its other
            // properties too and prove nothing about those left out.
            wmi::Object setting = s.Get("Msvm_VirtualSystemManagementServiceSettingData").SpawnInstance_();
            auto in = InParams(s, "Msvm_VirtualSystemManagementService", "ModifyServiceSettings");
            in.SetValue("SettingData", Text(setting, values));
            return s.ExecMethod(ServicePath(s), "ModifyServiceSettings", in).Value("ReturnValue").ToInt();
        };
        EXPECT_EQ(call({{"DefaultVirtualHardDiskPath", "D:\\Disks"}}), 4096);
        // Queried, because a Get with the bare class name returns the class and not the instance
        // with the service's values.
        const wmi::Object after =
            s.ExecQuery("SELECT * FROM Msvm_VirtualSystemManagementServiceSettingData")[0];
        EXPECT_EQ(after.Value("DefaultVirtualHardDiskPath").ToString(), "D:\\Disks");
        EXPECT_EQ(after.Value("DefaultExternalDataRoot").ToString(), dataRoot);
        EXPECT_EQ(call({}), 4096);  // nothing set, nothing changed
        // A data root must be a full path. The code is 32773 in both rounds, so CodeOf, which
        // gives 4 for the second generation, does not fit here.
        EXPECT_EQ(call({{"DefaultExternalDataRoot", "relative\\folder"}}), 32773);
        // Six hex digits are too short for an address; the adapter case that is accepted sends
        // twelve.
        EXPECT_EQ(call({{"MinimumMacAddress", "00155D"}}), 32773);
        EXPECT_EQ(Model(host)->Settings().DefaultExternalDataRoot, dataRoot);
    }
}

}  // namespace
