// The scale world: many virtualization hosts with many machines each, for the whole-program
// benchmark and for starting Orrin on a big world by eye. One builder for both: the world is a
// fixture (the format hostsim's loader reads), which the benchmark loads in memory and the demo
// writes to a file; the settings file registers every host for automatic connection, as a user's
// settings file does.
//
// The mix: every fifth host is of the older generation (6.1, root\virtualization only, first-
// generation machines), the others of the newer one (10.0, root\virtualization\v2, machines of both
// generations); machines running, off, saved and paused; every tenth machine with two snapshots.
// On request the first host's first machine (running) carries a big snapshot tree instead, for the
// detail pages' benchmark. Any thread.
#pragma once

#include <QJsonObject>
#include <QString>

namespace scaleworld {

inline constexpr char User[] = "SCALE\\Administrator";
inline constexpr char Password[] = "Passw0rd!";
inline constexpr char ConsoleName[] = "CONSOLE";  // the local computer: no virtualization of its own

// "HV00" ... "HV49"; three digits from 100 hosts on, so names sort as they are numbered.
QString HostName(int host, int hosts);
QString MachineName(const QString& hostName, int machine);  // "HV07-vm042"
bool IsOlderHost(int host);                                 // root\virtualization only

// The machine that carries the big snapshot tree: the first host's first machine.
QString TreeMachineName(int hosts);

// The fixture of hosts × machines, with the console computer as the local one. With treeSnapshots,
// the tree machine has that many snapshots: two roots (as removing a root snapshot leaves them),
// each a chain of half of them with a fork at every fifth, the running configuration under the
// last one.
QJsonObject Fixture(int hosts, int machines, int treeSnapshots = 0);
// Writes the fixture (or the settings file) to file; false with the reason in error.
bool WriteFixture(const QString& file, int hosts, int machines, QString* error);
bool WriteSettings(const QString& file, int hosts, QString* error);

}  // namespace scaleworld
