// The system settings of the virtualization namespaces: each machine's realized settings, its
// snapshots' and (second generation) planned ones, the first generation's global settings, and
// the associations that tie machines, snapshots and the management service to their settings.
#include "hostsim/virt/ClassFamilies.h"

#include <algorithm>

namespace hostsim::virt::rows {

using wmi::CimType;

namespace {

// Writes the part that realized, snapshot and recovery-point settings have in common. The id,
// name, configuration, creation time and parent come in as arguments because a snapshot has its
// own; from the machine itself only Generation is read. The "Microsoft:" prefix is repeated in the
// key comparisons of DefineSystemSettings and in SnapshotNamed of Snapshots.cpp, so the three must
// change together.
void CommonSetting(const Scope& s, wmi::ObjectData& o, const Machine& m, const QString& settingId,
                   const QString& elementName, const MachineConfig& c, const QDateTime& created,
                   const QString& parentId) {
    Set(o, "InstanceID", QStringLiteral("Microsoft:") + settingId);
    Set(o, "ElementName", elementName);
    Set(o, "CreationTime", Time(s, created));
    Set(o, "BIOSGUID", QStringLiteral("{%1}").arg(c.BiosGuid));
    Set(o, "BIOSSerialNumber", c.SerialNumber);
    Set(o, "BaseBoardSerialNumber", c.SerialNumber);
    Set(o, "ChassisSerialNumber", c.SerialNumber);
    Set(o, "ChassisAssetTag", c.AssetTag);
    Set(o, "BIOSNumLock", c.NumLock);
    // Generation is the machine's own hardware generation, not the namespace generation in s.Gen.
    // A generation 2 machine leaves BootOrder unset in either namespace.
    if (m.Generation == 1) {
        // The devices keep their configured order, since the position in the array is the boot
        // priority. An empty configuration still sets the property, to an empty list.
        QList<wmi::Variant> order;
        for (quint16 device : c.BootOrder) order << wmi::Variant(static_cast<int>(device));
        Set(o, "BootOrder", wmi::Variant(order));
    }
    // SettingPath takes the bare id, without the "Microsoft:" prefix. A setting with no parent
    // gets null rather than a path to nothing, which marks it as a root of the tree.
    Set(o, "Parent", parentId.isEmpty() ? wmi::Variant::Null() : wmi::Variant(SettingPath(s, parentId)));
}

// What a first-generation setting holds beyond the common part; realized and snapshot settings
// differ only in their description, setting type and notes.
void FirstGenerationSetting(wmi::ObjectData& o, const Machine& m, const QString& description, int settingType,
                            const QString& notes) {
    Set(o, "Caption", QStringLiteral("Virtual Machine"));
    Set(o, "Description", description);
    Set(o, "SettingType", settingType);
    // A snapshot setting also carries the machine's id here, not its own, so a client can get from
    // the snapshot back to its machine. The second generation does the same through
    // VirtualSystemIdentifier.
    Set(o, "SystemName", m.Id);
    // The type is a number in this generation and text such as "Microsoft:Hyper-V:System:Realized"
    // in the second, so the two helpers cannot share the value.
    Set(o, "VirtualSystemType", 301);
    // One string, line breaks included; the second generation turns the same property into an
    // array of strings.
    Set(o, "Notes", notes);
}

// The second-generation properties that realized and snapshot settings share.
void SecondGenerationSetting(const Scope& s, wmi::ObjectData& o, const Machine& m, const QString& description,
                             const MachineConfig& c) {
    Set(o, "Caption", QStringLiteral("Virtual Machine Settings"));
    Set(o, "Description", description);
    Set(o, "VirtualSystemIdentifier", m.Id);
    // The suffix is the machine's generation: a generation 2 machine reads
    // "Microsoft:Hyper-V:SubType:2".
    Set(o, "VirtualSystemSubType", QStringLiteral("Microsoft:Hyper-V:SubType:%1").arg(m.Generation));
    Set(o, "ConfigurationDataRoot", DataFolder(m));
    Set(o, "SnapshotDataRoot", DataFolder(m));
    // The automatic actions and the delay are read from the machine, not from the configuration
    // passed in, so a snapshot's setting shows the machine's present values even if they changed
    // after it was taken.
    Set(o, "AutomaticStartupAction", m.AutomaticStartupAction);
    Set(o, "AutomaticStartupActionDelay", Interval(m.AutomaticStartupDelaySeconds));
    Set(o, "AutomaticShutdownAction", m.AutomaticShutdownAction);
    Set(o, "AutomaticRecoveryAction", m.AutomaticRecoveryAction);
    Set(o, "Version", ConfigVersion(s));
    // Both conditions must hold: a generation 1 machine reads false even when its configuration
    // has the flag set.
    Set(o, "SecureBootEnabled", m.Generation == 2 && c.SecureBoot);
    Set(o, "IsAutomaticSnapshot", false);
}

}  // namespace

// The setting takes the machine's own id, so the path of a machine's realized setting can be built
// from m.Id alone, as DefineSettingLinks does. Callers have to leave out planned machines in the
// first generation, because nothing in that branch would tell them apart.
wmi::ObjectData RealizedSetting(const Scope& s, const Machine& m) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemSettingData"));
    // The parent is the machine's current snapshot, which places the realized setting in the
    // snapshot tree as a child of that snapshot. With no current snapshot, Parent becomes null.
    CommonSetting(s, o, m, m.Id, m.Name, m.Config, m.Created, m.CurrentSnapshot);
    const QString description = QStringLiteral("Active settings for the virtual machine.");
    if (s.Gen == 1) {
        // Setting type 3 marks the machine's active settings; SnapshotSetting passes 5. This
        // number and the description are how a first-generation client tells the two kinds apart.
        FirstGenerationSetting(o, m, description, 3, m.Config.Notes);
        return o;
    }
    SecondGenerationSetting(s, o, m, description, m.Config);
    Set(o, "ConfigurationID", m.Id);
    // This text is what separates a planned machine from a realized one; both kinds otherwise go
    // through the same code.
    Set(o, "VirtualSystemType",
        m.Planned ? QStringLiteral("Microsoft:Hyper-V:System:Planned")
                  : QStringLiteral("Microsoft:Hyper-V:System:Realized"));
    // Each line of the notes becomes one element, so "a\nb" gives two elements, "a" and "b". Empty
    // notes give an array with one blank element, not an array of length zero.
    Set(o, "Notes",
        m.Config.Notes.isEmpty() ? wmi::Variant::Strings({QString()})
                                 : wmi::Variant::Strings(m.Config.Notes.split(QLatin1Char('\n'))));
    Set(o, "ConfigurationFile", ConfigFile(s, m));
    Set(o, "SuspendDataRoot", DataFolder(m));
    Set(o, "SwapFileDataRoot", DataFolder(m));
    Set(o, "LogDataRoot", DataFolder(m));
    Set(o, "AutomaticStartupActionSequenceNumber", 0);
    // Follows the machine's state at the time of the request; a snapshot uses its own stored flag
    // instead.
    Set(o, "IsSaved", m.State == MachineState::Saved);
    Set(o, "AdditionalRecoveryInformation", QString());
    Set(o, "AllowFullSCSICommandSet", false);
    Set(o, "DebugChannelId", 0);
    Set(o, "DebugPortEnabled", 0);
    Set(o, "DebugPort", 0);
    Set(o, "IncrementalBackupEnabled", false);
    Set(o, "VirtualNumaEnabled", true);
    // The OS level decides both snapshot properties with the same threshold: level 603 gives type
    // 2 and no automatic snapshots, level 1000 gives type 3 and automatic snapshots on.
    Set(o, "UserSnapshotType", s.OsLevel >= 1000 ? 3 : 2);
    Set(o, "AutomaticSnapshotsEnabled", s.OsLevel >= 1000);
    return o;
}

