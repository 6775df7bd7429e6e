// Private to hostsim/virt: what the files that define the virtualization classes share. Each
// family of classes (computer systems, setting data, resource settings, services, switches, jobs)
// has a file of its own with its row builders and a Define... function; DefineClasses (Classes.cpp)
// calls them in an order that keeps every superclass before its subclasses.
#pragma once

#include "hostsim/virt/Rows.h"

#include "platform/wmi/Wmi.h"

#include <functional>
#include <initializer_list>

namespace hostsim::virt::rows {

// Row builders write the names as the classes declare them: an exact match is found without
// folding case, and anything else goes the general way.
inline void Set(wmi::ObjectData& o, const char* name, const wmi::Variant& value) {
    const QLatin1StringView wanted(name);
    for (wmi::PropertyData& p : o.Properties)
        if (p.Name == wanted) return hostsim::SetValue(p, value);
    hostsim::SetValue(o, QString::fromLatin1(name), value);
}

inline wmi::Variant Time(const Scope& s, const QDateTime& t) {
    return t.isValid() ? wmi::Variant(s.Model.CimTime(t)) : wmi::Variant::Null();
}

inline wmi::Variant Interval(std::int64_t seconds) {
    const std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    return wmi::Variant(QStringLiteral("%1%2%3%4.000000:000")
                            .arg(days, 8, 10, QLatin1Char('0'))
                            .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                            .arg(rest % 3600 / 60, 2, 10, QLatin1Char('0'))
                            .arg(rest % 60, 2, 10, QLatin1Char('0')));
}

inline wmi::Variant U16s(std::initializer_list<int> values) {
    QList<wmi::Variant> list;
    for (int v : values) list << wmi::Variant(v);
    return wmi::Variant(list);
}

inline wmi::Variant U64(quint64 v) {
    return wmi::Variant(QString::number(v));
}

inline QString DataFolder(const Machine& m) {
    return m.DataRoot;
}
QString ConfigFile(const Scope& s, const Machine& m);

// 2008 R2 with its service pack (6.1.7601) or later.
inline bool HasServicePack(int osLevel, int osBuild) {
    return osLevel > 601 || (osLevel == 601 && osBuild >= 7601);
}

// The rows a dynamic source returns, computed under the model's lock; nothing when the computer
// has lost its virtualization meanwhile.
using Fill = std::function<void(const Scope&, const InstanceRequest&, std::vector<wmi::ObjectData>&)>;
InstanceSource Source(int generation, Fill fill);

// The key value a Get by path asks for, so a source can skip building rows that cannot match.
QString AskedKey(const InstanceRequest& r, const char* key);
bool Wanted(const InstanceRequest& r, const char* key, const QString& value);

// ---------------------------------------------------------------------------------------------
// Class definitions

using Props = std::function<void(ClassDef&)>;

// An abstract base class, defined unless the namespace has it already.
void Base(Namespace& space, const QString& name, const QString& super, const Props& props,
          bool association = false);

inline void Define(Namespace& space, ClassDef def) {
    space.DefineClass(std::move(def));
}

// One reference of an association: its property and the class it points to.
struct Role {
    const char* Name;
    const char* Class;
};

// An association whose rows hold its two references and nothing else. pairs hands each row's two
// paths to add, first role first; the class name is written once, for the class and its rows.
using AddLink = std::function<void(const QString&, const QString&)>;
void DefineLink(Namespace& space, int gen, const QString& name, const QString& super, Role first, Role second,
                std::function<void(const Scope&, const AddLink&)> pairs);

// ---------------------------------------------------------------------------------------------
// Resource settings of one configuration, shared with the replication settings that list disks.

// What Resources makes of one configuration: the rows of one class (or of all), or only the paths
// of every resource (for the associations, which need no row).
struct ResourceSink {
    QString Only;            // the class whose rows are built; empty: every class
    bool PathsOnly = false;  // build no row, collect every resource's path
    // Set: only the rows whose InstanceID it accepts are built (a query's condition on InstanceID).
    std::function<bool(const QString&)> Accepts;
    std::vector<wmi::ObjectData> Rows;
    QStringList Paths;
};

void Resources(const Scope& s, const Machine& m, const QString& ownerId, const MachineConfig& c,
               ResourceSink& sink);

// The InstanceIDs of a configuration's memory and processor settings ("Microsoft:<owner>\\...").
QString MemoryResourceId(const QString& ownerId);
QString ProcessorResourceId(const QString& ownerId);

// ---------------------------------------------------------------------------------------------
// The families, in the order DefineClasses calls them.

// ComputerSystems.cpp: the host and its machines, planned machines (second generation), the
// integration components of running machines, and the links between systems and their devices.
void DefineComputerSystems(Namespace& space, int gen);
// Jobs.cpp: the job class and the link from each job to the machine it acts on.
void DefineJobs(Namespace& space, int gen);
// SettingData.cpp: the machines' system settings (realized, snapshots, planned; first-generation
// global settings).
void DefineSystemSettings(Namespace& space, int gen, int osLevel);
// ResourceSettings.cpp: memory, processors, controllers, drives, disks, network adapters.
void DefineResourceSettings(Namespace& space, int gen, int osLevel, int osBuild);
// ComputerSystems.cpp.
void DefineIntegrationComponents(Namespace& space, int gen);
// Switches.cpp.
void DefineSwitches(Namespace& space, int gen);
// SwitchPorts.cpp: the switches' ports, the host's external (and, first generation, internal)
// Ethernet ports and LAN endpoints; second generation, the switches' own port allocations.
void DefineSwitchPorts(Namespace& space, int gen);
// The path of the port a machine's adapter has on the switch.
QString AdapterPortPath(const Scope& s, const Switch& sw, const QString& machineId, const QString& adapterId);
// Services.cpp: the management service with its settings and summary, the migration and
// replication service settings.
void DefineManagementService(Namespace& space, int gen, int osLevel, int osBuild);
void DefineMigrationAndReplication(Namespace& space, int gen, int osLevel);
// Modify.cpp: the management service's modify methods; Snapshots.cpp: its first-generation snapshot
// methods; ImageManagement.cpp: the image management service and its disk information classes.
void DefineModifyMethods(Namespace& space, int gen);
void DefineSnapshotMethods(Namespace& space, int gen);
void DefineImageManagement(Namespace& space, int gen);

// The associations, defined after every class they link.
void DefineSettingLinks(Namespace& space, int gen);         // SettingData.cpp
void DefineResourceLinks(Namespace& space, int gen);        // ResourceSettings.cpp
void DefineSystemDevices(Namespace& space, int gen);        // ComputerSystems.cpp
void DefineJobLinks(Namespace& space, int gen);             // Jobs.cpp
void DefineReplicaDependencies(Namespace& space, int gen);  // ComputerSystems.cpp, second generation
void DefineSnapshotLinks(Namespace& space, int gen);        // SettingData.cpp, second generation
void DefineSwitchPortLinks(Namespace& space, int gen);      // SwitchPorts.cpp, first generation
// ExportImport.cpp: exports and imports of both generations (settings, methods, links).
void DefineExportImport(Namespace& space, int gen, int osLevel);
// Migration.cpp: the migration service's method, its setting data and its job (second generation).
void DefineMigration(Namespace& space, int gen, int osLevel);

}  // namespace hostsim::virt::rows
