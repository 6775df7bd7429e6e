// A machine's configuration read from simulated hosts of both generations: processors, global
// settings, the device passes and their failures, the device re-read of the selected machine and of
// RefreshIt, and the host's service settings written and read back.
#include "EngineTest.h"

#include "hostsim/Computer.h"
#include "hostsim/Jobs.h"
#include "hostsim/Repository.h"

#include <thread>

using namespace enginetest;
using hostsim::virt::Adapter;
using hostsim::virt::Disk;
using hostsim::virt::MachineSpec;
using hostsim::virt::MachineState;

namespace {

// The two version strings pick the generation of the simulated host. Tests that branch on the
// generation compare their parameter's text with kV2, so a third version added here would take the
// first-generation branch in them.
constexpr const char* kV1 = "6.1.7601";
constexpr const char* kV2 = "10.0.14393";

// A generation 1 machine with every kind of device the pass tells apart: disks on IDE and SCSI,
// DVD drives with and without media, a synthetic and a legacy adapter on switches, and a synthetic
// adapter on no switch.
MachineSpec Hardware(const QString& name) {
    // Switched off, unlike the running machine of the processor test. The device tests change its
    // configuration later through the simulated host and read it again.
    MachineSpec spec = Vm(name, MachineState::Off);
    // The order matters: the failing-pass test erases the entry at index 2, the empty DVD drive,
    // by position. Both DVD drives sit on IDE controller 1, in slots 0 and 1, which leaves IDE 0
    // slot 1 and the other SCSI slots free for disks that tests add. Sizes are in bytes, 40ull <<
    // 30 being 42949672960, and the ull suffix keeps the shift from overflowing an int.
    spec.Config.Disks = {Disk{QStringLiteral("D:\\VMs\\%1\\system.vhd").arg(name), 40ull << 30,
                              QStringLiteral("ide"), 0, 0, false},
                         Disk{QStringLiteral("D:\\ISO\\setup.iso"), 0, QStringLiteral("ide"), 1, 0, true},
                         Disk{QString(), 0, QStringLiteral("ide"), 1, 1, true},
                         Disk{QStringLiteral("D:\\VMs\\%1\\data.vhd").arg(name), 80ull << 30,
                              QStringLiteral("scsi"), 0, 0, false}};
    Adapter synthetic;
    synthetic.Name = QStringLiteral("Synthetic");
    synthetic.Switch = QStringLiteral("External");
    Adapter legacy;
    legacy.Name = QStringLiteral("Legacy");
    legacy.Switch = QStringLiteral("Internal");
    legacy.Legacy = true;
    // No switch is set here, so this adapter shows what the pass does when there is a port to find
    // but no switch to name.
    Adapter loose;
    loose.Name = QStringLiteral("Loose");
    spec.Config.Adapters = {synthetic, legacy, loose};
    return spec;
}

}  // namespace

// Shared by all the suites below. Pc is the simulated computer behind the connected host and stays
// null until Host, or the test itself, assigns it; the helpers that look up ids go through Pc and
// so may be called only after that.
class ConfigReaders : public EngineTest {
protected:
    // A connected host of that version with the machines given and the switches "External" and
    // "Internal"; the deadlines of host calls made on this (the UI) thread are generous, so a slow
    // run never takes the host offline.
    std::shared_ptr<THyperVServerItem> Host(const char* os, const std::vector<MachineSpec>& machines) {
        // Pc has to be assigned before Virt(Pc) is used, and the switches are added before the
        // host is connected, so that whatever the connection reads already finds them.
        Pc = AddHost(QStringLiteral("HV1"), QLatin1String(os), machines);
        for (const char* sw : {"External", "Internal"}) {
            hostsim::virt::Switch s;
            s.Name = QLatin1String(sw);
            Virt(Pc)->AddSwitch(s);
        }
        Kessavar().WMILocatorTimeOutMilliSec = 600000;
        return Connected(QStringLiteral("HV1"));
    }
    // The result of the lookup is dereferenced unchecked, so the name must be one that Host added.
    // The same holds for Id below and the machines given to the host.
    QString SwitchId(const char* name) { return Virt(Pc)->FindSwitch(QLatin1String(name))->Id; }
    QString Id(const QString& machine) { return Virt(Pc)->FindMachine(machine)->Id; }
    // Runs a device pass directly on the calling thread and returns whether it completed. The last
    // argument is the thread, and with nullptr the pass raises no OnGotMachineDevices; tests of
    // that event use GetVirtualMachineRecources instead.
    bool ReadDevices(const std::shared_ptr<THyperVServerItem>& host, const QString& machine) {
        return Kessavar().GetVirtualMachineRecourcesInt(wmi::Services(), Id(machine), host, nullptr);
    }
    // The machine's devices as (InstanceID, item) under the model lock.
    std::vector<std::shared_ptr<THyperVDeviceItem>> Devices(const std::shared_ptr<TVirtualMachineItem>& vm) {
        // The copy holds shared pointers, so items a later pass drops stay alive for the test.
        // Comparing two such lists compares the item objects themselves, not their contents: equal
        // lists mean that no item was replaced, even by an identical one.
        std::scoped_lock lock(Kessavar().ModelLock);
        std::vector<std::shared_ptr<THyperVDeviceItem>> out;
        for (int i = 0; i < vm->HyperVDeviceCollection.Count(); ++i)
            out.push_back(vm->HyperVDeviceCollection.Items(i));
        return out;
    }
    // Counts from the recorder's last Clear, over the whole simulated world and not for one host.
    int Queries() { return static_cast<int>(World->GetRecorder().Queries().size()); }
    std::shared_ptr<hostsim::Computer> Pc;
};

// ---------------------------------------------------------------------------------------------
// Processors and global settings

struct GenerationCase {
    const char* Name;
    const char* Os;
    // This one is given to the simulated machine, while VMGeneration further down is what the
    // reader must report. They are separate because a first-generation host gives the reader no
    // subtype to go by.
    int MachineGeneration;
    // The automatic actions the host reports for the machine's 4/2/4 (the first generation counts
    // from 0), the subtype, the machine generation that follows and the secure boot flag.
    int Startup, Shutdown, Recovery;
    const char* SubType;
    int VMGeneration;
    bool SecureBoot;
};
// GoogleTest finds this overload through the parameter's own namespace and prints the case's name
// in failure messages instead of the raw bytes of the struct. The same is done for the other case
// types below.
void PrintTo(const GenerationCase& c, std::ostream* os) {
    *os << c.Name;
}
class ConfigByGeneration : public ConfigReaders, public testing::WithParamInterface<GenerationCase> {};