// Everything that was frozen with the snapshot (name, configuration, creation time, parent) comes
// from snap, so later edits of the machine's configuration do not show here. The machine still
// supplies its id, generation, data folder and automatic actions.
wmi::ObjectData SnapshotSetting(const Scope& s, const Machine& m, const Snapshot& snap) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemSettingData"));
    CommonSetting(s, o, m, snap.Id, snap.Name, snap.Config, snap.Created, snap.ParentId);
    const QString description = QStringLiteral("Snapshot settings for the virtual machine.");
    if (s.Gen == 1) {
        FirstGenerationSetting(o, m, description, 5, snap.Config.Notes);
        return o;
    }
    SecondGenerationSetting(s, o, m, description, snap.Config);
    Set(o, "ConfigurationID", snap.Id);
    Set(o, "VirtualSystemType", QStringLiteral("Microsoft:Hyper-V:Snapshot:Realized"));
    // The whole text is one element here, even when it has several lines.
    Set(o, "Notes", wmi::Variant::Strings({snap.Config.Notes}));
    // The file is named after the snapshot's id, not its display name, so renaming it leaves the
    // path alone. The extension is .xml below OS level 1000 and .vmcx from there on.
    Set(o, "ConfigurationFile",
        DataFolder(m) + QStringLiteral("\\Snapshots\\") + snap.Id +
            (s.OsLevel >= 1000 ? QStringLiteral(".vmcx") : QStringLiteral(".xml")));
    // Tells whether the snapshot was stored with saved state, whatever the machine is doing now.
    Set(o, "IsSaved", snap.Saved);
    return o;
}

