// Defining and deleting machines through the management service of either generation: the new
// machine with the generation's default devices and exactly the name it was given, the definition
// and deletion as jobs, the refusals with the documented codes; and a machine's replication
// settings.
#include "tests/hostsim/virt/VirtTest.h"

#include "hostsim/Faults.h"

namespace {

using namespace virttest;

// Gen and MachineGen are separate because the second-generation namespace can define machines of
// either generation: V2Default uses namespace 2 and gets a generation 1 machine.
struct Generation {
    const char* Name;
    const char* Os;
    int Gen;              // the namespace's generation
    const char* SubType;  // second generation: the machine generation asked for; empty: none
    int MachineGen;       // the generation the new machine has
};
void PrintTo(const Generation& c, std::ostream* os) {
    *os << c.Name;
}

// Hides the naming differences between the two namespaces. Each helper takes the namespace's
// generation and picks the method, parameter or class name, so one test body serves both. A value
// other than 1 is treated as the second generation.
class VirtDefine : public VirtTest {
protected:
    // The same name is used for the in-parameters, for the call and, in VirtDefineJob, as the key
    // of the injected fault, so the three cannot drift apart.
    static QString DefineMethod(int gen) {
        return gen == 1 ? QStringLiteral("DefineVirtualSystem") : QStringLiteral("DefineSystem");
    }
    static QString DestroyMethod(int gen) {
        return gen == 1 ? QStringLiteral("DestroyVirtualSystem") : QStringLiteral("DestroySystem");
    }
    static QString SettingClass(int gen) {
        return gen == 1 ? QStringLiteral("Msvm_VirtualSystemGlobalSettingData")
                        : QStringLiteral("Msvm_VirtualSystemSettingData");
    }