// Sets up one machine, runs the two readers one after the other and compares the model with the
// figures configured on the host. The processor fields come from the first reader, the data roots,
// subtype, secure boot flag and automatic actions from the second.
TEST_P(ConfigByGeneration, ProcessorAndGlobalSettingsReadTheMachinesFigures) {
    const auto& c = GetParam();
    MachineSpec spec = Vm(QStringLiteral("web"), MachineState::Running, c.MachineGeneration);
    // The four figures all differ, so a reader that mixed up two properties would fail the
    // comparison.
    spec.Config.Processors = 4;
    spec.Config.ProcessorWeight = 200;
    spec.Config.ProcessorReservation = 10000;
    spec.Config.ProcessorLimit = 50000;
    spec.AutomaticStartupAction = 4;
    spec.AutomaticShutdownAction = 2;
    spec.AutomaticRecoveryAction = 4;
    spec.DataRoot = QStringLiteral("D:\\VMs\\web");
    auto host = Host(c.Os, {spec});
    auto vm = MachineNamed(host, QStringLiteral("web"));
    ASSERT_TRUE(vm);

    EXPECT_TRUE(Kessavar().GetVirtualMachineCPUInformationInt(wmi::Services(), host, vm->Name));
    EXPECT_TRUE(Kessavar().GetVirtualMachineGlobSettingsInt(wmi::Services(), host, vm->Name));
    // The lock is taken only once both readers have returned; from here on it guards the model's
    // fields while they are compared.
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_EQ(vm->CPUCount, 4);
    EXPECT_EQ(vm->CPUWeight, 200);
    EXPECT_EQ(vm->CPUReservation, 10000);
    EXPECT_EQ(vm->CPULimit, 50000);
    EXPECT_TRUE(vm->GotProcessorInformation);
    // Both roots are compared with what the host holds for the machine rather than with the text
    // given in the spec, so the test does not depend on the host keeping that text unchanged.
    EXPECT_EQ(vm->ExternalDataRoot, Virt(Pc)->FindMachine("web")->DataRoot);
    EXPECT_EQ(vm->SnapshotDataRoot, Virt(Pc)->FindMachine("web")->DataRoot);
    EXPECT_EQ(vm->VirtualSystemSubType(), QLatin1String(c.SubType));
    EXPECT_EQ(vm->VMGeneration(), c.VMGeneration);
    EXPECT_EQ(vm->SecureBootEnabled, c.SecureBoot);
    // The spec's 4/2/4 stands on a second-generation host, while a first-generation host reports
    // each value two lower: 4 - 2 = 2, 2 - 2 = 0 and 4 - 2 = 2. The expected numbers therefore
    // come from the case and not from the spec.
    EXPECT_EQ(vm->AutomaticStartupAction, c.Startup);
    EXPECT_EQ(vm->AutomaticShutdownAction, c.Shutdown);
    EXPECT_EQ(vm->AutomaticRecoveryAction, c.Recovery);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ConfigByGeneration,
    testing::Values(
        // A first-generation host names no subtype: every machine reads as generation 1.
        GenerationCase{"FirstGeneration", kV1, 1, 2, 0, 2, "Microsoft:Hyper-V:SubType:1", 1, false},
        GenerationCase{"SecondGenerationUefi", kV2, 2, 4, 2, 4, "Microsoft:Hyper-V:SubType:2", 2, true},
        GenerationCase{"SecondGenerationBios", kV2, 1, 4, 2, 4, "Microsoft:Hyper-V:SubType:1", 1, false}),
    [](const auto& i) { return std::string(i.param.Name); });

// The result of these two readers tells whether the query went through, not whether the machine
// was found, so an unknown id still gives true. The device reader looks the machine up first and
// gives false without a query.
TEST_F(ConfigReaders, AMachineTheHostsListLacksIsQueriedButNothingIsWritten) {
    auto host = Host(kV2, {Vm(QStringLiteral("web"))});
    const QString stranger = QStringLiteral("0E6A4F1C-0000-4000-8000-000000000001");
    World->GetRecorder().Clear();
    EXPECT_TRUE(Kessavar().GetVirtualMachineCPUInformationInt(wmi::Services(), host, stranger));
    EXPECT_TRUE(Kessavar().GetVirtualMachineGlobSettingsInt(wmi::Services(), host, stranger));
    // One query for each of the two readers. The count must still be 2 after the device pass,
    // which is how the test sees that the pass sent nothing.
    EXPECT_EQ(Queries(), 2);
    // The device pass does not even ask.
    EXPECT_FALSE(Kessavar().GetVirtualMachineRecourcesInt(wmi::Services(), stranger, host, nullptr));
    EXPECT_EQ(Queries(), 2);
}

// Builds the host without the Host helper, because the two classes have to be altered before the
// connection is made.
TEST_F(ConfigReaders, ANullProcessorLimitReadsAsOneAndAnOversizedDeviceQuantityAsZero) {
    Pc = AddHost(QStringLiteral("HV1"), QLatin1String(kV2), {Hardware(QStringLiteral("web"))});
    auto space = Pc->FindNamespace(QStringLiteral("root\\virtualization\\v2"));
    space->ExtendClass(QStringLiteral("Msvm_ProcessorSettingData"), [](hostsim::ClassDef& cls) {
        // The capture copies the old source before the assignment replaces it, so the new source
        // calls the original and then edits its rows. Were cls.Source captured by reference, the
        // new function would end up calling itself without end.
        cls.Source = [source = cls.Source](const hostsim::InstanceRequest& r) {
            auto rows = source(r);
            for (auto& o : rows) hostsim::SetValue(o, QStringLiteral("Limit"), wmi::Variant::Null());
            return rows;
        };
    });
    // 5000000000 is above 2147483647, the largest 32-bit int, and above the unsigned limit of
    // 4294967295 too. Cut down to 32 bits it would come out as 705032704, a believable but false
    // quantity; the reader must give 0 instead.
    space->ExtendClass(QStringLiteral("Msvm_ResourceAllocationSettingData"), [](hostsim::ClassDef& cls) {
        cls.Source = [source = cls.Source](const hostsim::InstanceRequest& r) {
            auto rows = source(r);
            for (auto& o : rows)
                hostsim::SetValue(o, QStringLiteral("VirtualQuantity"), wmi::Variant(qint64(5000000000)));
            return rows;
        };
    });
    auto host = Connected(QStringLiteral("HV1"));
    auto vm = MachineNamed(host, QStringLiteral("web"));
    ASSERT_TRUE(Kessavar().GetVirtualMachineCPUInformationInt(wmi::Services(), host, vm->Name));
    ASSERT_TRUE(ReadDevices(host, QStringLiteral("web")));
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_EQ(vm->CPULimit, 1);
    // The searches take their start index from this variable, so it has to be a variable and has
    // to be 0 for a search of the whole collection.
    int from = 0;
    auto ide = vm->HyperVDeviceCollection.ItemByResourceSubType(QStringLiteral("Emulated IDE"), from);
    ASSERT_TRUE(ide);
    EXPECT_EQ(ide->VirtualQuantity, 0);
}

