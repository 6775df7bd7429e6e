// The common CIM schema classes that several namespaces share (CIM_ManagedElement and the chains
// below it), defined on demand in a namespace with their documented properties, so that a module
// derives its own classes from them: EnsureCimClass(space, "CIM_ConcreteJob") defines CIM_Job,
// CIM_LogicalElement ... first when they are missing. Known: CIM_ManagedElement,
// CIM_ManagedSystemElement, CIM_LogicalElement, CIM_EnabledLogicalElement, CIM_System,
// CIM_ComputerSystem, CIM_UnitaryComputerSystem, CIM_Job, CIM_ConcreteJob, CIM_LogicalDevice,
// CIM_Processor, CIM_OperatingSystem, CIM_LogicalFile, CIM_DataFile, CIM_Directory,
// CIM_StatisticalInformation, CIM_Setting, CIM_SettingData, CIM_Component, CIM_Dependency,
// CIM_SystemComponent, CIM_Service.
#pragma once

#include "hostsim/Repository.h"

#include <QString>

namespace hostsim {

// Defines the class (and its missing ancestors) unless already defined; raises wmi::Error
// (InvalidClass) for a name not known here.
void EnsureCimClass(Namespace& space, const QString& className);

}  // namespace hostsim