// A replica's recovery point: a snapshot setting of the replication kind, in no snapshot tree,
// holding the machine's configuration.
wmi::ObjectData RecoveryPointSetting(const Scope& s, const Machine& m, const RecoveryPoint& point) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemSettingData"));
    // The empty parent id turns into a null Parent, which keeps the recovery point out of the
    // tree. As a point has no configuration of its own, an edit to the machine's configuration
    // shows in all its points too.
    CommonSetting(s, o, m, point.Id, point.Name, m.Config, point.Created, QString());
    // There is no first-generation branch, so callers must ask for recovery points only when s.Gen
    // is 2; both loops that call this check it first.
    SecondGenerationSetting(s, o, m, QStringLiteral("Replica settings for the virtual machine."), m.Config);
    Set(o, "ConfigurationID", point.Id);
    Set(o, "VirtualSystemType", QStringLiteral("Microsoft:Hyper-V:Snapshot:Replica"));
    Set(o, "Notes", wmi::Variant::Strings({m.Config.Notes}));
    Set(o, "ConfigurationFile",
        DataFolder(m) + QStringLiteral("\\Snapshots\\") + point.Id +
            (s.OsLevel >= 1000 ? QStringLiteral(".vmcx") : QStringLiteral(".xml")));
    Set(o, "IsSaved", false);
    return o;
}

// Returns the settings without any key filter, each machine's realized setting first, then its
// snapshots, then its recovery points. The class source in DefineSystemSettings walks the model by
// the same rules, so a change to which settings exist has to be made in both.
std::vector<wmi::ObjectData> VirtualSystemSettings(const Scope& s) {
    std::vector<wmi::ObjectData> rows;
    for (const Machine& m : s.Model.MachineList()) {
        // The first generation shows no planned machines; the continue drops their snapshots along
        // with them.
        if (m.Planned && s.Gen == 1) continue;
        rows.push_back(RealizedSetting(s, m));
        for (const Snapshot& snap : m.Snapshots) rows.push_back(SnapshotSetting(s, m, snap));
        if (s.Gen == 2)
            for (const RecoveryPoint& point : m.Replication.RecoveryPoints)
                rows.push_back(RecoveryPointSetting(s, m, point));
    }
    return rows;
}