// The readers that test the host's state ask nothing of a host that is not connected.
struct NotConnectedCase {
    const char* Name;
    // A plain function pointer, so the lambdas in the case list must not capture anything; all
    // they need comes in through the parameters.
    bool (*Call)(TKessavar&, const std::shared_ptr<THyperVServerItem>&, const QString&);
};
void PrintTo(const NotConnectedCase& c, std::ostream* os) {
    *os << c.Name;
}
class NotConnectedHost : public ConfigReaders, public testing::WithParamInterface<NotConnectedCase> {};

TEST_P(NotConnectedHost, IsNeverCalled) {
    auto host = Host(kV2, {Vm(QStringLiteral("web"))});
    const QString id = MachineNamed(host, QStringLiteral("web"))->Name;
    // Only the model's state is changed, and the simulated host itself would still answer. A
    // reader that ignored the state would therefore succeed and leave its request in the recorder.
    // The id is fetched first because the setup needs the connected host.
    host->Status = ssNotConnected;
    World->GetRecorder().Clear();
    EXPECT_FALSE(GetParam().Call(Kessavar(), host, id));
    // Checks everything recorded and not just the queries, since the last case would make a method
    // call.
    EXPECT_TRUE(World->GetRecorder().All().empty());
    EXPECT_EQ(host->Status, ssNotConnected);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, NotConnectedHost,
    testing::Values(
        NotConnectedCase{"Processors",
                         [](TKessavar& m, const std::shared_ptr<THyperVServerItem>& h, const QString& id) {
                             return m.GetVirtualMachineCPUInformationInt(wmi::Services(), h, id);
                         }},
        NotConnectedCase{"GlobalSettings",
                         [](TKessavar& m, const std::shared_ptr<THyperVServerItem>& h, const QString& id) {
                             return m.GetVirtualMachineGlobSettingsInt(wmi::Services(), h, id);
                         }},
        NotConnectedCase{"ServiceSettingsWriter",
                         [](TKessavar& m, const std::shared_ptr<THyperVServerItem>& h, const QString&) {
                             TNewValues values;
                             values.emplace_back(QStringLiteral("DefaultExternalDataRoot"),
                                                 TVariantObj(wmi::Variant(QStringLiteral("E:\\"))));
                             return m.ModifyServiceSettings(wmi::Services(), h, values);
                         }}),
    [](const auto& i) { return std::string(i.param.Name); });

// A failed query of the processor or global settings reader marks the host not connected and is
// logged once under the reader's title.
struct QueryFailureCase {
    const char* Name;
    const char* Os;
    const char* Class;
    const char* Title;
    // Chooses the reader: true runs the processor reader, false the global settings reader. Class
    // has to be the one that this reader queries on a host of version Os, or the fault would never
    // be met; the global settings live in a different class in each generation.
    bool Processors;
};
void PrintTo(const QueryFailureCase& c, std::ostream* os) {
    *os << c.Name;
}
class ReaderQueryFails : public ConfigReaders, public testing::WithParamInterface<QueryFailureCase> {};

