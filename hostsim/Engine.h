// The operations a WMI session performs on one namespace, without the session around them (no
// faults, no recorder): handy for handlers that need a query's or an association's answer, and for
// tests. Each raises wmi::Error with the platform's code, as the session would.
#pragma once

#include "hostsim/Repository.h"

#include "platform/wmi/NamedValueSet.h"
#include "platform/wmi/Provider.h"

#include <QString>
#include <memory>

namespace hostsim {

// SELECT, ASSOCIATORS OF and REFERENCES OF.
wmi::ObjectList ExecQuery(Namespace& space, const QString& text);
// An instance by path (full or relative) or a class by name.
std::shared_ptr<const wmi::ObjectData> GetObject(Namespace& space, const QString& path);
// Runs a method on an instance path or (static) on a class name; returns the out-parameters.
std::shared_ptr<const wmi::ObjectData> ExecMethod(Namespace& space, const QString& path,
                                                  const QString& method, const wmi::ObjectData* inParameters,
                                                  const wmi::NamedValueSet& context = {});
QString PutObject(Namespace& space, const wmi::ObjectData& object, qint32 flags);
void DeleteObject(Namespace& space, const QString& path);

}  // namespace hostsim
