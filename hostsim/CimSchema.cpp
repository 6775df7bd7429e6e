// The shared CIM schema classes. root\CIMV2 carries the older schema the operating system's own
// classes derive from (fewer properties, single keys such as Name or DeviceID); every other
// namespace carries the newer one (ElementName, InstanceID, enabled states, the four-part keys).
#include "hostsim/CimSchema.h"

#include "platform/wmi/Error.h"

#include <functional>
#include <map>

namespace hostsim {

namespace {

using wmi::CimType;

// One schema entry. Super is the superclass name, null for a root class, or the marker "*System",
// which EnsureCimClass replaces by a real name depending on the namespace. Build adds only the
// class's own members; the inherited ones come from the superclass, which is defined separately.
struct SchemaClass {
    const char* Super;
    std::function<void(ClassDef&, bool modern)> Build;
};

const std::map<QString, SchemaClass>& Schema() {
    // Built on the first call and constant afterwards, so iterators into it stay valid through
    // EnsureCimClass's recursion. Keys are all lower case because the lookup lowers the requested
    // name first; a key with a capital letter would never be found.
    static const std::map<QString, SchemaClass> schema = {
        {QStringLiteral("cim_managedelement"),
         {nullptr,
          [](ClassDef& c, bool modern) {
              c.Property("Caption").Property("Description");
              // InstanceID is a plain property at this level; CIM_ConcreteJob and CIM_SettingData
              // declare it again as their key.
              if (modern) c.Property("ElementName").Property("InstanceID");
          }}},
        {QStringLiteral("cim_managedsystemelement"),
         {"CIM_ManagedElement",
          [](ClassDef& c, bool modern) {
              // These three exist in both schemas. Name is not a key here; subclasses such as
              // CIM_System and CIM_LogicalFile turn it into one.
              c.Property("InstallDate", CimType::DateTime).Property("Name").Property("Status");
              if (modern)
                  c.Array("OperationalStatus", CimType::UInt16)
                      .Array("StatusDescriptions")
                      .Property("HealthState", CimType::UInt16)
                      .Property("CommunicationStatus", CimType::UInt16)
                      .Property("DetailedStatus", CimType::UInt16)
                      .Property("OperatingStatus", CimType::UInt16)
                      .Property("PrimaryStatus", CimType::UInt16);
          }}},
        {QStringLiteral("cim_logicalelement"), {"CIM_ManagedSystemElement", [](ClassDef&, bool) {}}},
        {QStringLiteral("cim_enabledlogicalelement"),
         {"CIM_LogicalElement",
          [](ClassDef& c, bool) {
              // No check of the schema is needed here: "*System" leads to this class only outside
              // root\CIMV2, so the older classes never inherit these states unless a caller asks
              // for this class by name there.
              c.Property("EnabledState", CimType::UInt16)
                  .Property("OtherEnabledState")
                  .Property("RequestedState", CimType::UInt16)
                  .Property("EnabledDefault", CimType::UInt16)
                  .Property("TimeOfLastStateChange", CimType::DateTime)
                  .Array("AvailableRequestedStates", CimType::UInt16)
                  .Property("TransitioningToState", CimType::UInt16);
          }}},
        {QStringLiteral("cim_system"),
         {"*System",
          [](ClassDef& c, bool modern) {
              // Both branches declare the same two names and differ only in whether
              // CreationClassName is part of the key. A newer system is therefore identified by
              // class and name together, an older one by Name alone.
              if (modern)
                  c.Key("CreationClassName").Key("Name");
              else
                  c.Property("CreationClassName").Key("Name");
              c.Property("NameFormat")
                  .Property("PrimaryOwnerContact")
                  .Property("PrimaryOwnerName")
                  .Array("Roles");
              if (modern) c.Array("IdentifyingDescriptions").Array("OtherIdentifyingInfo");
          }}},
        {QStringLiteral("cim_computersystem"),
         {"CIM_System",
          [](ClassDef& c, bool modern) {
              // In root\CIMV2 this class adds nothing of its own; there ResetCapability and
              // PowerManagementCapabilities first appear on CIM_UnitaryComputerSystem.
              if (modern)
                  c.Array("Dedicated", CimType::UInt16)
                      .Array("OtherDedicatedDescriptions")
                      .Property("ResetCapability", CimType::UInt16)
                      .Array("PowerManagementCapabilities", CimType::UInt16);
          }}},
        {QStringLiteral("cim_unitarycomputersystem"),
         {"CIM_ComputerSystem",
          [](ClassDef& c, bool) {
              // ResetCapability and PowerManagementCapabilities are declared here for the older
              // schema, where CIM_ComputerSystem lacks them. In the newer one they repeat the
              // parent's declarations with the same types, so a type changed in one place must be
              // changed in the other.
              c.Array("InitialLoadInfo")
                  .Property("LastLoadInfo")
                  .Array("PowerManagementCapabilities", CimType::UInt16)
                  .Property("PowerManagementSupported", CimType::Boolean)
                  .Property("PowerState", CimType::UInt16)
                  .Property("ResetCapability", CimType::UInt16);
          }}},
        {QStringLiteral("cim_job"),
         {"CIM_LogicalElement",
          [](ClassDef& c, bool) {
              // No key is declared at this level; CIM_ConcreteJob supplies one. ElapsedTime and
              // RunStartInterval share the DateTime type with StartTime because a CIM datetime can
              // hold either a point in time or an interval.
              c.Property("JobStatus")
                  .Property("TimeSubmitted", CimType::DateTime)
                  .Property("ScheduledStartTime", CimType::DateTime)
                  .Property("StartTime", CimType::DateTime)
                  .Property("ElapsedTime", CimType::DateTime)
                  .Property("JobRunTimes", CimType::UInt32, 1)
                  .Property("RunMonth", CimType::UInt8)
                  .Property("RunDay", CimType::SInt8)
                  .Property("RunDayOfWeek", CimType::SInt8)
                  .Property("RunStartInterval", CimType::DateTime)
                  .Property("UntilTime", CimType::DateTime)
                  .Property("Notify")
                  .Property("Owner")
                  .Property("Priority", CimType::UInt32)
                  .Property("PercentComplete", CimType::UInt16)
                  .Property("DeleteOnCompletion", CimType::Boolean)
                  .Property("ErrorCode", CimType::UInt16)
                  .Property("ErrorDescription")
                  .Property("RecoveryAction", CimType::UInt16)
                  .Property("OtherRecoveryAction")
                  .Property("LocalOrUtcTime", CimType::UInt16);
          }}},
        {QStringLiteral("cim_concretejob"),
         {"CIM_Job",
          [](ClassDef& c, bool) {
              // The text given for TimeBeforeRemoval is a CIM interval: eight digits of days, then
              // two each for hours, minutes and seconds, so 00000000 00 05 00 is five minutes. The
              // ending ":000" marks it as an interval rather than a point in time.
              c.Key("InstanceID")
                  .Property("JobState", CimType::UInt16)
                  .Property("TimeOfLastStateChange", CimType::DateTime)
                  .Property("TimeBeforeRemoval", CimType::DateTime,
                            QStringLiteral("00000000000500.000000:000"));
          }}},
        {QStringLiteral("cim_logicaldevice"),
         {"*System",
          [](ClassDef& c, bool modern) {
              // The property set is the same in both branches; only the key differs. A newer
              // device needs all four values to be identified, while in root\CIMV2 DeviceID is
              // enough and the other three are ordinary data.
              if (modern)
                  c.Key("CreationClassName").Key("DeviceID").Key("SystemCreationClassName").Key("SystemName");
              else
                  c.Property("CreationClassName")
                      .Key("DeviceID")
                      .Property("SystemCreationClassName")
                      .Property("SystemName");
              c.Property("Availability", CimType::UInt16)
                  .Property("ErrorCleared", CimType::Boolean)
                  .Property("ErrorDescription")
                  .Property("LastErrorCode", CimType::UInt32)
                  .Property("PowerManagementSupported", CimType::Boolean)
                  .Array("PowerManagementCapabilities", CimType::UInt16)
                  .Property("StatusInfo", CimType::UInt16);
              // The Plug and Play properties belong to the older schema only, so a device class
              // outside root\CIMV2 does not get them from here.
              if (!modern)
                  c.Property("ConfigManagerErrorCode", CimType::UInt32)
                      .Property("ConfigManagerUserConfig", CimType::Boolean)
                      .Property("PNPDeviceID");
          }}},
        {QStringLiteral("cim_processor"),
         {"CIM_LogicalDevice",
          [](ClassDef& c, bool) {
              // Adds no key: a processor is identified by what CIM_LogicalDevice declares,
              // DeviceID alone in root\CIMV2 and the four-part key elsewhere.
              c.Property("AddressWidth", CimType::UInt16)
                  .Property("CurrentClockSpeed", CimType::UInt32)
                  .Property("DataWidth", CimType::UInt16)
                  .Property("Family", CimType::UInt16)
                  .Property("LoadPercentage", CimType::UInt16)
                  .Property("MaxClockSpeed", CimType::UInt32)
                  .Property("OtherFamilyDescription")
                  .Property("Role")
                  .Property("Stepping")
                  .Property("UniqueId")
                  .Property("UpgradeMethod", CimType::UInt16);
          }}},
        {QStringLiteral("cim_operatingsystem"),
         {"*System",
          [](ClassDef& c, bool modern) {
              // CSCreationClassName and CSName name the owning computer here, where devices and
              // services use SystemCreationClassName and SystemName; code that builds keys for
              // several classes has to allow for both pairs.
              if (modern)
                  c.Key("CSCreationClassName").Key("CSName").Key("CreationClassName").Key("Name");
              else
                  c.Property("CSCreationClassName").Property("CSName").Property("CreationClassName");
              // CurrentTimeZone is signed because it is an offset from UTC in minutes, which is
              // negative west of Greenwich: UTC-5 gives -300.
              c.Property("CurrentTimeZone", CimType::SInt16)
                  .Property("Distributed", CimType::Boolean)
                  .Property("FreePhysicalMemory", CimType::UInt64)
                  .Property("FreeSpaceInPagingFiles", CimType::UInt64)
                  .Property("FreeVirtualMemory", CimType::UInt64)
                  .Property("LastBootUpTime", CimType::DateTime)
                  .Property("LocalDateTime", CimType::DateTime)
                  .Property("MaxNumberOfProcesses", CimType::UInt32)
                  .Property("MaxProcessMemorySize", CimType::UInt64)
                  .Property("NumberOfLicensedUsers", CimType::UInt32)
                  .Property("NumberOfProcesses", CimType::UInt32)
                  .Property("NumberOfUsers", CimType::UInt32)
                  .Property("OSType", CimType::UInt16)
                  .Property("OtherTypeDescription")
                  .Property("SizeStoredInPagingFiles", CimType::UInt64)
                  .Property("TotalSwapSpaceSize", CimType::UInt64)
                  .Property("TotalVirtualMemorySize", CimType::UInt64)
                  .Property("TotalVisibleMemorySize", CimType::UInt64)
                  .Property("Version");
          }}},
        {QStringLiteral("cim_logicalfile"),
         {"CIM_LogicalElement",
          [](ClassDef& c, bool) {
              // The schema flag is ignored, so Name is the key in every namespace, and
              // CIM_DataFile and CIM_Directory inherit it. FileSize is 64-bit because 32 bits
              // would stop just short of 4 GB.
              c.Key("Name")
                  .Property("AccessMask", CimType::UInt32)
                  .Property("Archive", CimType::Boolean)
                  .Property("Compressed", CimType::Boolean)
                  .Property("CompressionMethod")
                  .Property("CreationClassName")
                  .Property("CreationDate", CimType::DateTime)
                  .Property("CSCreationClassName")
                  .Property("CSName")
                  .Property("Drive")
                  .Property("EightDotThreeFileName")
                  .Property("Encrypted", CimType::Boolean)
                  .Property("EncryptionMethod")
                  .Property("Extension")
                  .Property("FileName")
                  .Property("FileSize", CimType::UInt64)
                  .Property("FileType")
                  .Property("FSCreationClassName")
                  .Property("FSName")
                  .Property("Hidden", CimType::Boolean)
                  .Property("InUseCount", CimType::UInt64)
                  .Property("LastAccessed", CimType::DateTime)
                  .Property("LastModified", CimType::DateTime)
                  .Property("Path")
                  .Property("Readable", CimType::Boolean)
                  .Property("System", CimType::Boolean)
                  .Property("Writeable", CimType::Boolean);
          }}},
        {QStringLiteral("cim_datafile"),
         {"CIM_LogicalFile", [](ClassDef& c, bool) { c.Property("Manufacturer").Property("Version"); }}},
        {QStringLiteral("cim_directory"), {"CIM_LogicalFile", [](ClassDef&, bool) {}}},
        {QStringLiteral("cim_statisticalinformation"),
         {"CIM_ManagedElement", [](ClassDef& c, bool) { c.Property("Name"); }}},
        {QStringLiteral("cim_setting"),
         {"CIM_ManagedElement", [](ClassDef& c, bool) { c.Property("SettingID"); }}},
        {QStringLiteral("cim_settingdata"),
         {"CIM_ManagedElement",
          [](ClassDef& c, bool) {
              // ElementName and InstanceID are declared here although the newer CIM_ManagedElement
              // already has them: the root\CIMV2 one has neither, and InstanceID must become the
              // key in both.
              c.Key("InstanceID")
                  .Property("ElementName")
                  .Property("ChangeableType", CimType::UInt16)
                  .Property("ConfigurationName")
                  .Array("ComponentSetting");
          }}},
        {QStringLiteral("cim_component"),
         {nullptr,
          [](ClassDef& c, bool) {
              // Naming CIM_ManagedElement as the target does not create it. EnsureCimClass follows
              // only the Super chain, and this class has none, so asking for an association does
              // not bring in the classes it links.
              c.Reference("GroupComponent", "CIM_ManagedElement", true)
                  .Reference("PartComponent", "CIM_ManagedElement", true)
                  .Association();
          }}},
        {QStringLiteral("cim_dependency"),
         {nullptr,
          [](ClassDef& c, bool) {
              c.Reference("Antecedent", "CIM_ManagedElement", true)
                  .Reference("Dependent", "CIM_ManagedElement", true)
                  .Association();
          }}},
        {QStringLiteral("cim_systemcomponent"),
         {"CIM_Component",
          [](ClassDef& c, bool) {
              // Declares the parent's two references again with narrower targets: the group must
              // be a system and the part a managed system element.
              c.Reference("GroupComponent", "CIM_System", true)
                  .Reference("PartComponent", "CIM_ManagedSystemElement", true);
          }}},
        {QStringLiteral("cim_service"),
         {"*System",
          [](ClassDef& c, bool modern) {
              // Same pattern as CIM_LogicalDevice, with Name in the place of DeviceID: four key
              // parts in the newer schema, Name alone in root\CIMV2.
              if (modern)
                  c.Key("SystemCreationClassName").Key("SystemName").Key("CreationClassName").Key("Name");
              else
                  c.Property("SystemCreationClassName")
                      .Property("SystemName")
                      .Property("CreationClassName")
                      .Key("Name");
              c.Property("PrimaryOwnerName")
                  .Property("PrimaryOwnerContact")
                  .Property("StartMode")
                  .Property("Started", CimType::Boolean);
          }}},
    };
    return schema;
}

}  // namespace

// Defines the class in the namespace together with whatever superclasses it still lacks, working
// from the root down. CIM_Processor in an empty root\CIMV2 yields CIM_ManagedElement,
// CIM_ManagedSystemElement, CIM_LogicalElement, CIM_LogicalDevice and then CIM_Processor; another
// namespace also gets CIM_EnabledLogicalElement before the device.
void EnsureCimClass(Namespace& space, const QString& className) {
    // Makes repeated calls harmless and ends the recursion early once a shared ancestor exists. A
    // class already defined under this name is kept as it is, whatever its members.
    if (space.HasClass(className)) return;
    auto it = Schema().find(className.toLower());
    // Thrown before anything is defined, so an unknown name leaves the namespace unchanged. Each
    // Super in the table has its own entry; a new one without an entry would fail here when its
    // subclass is requested.
    if (it == Schema().end()) throw wmi::Error(wmi::codes::InvalidClass);
    // Case is ignored, but the separator has to be a single backslash; any name other than
    // root\CIMV2 selects the newer schema.
    const bool modern = space.Name().compare(QLatin1String("root\\cimv2"), Qt::CaseInsensitive) != 0;
    QString super;
    // Root classes have a null Super and skip this block, which leaves the superclass name empty
    // in their definition.
    if (it->second.Super) {
        super = QLatin1String(it->second.Super);
        // Systems, devices, services and operating systems derive from the enabled element in the
        // newer schema and from the plain logical element in the older one.
        if (super == QLatin1String("*System"))
            super =
                modern ? QStringLiteral("CIM_EnabledLogicalElement") : QStringLiteral("CIM_LogicalElement");
        // The superclass has to be in the namespace before the subclass is defined. The recursive
        // call works out the same schema choice, since it gets the same namespace.
        EnsureCimClass(space, super);
    }
    // The caller may use any letter case, and the stored name should not depend on it:
    // "cim_computersystem" first becomes "CIM_computersystem" and then, from the list below,
    // "CIM_ComputerSystem". A new schema entry needs a line in that list too, or the first
    // caller's casing after the prefix is what gets stored.
    QString name = className;
    if (name.startsWith(QLatin1String("cim_"), Qt::CaseInsensitive))
        name = QStringLiteral("CIM_") + name.mid(4);
    // Keep the schema's own spelling of the class name.
    static const char* spellings[] = {"CIM_ManagedElement",
                                      "CIM_ManagedSystemElement",
                                      "CIM_LogicalElement",
                                      "CIM_EnabledLogicalElement",
                                      "CIM_System",
                                      "CIM_ComputerSystem",
                                      "CIM_UnitaryComputerSystem",
                                      "CIM_Job",
                                      "CIM_ConcreteJob",
                                      "CIM_LogicalDevice",
                                      "CIM_Processor",
                                      "CIM_OperatingSystem",
                                      "CIM_LogicalFile",
                                      "CIM_DataFile",
                                      "CIM_Directory",
                                      "CIM_StatisticalInformation",
                                      "CIM_Setting",
                                      "CIM_SettingData",
                                      "CIM_Component",
                                      "CIM_Dependency",
                                      "CIM_SystemComponent",
                                      "CIM_Service"};
    // Running on after a match does no harm, because the replacement differs only in case and no
    // other spelling equals it.
    for (const char* s : spellings)
        if (name.compare(QLatin1String(s), Qt::CaseInsensitive) == 0) name = QLatin1String(s);
    ClassDef def(name, super);
    it->second.Build(def, modern);
    // Applied to every class of the table: they serve as bases to derive from, and in WMI an
    // abstract class has no instances of its own.
    def.Abstract();
    space.DefineClass(std::move(def));
}

}  // namespace hostsim