TEST_P(ReaderQueryFails, MarksTheHostNotConnectedAndLogs) {
    const auto& c = GetParam();
    auto host = Host(c.Os, {Vm(QStringLiteral("web"))});
    const QString id = MachineNamed(host, QStringLiteral("web"))->Name;
    // The fault is set only after the host is connected and the machine is listed, so it strikes
    // the reader's query and not the setup. An empty method name in the scope leaves the class as
    // its only condition.
    Pc->GetFaults().SetError({QLatin1String(c.Class), {}}, wmi::codes::Failed);
    const bool ok = c.Processors ? Kessavar().GetVirtualMachineCPUInformationInt(wmi::Services(), host, id)
                                 : Kessavar().GetVirtualMachineGlobSettingsInt(wmi::Services(), host, id);
    EXPECT_FALSE(ok);
    EXPECT_EQ(host->Status, ssNotConnected);
    const auto records = LogWith(QLatin1String(c.Title));
    // An assertion that ends the test, because the next lines index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Severity, TLogSeverity::Error);
    EXPECT_EQ(records[0].Text, "Generic failure");
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReaderQueryFails,
    testing::Values(QueryFailureCase{"Processors", kV2, "Msvm_ProcessorSettingData",
                                     "Get Virtual machines CPU information", true},
                    QueryFailureCase{"GlobalSettingsFirstGeneration", kV1,
                                     "Msvm_VirtualSystemGlobalSettingData", "Get Virtual Global info", false},
                    QueryFailureCase{"GlobalSettingsSecondGeneration", kV2, "Msvm_VirtualSystemSettingData",
                                     "Get Virtual Global info", false}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------
// Device passes

class DevicePass : public ConfigReaders, public testing::WithParamInterface<const char*> {};

// Checks the tree the pass builds: controllers at the top, drives under them, images under the
// drives, and adapters with their switches. The same machine is used for both generations, and the
// v2 flag marks where they store a value in different properties.
TEST_P(DevicePass, ReadsControllersDrivesMediaAndAdaptersWithTheirSwitches) {
    const char* os = GetParam();
    const bool v2 = QLatin1String(os) == QLatin1String(kV2);
    auto host = Host(os, {Hardware(QStringLiteral("web"))});
    auto vm = MachineNamed(host, QStringLiteral("web"));
    ASSERT_TRUE(ReadDevices(host, QStringLiteral("web")));

    std::scoped_lock lock(Kessavar().ModelLock);
    const THyperVDeviceCollection& d = vm->HyperVDeviceCollection;
    EXPECT_TRUE(vm->GotDevices);
    EXPECT_TRUE(vm->LastGotDevices.isValid());
    EXPECT_FALSE(d.Updating);
    for (int i = 0; i < d.Count(); ++i) {
        // The pass stamps each item with the host's version and with the same time it writes to
        // the machine, so an item with another stamp would be one that this pass did not see.
        EXPECT_EQ(d.Items(i)->wmiVersion, host->ServerVersion());
        EXPECT_EQ(d.Items(i)->LastPoll, vm->LastGotDevices);
    }
    // The controllers: two IDE, one SCSI.
    std::vector<std::shared_ptr<THyperVDeviceItem>> ide;
    // The search leaves the index of its match in from, and ++from then goes on behind it. Without
    // the step the same controller would be found again and the loop would never end. The loop
    // stops when the search returns null.
    for (int from = 0; auto c = d.ItemByResourceSubType(QStringLiteral("Emulated IDE"), from); ++from)
        ide.push_back(c);
    ASSERT_EQ(ide.size(), 2u);
    int from = 0;
    const auto scsi = d.ItemByResourceSubType(QStringLiteral("SCSI Controller"), from);
    ASSERT_TRUE(scsi);
    // A disk's drive hangs under its controller and its image under the drive.
    auto mediaOf = [&](const std::shared_ptr<THyperVDeviceItem>& drive) {
        // Starts at 0 in each call, so the helper always looks through the whole collection. The
        // media is tied to its drive by the drive's path; an empty drive gives null, which the
        // test uses for the second DVD drive.
        int at = 0;
        return d.ItemByResourceSubTypeAndparent(QStringLiteral("Virtual"), drive->Path, at);
    };
    // The image's file name is kept in HostResource by the second generation and in Connection by
    // the first, so tests for both generations have to choose the field.
    auto fileOf = [&](const std::shared_ptr<THyperVDeviceItem>& media) {
        return v2 ? media->HostResource : media->Connection;
    };
    // Set back to 0 before each new search, because the previous one moved it; a search that
    // started behind the wanted item would miss it.
    from = 0;
    const auto systemDrive = d.GetChild(ide[0].get(), from, QStringLiteral("Disk Drive"));
    ASSERT_TRUE(systemDrive);
    EXPECT_EQ(d.GetParent(systemDrive.get()), ide[0]);
    ASSERT_TRUE(mediaOf(systemDrive));
    EXPECT_EQ(fileOf(mediaOf(systemDrive)), "D:\\VMs\\web\\system.vhd");
    EXPECT_EQ(d.GetParent(mediaOf(systemDrive).get()), systemDrive);
    from = 0;
    const auto dataDrive = d.GetChild(scsi.get(), from, QStringLiteral("Disk Drive"));
    ASSERT_TRUE(dataDrive);
    ASSERT_TRUE(mediaOf(dataDrive));
    EXPECT_EQ(fileOf(mediaOf(dataDrive)), "D:\\VMs\\web\\data.vhd");
    if (v2) {
        EXPECT_EQ(dataDrive->AddressOnParent, "0");
    }
    // The DVD drives on IDE 1: one with its image, one empty.
    std::vector<std::shared_ptr<THyperVDeviceItem>> dvds;
    // The test relies on the drives coming in slot order: slot 0 holds setup.iso and slot 1 is
    // empty, so dvds[0] must have media and dvds[1] none.
    for (int at = 0; auto dvd = d.GetChild(ide[1].get(), at, QStringLiteral("DVD Drive")); ++at)
        dvds.push_back(dvd);
    ASSERT_EQ(dvds.size(), 2u);
    ASSERT_TRUE(mediaOf(dvds[0]));
    EXPECT_EQ(fileOf(mediaOf(dvds[0])), "D:\\ISO\\setup.iso");
    EXPECT_FALSE(mediaOf(dvds[1]));
    // The adapters and their switches; the loose one's only port connection is disabled, so it
    // keeps what its own setting says and names no switch.
    const auto synthetic = d.ItemByElementName(QStringLiteral("Synthetic"), true);
    const auto legacy = d.ItemByElementName(QStringLiteral("Legacy"), true);
    const auto loose = d.ItemByElementName(QStringLiteral("Loose"), true);
    ASSERT_TRUE(synthetic && legacy && loose);
    EXPECT_TRUE(synthetic->ResourceSubType.contains("Synthetic Ethernet Port"));
    EXPECT_TRUE(legacy->ResourceSubType.contains("Emulated Ethernet Port"));
    if (v2) {
        // Despite the method's name, the value compared here is the switch's id, not its display
        // name "External".
        EXPECT_EQ(synthetic->ConnectionAsSwitchName(), SwitchId("External"));
        EXPECT_EQ(legacy->ConnectionAsSwitchName(), SwitchId("Internal"));
    } else {
        // The first generation connects an adapter to its port on the switch.
        EXPECT_TRUE(synthetic->Connection.contains("Msvm_SwitchPort."));
        EXPECT_EQ(synthetic->ConnectionAsSwitchName(), SwitchId("External"));
        EXPECT_EQ(legacy->ConnectionAsSwitchName(), SwitchId("Internal"));
    }
    EXPECT_EQ(loose->ConnectionAsSwitchName(), "");
    EXPECT_EQ(synthetic->StaticMacAddress, "False");
    EXPECT_FALSE(synthetic->Path.isEmpty());
    EXPECT_TRUE(synthetic->VirtualSystemIdentifiers.contains(vm->Name));
}

// The parameter is a char pointer, and wrapping kV1 in a std::string makes the comparison one of
// text rather than of addresses. The instantiation covers every test of this suite, including the
// one that follows.
INSTANTIATE_TEST_SUITE_P(Hosts, DevicePass, testing::Values(kV1, kV2), [](const auto& i) {
    return i.param == std::string(kV1) ? "FirstGeneration" : "SecondGeneration";
});

// Reads twice with a change in between and checks that the second pass merges into the collection:
// a device still present keeps its item object, a new one is added and announced through
// LastAdded, and one that is gone is removed.
TEST_P(DevicePass, KeepsUnchangedDevicesAddsNewOnesAsLastAddedAndDropsVanishedOnes) {
    auto host = Host(GetParam(), {Hardware(QStringLiteral("web"))});
    auto vm = MachineNamed(host, QStringLiteral("web"));
    ASSERT_TRUE(ReadDevices(host, QStringLiteral("web")));
    const auto before = Devices(vm);
    std::shared_ptr<THyperVDeviceItem> systemImage, legacy;
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        // The first pass counted its devices as added. With the field cleared, whatever it holds
        // later must come from the second pass.
        vm->HyperVDeviceCollection.LastAdded.reset();
        systemImage = vm->HyperVDeviceCollection.ItemByElementName(QStringLiteral("Hard Disk Image"), true);
        legacy = vm->HyperVDeviceCollection.ItemByElementName(QStringLiteral("Legacy"), true);
    }
    ASSERT_TRUE(systemImage && legacy);
    // The legacy adapter goes and a second SCSI disk comes.
    Virt(Pc)->Update(QStringLiteral("web"), [](hostsim::virt::Machine& m) {
        std::erase_if(m.Config.Adapters, [](const Adapter& a) { return a.Legacy; });
        m.Config.Disks.push_back(
            Disk{QStringLiteral("D:\\VMs\\web\\logs.vhd"), 10ull << 30, QStringLiteral("scsi"), 0, 1, false});
    });
    ASSERT_TRUE(ReadDevices(host, QStringLiteral("web")));
    // Devices takes the model lock itself, so it is called before this test takes the lock for the
    // remaining checks.
    const auto after = Devices(vm);
    std::scoped_lock lock(Kessavar().ModelLock);
    const THyperVDeviceCollection& d = vm->HyperVDeviceCollection;
    EXPECT_EQ(after.size(), before.size() + 2 - 1);  // a drive and its image in, the adapter out
    // Compares the pointers: the unchanged image must be the same object as before, so that
    // references held elsewhere to an item stay good across passes.
    EXPECT_EQ(d.ItemByInstanceID(systemImage->InstanceID, true), systemImage);
    // The test still holds the dropped adapter, so its address cannot be taken by a new item and
    // give a false match.
    EXPECT_EQ(d.IndexOf(legacy.get()), -1);
    int from = 0;
    ASSERT_TRUE(d.LastAdded);
    // The new disk brings two items, a drive and its image. LastAdded must be the image, as the
    // file name below shows, and the first new item that GetNew finds must be the same one.
    EXPECT_EQ(d.LastAdded, d.GetNew(from));
    const bool v2 = QLatin1String(GetParam()) == QLatin1String(kV2);
    EXPECT_EQ(v2 ? d.LastAdded->HostResource : d.LastAdded->Connection, "D:\\VMs\\web\\logs.vhd");
}

// A device pass that fails at any of its queries keeps the collection as it was and does not mark
// it read, so the next pass tries again; nothing is logged and the host's state stays.
class DeviceQueryFails : public ConfigReaders, public testing::WithParamInterface<const char*> {};

// Runs once for each class the second-generation pass queries. A failure at a later query comes
// after earlier ones have already answered, so the pass may not apply any of its results until the
// last query has succeeded.
TEST_P(DeviceQueryFails, LeavesTheCollectionAndItsFlagsUnchanged) {
    auto host = Host(kV2, {Hardware(QStringLiteral("web"))});
    auto vm = MachineNamed(host, QStringLiteral("web"));
    ASSERT_TRUE(ReadDevices(host, QStringLiteral("web")));
    const auto before = Devices(vm);
    QDateTime lastGot;
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        lastGot = vm->LastGotDevices;
    }
    // A change a successful pass would show: the empty DVD drive goes.
    Virt(Pc)->Update(QStringLiteral("web"),
                     [](hostsim::virt::Machine& m) { m.Config.Disks.erase(m.Config.Disks.begin() + 2); });
    Pc->GetFaults().SetError({QLatin1String(GetParam()), {}}, wmi::codes::Failed);
    // The log is compared by its length, which catches a new record under any title.
    const std::size_t logged = Kessavar().LogFile.Records().size();
    ui::Sleep(20);  // a later pass stamps a later time: an unchanged stamp is no coincidence
    EXPECT_FALSE(ReadDevices(host, QStringLiteral("web")));
    EXPECT_EQ(Devices(vm), before);
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        // The earlier successful pass stays on record: its time and the GotDevices flag survive
        // the failure, and Updating is cleared, without which no later pass could start.
        EXPECT_EQ(vm->LastGotDevices, lastGot);
        EXPECT_TRUE(vm->GotDevices);
        EXPECT_FALSE(vm->HyperVDeviceCollection.Updating);
    }
    EXPECT_EQ(host->Status, ssConnected);
    EXPECT_EQ(Kessavar().LogFile.Records().size(), logged);
    Pc->GetFaults().Clear();
    ASSERT_TRUE(ReadDevices(host, QStringLiteral("web")));
    // Only one item fewer, because the erased DVD drive was empty and had no image item of its
    // own. This also shows that the change was there to be seen while the fault was set.
    EXPECT_EQ(Devices(vm).size(), before.size() - 1);
}

