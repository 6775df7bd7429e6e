// The host services of the virtualization namespaces: the management service with its settings
// and the summary it hands out, the migration service's settings and networks, the replication
// service's settings and authorizations, and each replicated machine's replication settings.
#include "hostsim/virt/ClassFamilies.h"

#include "hostsim/Computer.h"

#include <algorithm>
#include <cmath>

namespace hostsim::virt::rows {

using wmi::CimType;

namespace {

// The text handed to DerivedGuid is the host name, a backslash and the given word, so host HV1
// gives "HV1\migration" and "HV1\replication". The two service settings therefore start from
// different inputs on one host, and the same service starts from different inputs on two hosts.
QString ServiceSettingId(const Scope& s, const char* what) {
    return QStringLiteral("Microsoft:%1")
        .arg(DerivedGuid(s.HostName + QLatin1Char('\\') + QLatin1String(what)));
}

// Apart from the host name in SystemName, this row is made of constants and reads nothing from the
// model. CreationClassName, Name, SystemCreationClassName and SystemName are the keys declared in
// DefineManagementService, so changing one of them changes the identity under which clients
// address the service.
wmi::ObjectData ManagementService(const Scope& s) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemManagementService"));
    Set(o, "CreationClassName", QStringLiteral("Msvm_VirtualSystemManagementService"));
    Set(o, "Name", QStringLiteral("vmms"));
    Set(o, "SystemCreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "SystemName", s.HostName);
    Set(o, "Caption", QStringLiteral("Hyper-V Virtual System Management Service"));
    Set(o, "Description", QStringLiteral("Service for the management of virtual machines"));
    Set(o, "ElementName", QStringLiteral("Virtual System Management Service"));
    Set(o, "EnabledState", 2);
    Set(o, "EnabledDefault", 2);
    Set(o, "RequestedState", 12);
    Set(o, "HealthState", 5);
    // OperationalStatus and StatusDescriptions are parallel arrays in the CIM schema: the text at
    // an index describes the status at the same index. Keep them the same length when adding an
    // entry.
    Set(o, "OperationalStatus", U16s({2}));
    Set(o, "StatusDescriptions", wmi::Variant::Strings({QStringLiteral("OK")}));
    Set(o, "Started", true);
    Set(o, "StartMode", QStringLiteral("Automatic"));
    return o;
}

// The values come straight from the model's settings each time a row is made, so a changed setting
// shows in the next row without any refresh step. The reference points into the model, which is
// why the model's lock must be held while the row is filled. The InstanceID uses the plain host
// name here, not a derived guid as the migration and replication settings do.
wmi::ObjectData ManagementServiceSetting(const Scope& s) {
    const ServiceSettings& v = s.Model.SettingsRef();
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData"));
    Set(o, "InstanceID", QStringLiteral("Microsoft:%1").arg(s.HostName));
    Set(o, "Caption", QStringLiteral("Hyper-V"));
    Set(o, "ElementName", QStringLiteral("Hyper-V"));
    Set(o, "Description", QStringLiteral("Settings for the Virtual System Management Service"));
    Set(o, "DefaultExternalDataRoot", v.DefaultExternalDataRoot);
    Set(o, "DefaultVirtualHardDiskPath", v.DefaultVirtualHardDiskPath);
    Set(o, "MinimumMacAddress", v.MinimumMacAddress);
    Set(o, "MaximumMacAddress", v.MaximumMacAddress);
    Set(o, "BiosLockString", QString());
    Set(o, "PrimaryOwnerName", QStringLiteral("Administrator"));
    Set(o, "PrimaryOwnerContact", QString());
    // Which of these three properties exist depends on the generation and the OS level. Asking the
    // instance leaves that decision in one place, the class definition in DefineManagementService.
    // For example, ScopeOfResidence is declared for generation 1 only and
    // EnhancedSessionModeEnabled for generation 2 only, so no namespace takes both branches.
    if (o.Find(QStringLiteral("NumaSpanningEnabled"))) Set(o, "NumaSpanningEnabled", v.NumaSpanning);
    if (o.Find(QStringLiteral("EnhancedSessionModeEnabled")))
        Set(o, "EnhancedSessionModeEnabled", v.EnhancedSessionMode);
    if (o.Find(QStringLiteral("ScopeOfResidence"))) Set(o, "ScopeOfResidence", QString());
    return o;
}

// Unlike ManagementServiceSetting, this builder doesn't ask the instance what it has. It repeats
// the generation and level tests under which DefineMigrationAndReplication declares the
// properties, so the two sets of conditions have to change together.
wmi::ObjectData MigrationSetting(const Scope& s) {
    const ServiceSettings& v = s.Model.SettingsRef();
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemMigrationServiceSettingData"));
    Set(o, "InstanceID", ServiceSettingId(s, "migration"));
    Set(o, "Caption", QStringLiteral("Virtual System Migration Service Settings"));
    Set(o, "ElementName", QStringLiteral("Virtual System Migration Service Settings"));
    Set(o, "EnableVirtualSystemMigration", v.MigrationEnabled);
    Set(o, "MaximumActiveVirtualSystemMigration", v.MaximumActiveMigrations);
    if (s.Gen == 2) {
        Set(o, "MaximumActiveStorageMigration", v.MaximumActiveStorageMigrations);
        Set(o, "AuthenticationType", v.MigrationAuthenticationType);
        // A generation 2 row at level 602 gets the storage maximum and the authentication type but
        // neither transport option; from 603 on it gets all four.
        if (s.OsLevel >= 603) {
            Set(o, "EnableCompression", v.MigrationCompression);
            Set(o, "EnableSmbTransport", v.MigrationSmbTransport);
        }
    }
    return o;
}

// The class using this builder is defined for the second generation only, so there are no
// generation tests here. Caption, Description and ElementName aren't set because the class
// definition supplies their default texts.
wmi::ObjectData ReplicationSetting(const Scope& s) {
    const ServiceSettings& v = s.Model.SettingsRef();
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ReplicationServiceSettingData"));
    Set(o, "InstanceID", ServiceSettingId(s, "replication"));
    Set(o, "RecoveryServerEnabled", v.RecoveryServerEnabled);
    Set(o, "AllowedAuthenticationType", v.AllowedAuthenticationType);
    Set(o, "CertificateThumbPrint", v.CertificateThumbPrint);
    Set(o, "HttpPort", v.HttpPort);
    Set(o, "HttpsPort", v.HttpsPort);
    Set(o, "MonitoringInterval", v.MonitoringInterval);
    // The start time is optional: an invalid date is reported as null and never reaches the time
    // conversion.
    Set(o, "MonitoringStartTime",
        v.MonitoringStartTime.isValid() ? Time(s, v.MonitoringStartTime) : wmi::Variant::Null());
    Set(o, "DefaultStorageLocation", v.DefaultStorageLocation);
    return o;
}

// A machine's replication settings. The local host is the primary unless the machine is a
// replica (or a test replica of one), whose primary is the partner.
wmi::ObjectData ReplicationOfMachine(const Scope& s, const Machine& m) {
    // The caller passes only machines that aren't planned and whose replication mode isn't 0, so r
    // describes a real relationship.
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ReplicationSettingData"));
    const Replication& r = m.Replication;
    // Modes 1 and 4 put the primary on this host; any other mode that gets here swaps the two
    // roles. With host HV1 and partner HV2, mode 1 gives primary HV1 and recovery HV2, while mode
    // 2 gives primary HV2 and recovery HV1.
    const bool primaryHere = r.Mode == 1 || r.Mode == 4;
    const QString primary = primaryHere ? s.HostName : r.Partner;
    const QString recovery = primaryHere ? r.Partner : s.HostName;
    // The connection points are full names, as the relationship was set up with them.
    const auto computer = s.Model.Host();
    // Only the local side has two forms, the short HostName for the host system properties and
    // this one for the connection points. The partner's stored name serves for both. If the model
    // no longer has a computer to ask, the short name stands in, so the connection point is still
    // filled.
    const QString own = computer ? ConnectionPointOf(*computer) : s.HostName;
    const QString primaryPoint = primaryHere ? own : r.Partner;
    const QString recoveryPoint = primaryHere ? r.Partner : own;
    // The "\HVR" ending keeps this row apart from the machine's ordinary setting, whose id is
    // "Microsoft:" followed by the setting id alone. Since the rest is the machine's id, a machine
    // has one such row.
    Set(o, "InstanceID", QStringLiteral("Microsoft:%1\\HVR").arg(m.Id));
    Set(o, "Caption", QStringLiteral("Replication Settings"));
    Set(o, "Description", QStringLiteral("Virtual Machine Replication Settings Data"));
    Set(o, "ElementName", m.Name);
    Set(o, "VirtualSystemIdentifier", m.Id);
    Set(o, "VirtualSystemType", QStringLiteral("Microsoft:Hyper-V:Replica"));
    // Notes are stored as one text but published as an array of lines: "a\nb" becomes two
    // elements. Empty notes give an array holding one empty string, not null and not an empty
    // array.
    Set(o, "Notes",
        m.Config.Notes.isEmpty() ? wmi::Variant::Strings({QString()})
                                 : wmi::Variant::Strings(m.Config.Notes.split(QLatin1Char('\n'))));
    Set(o, "CreationTime", Time(s, m.Created));
    Set(o, "ConfigurationID", m.Id);
    // The model keeps a single data folder for a machine, so the configuration, snapshot, suspend,
    // swap file and log roots all report the same path.
    Set(o, "ConfigurationDataRoot", DataFolder(m));
    Set(o, "ConfigurationFile", ConfigFile(s, m));
    Set(o, "SnapshotDataRoot", DataFolder(m));
    Set(o, "SuspendDataRoot", DataFolder(m));
    Set(o, "SwapFileDataRoot", DataFolder(m));
    Set(o, "LogDataRoot", DataFolder(m));
    Set(o, "AutomaticStartupAction", m.AutomaticStartupAction);
    Set(o, "AutomaticStartupActionDelay", Interval(m.AutomaticStartupDelaySeconds));
    Set(o, "AutomaticStartupActionSequenceNumber", 0);
    Set(o, "AutomaticShutdownAction", m.AutomaticShutdownAction);
    Set(o, "AutomaticRecoveryAction", m.AutomaticRecoveryAction);
    const ReplicationSettings& v = r.Settings;
    // Turns an optional setting into a value or null, so a client can tell "not set" from a real
    // 0. The parameter is generic and the value is cast to int because the settings passed in need
    // not share one integer type.
    const auto nullable = [](const auto& value) {
        return value ? wmi::Variant(static_cast<int>(*value)) : wmi::Variant::Null();
    };
    Set(o, "AuthenticationType", nullable(v.AuthenticationType));
    Set(o, "CertificateThumbPrint", QString());
    Set(o, "RootCertificateThumbPrint", QString());
    Set(o, "CompressionEnabled", true);
    Set(o, "BypassProxyServer", false);
    Set(o, "RecoveryConnectionPoint", recoveryPoint);
    Set(o, "RecoveryHostSystem", recovery);
    Set(o, "PrimaryConnectionPoint", primaryPoint);
    Set(o, "PrimaryHostSystem", primary);
    const ServiceSettings& host = s.Model.SettingsRef();
    // A stored port of -1 means "use the host's own service port": HttpsPort when the
    // authentication type is 2, otherwise HttpPort, which includes an unset type, since an empty
    // optional never equals 2. Any other stored port, such as 8080, is passed on as it is. An
    // unset port doesn't equal -1 either, so it goes through nullable and becomes null.
    Set(o, "RecoveryServerPortNumber",
        v.RecoveryServerPort == -1 ? wmi::Variant(v.AuthenticationType == 2 ? host.HttpsPort : host.HttpPort)
                                   : nullable(v.RecoveryServerPort));
    Set(o, "RecoveryHistory", nullable(v.RecoveryHistory));
    Set(o, "ApplicationConsistentSnapshotInterval", nullable(v.ApplicationConsistentSnapshotInterval));
    Set(o, "ReplicationInterval", r.IntervalSeconds);
    // The replicated disks: the storage settings of the machine's virtual hard disks.
    ResourceSink sink;
    // The class restriction has to be in place before Resources runs, since Resources fills the
    // sink in that one call. Only the storage rows are of use here, and their paths are what the
    // property holds.
    sink.Only = QStringLiteral("Msvm_StorageAllocationSettingData");
    Resources(s, m, m.Id, m.Config, sink);
    QStringList disks;
    // The storage class alone isn't a close enough filter, so the resource type is checked as well
    // and rows with a type other than 31 are dropped. The paths keep the order of the sink. A
    // machine with no matching row still gets an array, an empty one.
    for (const wmi::ObjectData& row : sink.Rows)
        if (GetValue(row, QStringLiteral("ResourceType")).ToInt() == 31) disks << row.Path();
    Set(o, "IncludedDisks", wmi::Variant::Strings(disks));
    return o;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a state added
// to MachineState later. Until such a state is given a case, the return after the switch treats it
// as having no picture.
QString PictureState(MachineState state) {
    switch (state) {
        case MachineState::Off:
        case MachineState::Saved:
            return {};
        case MachineState::Running:
        // Pausing freezes the guest, so its last picture is the running one. Taking a snapshot
        // doesn't change what the console shows either, so these three states share a text.
        case MachineState::Paused:
        case MachineState::Snapshotting:
            return QStringLiteral("Running");
        case MachineState::Starting:
            return QStringLiteral("Starting");
        case MachineState::Stopping:
            return QStringLiteral("Stopping");
        case MachineState::Saving:
            return QStringLiteral("Saving");
        case MachineState::Pausing:
            return QStringLiteral("Pausing");
        case MachineState::Resuming:
            return QStringLiteral("Resuming");
    }
    return {};
}

// Codes fall into two blocks, 0 to 11 and 100 to 113; whatever lies between or above is unknown. A
// generation 1 namespace at level 601, build 7600 knows 0 to 7 and 100 to 109. Build 7601 adds 8
// and 110 to 113. Code 9 needs generation 2, and 10 and 11 also need level 1000.
bool KnowsSummaryCode(const Scope& s, quint32 code) {
    // The build number decides only at level 601; higher levels pass whatever their build, and
    // lower ones fail. DefineManagementService uses a flag of the same name to choose the extra
    // generation 1 summary properties, so look at both when changing either.
    const bool servicePack = s.OsLevel > 601 || (s.OsLevel == 601 && s.OsBuild >= 7601);
    if (code <= 7) return true;
    if (code == 8) return s.Gen == 2 || servicePack;
    if (code == 9) return s.Gen == 2;
    if (code == 10 || code == 11) return s.Gen == 2 && s.OsLevel >= 1000;
    if (code >= 100 && code <= 109) return true;
    if (code >= 110 && code <= 113) return s.Gen == 2 || servicePack;
    return false;
}

// The load is computed from the id and the second alone, with no stored state, so a history can be
// rebuilt for past seconds and will match what was reported then. It adds a base for the machine,
// two slow waves and a small jitter for the second.
int LoadAt(const QString& machineId, std::int64_t second) {
    quint32 seed = 2166136261u;
    // This is the FNV-1a scheme applied to UTF-16 units, relying on unsigned 32-bit wraparound.
    // Qt's own qHash is seeded differently in each process by default, which would change the
    // figures between runs. The hash is sensitive to letter case, so callers must pass an id in
    // one consistent spelling.
    for (QChar c : machineId) seed = (seed ^ c.unicode()) * 16777619u;
    // Multiplying by a large odd number and keeping the low 32 bits spreads neighbouring seconds
    // far apart. The shifts that follow fold high bits into the low ones, so the jitter doesn't
    // simply step along with the second.
    quint32 mix = seed ^ static_cast<quint32>(second * 2654435761u);
    mix ^= mix >> 15;
    mix *= 2246822519u;
    mix ^= mix >> 13;
    // The base lies between 6 and 27 and stays fixed for a machine. The waves repeat about every
    // 145 and 31 seconds (2π times 23 and 5), and the offsets taken from the seed keep machines
    // from rising and falling together.
    const double base = 6 + seed % 22;
    const double wave = 9 * std::sin((static_cast<double>(second) + seed % 97) / 23.0) +
                        4 * std::sin((static_cast<double>(second) + seed % 13) / 5.0);
    const double value = base + wave + static_cast<double>(mix % 7);
    // The waves reach at most 13 either way and the jitter is 0 to 6, so the sum lies between
    // about -7 and 46. The lower bound is the one that matters: a base of 6 at the bottom of both
    // waves would otherwise give a negative load. The upper bound takes effect only if the
    // constants above grow.
    return std::clamp(static_cast<int>(std::lround(value)), 0, 100);
}

// Each class is built in a local ClassDef, given its methods and row source, and then moved into
// the namespace. The definition must be complete before Define, because the local is moved from
// afterwards. The inner blocks keep such a spent object from being reused by mistake.
void DefineManagementService(Namespace& space, int gen, int osLevel, int osBuild) {
    const bool servicePack = HasServicePack(osLevel, osBuild);

    // The management service with its settings, and the summary it hands out.
    {
        ClassDef c(QStringLiteral("Msvm_VirtualSystemManagementService"),
                   QStringLiteral("CIM_VirtualSystemManagementService"));
        c.Key("SystemCreationClassName").Key("SystemName").Key("CreationClassName").Key("Name");
        // The first list holds the input parameters and the second the outputs, with true marking
        // an array. The handler captures gen by value because it is kept with the class and runs
        // long after this function has returned.
        c.Method(QStringLiteral("GetSummaryInformation"),
                 {Param(QStringLiteral("SettingData"), CimType::Reference, true,
                        QStringLiteral("CIM_VirtualSystemSettingData")),
                  Param(QStringLiteral("RequestedInformation"), CimType::UInt32, true)},
                 {Param(QStringLiteral("SummaryInformation"), CimType::Object, true,
                        QStringLiteral("Msvm_SummaryInformation"))},
                 [gen](MethodCall& call) { GetSummaryInformation(call, gen); });
        c.Method(QStringLiteral("GetVirtualSystemThumbnailImage"),
                 {Param(QStringLiteral("TargetSystem"), CimType::Reference, false,
                        QStringLiteral("CIM_VirtualSystemSettingData")),
                  Param(QStringLiteral("WidthPixels"), CimType::UInt16),
                  Param(QStringLiteral("HeightPixels"), CimType::UInt16)},
                 {Param(QStringLiteral("ImageData"), CimType::UInt8, true)},
                 [gen](MethodCall& call) { GetVirtualSystemThumbnailImage(call, gen); });
        const QString ref = QStringLiteral("CIM_ComputerSystem");
        const QString job = QStringLiteral("CIM_ConcreteJob");
        // The generations name these operations and their parameters differently, for example
        // DefinedSystem against ResultingSystem, yet both go to the same DefineSystem and
        // DestroySystem handlers. Passing gen is what lets a handler know which set of names
        // applies to the call.
        if (gen == 1) {
            c.Method(QStringLiteral("DefineVirtualSystem"),
                     {Param(QStringLiteral("SystemSettingData")),
                      Param(QStringLiteral("ResourceSettingData"), CimType::String, true),
                      Param(QStringLiteral("SourceSetting"), CimType::Reference, false,
                            QStringLiteral("CIM_VirtualSystemSettingData"))},
                     {Param(QStringLiteral("DefinedSystem"), CimType::Reference, false, ref),
                      Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { DefineSystem(call, gen); });
            c.Method(QStringLiteral("DestroyVirtualSystem"),
                     {Param(QStringLiteral("ComputerSystem"), CimType::Reference, false, ref)},
                     {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { DestroySystem(call, gen); });
        } else {
            c.Method(QStringLiteral("DefineSystem"),
                     {Param(QStringLiteral("SystemSettings")),
                      Param(QStringLiteral("ResourceSettings"), CimType::String, true),
                      Param(QStringLiteral("ReferenceConfiguration"), CimType::Reference, false,
                            QStringLiteral("CIM_VirtualSystemSettingData"))},
                     {Param(QStringLiteral("ResultingSystem"), CimType::Reference, false, ref),
                      Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { DefineSystem(call, gen); });
            c.Method(QStringLiteral("DestroySystem"),
                     {Param(QStringLiteral("AffectedSystem"), CimType::Reference, false, ref)},
                     {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { DestroySystem(call, gen); });
        }
        // Source supplies the Scope, so the row builder needs no captures. The request is ignored
        // because the service has exactly one row, whatever the query asks for.
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            out.push_back(ManagementService(s));
        }));
        Define(space, std::move(c));
    }
    {
        ClassDef c(QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData"),
                   QStringLiteral("CIM_SettingData"));
        // Caption, Description and ElementName, which ManagementServiceSetting also fills, aren't
        // declared here; they come from the CIM base class.
        c.Key("InstanceID")
            .Property("BiosLockString")
            .Property("DefaultExternalDataRoot")
            .Property("DefaultVirtualHardDiskPath")
            .Property("MaximumMacAddress")
            .Property("MinimumMacAddress")
            .Property("PrimaryOwnerContact")
            .Property("PrimaryOwnerName");
        // These conditions are the ones that the Find tests in ManagementServiceSetting follow. A
        // property added here under a condition needs the same kind of test there, or the builder
        // would set it on instances that lack it.
        if (gen == 1) c.Property("ScopeOfResidence");
        if (gen == 2 || osLevel >= 601) c.Property("NumaSpanningEnabled", CimType::Boolean);
        if (gen == 2)
            c.Property("CurrentWWNNAddress")
                .Property("MaximumWWPNAddress")
                .Property("MinimumWWPNAddress")
                .Property("EnhancedSessionModeEnabled", CimType::Boolean);
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            out.push_back(ManagementServiceSetting(s));
        }));
        Define(space, std::move(c));
    }
    // Neither generation gives the summary class a key or a row source. Its instances go out as
    // embedded objects in the SummaryInformation output of GetSummaryInformation and aren't listed
    // by a source of their own.
    if (gen == 1) {
        ClassDef c(QStringLiteral("Msvm_SummaryInformation"));
        c.Property("Name")
            .Property("ElementName")
            .Property("EnabledState", CimType::UInt16)
            .Property("HealthState", CimType::UInt16)
            .Property("Notes")
            .Property("NumberOfProcessors", CimType::UInt16)
            .Array("ThumbnailImage", CimType::UInt8)
            .Property("CreationTime", CimType::DateTime)
            .Property("ProcessorLoad", CimType::UInt16)
            .Array("ProcessorLoadHistory", CimType::UInt16)
            .Property("MemoryUsage", CimType::UInt64)
            .Property("Heartbeat", CimType::UInt16)
            .Property("UpTime", CimType::UInt64)
            .Property("GuestOperatingSystem")
            .Object("Snapshots", QStringLiteral("CIM_VirtualSystemSettingData"), true)
            .Object("AsynchronousTasks", QStringLiteral("CIM_ConcreteJob"), true);
        // Only hosts that pass the service pack test have these five in generation 1. Generation 2
        // declares them without a test, some in the base class and some in the derived one.
        if (servicePack)
            c.Property("MemoryAvailable", CimType::SInt32)
                .Property("AvailableMemoryBuffer", CimType::SInt32)
                .Array("OperationalStatus", CimType::UInt16)
                .Array("StatusDescriptions")
                .Property("AllocatedGPU");
        Define(space, std::move(c));
    } else {
        ClassDef b(QStringLiteral("Msvm_SummaryInformationBase"));
        b.Property("Caption")
            .Property("Description")
            .Property("InstanceID")
            .Property("CreationTime", CimType::DateTime)
            .Property("ElementName")
            .Property("EnabledState", CimType::UInt16)
            .Property("OtherEnabledState")
            .Property("HealthState", CimType::UInt16)
            .Property("Name")
            .Property("Notes")
            .Property("Version")
            .Property("NumberOfProcessors", CimType::UInt16)
            .Array("OperationalStatus", CimType::UInt16)
            .Array("StatusDescriptions")
            .Property("UpTime", CimType::UInt64)
            .Property("EnhancedSessionModeState", CimType::UInt16)
            .Array("VirtualSwitchNames")
            .Property("VirtualSystemSubType")
            .Property("HostComputerSystemName");
        // The base only carries the shared properties, so it is marked abstract. It is defined
        // first because Msvm_SummaryInformation names it as its parent.
        b.Abstract();
        Define(space, std::move(b));
        ClassDef c(QStringLiteral("Msvm_SummaryInformation"), QStringLiteral("Msvm_SummaryInformationBase"));
        c.Property("AllocatedGPU")
            .Property("Shielded", CimType::Boolean)
            .Object("AsynchronousTasks", QStringLiteral("CIM_ConcreteJob"), true)
            .Property("GuestOperatingSystem")
            .Property("Heartbeat", CimType::UInt16)
            .Property("MemoryUsage", CimType::UInt64)
            .Property("MemoryAvailable", CimType::SInt32)
            .Property("AvailableMemoryBuffer", CimType::SInt32)
            .Property("SwapFilesInUse", CimType::Boolean)
            .Property("ProcessorLoad", CimType::UInt16)
            .Array("ProcessorLoadHistory", CimType::UInt16)
            .Object("Snapshots", QStringLiteral("CIM_VirtualSystemSettingData"), true)
            .Array("ThumbnailImage", CimType::UInt8)
            .Property("ThumbnailImageWidth", CimType::UInt16)
            .Property("ThumbnailImageHeight", CimType::UInt16)
            .Property("ReplicationState", CimType::UInt16)
            .Property("ReplicationHealth", CimType::UInt16)
            .Property("ReplicationMode", CimType::UInt16)
            .Property("ApplicationHealth", CimType::UInt16)
            .Property("IntegrationServicesVersionState", CimType::UInt16)
            .Property("MemorySpansPhysicalNumaNodes", CimType::Boolean);
        Define(space, std::move(c));
    }
}

void DefineMigrationAndReplication(Namespace& space, int gen, int osLevel) {
    // Host service settings read at connection: live migration (from 2008 R2 on) and replication.
    if (gen == 2 || osLevel >= 601) {
        ClassDef c(QStringLiteral("Msvm_VirtualSystemMigrationServiceSettingData"),
                   QStringLiteral("CIM_SettingData"));
        c.Key("InstanceID")
            .Property("EnableVirtualSystemMigration", CimType::Boolean)
            .Property("MaximumActiveVirtualSystemMigration", CimType::UInt32);
        if (gen == 2) {
            c.Property("MaximumActiveStorageMigration", CimType::UInt32)
                .Property("AuthenticationType", CimType::UInt32);
            // Compression starts as true and SMB transport as false in the class, but
            // MigrationSetting overwrites both with the model's values. Its own test for level 603
            // has to stay equal to this one.
            if (osLevel >= 603)
                c.Property("EnableCompression", CimType::Boolean, true)
                    .Property("EnableSmbTransport", CimType::Boolean, false);
        }
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            out.push_back(MigrationSetting(s));
        }));
        Define(space, std::move(c));
    }
    if (gen == 2) {
        ClassDef n(QStringLiteral("Msvm_VirtualSystemMigrationNetworkSettingData"),
                   QStringLiteral("CIM_SettingData"));
        n.Key("InstanceID")
            .Property("SubnetNumber")
            .Property("PrefixLength", CimType::UInt8)
            .Property("Metric", CimType::UInt32)
            .Array("Tags");
        // Gives one row for each configured network and none when the list is empty.
        n.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            const auto& nets = s.Model.SettingsRef().MigrationNetworks;
            for (std::size_t i = 0; i < nets.size(); ++i) {
                wmi::ObjectData o =
                    s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemMigrationNetworkSettingData"));
                // The id is derived from the host name and the subnet text, not from the position
                // in the list, so adding, removing or reordering other networks leaves it as it
                // was. Two entries with the same subnet would start from the same input, so
                // subnets need to be distinct.
                Set(o, "InstanceID",
                    QStringLiteral("Microsoft:%1")
                        .arg(DerivedGuid(s.HostName + QStringLiteral("\\migration-network\\") +
                                         nets[i].Subnet)));
                Set(o, "ElementName", nets[i].Subnet);
                Set(o, "SubnetNumber", nets[i].Subnet);
                Set(o, "PrefixLength", nets[i].PrefixLength);
                Set(o, "Metric", nets[i].Metric);
                Set(o, "Tags", wmi::Variant::Strings(nets[i].Tags));
                out.push_back(std::move(o));
            }
        }));
        Define(space, std::move(n));

        ClassDef r(QStringLiteral("Msvm_ReplicationServiceSettingData"), QStringLiteral("CIM_SettingData"));
        // Caption, Description and ElementName are declared again here to give them default texts,
        // which ReplicationSetting relies on. The ports, the interval and the flags have defaults
        // too, but the builder replaces those with the model's settings.
        r.Key("InstanceID")
            .Property("Caption", CimType::String, QStringLiteral("Replication Service Settings"))
            .Property("Description", CimType::String,
                      QStringLiteral("Virtual Machine Replication Service Settings Data"))
            .Property("ElementName", CimType::String, QStringLiteral("Replication Service Settings"))
            .Property("RecoveryServerEnabled", CimType::Boolean, false)
            .Property("AllowedAuthenticationType", CimType::UInt16, 0)
            .Property("CertificateThumbPrint")
            .Property("HttpsPort", CimType::UInt16, 443)
            .Property("HttpPort", CimType::UInt16, 80)
            .Property("MonitoringStartTime", CimType::DateTime)
            .Property("MonitoringInterval", CimType::UInt32, 43200)
            .Property("DefaultStorageLocation");
        r.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            out.push_back(ReplicationSetting(s));
        }));
        Define(space, std::move(r));

        ClassDef a(QStringLiteral("Msvm_ReplicationAuthorizationSettingData"),
                   QStringLiteral("CIM_SettingData"));
        a.Key("InstanceID")
            .Property("AllowedPrimaryHostSystem")
            .Property("TrustGroup")
            .Property("ReplicaStorageLocation");
        a.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            const auto& list = s.Model.SettingsRef().Authorizations;
            for (std::size_t i = 0; i < list.size(); ++i) {
                wmi::ObjectData o =
                    s.Space.NewInstance(QStringLiteral("Msvm_ReplicationAuthorizationSettingData"));
                // Here the id is derived from the entry's position: the first one uses
                // "\authorization\0" after the host name. An id therefore stands for a place in
                // the list, and removing the first entry moves each later one to another id. The
                // index is put into the literal before the host name is joined on, so a percent
                // sign in the name can't be taken for a placeholder.
                Set(o, "InstanceID",
                    QStringLiteral("Microsoft:%1")
                        .arg(DerivedGuid(s.HostName + QStringLiteral("\\authorization\\%1").arg(i))));
                Set(o, "ElementName", list[i].PrimaryHost);
                Set(o, "AllowedPrimaryHostSystem", list[i].PrimaryHost);
                Set(o, "TrustGroup", list[i].TrustGroup);
                Set(o, "ReplicaStorageLocation", list[i].StorageLocation);
                out.push_back(std::move(o));
            }
        }));
        Define(space, std::move(a));

        // One per machine in a replication relationship.
        ClassDef rs(QStringLiteral("Msvm_ReplicationSettingData"),
                    QStringLiteral("CIM_VirtualSystemSettingData"));
        // The two resynchronization times are CIM intervals, eight digits of days followed by
        // hours, minutes and seconds, so the defaults read 18:30:00 and 06:00:00, a window that
        // runs past midnight. Properties such as VirtualSystemIdentifier and Notes, which
        // ReplicationOfMachine sets, aren't declared here and come from the parent class.
        rs.Key("InstanceID")
            .Property("AuthenticationType", CimType::UInt16)
            .Property("CertificateThumbPrint")
            .Property("RootCertificateThumbPrint")
            .Property("CompressionEnabled", CimType::Boolean)
            .Property("BypassProxyServer", CimType::Boolean)
            .Property("RecoveryConnectionPoint")
            .Property("RecoveryHostSystem")
            .Property("PrimaryConnectionPoint")
            .Property("PrimaryHostSystem")
            .Property("RecoveryServerPortNumber", CimType::UInt16, 0)
            .Property("ReplicateHostKvpItems", CimType::Boolean, true)
            .Property("ApplicationConsistentSnapshotInterval", CimType::UInt16)
            .Property("RecoveryHistory", CimType::UInt16, 0)
            .Array("IncludedDisks")
            .Property("AutoResynchronizeEnabled", CimType::Boolean, false)
            .Property("AutoResynchronizeIntervalStart", CimType::DateTime,
                      QStringLiteral("00000000183000.000000:000"))
            .Property("AutoResynchronizeIntervalEnd", CimType::DateTime,
                      QStringLiteral("00000000060000.000000:000"))
            .Property("EnableWriteOrderPreservationAcrossDisks", CimType::Boolean, false)
            .Property("ReplicationInterval", CimType::UInt16)
            .Property("ReplicationProvider");
        rs.Dynamic(
            Source(gen, [](const Scope& s, const InstanceRequest& r, std::vector<wmi::ObjectData>& out) {
                // A null pointer means the query doesn't fix the machine, and then all replicated
                // machines are reported. When it does, the others are skipped before their rows
                // are built, which saves collecting the storage resources of each one. Case is
                // ignored because clients may write a guid in either case.
                const QString* wanted = r.RequiredText(QStringLiteral("VirtualSystemIdentifier"));
                for (const Machine& m : s.Model.MachineList())
                    if (!m.Planned && m.Replication.Mode != 0 &&
                        (!wanted || wanted->compare(m.Id, Qt::CaseInsensitive) == 0))
                        out.push_back(ReplicationOfMachine(s, m));
            }));
        Define(space, std::move(rs));
    }
}

}  // namespace hostsim::virt::rows
