// The engine's entry points with the session's hooks (faults). Internal to hostsim.
#pragma once

#include "hostsim/Engine.h"

namespace hostsim {

class Faults;
namespace wql {
struct Query;
}

namespace codes {
constexpr quint32 AlreadyExists = 0x80041019;
constexpr quint32 InvalidQueryType = 0x80041018;
constexpr quint32 ProviderNotCapable = 0x80041024;
}  // namespace codes
QString ProviderNotCapableText();

wmi::ObjectList ExecParsedQuery(Namespace& space, const wql::Query& query, const QString& text);
// faults: when set, a method-result fault for the call replaces the handler.
std::shared_ptr<const wmi::ObjectData> ExecMethodWith(Namespace& space, const QString& path,
                                                      const QString& method,
                                                      const wmi::ObjectData* inParameters,
                                                      const wmi::NamedValueSet& context,
                                                      const Faults* faults);
// The class an operation is about, with its superclasses (for the fault scopes); empty when unknown.
QStringList ClassChainOfPath(const Namespace& space, const QString& path);
QStringList ClassChainOfQuery(const Namespace& space, const wql::Query& query);

}  // namespace hostsim