// substr(5) cuts off the leading "Msvm_", which keeps the underscore out of the test names, where
// GoogleTest advises against it.
INSTANTIATE_TEST_SUITE_P(Classes, DeviceQueryFails,
                         testing::Values("Msvm_ResourceAllocationSettingData",
                                         "Msvm_StorageAllocationSettingData",
                                         "Msvm_SyntheticEthernetPortSettingData",
                                         "Msvm_EmulatedEthernetPortSettingData",
                                         "Msvm_EthernetPortAllocationSettingData"),
                         [](const auto& i) { return std::string(i.param).substr(5); });

TEST_F(ConfigReaders, AFirstPassThatFailsLeavesTheDevicesUnreadAndRaisesNothing) {
    auto host = Host(kV1, {Hardware(QStringLiteral("web"))});
    Kessavar().SetActive(true);
    auto vm = MachineNamed(host, QStringLiteral("web"));
    int events = 0;
    Kessavar().OnGotMachineDevices = [&](const auto&) { ++events; };
    Pc->GetFaults().SetError({QStringLiteral("Msvm_SyntheticEthernetPortSettingData"), {}},
                             wmi::codes::Failed);
    // The variant that runs the pass on a thread is used on purpose, since only that one raises
    // the event; with ReadDevices the count of 0 would prove nothing. The wait of 600000 ms is ten
    // minutes, so false here means a failed pass and not a wait that ran out.
    EXPECT_FALSE(Kessavar().GetVirtualMachineRecources(host, vm->Name, 600000));
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_EQ(vm->HyperVDeviceCollection.Count(), 0);
    EXPECT_FALSE(vm->GotDevices);
    EXPECT_FALSE(vm->LastGotDevices.isValid());
    EXPECT_EQ(events, 0);
}

