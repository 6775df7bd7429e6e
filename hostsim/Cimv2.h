// The operating system's own namespaces of a simulated computer: root\CIMV2 (operating system,
// computer system, network adapters, processors, performance counters, ping status, files and
// folders, the registry provider) and root\default (the registry provider). Built by
// World::AddComputer; the rows follow the computer's data (ComputerInfo, files, registry) live.
#pragma once

namespace hostsim {

class Computer;
class Namespace;

void InstallCimv2(Computer& computer);     // root\CIMV2 and root\default, with their classes
void InstallStdRegProv(Namespace& space);  // the StdRegProv class with its static methods

}  // namespace hostsim