// Sets up the schema once per namespace, while the rows are built anew from the model at each
// request. The class definitions and the Set calls in the row builders must agree on property
// names and types for each generation.
void DefineSystemSettings(Namespace& space, int gen, int osLevel) {
    // Settings of the machines: realized, snapshots, planned.
    {
        ClassDef c(QStringLiteral("Msvm_VirtualSystemSettingData"),
                   QStringLiteral("CIM_VirtualSystemSettingData"));
        c.Key("InstanceID")
            .Property("BIOSGUID")
            .Property("BIOSSerialNumber")
            .Property("BaseBoardSerialNumber")
            .Property("ChassisSerialNumber")
            .Property("ChassisAssetTag")
            .Property("BIOSNumLock", CimType::Boolean)
            .Array("BootOrder", CimType::UInt16)
            .Property("Parent");
        // The schema forks at the same place as the row builders: Notes is declared here as a
        // single string, and the properties that only the second generation fills are in the other
        // branch.
        if (gen == 1) {
            c.Property("Notes")
                .Array("NumaNodeList", CimType::UInt16)
                .Property("NumaNodesAreRequired", CimType::Boolean);
        } else {
            // Several of these, such as Architecture, BootSourceOrder, SecureBootTemplateId and
            // the MMIO gap sizes, are declared so that clients can select them, but the row
            // builders above give them no value. AllowReducedFcRedundancy takes its false from the
            // declaration.
            c.Property("Architecture")
                .Property("VirtualSystemSubType")
                .Array("BootSourceOrder")
                .Property("UserSnapshotType", CimType::UInt16)
                .Property("IsSaved", CimType::Boolean)
                .Property("AdditionalRecoveryInformation")
                .Property("AllowFullSCSICommandSet", CimType::Boolean)
                .Property("DebugChannelId", CimType::UInt32)
                .Property("DebugPortEnabled", CimType::UInt16)
                .Property("DebugPort", CimType::UInt32)
                .Property("Version")
                .Property("IncrementalBackupEnabled", CimType::Boolean)
                .Property("VirtualNumaEnabled", CimType::Boolean)
                .Property("AllowReducedFcRedundancy", CimType::Boolean, false)
                .Property("SecureBootEnabled", CimType::Boolean)
                .Property("SecureBootTemplateId")
                .Property("AutomaticSnapshotsEnabled", CimType::Boolean)
                .Property("IsAutomaticSnapshot", CimType::Boolean)
                .Property("PauseAfterBootFailure", CimType::Boolean)
                .Property("NetworkBootPreferredProtocol", CimType::UInt16)
                .Property("LowMmioGapSize", CimType::UInt64)
                .Property("HighMmioGapSize", CimType::UInt64);
        }
        c.Dynamic(
            Source(gen, [](const Scope& s, const InstanceRequest& r, std::vector<wmi::ObjectData>& out) {
                // An empty key stands for a request for all instances. Otherwise the id is
                // compared before a row is built, so looking up one setting does not build the
                // settings of every machine. Case is ignored: "microsoft:ab" finds the machine
                // with id "AB".
                const QString asked = AskedKey(r, "InstanceID");
                for (const Machine& m : s.Model.MachineList()) {
                    if (m.Planned && s.Gen == 1) continue;
                    if (asked.isEmpty() ||
                        asked.compare(QStringLiteral("Microsoft:") + m.Id, Qt::CaseInsensitive) == 0)
                        out.push_back(RealizedSetting(s, m));
                    // Snapshots are tested even if the machine's own id did not match, since the
                    // key asked for may be that of a snapshot.
                    for (const Snapshot& snap : m.Snapshots)
                        if (asked.isEmpty() ||
                            asked.compare(QStringLiteral("Microsoft:") + snap.Id, Qt::CaseInsensitive) == 0)
                            out.push_back(SnapshotSetting(s, m, snap));
                    // Recovery points exist as settings in the second generation only, so a
                    // first-generation lookup by such an id finds nothing.
                    if (s.Gen == 2)
                        for (const RecoveryPoint& point : m.Replication.RecoveryPoints)
                            if (asked.isEmpty() || asked.compare(QStringLiteral("Microsoft:") + point.Id,
                                                                 Qt::CaseInsensitive) == 0)
                                out.push_back(RecoveryPointSetting(s, m, point));
                }
            }));
        Define(space, std::move(c));
    }
    if (gen == 1) {
        // Before 2008 R2 the global settings derive from the plain setting data.
        ClassDef c(QStringLiteral("Msvm_VirtualSystemGlobalSettingData"),
                   osLevel >= 601 ? QStringLiteral("CIM_VirtualSystemSettingData")
                                  : QStringLiteral("CIM_SettingData"));
        // VirtualSystemType, SettingType and AllowFullSCSICommandSet get their values from the
        // defaults given here; the source below does not set them.
        c.Key("InstanceID")
            .Property("SystemName")
            .Property("VirtualSystemType", CimType::UInt16, 301)
            .Property("AutoActivate", CimType::Boolean)
            .Property("OtherVirtualSystemType")
            .Property("CreationTime", CimType::DateTime)
            .Property("ExternalDataRoot")
            .Property("SettingType", CimType::UInt16, 32768)
            .Property("SnapshotDataRoot")
            .Property("AutomaticStartupAction", CimType::UInt16)
            .Property("AutomaticStartupActionDelay", CimType::DateTime)
            .Property("AutomaticShutdownAction", CimType::UInt16)
            .Property("AutomaticRecoveryAction", CimType::UInt16)
            .Property("AdditionalRecoveryInformation")
            .Property("ScopeOfResidence")
            .Property("DebugChannelId", CimType::UInt32)
            .Property("DebugPort", CimType::UInt32)
            .Property("DebugPortEnabled", CimType::UInt16)
            .Property("AllowFullSCSICommandSet", CimType::Boolean, false)
            .Property("Version");
        // The request is not looked at, so each call builds a row for every machine that is not
        // planned.
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            for (const Machine& m : s.Model.MachineList()) {
                if (m.Planned) continue;
                wmi::ObjectData o =
                    s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemGlobalSettingData"));
                // DefineSettingLinks spells out this same key to build its paths. If one changes
                // without the other, Msvm_ElementSettingData points at instances that do not
                // exist.
                Set(o, "InstanceID", QStringLiteral("Microsoft:%1\\Global").arg(m.Id));
                Set(o, "Caption", QStringLiteral("Global Virtual Machine Settings"));
                Set(o, "Description", QStringLiteral("Global settings for the virtual machine"));
                Set(o, "ElementName", m.Name);
                Set(o, "SystemName", m.Id);
                Set(o, "CreationTime", Time(s, m.Created));
                Set(o, "ExternalDataRoot", DataFolder(m));
                Set(o, "SnapshotDataRoot", DataFolder(m));
                // The first generation counts these actions from 0 where the second counts from 2.
                Set(o, "AutomaticStartupAction", std::max(0, m.AutomaticStartupAction - 2));
                Set(o, "AutomaticStartupActionDelay", Interval(m.AutomaticStartupDelaySeconds));
                Set(o, "AutomaticShutdownAction", std::max(0, m.AutomaticShutdownAction - 2));
                Set(o, "AutomaticRecoveryAction", std::max(0, m.AutomaticRecoveryAction - 2));
                Set(o, "AdditionalRecoveryInformation", QString());
                Set(o, "ScopeOfResidence", QString());
                Set(o, "DebugChannelId", 0);
                Set(o, "DebugPort", 0);
                Set(o, "DebugPortEnabled", 0);
                Set(o, "Version", ConfigVersion(s));
                out.push_back(std::move(o));
            }
        }));
        Define(space, std::move(c));
    }
}