TEST_F(ConfigReaders, ASecondPassWhileOneRunsReturnsAtOnceAndTouchesNothing) {
    auto host = Host(kV2, {Hardware(QStringLiteral("web"))});
    auto vm = MachineNamed(host, QStringLiteral("web"));
    const QString id = vm->Name;
    Pc->GetFaults().SetHang({QStringLiteral("Msvm_ResourceAllocationSettingData"), {}});
    bool first = false;
    std::thread running(
        [&] { first = Kessavar().GetVirtualMachineRecourcesInt(wmi::Services(), id, host, nullptr); });
    // Waits until the first pass is held inside its query. Without this the second call could
    // arrive first and be the one that hangs.
    ASSERT_TRUE(Pc->GetFaults().WaitForWaiting(1));
    const int queries = Queries();
    // Turned away by the Updating flag that the first pass has set. The unchanged query count
    // shows that it returned before asking the host anything.
    EXPECT_FALSE(ReadDevices(host, QStringLiteral("web")));
    EXPECT_EQ(Queries(), queries);
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        EXPECT_TRUE(vm->HyperVDeviceCollection.Updating);
        EXPECT_FALSE(vm->GotDevices);
    }
    // The hang must be released before the join, or the join would wait on a thread that cannot
    // finish. The variable first is read only after the join, when the thread no longer writes it.
    Pc->GetFaults().Release();
    running.join();
    EXPECT_TRUE(first);
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_TRUE(vm->GotDevices);
    EXPECT_FALSE(vm->HyperVDeviceCollection.Updating);
}

// The port connection of an adapter is found by its own id: a LIKE pattern's characters in that id
// match only themselves, so an adapter whose id differs there is not taken for it.
TEST_F(ConfigReaders, AnAdaptersIdIsMatchedLiterallyInItsPortQuery) {
    MachineSpec spec = Vm(QStringLiteral("web"));
    // In a LIKE pattern "_" stands for any one character, so an unquoted NIC_1 also matches NICX1.
    // The two adapters are on different switches, which makes a mix-up visible: A would then be
    // able to show the id of "Internal".
    Adapter a, b;
    a.Name = QStringLiteral("A");
    a.Id = QStringLiteral("NIC_1");
    a.Switch = QStringLiteral("External");
    b.Name = QStringLiteral("B");
    b.Id = QStringLiteral("NICX1");
    b.Switch = QStringLiteral("Internal");
    spec.Config.Adapters = {a, b};
    auto host = Host(kV2, {spec});
    auto vm = MachineNamed(host, QStringLiteral("web"));
    ASSERT_TRUE(ReadDevices(host, QStringLiteral("web")));
    std::scoped_lock lock(Kessavar().ModelLock);
    const auto adapterA = vm->HyperVDeviceCollection.ItemByElementName(QStringLiteral("A"), true);
    ASSERT_TRUE(adapterA);
    EXPECT_EQ(adapterA->ConnectionAsSwitchName(), SwitchId("External"));
}

TEST_F(ConfigReaders, LikePatternsQuoteTheirOwnCharacters) {
    // The characters %, _ and [ are each put in brackets, which makes them stand for themselves. A
    // closing bracket needs no quoting once its opening one is quoted, so d]e stays as it is.
    EXPECT_EQ(TKessavar::StringAsWQLLikeString(QStringLiteral("a%b_c[d]e")), "a[%]b[_]c[[]d]e");
    // The pattern also ends up inside a double-quoted WQL string, so a double quote and a
    // backslash each get a backslash in front. An apostrophe has no special meaning there and is
    // left alone.
    EXPECT_EQ(TKessavar::StringAsWQLLikeString(QStringLiteral("x\"y\\z'")), "x\\\"y\\\\z'");
}

TEST_F(ConfigReaders, TheDeviceEventComesOnlyWithAThreadAndOnTheUiThread) {
    auto host = Host(kV2, {Hardware(QStringLiteral("web"))});
    Kessavar().SetActive(true);
    auto vm = MachineNamed(host, QStringLiteral("web"));
    std::vector<bool> onUiThread;
    Kessavar().OnGotMachineDevices = [&](const std::shared_ptr<TVirtualMachineItem>& m) {
        EXPECT_EQ(m, vm);
        onUiThread.push_back(ui::IsUiThread());
        {
            // The pass has ended: the handler may start one of its own.
            std::scoped_lock lock(Kessavar().ModelLock);
            EXPECT_FALSE(m->HyperVDeviceCollection.Updating);
            EXPECT_TRUE(m->GotDevices);
        }
        // Thrown on each event, after the lock is released. The passes below must still report
        // success and the second event must still arrive.
        throw std::runtime_error("a handler's failure never ends the pass");
    };
    ASSERT_TRUE(ReadDevices(host, QStringLiteral("web")));
    EXPECT_TRUE(onUiThread.empty());
    ASSERT_TRUE(Kessavar().GetVirtualMachineRecources(host, vm->Name, 600000));
    // The event has already been delivered when the waiting call returns, so no WaitFor is needed
    // here, unlike after the call with a wait of 0, whose false only means that the pass had not
    // finished yet.
    ASSERT_EQ(onUiThread.size(), 1u);
    EXPECT_TRUE(onUiThread[0]);
    // A wait of 0 starts the pass and returns at once; the event follows on the UI thread.
    EXPECT_FALSE(Kessavar().GetVirtualMachineRecources(host, vm->Name, 0));
    EXPECT_TRUE(WaitFor([&] { return onUiThread.size() == 2; }));
    EXPECT_TRUE(onUiThread[1]);
}

// ---------------------------------------------------------------------------------------------
// RefreshIt

