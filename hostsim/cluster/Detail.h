// What the cluster module's files share. Private to hostsim/cluster.
#pragma once

#include "hostsim/Cluster.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

namespace hostsim {
class Computer;
class Namespace;
struct ClassDef;
}  // namespace hostsim

namespace hostsim::cluster {

// Defines the classes of root\MSCluster as a node of that OS version (603 for 6.3) serves them
// (Classes.cpp).
void DefineClasses(Namespace& space, int osLevel);
// The method declarations and handlers of MSCluster_Resource and MSCluster_ResourceGroup (Methods.cpp).
void AddResourceMethods(ClassDef& resource);
void AddGroupMethods(ClassDef& group, int osLevel);

// The groups and resources (by id) an operation is working on, per cluster: a second operation on
// one of them is refused while the first runs.
class Claims {
public:
    bool TryClaim(const QStringList& ids);  // all or none; false when one is claimed already
    void Release(const QStringList& ids);

private:
    std::mutex FMutex;
    QSet<QString> FIds;
};
std::shared_ptr<Claims> ClaimsOf(const Computer& computer);  // null for a computer that is no node

// Moves a machine from one node's virtualization model to another's, keeping its id, state and
// configuration; its disk files become files of the destination too (the cluster's shared storage).
// False with a reason when either node has no model, the machine is not on the source or its id is
// taken on the destination (Migration.cpp).
bool MoveMachine(Computer& from, Computer& to, const QString& machineId, QString& reason);
// A move with the machine's storage: every disk file of the machine (running configuration,
// snapshots, parents) goes to NewPath of its source path; two files meeting at one path refuse the
// move before anything is moved. The source's files are removed unless RetainSource is set.
struct StorageMove {
    std::function<QString(const QString& sourcePath)> NewPath;
    QString DataRoot;  // the machine's configuration folder on the destination; empty: kept
    bool RetainSource = false;
};
bool MoveMachine(Computer& from, Computer& to, const QString& machineId, QString& reason,
                 const StorageMove* storage);
// Writes HKLM\Cluster of the computer as the data has it, removing groups and resources gone (Hive.cpp).
void WriteHive(Computer& computer, const ClusterData& data);
// Removes HKLM\Cluster of a computer that is no longer a node.
void ClearHive(Computer& computer);
// The PowerShell commands of the FailoverClusters module (Cmdlets.cpp).
void RegisterCmdlets();

// A method failure as the provider reports it: the Win32 code as an HRESULT with the system's text.
namespace win32 {
constexpr quint32 InvalidState = 5023;  // the resource or group is not in the state the call needs
constexpr quint32 NodeNotFound = 5042;
constexpr quint32 NodeDown = 5050;
constexpr quint32 ResourceNotFound = 5007;
constexpr quint32 GroupNotFound = 5013;
constexpr quint32 InvalidParameter = 87;
constexpr quint32 InvalidFunction = 1;  // a control code the resource does not handle
}  // namespace win32
[[noreturn]] void Fail(quint32 win32Code);

}  // namespace hostsim::cluster
