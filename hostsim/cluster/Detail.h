// What the cluster module's files share. Private to hostsim/cluster.
#pragma once

#include "hostsim/Cluster.h"

#include <QString>
#include <memory>

namespace hostsim {
class Computer;
class Namespace;
struct ClassDef;
}  // namespace hostsim

namespace hostsim::cluster {

// Defines the classes of root\MSCluster (Classes.cpp).
void DefineClasses(Namespace& space);
// The method declarations and handlers of MSCluster_Resource and MSCluster_ResourceGroup (Methods.cpp).
void AddResourceMethods(ClassDef& resource);
void AddGroupMethods(ClassDef& group);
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
}  // namespace win32
[[noreturn]] void Fail(quint32 win32Code);

}  // namespace hostsim::cluster