TEST_F(ConfigReaders, RefreshItReturnsTheDeviceThatArrivesWhileItWaitsServingHandOvers) {
    auto host = Host(kV1, {Hardware(QStringLiteral("web"))});
    auto vm = MachineNamed(host, QStringLiteral("web"));
    ASSERT_TRUE(ReadDevices(host, QStringLiteral("web")));
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        // Cleared so that a device left over from the first pass cannot be taken for the one that
        // arrives.
        vm->HyperVDeviceCollection.LastAdded.reset();
    }
    // The device comes through a hand-over, which only a wait that serves them lets through.
    std::thread adder([&] {
        // Gives RefreshIt time to start waiting, so the disk appears during the wait and not
        // before the first read.
        ui::Sleep(1000);
        ui::Synchronize([&] {
            Virt(Pc)->Update(QStringLiteral("web"), [](hostsim::virt::Machine& m) {
                m.Config.Disks.push_back(Disk{QStringLiteral("D:\\VMs\\web\\new.vhd"), 1ull << 30,
                                              QStringLiteral("ide"), 0, 1, false});
            });
        });
    });
    const std::int64_t start = ui::TickCount();
    const auto added = vm->HyperVDeviceCollection.RefreshIt(vm, true);
    // Joined before the assertion, because an assertion that fails leaves the function, and
    // destroying a thread that is still joinable ends the whole program.
    adder.join();
    ASSERT_TRUE(added);
    // Returning before the limit shows that the arrival ended the wait and not the timeout.
    EXPECT_LT(ui::TickCount() - start, THyperVDeviceCollection::RefreshWaitMilliSec);
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_TRUE(added->ResourceSubType.contains("Disk"));
    EXPECT_EQ(vm->HyperVDeviceCollection.IndexOf(added.get()) >= 0, true);
    // The refresh covers the processor information along with the devices.
    EXPECT_TRUE(vm->GotProcessorInformation);
}

TEST_F(ConfigReaders, RefreshItGivesUpAfterFifteenSecondsOrReadsOnceWithoutWaiting) {
    auto host = Host(kV1, {Hardware(QStringLiteral("web"))});
    auto vm = MachineNamed(host, QStringLiteral("web"));
    ASSERT_TRUE(ReadDevices(host, QStringLiteral("web")));
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        vm->HyperVDeviceCollection.LastAdded.reset();
    }
    World->GetRecorder().Clear();
    // With false there is one read and no waiting; nothing has changed on the host, so there is no
    // new device to return. The recorder was cleared just before, so the query counted next
    // belongs to this call.
    EXPECT_EQ(vm->HyperVDeviceCollection.RefreshIt(vm, false), nullptr);
    EXPECT_GE(Queries(), 1);
    const std::int64_t start = ui::TickCount();
    EXPECT_EQ(vm->HyperVDeviceCollection.RefreshIt(vm, true), nullptr);
    EXPECT_GE(ui::TickCount() - start, THyperVDeviceCollection::RefreshWaitMilliSec);
}

// ---------------------------------------------------------------------------------------------
// The selected machine's devices

class SelectedMachineDevices : public ConfigReaders {
protected:
    // Lets the engine's background threads work, which this suite needs: the test only selects the
    // machine and never calls a reader itself. For the same reason its checks on the model take
    // the lock each time.
    bool QuietThreads() const override { return false; }
};

TEST_F(SelectedMachineDevices, AreReadWhenUnreadAndAgainAfterACompletedSnapshotJob) {
    auto host = Host(kV2, {Hardware(QStringLiteral("web"))});
    auto vm = MachineNamed(host, QStringLiteral("web"));
    std::vector<bool> events;
    Kessavar().OnGotMachineDevices = [&](const auto&) { events.push_back(ui::IsUiThread()); };
    Kessavar().SelectMachine(vm);
    auto got = [&] {
        std::scoped_lock lock(Kessavar().ModelLock);
        return vm->GotDevices;
    };
    ASSERT_TRUE(WaitFor(got));
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }));
    EXPECT_TRUE(events[0]);
    QDateTime first;
    QDateTime focus;
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        // Two times are kept: the last device pass, which must stay the same, and the last poll of
        // the selection, which must move on. Together they tell "polled but did not read the
        // devices" from "did not poll at all".
        first = vm->LastGotDevices;
        focus = vm->LastFocusPoll;
    }
    // Further polls of the selection read no devices while no job changed them.
    ASSERT_TRUE(WaitFor([&] {
        std::scoped_lock lock(Kessavar().ModelLock);
        return vm->LastFocusPoll.isValid() && vm->LastFocusPoll > focus.addMSecs(4000);
    }));
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        EXPECT_EQ(vm->LastGotDevices, first);
    }
    // A snapshot job that adds a disk when it completes.
    hostsim::JobSpec job;
    job.Namespace = QStringLiteral("root\\virtualization\\v2");
    job.DurationMs = 500;
    job.Fill = [](wmi::ObjectData& o) {
        hostsim::SetValue(o, QStringLiteral("ElementName"), wmi::Variant(QStringLiteral("Taking Snapshot")));
        hostsim::SetValue(o, QStringLiteral("Caption"), wmi::Variant(QStringLiteral("Taking Snapshot")));
    };
    // The disk is added only when the job completes, so finding it in the model proves a device
    // pass after that moment. The computer is captured by value, so the callback holds its own
    // reference to it.
    job.OnCompleted = [pc = Pc] {
        hostsim::virt::HostOf(*pc)->Update(QStringLiteral("web"), [](hostsim::virt::Machine& m) {
            m.Config.Disks.push_back(Disk{QStringLiteral("D:\\VMs\\web\\snap.vhd"), 1ull << 30,
                                          QStringLiteral("scsi"), 0, 3, false});
        });
    };
    hostsim::StartJob(*Pc, job);
    EXPECT_TRUE(WaitFor([&] {
        std::scoped_lock lock(Kessavar().ModelLock);
        for (int i = 0; i < vm->HyperVDeviceCollection.Count(); ++i)
            if (vm->HyperVDeviceCollection.Items(i)->HostResource == "D:\\VMs\\web\\snap.vhd") return true;
        return false;
    }));
    // At least two, since further passes may follow; the number is not fixed, but each event must
    // have come on the UI thread.
    EXPECT_TRUE(WaitFor([&] { return events.size() >= 2; }));
    for (bool ui : events) EXPECT_TRUE(ui);
}

// ---------------------------------------------------------------------------------------------
// The host's service settings