    // The definition's out-parameters, for a setting instance of that class with these values.
    wmi::Object Define(const wmi::Services& s, int gen,
                       const std::vector<std::pair<QString, wmi::Variant>>& values, const QString& cls = {}) {
        // An empty cls selects the generation's own setting class. The refusal tests pass another
        // class here to send a well-formed instance of the wrong kind.
        wmi::Object setting = s.Get(cls.isEmpty() ? SettingClass(gen) : cls).SpawnInstance_();
        for (const auto& [name, value] : values) setting.SetValue(name, value);
        auto in = InParams(s, QStringLiteral("Msvm_VirtualSystemManagementService"), DefineMethod(gen));
        // The service takes the settings as the instance's XML text in a string parameter, not as
        // an object, so names and paths must survive escaping on the way.
        in.SetValue(gen == 1 ? QStringLiteral("SystemSettingData") : QStringLiteral("SystemSettings"),
                    setting.GetText_(1));
        return s.ExecMethod(ServicePath(s), DefineMethod(gen), in);
    }
    // Expects the machine's WMI object path, not its id or name. The caller reads ReturnValue to
    // learn whether it was deleted at once, by a job, or refused.
    wmi::Object Destroy(const wmi::Services& s, int gen, const QString& systemPath) {
        auto in = InParams(s, QStringLiteral("Msvm_VirtualSystemManagementService"), DestroyMethod(gen));
        in.SetValue(gen == 1 ? QStringLiteral("ComputerSystem") : QStringLiteral("AffectedSystem"),
                    systemPath);
        return s.ExecMethod(ServicePath(s), DestroyMethod(gen), in);
    }
    // Gives the new machine's object path, ready for Get. It is an empty string when nothing was
    // defined, which the refusal tests check.
    static QString Defined(const wmi::Object& out, int gen) {
        return out.Value(gen == 1 ? QStringLiteral("DefinedSystem") : QStringLiteral("ResultingSystem"))
            .ToString();
    }
    // The resource types of a machine's running configuration, sorted.
    static QList<int> ResourceTypes(const wmi::Services& s, const QString& id) {
        // Memory and processor settings have classes of their own, so three queries are needed for
        // the full list. Duplicates are kept, because two IDE controllers must show up as two 5s.
        QList<int> types;
        for (const QString& cls :
             {QStringLiteral("Msvm_ResourceAllocationSettingData"), QStringLiteral("Msvm_MemorySettingData"),
              QStringLiteral("Msvm_ProcessorSettingData")}) {
            // The pattern is anchored at "Microsoft:" and the id, and the last % is the LIKE
            // wildcard for whatever follows. arg() leaves that % alone, as no digit stands after
            // it.
            auto rows = s.ExecQuery(
                QStringLiteral("SELECT * FROM %1 WHERE InstanceID LIKE 'Microsoft:%2%'").arg(cls, id));
            for (int i = 0; i < rows.Count(); ++i)
                types << rows[i].Value(QStringLiteral("ResourceType")).ToInt();
        }
        // The rows arrive class by class; sorting lets a test compare them with a plain ascending
        // list.
        std::sort(types.begin(), types.end());
        return types;
    }
};

class VirtDefineGeneration : public VirtDefine, public testing::WithParamInterface<Generation> {};

TEST_P(VirtDefineGeneration, CreatesAnOffMachineWithTheGenerationsDevicesAndTheExactName) {
    const Generation& g = GetParam();
    auto host = AddHost("HV1", g.Os);
    // Without a transition time the definition finishes inside the call and returns 0. With one it
    // would return 4096 and a job, as VirtDefineJob shows.
    Model(host)->SetTransitionMs(0);
    auto s = Virt("HV1", g.Gen);
    // Holds the characters XML treats specially and both kinds of quote, so an error in escaping
    // or unescaping the settings text would change the name.
    const QString name = QStringLiteral("a <b> & \"c\" 'd'");
    std::vector<std::pair<QString, wmi::Variant>> values{{QStringLiteral("ElementName"), name}};
    // The property is left out, not sent empty, when no subtype is asked for; V2Default thus
    // checks what the service chooses by itself.
    if (*g.SubType)
        values.emplace_back(QStringLiteral("VirtualSystemSubType"), QString::fromLatin1(g.SubType));
    values.emplace_back(
        g.Gen == 1 ? QStringLiteral("ExternalDataRoot") : QStringLiteral("ConfigurationDataRoot"),
        QStringLiteral("D:\\VMs & more"));

    auto out = Define(s, g.Gen, values);
    ASSERT_EQ(out.Value("ReturnValue").ToInt(), 0);
    const wmi::Object system = s.Get(Defined(out, g.Gen));
    EXPECT_EQ(system.Value("ElementName").ToString(), name);
    // EnabledState 3 is disabled, which for a machine means off.
    EXPECT_EQ(system.Value("EnabledState").ToInt(), 3);
    const QString id = system.Value("Name").ToString();
    // The id learned through WMI is looked up in the model, so the test confirms that both views
    // describe the same machine.
    const auto m = Model(host)->FindMachine(id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Name, name);
    EXPECT_EQ(m->Generation, g.MachineGen);
    EXPECT_EQ(m->DataRoot, QStringLiteral("D:\\VMs & more"));
    // Memory 4 and processor 3; a first-generation machine has its two IDE controllers (5) and a
    // DVD drive (16) without media, a second-generation machine its SCSI controller (6).
    const QList<int> expected = g.MachineGen == 1 ? QList<int>{3, 4, 5, 5, 16} : QList<int>{3, 4, 6};
    EXPECT_EQ(ResourceTypes(s, id), expected);
    // A new guest has no integration services: there is nothing to shut down once it runs.
    Model(host)->SetState(id, MachineState::Running);
    // The component is looked for while the machine is running, so its absence cannot be put down
    // to the machine being off.
    EXPECT_EQ(
        s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ShutdownComponent WHERE SystemName = '%1'").arg(id))
            .Count(),
        0);
}

// The same host version gives generation 1 without a subtype and generation 2 with it. The
// first-generation namespace is run with no subtype.
INSTANTIATE_TEST_SUITE_P(
    Generations, VirtDefineGeneration,
    testing::Values(Generation{"V1", "6.1.7601", 1, "", 1}, Generation{"V2Default", "10.0.14393", 2, "", 1},
                    Generation{"V2Gen2", "10.0.14393", 2, "Microsoft:Hyper-V:SubType:2", 2}),
    [](const auto& i) { return std::string(i.param.Name); });

// With a transition time the definition runs as a job, and the machine it defines exists, off,
// from the method's return, linked to that job.
struct DefineJobCase {
    const char* Name;
    const char* Os;
    int Gen;
    bool Fails;  // a job fault: the job ends in exception
};
void PrintTo(const DefineJobCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtDefineJob : public VirtDefine, public testing::WithParamInterface<DefineJobCase> {};

TEST_P(VirtDefineJob, TheMachineExistsOffFromTheReturnAndIsLinkedToTheJob) {
    const DefineJobCase& c = GetParam();
    // With the clock frozen, the job cannot finish while the test examines its unfinished state,
    // however slowly the test runs. Time moves only at AdvanceClock below.
    FreezeClock();
    auto host = AddHost("HV1", c.Os);
    Model(host)->SetTransitionMs(5000);
    // The fault must be in place before Define is called. It affects the job and not the call: the
    // method still returns 4096 and the machine still appears at first.
    if (c.Fails)
        host->GetFaults().SetJobError(
            {QStringLiteral("Msvm_VirtualSystemManagementService"), DefineMethod(c.Gen)}, 32768,
            QStringLiteral("The operation failed."));
    auto s = Virt("HV1", c.Gen);
    auto out = Define(s, c.Gen, {{QStringLiteral("ElementName"), QStringLiteral("fresh")}});
    // 4096 means that a job was started, so the Job parameter read next holds its path.
    ASSERT_EQ(out.Value("ReturnValue").ToInt(), 4096);
    const QString job = out.Value("Job").ToString();
    // Job states below 7 are unfinished, 7 is completed and 10 is ended by an exception.
    EXPECT_LT(s.Get(job).Value("JobState").ToInt(), 7);

    const wmi::Object system = s.Get(Defined(out, c.Gen));
    EXPECT_EQ(system.Value("ElementName").ToString(), QStringLiteral("fresh"));
    EXPECT_EQ(system.Value("EnabledState").ToInt(), 3);
    const QString id = system.Value("Name").ToString();
    ASSERT_TRUE(Model(host)->FindMachine(id));
    // ASSOCIATORS returns the object at the other end of the link, here the machine. The
    // REFERENCES query further down returns the link object itself, which is needed to read its
    // ElementEffects.
    auto affected = s.ExecQuery(
        QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = Msvm_AffectedJobElement").arg(job));
    ASSERT_EQ(affected.Count(), 1);
    EXPECT_EQ(affected[0].Value("Name").ToString(), id);
    auto links = s.ExecQuery(
        QStringLiteral("REFERENCES OF {%1} WHERE ResultClass = Msvm_AffectedJobElement").arg(job));
    ASSERT_EQ(links.Count(), 1);
    EXPECT_EQ(links[0].Value("ElementEffects").ToArray(), (QList<wmi::Variant>{wmi::Variant(5)}));

    // Exactly the transition time set above, 5000 ms, so the job is due at this step.
    AdvanceClock(5000);
    EXPECT_EQ(s.Get(job).Value("JobState").ToInt(), c.Fails ? 10 : 7);
    // A machine visible during the job is provisional: when the job fails it disappears again,
    // from the model and from the WMI query below alike.
    EXPECT_EQ(Model(host)->FindMachine(id).has_value(), !c.Fails);
    EXPECT_EQ(
        s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE ElementName = 'fresh'")).Count(),
        c.Fails ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Generations, VirtDefineJob,
                         testing::Values(DefineJobCase{"V1", "6.1.7601", 1, false},
                                         DefineJobCase{"V2", "10.0.14393", 2, false},
                                         DefineJobCase{"V1Failing", "6.1.7601", 1, true},
                                         DefineJobCase{"V2Failing", "10.0.14393", 2, true}),
                         [](const auto& i) { return std::string(i.param.Name); });

// An empty Class or SubType is handed on as "not given": Define then uses the generation's own
// class, and the subtype property is not set.
struct DefineRefusal {
    const char* Name;
    const char* Os;
    int Gen;
    const char* Class;    // the setting instance's class; empty: the generation's own
    const char* SubType;  // empty: none
    int Code;
};
void PrintTo(const DefineRefusal& c, std::ostream* os) {
    *os << c.Name;
}

class VirtDefineRefused : public VirtDefine, public testing::WithParamInterface<DefineRefusal> {};

TEST_P(VirtDefineRefused, ReturnsTheDocumentedCodeAndDefinesNothing) {
    const DefineRefusal& c = GetParam();
    auto host = AddHost("HV1", c.Os);
    Model(host)->SetTransitionMs(0);
    auto s = Virt("HV1", c.Gen);
    std::vector<std::pair<QString, wmi::Variant>> values{
        {QStringLiteral("ElementName"), QStringLiteral("refused")}};
    if (*c.SubType)
        values.emplace_back(QStringLiteral("VirtualSystemSubType"), QString::fromLatin1(c.SubType));
    auto out = Define(s, c.Gen, values, QString::fromLatin1(c.Class));
    EXPECT_EQ(out.Value("ReturnValue").ToInt(), c.Code);
    EXPECT_TRUE(Defined(out, c.Gen).isEmpty());
    // The host started without machines, so an empty list shows that the refused call left nothing
    // behind.
    EXPECT_TRUE(Model(host)->Machines().empty());
}

// The same mistake has a different code in each generation: the memory class is answered with
// 32773 in the first and 4 in the second. SubType:2, which the 10.0 host accepts in the cases
// above, is refused by the 6.2 host, whose version does not know such machines.
INSTANTIATE_TEST_SUITE_P(
    Codes, VirtDefineRefused,
    testing::Values(DefineRefusal{"V1WrongClass", "6.1.7601", 1, "Msvm_MemorySettingData", "", 32773},
                    DefineRefusal{"V2WrongClass", "10.0.14393", 2, "Msvm_MemorySettingData", "", 4},
                    DefineRefusal{"V2Gen2Before63", "6.2.9200", 2, "", "Microsoft:Hyper-V:SubType:2", 4},
                    DefineRefusal{"V2UnknownSubType", "10.0.14393", 2, "", "Microsoft:Hyper-V:SubType:7", 4}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(VirtDefine, TheFirstGenerationsTextIsRefusedWhereItIsNoInstance) {
    auto host = AddHost("HV1", "6.1.7601");
    auto s = Virt("HV1", 1);
    // The parameters are filled by hand because Define can only send the text of a complete
    // instance, and this test needs text that breaks off inside a tag.
    auto in = InParams(s, QStringLiteral("Msvm_VirtualSystemManagementService"),
                       QStringLiteral("DefineVirtualSystem"));
    in.SetValue(QStringLiteral("SystemSettingData"), QStringLiteral("<INSTANCE CLASSNAME="));
    auto out = s.ExecMethod(ServicePath(s), QStringLiteral("DefineVirtualSystem"), in);
    EXPECT_EQ(out.Value("ReturnValue").ToInt(), 32773);
    EXPECT_TRUE(Model(host)->Machines().empty());
}

// Code decides three things in the test: the transition time, whether there is a job to wait for,
// and whether the machine must be gone.
struct DestroyCase {
    const char* Name;
    const char* Os;
    int Gen;
    MachineState State;
    int Code;  // 0 or 4096: deleted
};
void PrintTo(const DestroyCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtDestroy : public VirtDefine, public testing::WithParamInterface<DestroyCase> {};

TEST_P(VirtDestroy, DeletesAnOffOrSavedMachineAndRefusesOthers) {
    const DestroyCase& c = GetParam();
    hostsim::virt::HostSpec spec;
    spec.Machines.push_back(Vm("vm", c.State));
    // A second machine that must survive in every case, so a deletion reaching beyond its target
    // is noticed.
    spec.Machines.push_back(Vm("other", MachineState::Off));
    auto host = AddHost("HV1", c.Os, spec);
    // The expected code picks the way: 4096 needs a transition time to produce a job, while 0 and
    // the refusals are answered at once.
    Model(host)->SetTransitionMs(c.Code == 4096 ? 1000 : 0);
    auto s = Virt("HV1", c.Gen);
    const QString id = Model(host)->FindMachine("vm")->Id;

    auto out = Destroy(s, c.Gen, SystemPath(s, id));
    ASSERT_EQ(out.Value("ReturnValue").ToInt(), c.Code);
    if (c.Code == 4096) {
        // The clock is sped up only after the call has returned its job. At 10000 times real speed
        // the 1000 ms transition takes about a tenth of a millisecond.
        ui::SetClockScale(10000);
        const QString job = out.Value("Job").ToString();
        // The job must be finished before the checks below, since they expect the machine to be
        // gone from the model and from WMI.
        EXPECT_TRUE(WaitFor([&] { return s.Get(job).Value("JobState").ToInt() == 7; }));
    }
    const bool deleted = c.Code == 0 || c.Code == 4096;
    EXPECT_EQ(Model(host)->FindMachine(id).has_value(), !deleted);
    EXPECT_EQ(
        s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = '%1'").arg(id)).Count(),
        deleted ? 0 : 1);
    EXPECT_TRUE(Model(host)->FindMachine("other"));
}

// Off and saved machines can be deleted, with or without a job. A running one is refused with
// 32775 in the first generation, a paused one with 5 in the second.
INSTANTIATE_TEST_SUITE_P(
    States, VirtDestroy,
    testing::Values(DestroyCase{"V1Off", "6.1.7601", 1, MachineState::Off, 0},
                    DestroyCase{"V1SavedWithJob", "6.1.7601", 1, MachineState::Saved, 4096},
                    DestroyCase{"V1Running", "6.1.7601", 1, MachineState::Running, 32775},
                    DestroyCase{"V2OffWithJob", "10.0.14393", 2, MachineState::Off, 4096},
                    DestroyCase{"V2Paused", "10.0.14393", 2, MachineState::Paused, 5}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(VirtDefine, DestroyingTheHostOrAnUnknownMachineIsAnInvalidParameter) {
    auto host = AddHost("HV1", "10.0.14393");
    auto s = Virt("HV1", 2);
    // The host is itself an Msvm_ComputerSystem and so has a valid path, but it is not a machine
    // that can be deleted.
    EXPECT_EQ(Destroy(s, 2, SystemPath(s, QStringLiteral("HV1"))).Value("ReturnValue").ToInt(), 4);
    // A well-formed path whose id belongs to no machine, so the refusal comes from the lookup and
    // not from the syntax.
    const QString unknown =
        QStringLiteral("Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"%1\"")
            .arg(hostsim::virt::DerivedGuid(QStringLiteral("nobody")));
    EXPECT_EQ(Destroy(s, 2, unknown).Value("ReturnValue").ToInt(), 4);
}

TEST_F(VirtDefine, ReplicationSettingsExistForMachinesInARelationshipOnly) {
    hostsim::virt::HostSpec spec;
    auto primary = Vm("web", MachineState::Running, 1);
    // Mode 1 makes this host the primary and the partner the recovery side; mode 2, used for
    // "shop", reverses the roles. The checks on PrimaryHostSystem and RecoveryHostSystem below
    // follow from that.
    primary.Replication.Mode = 1;
    primary.Replication.State = 3;
    primary.Replication.Partner = QStringLiteral("DR1.corp.test");
    primary.Replication.IntervalSeconds = 30;
    hostsim::virt::Disk disk;
    disk.Path = QStringLiteral("C:\\VMs\\web.vhdx");
    primary.Config.Disks.push_back(disk);
    spec.Machines.push_back(primary);
    auto replica = Vm("shop", MachineState::Off, 1);
    replica.Replication.Mode = 2;
    replica.Replication.Partner = QStringLiteral("HQ1.corp.test");
    spec.Machines.push_back(replica);
    spec.Machines.push_back(Vm("plain", MachineState::Off, 1));
    auto host = AddHost("HV1", "10.0.14393", spec);
    auto s = Virt("HV1", 2);
    // Looks the machine's id up by name for each query. The name must exist in the model, because
    // the lookup is dereferenced without a check.
    const auto query = [&](const QString& name) {
        return s.ExecQuery(
            QStringLiteral("select * from Msvm_ReplicationSettingData WHERE VirtualSystemIdentifier = \"%1\"")
                .arg(Model(host)->FindMachine(name)->Id));
    };

    auto web = query(QStringLiteral("web"));
    ASSERT_EQ(web.Count(), 1);
    EXPECT_EQ(web[0].Value("InstanceID").ToString(),
              QStringLiteral("Microsoft:%1\\HVR").arg(Model(host)->FindMachine("web")->Id));
    EXPECT_EQ(web[0].Value("PrimaryHostSystem").ToString(), QStringLiteral("HV1"));
    EXPECT_EQ(web[0].Value("RecoveryConnectionPoint").ToString(), QStringLiteral("DR1.corp.test"));
    EXPECT_EQ(web[0].Value("ReplicationInterval").ToInt(), 30);
    const auto disks = web[0].Value("IncludedDisks").ToArray();
    ASSERT_EQ(disks.size(), 1);
    // IncludedDisks holds object paths of disk settings, not file names. Each must be fetched, and
    // the first HostResource of that object is the disk file.
    EXPECT_EQ(s.Get(disks[0].ToString()).Value("HostResource").ToArray().value(0).ToString(), disk.Path);
    EXPECT_TRUE(web[0].Value("ReplicateHostKvpItems").ToBool());

    auto shop = query(QStringLiteral("shop"));
    ASSERT_EQ(shop.Count(), 1);
    EXPECT_EQ(shop[0].Value("PrimaryHostSystem").ToString(), QStringLiteral("HQ1.corp.test"));
    EXPECT_EQ(shop[0].Value("RecoveryHostSystem").ToString(), QStringLiteral("HV1"));
    // "plain" keeps the default replication settings, so no row exists for it at all, rather than
    // a row saying that replication is off.
    EXPECT_EQ(query(QStringLiteral("plain")).Count(), 0);
}

}  // namespace