// Two associations are defined here. Msvm_SettingsDefineState ties a machine to its realized
// setting in both generations, while Msvm_ElementSettingData depends on the generation and also
// covers the management service.
void DefineSettingLinks(Namespace& space, int gen) {
    DefineLink(space, gen, QStringLiteral("Msvm_SettingsDefineState"),
               QStringLiteral("CIM_SettingsDefineState"), {"ManagedElement", "CIM_ManagedElement"},
               {"SettingData", "CIM_SettingData"}, [](const Scope& s, const AddLink& add) {
                   // Snapshot settings are left out, because only the realized setting describes
                   // the machine as it is now. The machine and its setting share one id, hence
                   // m.Id on both sides.
                   for (const Machine& m : s.Model.MachineList())
                       if (!m.Planned) add(SystemPath(s, m.Id), SettingPath(s, m.Id));
               });
    {
        // Built by hand because its rows also carry IsDefault and IsCurrent, for which the
        // two-path callback of DefineLink has no room.
        ClassDef c(QStringLiteral("Msvm_ElementSettingData"), QStringLiteral("CIM_ElementSettingData"));
        c.Reference(QStringLiteral("ManagedElement"), QStringLiteral("CIM_ManagedElement"), true)
            .Reference(QStringLiteral("SettingData"), QStringLiteral("CIM_SettingData"), true)
            .Association();
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            const auto add = [&](const QString& element, const QString& setting) {
                wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ElementSettingData"));
                Set(o, "ManagedElement", element);
                Set(o, "SettingData", setting);
                Set(o, "IsDefault", 1);
                Set(o, "IsCurrent", 1);
                out.push_back(std::move(o));
            };
            // The path needs all four keys of the service, with the host's name as SystemName.
            const QString service = PathOf(
                s, QStringLiteral("Msvm_VirtualSystemManagementService"),
                {{QStringLiteral("CreationClassName"), QStringLiteral("Msvm_VirtualSystemManagementService")},
                 {QStringLiteral("Name"), QStringLiteral("vmms")},
                 {QStringLiteral("SystemCreationClassName"), QStringLiteral("Msvm_ComputerSystem")},
                 {QStringLiteral("SystemName"), s.HostName}});
            // Added outside the loop, so a host without machines still has this one row.
            add(service,
                PathOf(s, QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData"),
                       {{QStringLiteral("InstanceID"), QStringLiteral("Microsoft:%1").arg(s.HostName)}}));
            for (const Machine& m : s.Model.MachineList()) {
                if (m.Planned) continue;
                // In the first generation the machine leads to its global settings, in the second
                // straight to its realized setting, as there is no global class.
                if (s.Gen == 1)
                    add(SystemPath(s, m.Id), PathOf(s, QStringLiteral("Msvm_VirtualSystemGlobalSettingData"),
                                                    {{QStringLiteral("InstanceID"),
                                                      QStringLiteral("Microsoft:%1\\Global").arg(m.Id)}}));
                else
                    add(SystemPath(s, m.Id), SettingPath(s, m.Id));
            }
        }));
        Define(space, std::move(c));
    }
}

void DefineSnapshotLinks(Namespace& space, int gen) {
    DefineLink(space, gen, QStringLiteral("Msvm_SnapshotOfVirtualSystem"),
               QStringLiteral("CIM_SnapshotOfVirtualSystem"), {"Antecedent", "CIM_ComputerSystem"},
               {"Dependent", "CIM_VirtualSystemSettingData"}, [](const Scope& s, const AddLink& add) {
                   for (const Machine& m : s.Model.MachineList()) {
                       for (const Snapshot& snap : m.Snapshots)
                           add(SystemPath(s, m.Id), SettingPath(s, snap.Id));
                       // The same generation test as in the settings source, so each link to a
                       // recovery point has a setting at its far end.
                       if (s.Gen == 2)
                           for (const RecoveryPoint& point : m.Replication.RecoveryPoints)
                               add(SystemPath(s, m.Id), SettingPath(s, point.Id));
                   }
               });
}

}  // namespace hostsim::virt::rows