class HostServiceSettings : public ConfigReaders {
protected:
    // The base fixture has to be set up first, because Host needs its world and manager. The four
    // poll stamps then get one common, known time, so a test can tell afterwards whether a call
    // left them alone or moved them.
    void SetUp() override {
        ConfigReaders::SetUp();
        Server = Host(kV2, {});
        std::scoped_lock lock(Kessavar().ModelLock);
        Stamp = QDateTime::fromMSecsSinceEpoch(ui::NowMSecsSinceEpoch(), Qt::UTC);
        Server->LastPoll = Server->LastGot_Msvm_ComputerSystem = Server->LastGot_Msvm_HeartbeatComponent =
            Server->LastGot_Msvm_VirtualSystemsettingData = Stamp;
    }
    // The unknown property stands between two real ones on purpose: it must neither make the call
    // fail nor keep the value after it from being written.
    static TNewValues Folders() {
        TNewValues values;
        values.emplace_back(QStringLiteral("DefaultVirtualHardDiskPath"),
                            TVariantObj(wmi::Variant(QStringLiteral("E:\\Disks"))));
        values.emplace_back(QStringLiteral("NoSuchProperty"), TVariantObj(wmi::Variant(QStringLiteral("x"))));
        values.emplace_back(QStringLiteral("DefaultExternalDataRoot"),
                            TVariantObj(wmi::Variant(QStringLiteral("E:\\Machines"))));
        return values;
    }
    // All four must still equal the time set in SetUp, so moving even a single stamp counts as a
    // change.
    bool StampsKept() {
        std::scoped_lock lock(Kessavar().ModelLock);
        return Server->LastPoll == Stamp && Server->LastGot_Msvm_ComputerSystem == Stamp &&
               Server->LastGot_Msvm_HeartbeatComponent == Stamp &&
               Server->LastGot_Msvm_VirtualSystemsettingData == Stamp;
    }
    // Every stamp lies more than a minute back, so the next polls read every section.
    bool StampsMovedBack() {
        std::scoped_lock lock(Kessavar().ModelLock);
        const QDateTime minute = QDateTime::fromMSecsSinceEpoch(ui::NowMSecsSinceEpoch() - 60000, Qt::UTC);
        // Only LastPoll is compared with the limit and the other three must equal it, so they are
        // all older than a minute too. The time from SetUp is a recent one and would not pass by
        // itself.
        return Server->LastPoll < minute && Server->LastGot_Msvm_ComputerSystem == Server->LastPoll &&
               Server->LastGot_Msvm_HeartbeatComponent == Server->LastPoll &&
               Server->LastGot_Msvm_VirtualSystemsettingData == Server->LastPoll;
    }
    std::shared_ptr<THyperVServerItem> Server;
    QDateTime Stamp;
};

TEST_F(HostServiceSettings, TheFoldersAreWrittenAndReadBack) {
    EXPECT_TRUE(Kessavar().ModifyServiceSettings(wmi::Services(), Server, Folders()));
    EXPECT_TRUE(StampsMovedBack());
    // The host's own settings are checked before the reader runs, so a mistake in the writer
    // cannot be hidden by a matching one in the reader. The model's fields have other names than
    // the host's properties: DefaultExternalDataRoot is read back as DefaultVMPath.
    EXPECT_EQ(Virt(Pc)->Settings().DefaultVirtualHardDiskPath, "E:\\Disks");
    EXPECT_TRUE(Kessavar().GetServiceSettings(wmi::Services(), Server));
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_EQ(Server->DefaultVHDPath, "E:\\Disks");
    EXPECT_EQ(Server->DefaultVMPath, "E:\\Machines");
}

// The host's answer decides: 0 and 4096 are accepted, anything else and any failure is refused,
// logged once and leaves the poll stamps as they were.
struct ModifyCase {
    const char* Name;
    std::optional<quint32> Result;  // the method's ReturnValue; none: the call fails
    bool Empty;                     // no values at all: the method is still called
    bool Accepted;
    const char* Log;
};
void PrintTo(const ModifyCase& c, std::ostream* os) {
    *os << c.Name;
}
class ModifyAnswer : public HostServiceSettings, public testing::WithParamInterface<ModifyCase> {};

// Forces the host's answer for this one method and checks three effects together: the returned
// value, the log and the poll stamps. Accepted calls move the stamps back so that the new settings
// are soon polled; refused ones change nothing but the log.
TEST_P(ModifyAnswer, DecidesTheResultTheLogAndTheStamps) {
    const auto& c = GetParam();
    const hostsim::FaultScope scope{QStringLiteral("Msvm_VirtualSystemManagementService"),
                                    QStringLiteral("ModifyServiceSettings")};
    // A forced return value means that the call itself goes through and the host answers with that
    // number. Without one the call fails with a WMI error, so the log carries the error's text
    // instead of a return value.
    if (c.Result)
        Pc->GetFaults().SetMethodResult(scope, *c.Result);
    else
        Pc->GetFaults().SetError(scope, wmi::codes::AccessDeniedWbem);
    World->GetRecorder().Clear();
    EXPECT_EQ(Kessavar().ModifyServiceSettings(wmi::Services(), Server, c.Empty ? TNewValues{} : Folders()),
              c.Accepted);
    // One call in every case: an empty list does not skip it, and a refusal or failure does not
    // lead to a second try.
    EXPECT_EQ(World->GetRecorder().Calls().size(), 1u);
    const auto records = LogWith(QStringLiteral("ModifyServiceSettings"));
    if (c.Accepted) {
        EXPECT_TRUE(records.empty());
        EXPECT_TRUE(StampsMovedBack());
    } else {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Severity, TLogSeverity::Error);
        EXPECT_EQ(records[0].Text, QLatin1String(c.Log));
        EXPECT_TRUE(StampsKept());
    }
}

// 4096 tells that the host carries on the work as a job, and it counts as accepted just as 0 does.
// The refusal text is compared whole, so it is bound to the host name HV1 used by the Host helper
// and to the 32768 forced in the same case.
INSTANTIATE_TEST_SUITE_P(
    Answers, ModifyAnswer,
    testing::Values(ModifyCase{"Done", 0u, false, true, ""}, ModifyCase{"JobStarted", 4096u, false, true, ""},
                    ModifyCase{"NothingToSetIsStillSent", 0u, true, true, ""},
                    ModifyCase{"Refused", 32768u, false, false,
                               "The host refused ModifyServiceSettings for host HV1 (return value 32768)"},
                    ModifyCase{"CallFails", std::nullopt, false, false, "Access denied"}),
    [](const auto& i) { return std::string(i.param.Name); });
