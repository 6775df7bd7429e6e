// Private to hostsim/virt: the rows of the virtualization classes, computed from the host's model
// for one namespace (generation), and the class definitions that serve them. Every row builder is
// called under the model's lock (VirtHost::Lock) and returns instances made with the namespace's
// NewInstance, so their paths are the platform's.
#pragma once

#include "hostsim/virt/Virtualization.h"

#include "hostsim/Repository.h"

#include <QString>
#include <vector>

namespace hostsim::virt::rows {

struct Scope {
    const Namespace& Space;
    VirtHost& Model;
    int Gen;           // 1: root\virtualization, 2: root\virtualization\v2
    QString HostName;  // the computer's name as paths write it
    int OsLevel;       // 601, 602 ... 1000
    int OsBuild;       // 7601, 9200 ...
    std::int64_t Now;  // ui::TickCount() when the rows are made
};

// The operating system's build number ("6.1.7601" → 7601); 0 when the text has none.
int OsBuildOf(const QString& version);

// Paths of instances by their keys, as the platform writes them.
QString PathOf(const Scope& s, const QString& className,
               const std::vector<std::pair<QString, QString>>& keys);
QString SystemPath(const Scope& s, const QString& name);  // Msvm_ComputerSystem
QString SettingPath(const Scope& s,
                    const QString& settingId);  // Msvm_VirtualSystemSettingData "Microsoft:<id>"
QString JobClass();                             // "Msvm_ConcreteJob"
QString ConfigVersion(const Scope& s);          // the configuration version of new machines

wmi::ObjectData HostSystem(const Scope& s);
wmi::ObjectData MachineSystem(const Scope& s, const Machine& m);
wmi::ObjectData RealizedSetting(const Scope& s, const Machine& m);
wmi::ObjectData SnapshotSetting(const Scope& s, const Machine& m, const Snapshot& snap);
// Realized and snapshot rows of every machine (planned ones on the second generation).
std::vector<wmi::ObjectData> VirtualSystemSettings(const Scope& s);

// The text a machine's console picture shows for its state; empty when there is no picture
// (off, saved). A paused machine shows the last picture it had while running.
QString PictureState(MachineState state);

// Whether GetSummaryInformation knows the code in this namespace of this host.
bool KnowsSummaryCode(const Scope& s, quint32 code);
// The processor load (percent) of a running machine at a second of scaled time: the same machine
// and second always give the same figure.
int LoadAt(const QString& machineId, std::int64_t second);

// Defines every class of the generation in the namespace, with its dynamic sources and methods.
void DefineClasses(Namespace& space, int generation, int osLevel, int osBuild);
// The method handlers (Methods.cpp), attached to the classes by DefineClasses.
void RequestStateChange(MethodCall& call, int generation);
void GetSummaryInformation(MethodCall& call, int generation);
void GetVirtualSystemThumbnailImage(MethodCall& call, int generation);
void InitiateShutdown(MethodCall& call, int generation);
// DefineVirtualSystem (first generation) / DefineSystem (second) and DestroyVirtualSystem /
// DestroySystem of the management service.
void DefineSystem(MethodCall& call, int generation);
void DestroySystem(MethodCall& call, int generation);

// The Scope of a call or request: null model when the computer has no virtualization.
struct Bound {
    std::shared_ptr<VirtHost> Model;
    std::unique_lock<std::recursive_mutex> Lock;
};
Bound Bind(const std::shared_ptr<Computer>& host);
Scope MakeScope(const Namespace& space, VirtHost& model, const Computer& host, int generation);

}  // namespace hostsim::virt::rows
