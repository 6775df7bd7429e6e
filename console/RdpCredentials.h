// The saved console credentials of a host: its entry under RDPSettings in the settings file.
// A host's name is one step of the entry's path (a backslash, an all-dots name or an empty one
// can never reach another part of the file). An entry records the HostName it belongs to and
// serves only that host (in any case); an entry without one, written before names were recorded,
// serves every host whose name maps to its element and gains the name at the next save. A host
// whose element another host's entry holds keeps its own entry beside it, the element with
// "_" and 8 hex digits of its name's SHA-1. The password is scrambled under the per-entry key of
// the entry's HostName. UI thread only (the store is).
#pragma once

#include <QString>

class TJvAppXMLFileStorage;

namespace console {

// The element of a host's name: "\" becomes "_", every dot of an all-dots name "_", an empty
// name "_"; then the store's element-name rules.
QString HostElementName(const QString& Host);
// The element of a host whose plain element belongs to another host.
QString CollisionElementName(const QString& Host);

// Where a host's entry lives and which name scrambles its password.
struct TRdpEntry {
    QString Path;     // "RDPSettings\<element>"
    QString KeyName;  // the entry's HostName, else the host
    bool Exists = false;
    bool HasHostName = false;
};
TRdpEntry FindRdpEntry(const TJvAppXMLFileStorage& Store, const QString& Host);

struct TSavedCredentials {
    QString User, Password;
    bool IgnoreCertificate = false;  // the entry's IgnoreCertificate is 1
};
// The host's saved values from the store as it is (the caller reloads).
TSavedCredentials ReadRdpCredentials(const TJvAppXMLFileStorage& Store, const QString& BaseKey,
                                     const QString& Host);
// Writes the host's user and password (and HostName) into the store; the caller reloads first
// and flushes after.
void WriteRdpCredentials(TJvAppXMLFileStorage& Store, const QString& BaseKey, const QString& Host,
                         const QString& User, const QString& Password);

}  // namespace console
