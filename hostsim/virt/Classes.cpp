// The classes of root\virtualization (first generation) and root\virtualization\v2 (second), as
// the platform documents them for each generation: the shared CIM base classes, the helpers every
// family of classes uses, and DefineClasses, which defines the families in turn. The families and
// the rows they compute from the host's model live in files of their own (ClassFamilies.h).
#include "hostsim/virt/ClassFamilies.h"

#include "hostsim/CimSchema.h"
#include "hostsim/Computer.h"

#include "platform/ui/Clock.h"

namespace hostsim::virt::rows {

using wmi::CimType;

// The returned closure outlives this call, so it owns copies of generation and fill. Each request
// goes through the same steps: bind the host, build a scope, let fill append rows, then drop those
// of other classes. A null host or space, or a host without a model, yields an empty list rather
// than an error.
InstanceSource Source(int generation, Fill fill) {
    return [generation, fill = std::move(fill)](const InstanceRequest& request) {
        std::vector<wmi::ObjectData> out;
        if (!request.Host || !request.Space) return out;
        // bound carries the model's lock and has to stay alive until the rows are complete;
        // releasing it earlier would let the model change while fill reads it through the scope.
        Bound bound = Bind(request.Host);
        if (!bound.Model) return out;
        const Scope s = MakeScope(*request.Space, *bound.Model, *request.Host, generation);
        fill(s, request, out);
        // A source serves its own class only; its subclasses have sources of their own.
        std::erase_if(out, [&](const wmi::ObjectData& o) {
            // One fill may therefore append rows of several classes and serve as the source of
            // each: asked for one class, only that class's rows survive. Case is ignored because
            // the request may spell the class name differently from the definition.
            return o.ClassName.compare(request.ClassName, Qt::CaseInsensitive) != 0;
        });
        return out;
    };
}

// Returns the value of the first key with this name, ignoring case. An empty result means either
// that the request names no such key or that its value is empty; callers cannot tell the two
// apart.
QString AskedKey(const InstanceRequest& r, const char* key) {
    for (const auto& [name, value] : r.Keys)
        if (name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0) return value;
    return {};
}

// A filter that only rules rows out. With no key asked for, as in a plain enumeration, every value
// passes; with "abc" asked for, "ABC" passes and "abd" does not. It looks at one key, so for a
// class with several keys a true result does not yet mean the row matches.
bool Wanted(const InstanceRequest& r, const char* key, const QString& value) {
    const QString asked = AskedKey(r, key);
    return asked.isEmpty() || asked.compare(value, Qt::CaseInsensitive) == 0;
}

// The extension depends on the host's level: with the data folder D:\VMs and the Id X, level 1000
// gives D:\VMs\Virtual Machines\X.vmcx and level 603 gives D:\VMs\Virtual Machines\X.xml.
QString ConfigFile(const Scope& s, const Machine& m) {
    const QString ext = s.OsLevel >= 1000 ? QStringLiteral(".vmcx") : QStringLiteral(".xml");
    return DataFolder(m) + QStringLiteral("\\Virtual Machines\\") + m.Id + ext;
}

void Base(Namespace& space, const QString& name, const QString& super, const Props& props, bool association) {
    // The first definition wins: when the class exists, props is not even called, so nothing is
    // added to or changed in it. That makes repeated calls harmless.
    if (space.HasClass(name)) return;
    ClassDef def(name, super);
    props(def);
    def.Abstract();
    if (association) def.Association();
    space.DefineClass(std::move(def));
}

// Only the class is defined here. Its rows are computed anew at each request, when the stored
// pairs function runs inside Source under the model's lock, so whatever pairs captures must stay
// valid as long as the class does.
void DefineLink(Namespace& space, int gen, const QString& name, const QString& super, Role first, Role second,
                std::function<void(const Scope&, const AddLink&)> pairs) {
    ClassDef c(name, super);
    c.Reference(QLatin1String(first.Name), QLatin1String(first.Class), true)
        .Reference(QLatin1String(second.Name), QLatin1String(second.Class), true)
        .Association();
    // The copy capture keeps name, pairs and both roles for later requests. A Role copies just its
    // two pointers, not their text, so callers have to pass string literals or other text that
    // lives as long as the class.
    c.Dynamic(Source(gen, [=](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        // The inner lambda may capture by reference because pairs calls it while out and s are
        // still in scope; pairs must not keep it for later.
        pairs(s, [&](const QString& a, const QString& b) {
            wmi::ObjectData o = s.Space.NewInstance(name);
            Set(o, first.Name, a);
            Set(o, second.Name, b);
            out.push_back(std::move(o));
        });
    }));
    Define(space, std::move(c));
}

namespace {

// The order matters: the general CIM classes come first, then the bases derived from them, so that
// each superclass named here is present when its subclass is defined. The property lambdas can
// capture gen by reference since Base runs them before it returns.
void DefineBases(Namespace& space, int gen) {
    for (const char* cls : {"CIM_ComputerSystem", "CIM_ConcreteJob", "CIM_LogicalDevice", "CIM_SettingData",
                            "CIM_Service", "CIM_Component", "CIM_Dependency", "CIM_SystemComponent"})
        EnsureCimClass(space, QLatin1String(cls));
    Base(space, QStringLiteral("CIM_VirtualSystemSettingData"), QStringLiteral("CIM_SettingData"),
         [&](ClassDef& c) {
             // The generations differ in more than the number of properties: VirtualSystemType is
             // a UInt16 here but takes Property's default type in the other branch, so row
             // builders must set a value that suits the generation.
             if (gen == 1) {
                 c.Property("SettingType", CimType::UInt16)
                     .Property("SystemName")
                     .Property("VirtualSystemType", CimType::UInt16)
                     .Property("OtherVirtualSystemType")
                     .Property("AutoActivate", CimType::Boolean)
                     .Property("CreationTime", CimType::DateTime);
             } else {
                 c.Property("VirtualSystemIdentifier")
                     .Property("VirtualSystemType")
                     .Array("Notes")
                     .Property("CreationTime", CimType::DateTime)
                     .Property("ConfigurationID")
                     .Property("ConfigurationDataRoot")
                     .Property("ConfigurationFile")
                     .Property("SnapshotDataRoot")
                     .Property("SuspendDataRoot")
                     .Property("SwapFileDataRoot")
                     .Property("LogDataRoot")
                     .Property("AutomaticStartupAction", CimType::UInt16)
                     .Property("AutomaticStartupActionDelay", CimType::DateTime)
                     .Property("AutomaticStartupActionSequenceNumber", CimType::UInt16)
                     .Property("AutomaticShutdownAction", CimType::UInt16)
                     .Property("AutomaticRecoveryAction", CimType::UInt16)
                     .Property("RecoveryFile");
             }
         });
    Base(space, QStringLiteral("CIM_ResourceAllocationSettingData"), QStringLiteral("CIM_SettingData"),
         [&](ClassDef& c) {
             c.Property("ResourceType", CimType::UInt16)
                 .Property("OtherResourceType")
                 .Property("ResourceSubType")
                 .Property("PoolID")
                 .Property("ConsumerVisibility", CimType::UInt16)
                 .Array("HostResource")
                 .Property("AllocationUnits")
                 .Property("VirtualQuantity", CimType::UInt64)
                 .Property("Reservation", CimType::UInt64)
                 .Property("Limit", CimType::UInt64)
                 .Property("Weight", CimType::UInt32)
                 .Property("AutomaticAllocation", CimType::Boolean)
                 .Property("AutomaticDeallocation", CimType::Boolean)
                 .Property("Parent")
                 .Array("Connection")
                 .Property("Address")
                 .Property("MappingBehavior", CimType::UInt16);
             // The shared properties are declared once above; the second generation only appends
             // these two, which leaves the order of the others the same in both.
             if (gen == 2) c.Property("AddressOnParent").Property("VirtualQuantityUnits");
         });
    Base(space, QStringLiteral("CIM_VirtualSystemManagementService"), QStringLiteral("CIM_Service"),
         [](ClassDef&) {});
    Base(
        space, QStringLiteral("CIM_ElementSettingData"), {},
        [&](ClassDef& c) {
            c.Reference("ManagedElement", "CIM_ManagedElement", true)
                .Reference("SettingData", "CIM_SettingData", true)
                .Property("IsDefault", CimType::UInt16)
                .Property("IsCurrent", CimType::UInt16)
                .Property("IsNext", CimType::UInt16);
            if (gen == 2)
                c.Property("IsMinimum", CimType::UInt16)
                    .Property("IsMaximum", CimType::UInt16)
                    .Property("IsPending", CimType::UInt16);
        },
        true);
    Base(
        space, QStringLiteral("CIM_SettingsDefineState"), {},
        [](ClassDef& c) {
            c.Reference("ManagedElement", "CIM_ManagedElement", true)
                .Reference("SettingData", "CIM_SettingData", true);
        },
        true);
    // Restates the references of CIM_SystemComponent with the part narrowed to a logical device.
    Base(
        space, QStringLiteral("CIM_SystemDevice"), QStringLiteral("CIM_SystemComponent"),
        [](ClassDef& c) {
            c.Reference("GroupComponent", "CIM_System", true)
                .Reference("PartComponent", "CIM_LogicalDevice", true);
        },
        true);
    Base(
        space, QStringLiteral("CIM_AffectedJobElement"), {},
        [](ClassDef& c) {
            c.Reference("AffectedElement", "CIM_ManagedElement", true)
                .Reference("AffectingElement", "CIM_Job", true)
                .Array("ElementEffects", CimType::UInt16)
                .Array("OtherElementEffectsDescriptions");
        },
        true);
    // These bases exist only in the second generation. The two allocation classes derive from
    // CIM_ResourceAllocationSettingData, so this block has to follow its definition above.
    if (gen == 2) {
        Base(space, QStringLiteral("CIM_StorageAllocationSettingData"),
             QStringLiteral("CIM_ResourceAllocationSettingData"), [](ClassDef& c) {
                 c.Property("VirtualResourceBlockSize", CimType::UInt64)
                     .Property("Access", CimType::UInt16)
                     .Property("HostResourceBlockSize", CimType::UInt64)
                     .Property("HostExtentStartingAddress", CimType::UInt64)
                     .Property("HostExtentName")
                     .Property("HostExtentNameFormat", CimType::UInt16)
                     .Property("HostExtentNameNamespace", CimType::UInt16);
             });
        Base(space, QStringLiteral("CIM_EthernetPortAllocationSettingData"),
             QStringLiteral("CIM_ResourceAllocationSettingData"), [](ClassDef& c) {
                 c.Property("DesiredVLANEndpointMode", CimType::UInt16).Property("OtherEndpointMode");
             });
        Base(space, QStringLiteral("CIM_VirtualEthernetSwitch"), QStringLiteral("CIM_ComputerSystem"),
             [](ClassDef&) {});
        // Narrows the two ends of CIM_Dependency: the antecedent is a computer system, the
        // dependent a system setting data object.
        Base(
            space, QStringLiteral("CIM_SnapshotOfVirtualSystem"), QStringLiteral("CIM_Dependency"),
            [](ClassDef& c) {
                c.Reference("Antecedent", "CIM_ComputerSystem", true)
                    .Reference("Dependent", "CIM_VirtualSystemSettingData", true);
            },
            true);
    }
}

}  // namespace

// Takes the third part of a dotted version: "6.1.7601" gives 7601. A version with fewer parts,
// such as "6.1", or a third part that is no number gives 0, which HasServicePack treats as no
// service pack at level 601.
int OsBuildOf(const QString& version) {
    const QStringList parts = version.split(QLatin1Char('.'));
    return parts.size() >= 3 ? parts[2].toInt() : 0;
}

// Callers must test Model before using the result: it stays empty for a null host and for a
// computer that has no virtualization model. The lock is taken only when there is a model and is
// held by the returned Bound.
Bound Bind(const std::shared_ptr<Computer>& host) {
    Bound b;
    if (!host) return b;
    b.Model = HostOf(*host);
    if (b.Model) b.Lock = b.Model->Lock();
    return b;
}

Scope MakeScope(const Namespace& space, VirtHost& model, const Computer& host, int generation) {
    // The values are matched to Scope's fields by position, so their order must follow its
    // declaration. The tick count is read once here, which gives all rows built from one scope the
    // same moment.
    return Scope{space,           model,          generation,
                 host.PathName(), host.OsLevel(), OsBuildOf(host.Info().OsVersion),
                 ui::TickCount()};
}

// Fills a throwaway object with nothing but the keys and lets ObjectData write the path, so paths
// in references have the same form as those of real rows. Keys keep the order given, all values
// are texts, and nothing checks that the instance exists.
QString PathOf(const Scope& s, const QString& className,
               const std::vector<std::pair<QString, QString>>& keys) {
    wmi::ObjectData o;
    o.ClassName = className;
    o.Server = s.HostName;
    o.Namespace = s.Space.Name();
    for (const auto& [name, value] : keys) {
        wmi::PropertyData p;
        p.Name = name;
        p.Value = wmi::Variant(value);
        // A path identifies an instance by its key properties, so each one has to be marked as
        // such.
        p.IsKey = true;
        o.Properties.push_back(p);
    }
    return o.Path();
}

QString SystemPath(const Scope& s, const QString& name) {
    return PathOf(s, QStringLiteral("Msvm_ComputerSystem"),
                  {{QStringLiteral("CreationClassName"), QStringLiteral("Msvm_ComputerSystem")},
                   {QStringLiteral("Name"), name}});
}

// Expects the bare id and adds the prefix itself: "X" becomes the InstanceID "Microsoft:X".
// Passing a complete InstanceID would double the prefix.
QString SettingPath(const Scope& s, const QString& settingId) {
    return PathOf(s, QStringLiteral("Msvm_VirtualSystemSettingData"),
                  {{QStringLiteral("InstanceID"), QStringLiteral("Microsoft:") + settingId}});
}

QString JobClass() {
    return QStringLiteral("Msvm_ConcreteJob");
}

// The generation is decided before the level: at level 603 the first generation still reports
// "2.0", while the second reports "5.0". The second generation's levels are tested from the
// highest down, so 602 falls through to "4.0".
QString ConfigVersion(const Scope& s) {
    if (s.Gen == 1) return s.OsLevel >= 601 ? QStringLiteral("2.0") : QStringLiteral("1.0");
    if (s.OsLevel >= 1000) return QStringLiteral("8.0");
    if (s.OsLevel >= 603) return QStringLiteral("5.0");
    return QStringLiteral("4.0");
}

// ---------------------------------------------------------------------------------------------

void DefineClasses(Namespace& space, int gen, int osLevel, int osBuild) {
    // The bases go first because the families below derive their classes from them.
    DefineBases(space, gen);
    DefineComputerSystems(space, gen);
    DefineJobs(space, gen);
    DefineSystemSettings(space, gen, osLevel);
    DefineResourceSettings(space, gen, osLevel, osBuild);
    DefineIntegrationComponents(space, gen);
    DefineSwitches(space, gen);
    DefineSwitchPorts(space, gen);
    DefineManagementService(space, gen, osLevel, osBuild);
    DefineModifyMethods(space, gen);
    // Runs after DefineManagementService because these methods belong to the class defined there.
    if (gen == 1) DefineSnapshotMethods(space, gen);
    DefineImageManagement(space, gen);
    DefineMigrationAndReplication(space, gen, osLevel);

    // Associations, once every class they link exists.
    DefineSettingLinks(space, gen);
    DefineResourceLinks(space, gen);
    DefineSystemDevices(space, gen);
    DefineJobLinks(space, gen);
    DefineSwitchPortLinks(space, gen);
    DefineExportImport(space, gen, osLevel);
    DefineMigration(space, gen, osLevel);
    // These two are called for the second generation alone. The snapshot link relies on
    // CIM_SnapshotOfVirtualSystem, which DefineBases creates only when gen is 2.
    if (gen == 2) {
        DefineReplicaDependencies(space, gen);
        DefineSnapshotLinks(space, gen);
    }
}

}  // namespace hostsim::virt::rows
