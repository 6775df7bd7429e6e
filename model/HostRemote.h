// Plain routines on a host's files, and the registry reads that a held root\CIMV2 connection
// makes (the tracked jobs keep one). Any thread.
#pragma once

#include "model/ModelTypes.h"

#include "platform/wmi/Wmi.h"

#include <QString>
#include <QStringList>
#include <memory>

// "C:" for a path on a drive; "\\server\share" for a UNC path (the whole text when no backslash
// follows the server); "" for anything else.
QString ExtractDriveOrShare(const QString& Path);

// The full names of every file in the host folder Path and all below it, optionally only those
// with the extension (no dot; empty: all): each folder's subfolders first, depth first, then its
// own files. Raises connection and query errors.
QStringList FindRemoteFiles(const std::shared_ptr<THyperVServerItem>& Server, const QString& Path,
                            const QString& Extension);

namespace hostremote {

// StdRegProv calls on HKEY_LOCAL_MACHINE over a held connection. Each raises what the host raises;
// a value that is missing reads as empty.
QString RegStr(const wmi::Services& Cimv2, const QString& SubKey, const QString& ValueName);
// A multi-string value's elements; nullopt-like empty with IsMulti false when it is none.
QStringList RegMultiStr(const wmi::Services& Cimv2, const QString& SubKey, const QString& ValueName,
                        bool& IsMulti);
QStringList RegSubKeys(const wmi::Services& Cimv2, const QString& SubKey);
void DeleteRegKey(const wmi::Services& Cimv2, const QString& SubKey);

}  // namespace hostremote
