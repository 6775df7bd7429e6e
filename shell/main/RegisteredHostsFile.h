// The registered hosts and clusters as the settings file holds them: its RegisteredServers and
// RegisteredClusters entries read into plain records and written back from them, without the
// model or a window (a host's event-log list aside). Passwords are scrambled in the file and plain
// in the records.
#pragma once

#include "shell/settings/TJvAppXMLFileStorage.h"

#include "model/TqxWMIEventLogList.h"

#include <QString>

#include <vector>

namespace shell {

// One host entry, or the local host's entry (named "." or "LocalHost").
struct RegisteredHost {
    QString ServerNameOrIP, UserName, Password, Description;
    bool AutoConnect = false;
    QString RDPPort;                   // "2179" when the file has none
    QString RDPUserName, RDPPassword;  // the local host's console account; written for it only
    bool Temporary = false;            // a host of this run only: never written
    // The host's event-log list settings, read only (the save keeps the file's values): 30000 ms
    // when missing or no number, a page size of 20 when missing or no positive number.
    int EvLogUpdateIntervall = 30000;
    double EvLogPageSize = 20;
};

struct RegisteredCluster {
    QString ClusterNameOrIP, UserName, Password, Description;
    bool AutoConnect = false;
    bool Temporary = false;  // a cluster of this run only: never written
};

// The host entries in their order; an entry missing from the numbered run is skipped.
std::vector<RegisteredHost> ReadRegisteredHosts(const TJvAppXMLFileStorage& Store, const QString& Key);
std::vector<RegisteredCluster> ReadRegisteredClusters(const TJvAppXMLFileStorage& Store, const QString& Key);
// The local host's entry: its description (empty when none), console port and account. With
// FileRead false (the file could not be read) the defaults, as though the entry were missing.
RegisteredHost ReadLocalHost(const TJvAppXMLFileStorage& Store, const QString& Key, bool FileRead);

// Replaces both lists in Store with Hosts and Clusters, in their order, the local host as its own
// entry. What the records do not carry stays as the store had it: a host's RDPPort,
// EvLogUpdateIntervall and EvLogPageSize (matched by name, in any case), and the whole local
// host's entry when Hosts has no local host. Does not flush.
void WriteRegistered(TJvAppXMLFileStorage& Store, const QString& Key,
                     const std::vector<RegisteredHost>& Hosts,
                     const std::vector<RegisteredCluster>& Clusters);

// The entry's event-log settings into a host's list, under the list's lock.
void ApplyEventLogSettings(const RegisteredHost& Entry, TqxWMIEventLogList& List);

}  // namespace shell
