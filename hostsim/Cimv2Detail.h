// What the files of the simulator's root\CIMV2 share: the request's computer, the device keys, the
// storage classes' rows (Cimv2Storage.cpp) that the namespace's definition lists, and the methods
// of its files and folders (Cimv2Files.cpp).
#pragma once

#include "hostsim/Repository.h"

#include <memory>
#include <vector>

namespace hostsim {

class Computer;

namespace cimv2 {

// The computer a request reads; the platform's generic failure without one.
std::shared_ptr<Computer> HostOf(const InstanceRequest& r);
// The keys of a device of the computer: its own class, then the computer system it belongs to.
void SetDeviceKeys(wmi::ObjectData& o, const QString& creationClass, const Computer& host);

std::vector<wmi::ObjectData> DiskDriveRows(const InstanceRequest& r);
std::vector<wmi::ObjectData> PartitionRows(const InstanceRequest& r);
std::vector<wmi::ObjectData> LogicalDiskRows(const InstanceRequest& r);
std::vector<wmi::ObjectData> LogicalDiskToPartitionRows(const InstanceRequest& r);
std::vector<wmi::ObjectData> CdromRows(const InstanceRequest& r);

// Delete and Rename of a file (CIM_DataFile) or a folder (Win32_Directory), on the computer's
// file system, with the platform's return values.
void DefineFileMethods(ClassDef& c);
// Win32_Process (rows from the computer's process table, Create, Terminate) and
// Win32_ProcessStartup (Cimv2Processes.cpp).
void DefineProcessClasses(Namespace& s);
// Cimv2EventLogs.cpp: the computer's event logs and their records.
void DefineEventLogClasses(Namespace& s);

}  // namespace cimv2
}  // namespace hostsim
